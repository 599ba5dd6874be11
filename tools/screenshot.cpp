// Renders both pages of the window into PNG files, signed in to the local demo service:
//
//   vorn-screenshot OUTPUT_FOLDER
//
// scripts/screenshot runs it under Xvfb, so that the pictures show what a user sees on a desktop.

#include "widgets/interface.h"
#include "local_service.h"
#include "app/main_window.h"
#include "service/settings.h"

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <curl/curl.h>

#include <cstdio>

namespace {

void settle(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char* argv[]) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: vorn-screenshot OUTPUT_FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    LocalService service("demo@vorn.local", "demo", make_demo_data("ftp.example.org"));
    service.start();
    Settings s = settings();
    s.service_url = QString::fromStdString(service.base_url());
    set_settings(s);

    MainWindow window;
    window.show();
    window.findChild<QLineEdit*>(QStringLiteral("email_input"))->setText(QStringLiteral("demo@vorn.local"));
    settle(800);
    const bool login_saved = window.grab().save(folder + QStringLiteral("/sign_in.png"));

    window.findChild<QLineEdit*>(QStringLiteral("token_input"))->setText(QStringLiteral("demo"));
    window.findChild<QPushButton*>(QStringLiteral("btn_login"))->click();
    settle(300);
    QListWidget* list = window.findChild<QListWidget*>(QStringLiteral("listWidget"));
    list->setCurrentRow(0);
    window.load_filters(list->currentIndex());
    settle(300);
    window.findChild<QPushButton*>(QStringLiteral("pushButton_3"))->click();
    settle(500); // the preview arrives from a thread of its own
    window.findChild<QTableWidget*>(QStringLiteral("tableWidget"))->setCurrentCell(1, 1);
    settle(500);
    const bool work_saved = window.grab().save(folder + QStringLiteral("/work.png"));
    curl_global_cleanup();
    return login_saved && work_saved ? 0 : 1;
}
