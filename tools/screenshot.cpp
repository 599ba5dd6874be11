// Renders both pages of the window into PNG files, signed in to the local demo service:
//
//   vorn-screenshot OUTPUT_FOLDER [TITLE [FILTER]]
//
// With a dataset's TITLE it also renders the work page showing that dataset's filter panel (filters.png) and, with
// the label of one of its filter groups, the screen with that group's drop-down open (filter_open.png): how a panel
// of many values reads. scripts/screenshot runs it under Xvfb, so that the pictures show what a user sees on a desktop.

#include "widgets/custom_widgets.h"
#include "widgets/interface.h"
#include "local_service.h"
#include "app/main_window.h"
#include "service/settings.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>

#include <curl/curl.h>

#include <cstdio>

namespace {

void settle(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Shows the dataset of that title in the panels, as a click on it in the list would, and saves the page; with a
// filter group's label, opens its drop-down and saves the whole screen, where the drop-down shows over the window.
bool save_dataset(MainWindow& window, const QString& title, const QString& filter, const QString& folder) {
    auto* list = window.findChild<QListWidget*>(QStringLiteral("listWidget"));
    const QList<QListWidgetItem*> items = list->findItems(title, Qt::MatchExactly);
    if (items.isEmpty()) {
        std::fprintf(stderr, "vorn-screenshot: the catalogue has no dataset \"%s\"\n", qPrintable(title));
        return false;
    }
    list->setCurrentItem(items.first());
    window.load_filters(list->currentIndex());
    settle(300);
    if (!window.grab().save(folder + QStringLiteral("/filters.png")))
        return false;
    if (filter.isEmpty())
        return true;
    QLayout* panel = window.findChild<QWidget*>(QStringLiteral("scrollAreaWidgetContents"))->layout();
    for (int i = 0; i + 1 < panel->count(); ++i) {
        const auto* label = qobject_cast<QLabel*>(panel->itemAt(i)->widget());
        QWidget* group = panel->itemAt(i + 1)->widget();
        if (!label || label->text() != filter || !group || !group->findChild<CheckComboBox*>())
            continue;
        // Scrolled to, as a user would before opening it: the panel shows a group or two at a time.
        window.findChild<QScrollArea*>(QStringLiteral("scrollArea"))->ensureWidgetVisible(group, 0, 40);
        settle(300);
        auto* combo = group->findChild<CheckComboBox*>();
        combo->showPopup();
        settle(500);
        return window.screen()->grabWindow(0).save(folder + QStringLiteral("/filter_open.png"));
    }
    std::fprintf(stderr, "vorn-screenshot: \"%s\" has no filter \"%s\"\n", qPrintable(title), qPrintable(filter));
    return false;
}

} // namespace

int main(int argc, char* argv[]) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QApplication app(argc, argv);
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: vorn-screenshot OUTPUT_FOLDER [TITLE [FILTER]]\n");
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
    const bool dataset_saved = argc < 3 || save_dataset(window, QString::fromLocal8Bit(argv[2]),
                                                        argc < 4 ? QString() : QString::fromLocal8Bit(argv[3]), folder);
    curl_global_cleanup();
    return login_saved && work_saved && dataset_saved ? 0 : 1;
}
