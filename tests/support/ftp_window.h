#pragma once

#include "ftp_fixture.h"
#include "service_fixture.h"
#include "window_helpers.h"

#include <QListWidget>
#include <QTemporaryDir>

#include <memory>

// The real window signed in to the local service, saving into a folder of its own, as a user who set it
// with "SALVAR EM:" would.
struct WindowAndFolder {
    ServiceFixture service;
    std::unique_ptr<MainWindow> window;
    QTemporaryDir folder;

    explicit WindowAndFolder(const DemoData& data = make_demo_data("127.0.0.1")) : service(data) {
        window = signed_in_window();
        window->set_save_dir(folder.path());
    }

    // Clicks the dataset with this title; false if the list does not hold exactly one.
    bool choose(const QString& title) {
        QListWidget* list = ui_of(*window)->listWidget;
        const auto items = list->findItems(title, Qt::MatchExactly);
        if (items.size() != 1)
            return false;
        click_title(*window, list->row(items.first()));
        return true;
    }

    // Presses "BAIXAR DADOS" and waits, with a bound, until the job has ended and the window is usable.
    bool download(int timeout_ms = 60000) {
        click_button(ui_of(*window)->pushButton_2);
        return QTest::qWaitFor(
            [&] { return progress_dialog_of(*window).isNull() && ui_of(*window)->pushButton_2->isEnabled(); },
            timeout_ms);
    }
};
