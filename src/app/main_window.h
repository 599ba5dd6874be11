#pragma once

#include "http_client.h"
#include "schemas.h"
#include "vorn_requests.h"

#include <QMainWindow>
#include <QString>

#include <memory>

class QLayout;

namespace Ui {
class MainWindow;
}

// The program's single window: the sign-in page and the work page, and every handler behind them.
// Its methods live in several files, one per concern.
class MainWindow final : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    std::unique_ptr<Ui::MainWindow> ui;
    QString tavrik_dir;
    std::unique_ptr<VornRequest> conn_vorn;
    HttpResponse data;
    ListDatasets datasets;

    void auth();
    void show_interface();
    void open_register();
    void open_recov();

    void clear_filters();

private:
    static void empty_layout(QLayout* layout);
};
