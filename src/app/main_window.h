#pragma once

#include "app/download_session.h"
#include "core/vorn_error.h"
#include "service/schemas.h"
#include "service/vorn_requests.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QProgressDialog>
#include <QString>

#include <functional>
#include <memory>

class DatasetPanels;
class QCloseEvent;
class QEvent;
class Worker;
class QModelIndex;

namespace Ui {
class MainWindow;
}

// Raised when an action needs a dataset and none is selected in the list.
class SelectionError final : public VornError {
public:
    using VornError::VornError;
};

// The program's single window: the sign-in page and the work page, and every handler behind them.
// Its methods live in several files, one per concern.
class MainWindow final : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    void auth();
    void read_remember();
    void write_remember();
    void show_interface();
    void open_register();
    void open_recov();

    void clear_filters();
    void load_filters(const QModelIndex& index);
    Payload get_payload() const;
    // The query of the selected dataset as the FTP route takes it: its title inserted into its index_bq.
    Payload ftp_payload() const;
    // Shows in the column panel the columns of the first file that the selected FTP dataset's filters select.
    void read_file_columns();

    void preview_data();
    void load_preview(const Json& answer);

    // Asks the user for the save folder; a folder chosen goes through set_save_dir.
    void change_save_dir();
    // The folder downloads go to, shown on "SALVAR EM:" by its last name and in full in the tooltip.
    void set_save_dir(const QString& folder);
    const QString& save_dir() const { return tavrik_dir; }
    void download();

    // What an FTP job of the dataset whose file stem is `stem` makes of its files, as the work page's "Formato" and
    // "Uma tabela só" say; both are remembered across starts.
    JobOutput job_output(const QString& stem) const;

protected:
    // Closing the window stops whatever request runs, so that the program can end at once.
    void closeEvent(QCloseEvent* event) override;
    // Tells a click on the title already selected from one that selects it.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Tests reach the state below through tests/support/window_access.h, and only there.
    friend struct MainWindowAccess;

    std::unique_ptr<Ui::MainWindow> ui;
    QString tavrik_dir;
    std::unique_ptr<VornRequest> conn_vorn;
    ListDatasets datasets;
    DatasetPanels* panels = nullptr;
    QPointer<QProgressDialog> progress_dialog;
    bool pressed_on_selected = false; // the last press on the list fell on the title already selected

    QList<QWidget*> locked_widgets() const;
    // The output choices: read from the remembered settings, written back on every change, usable only while a
    // dataset of the FTP server is selected.
    void read_output_choice();
    void follow_output_choice();
    void enable_output_choice(bool ftp_sourced);
    void download_ended(const JobEnd& end);
    void warn(const QString& title, const QString& text);
    void tell(const QString& title, const QString& text);
    void show_box(int icon, const QString& title, const QString& text);

    // Runs a sign-in or preview request in a thread of its own, so that the window keeps painting and
    // answering: `busy` is disabled and the cursor shows work meanwhile. `answered` runs in this thread
    // once the request has ended. One at a time; false when one is running already.
    bool start_request(const QList<QWidget*>& busy, std::function<void()> job,
                       std::function<void(const Worker&)> answered);
    void stop_requests();

    std::unique_ptr<Worker> request_worker;
    QPointer<DownloadSession> session;
};
