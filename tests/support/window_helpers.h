#pragma once

#include "widgets/interface.h"
#include "window_access.h"
#include "app/main_window.h"
#include "service_fixture.h"

#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

// Answers the message boxes a window opens, as a user would, and remembers what they said. A test
// never waits on a real user: a box is closed as soon as it shows.
class MessageBoxAnswerer final : public QObject {
public:
    struct Seen {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        bool modal;
    };
    QList<Seen> seen;

    MessageBoxAnswerer() {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            seen.append({box->windowTitle(), box->text(), box->icon(), box->isModal()});
            box->accept();
        });
        timer.start();
    }

private:
    QTimer timer;
};

// Clicks a push button where its face is drawn: a styled button's margins take no clicks.
inline void click_button(QPushButton* button) {
    QStyleOptionButton option;
    option.initFrom(button);
    const QRect face = button->style()->subElementRect(QStyle::SE_PushButtonBevel, &option, button);
    QTest::mouseClick(button, Qt::LeftButton, {}, face.center());
}

// Sign-in and preview run in a thread of their own and the window shows a busy cursor meanwhile:
// waits, with a bound, until the window has taken the answer in.
inline bool wait_for_answer(const MainWindow& window, int timeout_ms = 20000) {
    return QTest::qWaitFor([&] { return window.cursor().shape() != Qt::BusyCursor; }, timeout_ms);
}

// Types the credentials into the sign-in page, as a user does, and presses "Entrar".
inline void sign_in(MainWindow& window, const QString& email, const QString& token) {
    ui_of(window)->email_input->clear();
    ui_of(window)->token_input->clear();
    QTest::keyClicks(ui_of(window)->email_input, email);
    QTest::keyClicks(ui_of(window)->token_input, token);
    click_button(ui_of(window)->btn_login);
}

// A window signed in to the fixture's service, showing the work page.
inline std::unique_ptr<MainWindow> signed_in_window() {
    auto window = std::make_unique<MainWindow>();
    window->show();
    sign_in(*window, QString::fromLatin1(ServiceFixture::email), QString::fromLatin1(ServiceFixture::token));
    (void)QTest::qWaitFor([&] { return ui_of(*window)->widget_interface->isVisible(); }, 20000);
    return window;
}

// Clicks the row of a title in the dataset list, as a user does.
inline void click_title(MainWindow& window, int row) {
    QListWidget* list = ui_of(window)->listWidget;
    const QRect rect = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
}
