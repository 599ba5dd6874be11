#include "app/main_window.h"
#include "app/quit_on_signals.h"

#include <QApplication>
#include <QIcon>
#include <QStatusBar>

#include <curl/curl.h>

int main(int argc, char* argv[]) {
    // libcurl's global state must be set up before any thread can make a request.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    int exit_code = 0;
    {
        QApplication app(argc, argv);
        app.setWindowIcon(QIcon(QCoreApplication::applicationDirPath() + QStringLiteral("/images/favicon.png")));
        quit_on_signals();
        MainWindow window;
        window.statusBar()->showMessage(QStringLiteral("v" VORN_VERSION));
        window.show();
        exit_code = QApplication::exec();
    }
    curl_global_cleanup();
    return exit_code;
}
