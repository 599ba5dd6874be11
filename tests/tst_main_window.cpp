/*
 * Drives a MainWindow as a user would, by typing and clicking, against a service that the test
 * runs itself, and checks what the window then shows. The sign-in cases either replace the handler
 * of /get_dataset_by_user, to choose the catalogue that comes back, or set a fault on it, to
 * choose how the request fails. The answer comes while the event loop runs, so results are awaited
 * with the QTRY macros instead of being read straight after the click. A warning is expected only
 * where a MessageBoxAnswerer has been set up before the press that leads to it.
 */
#include "service/settings.h"
#include "test_files.h"
#include "window_access.h"
#include "window_helpers.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

// Stands in for the desktop's browser: records the addresses the window asks it to open.
class UrlRecorder final : public QObject {
    Q_OBJECT
public:
    // In order of arrival: the links test compares the whole list, order included.
    QList<QUrl> opened;
public Q_SLOTS:
    // Has to stay a slot of this name: QDesktopServices finds it at run time by the string "open",
    // so a rename would still compile but no address would be recorded.
    void open(const QUrl& url) { opened.append(url); }
};

// Qt Test runs initTestCase once before the others, and a slot that has a partner ending in _data
// once for each row of the partner's table.
class TstMainWindow final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void starts_on_the_sign_in_page();
    void sign_in_lists_each_title_once_data();
    void sign_in_lists_each_title_once();
    void failed_sign_in_warns_and_stays_data();
    void failed_sign_in_warns_and_stays();
    void stalled_sign_in_keeps_the_window_answering();
    void closing_the_window_stops_a_sign_in();
    void enter_in_either_field_signs_in_data();
    void enter_in_either_field_signs_in();
    void second_press_uses_the_texts_as_they_are_then();
    void links_open_the_site_in_the_browser();

private:
    // A member, so it lasts as long as the test object and covers every test; if it is not valid,
    // initTestCase fails and Qt Test runs none of them.
    TemporaryHome home;
};

namespace {

// Only for text that is JSON, since it is parsed here on the test's side; a malformed answer has
// to be served as raw text through set_handler.
DemoData catalogue_with(const std::string& answer) {
    DemoData data;
    data.catalogue = Json::parse(answer);
    return data;
}

// The title is pasted in unescaped, so it must hold no quote or backslash. Each entry carries the
// id 1, so only the titles tell two entries apart.
std::string entry(const char* title) {
    return std::string(R"({"id": 1, "title": ")") + title + R"(", "columns": [], "filters": {}, "index_bq": "i"})";
}

// Goes from top to bottom, so comparing the result checks the order as well as the titles.
QStringList listed_titles(const MainWindow& window) {
    QStringList titles;
    for (int i = 0; i < ui_of(window)->listWidget->count(); ++i)
        titles << ui_of(window)->listWidget->item(i)->text();
    return titles;
}

const QString email = QString::fromLatin1(ServiceFixture::email);
const QString token = QString::fromLatin1(ServiceFixture::token);

} // namespace

void TstMainWindow::initTestCase() {
    QVERIFY(home.isValid());
}

void TstMainWindow::starts_on_the_sign_in_page() {
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // isVisible() is true only when the ancestors are shown too, so these two checks mean
    // something only after show().
    QVERIFY(ui_of(window)->widget_login->isVisible());
    QVERIFY(!ui_of(window)->widget_interface->isVisible());
    QCOMPARE(window.windowTitle(), QStringLiteral("VORN_DESKTOP"));
    const QString downloads = QDir::homePath() + QStringLiteral("/Downloads");
    QCOMPARE(window.save_dir(), downloads);
    QCOMPARE(ui_of(window)->pushButton->text(), QStringLiteral("SALVAR EM: ") + downloads);
    QCOMPARE(ui_of(window)->pushButton->toolTip(), QDir::toNativeSeparators(downloads));

    // The placeholders of the two panels are gone for good once the event loop has run.
    QTRY_VERIFY_WITH_TIMEOUT(window.findChildren<QPushButton*>().size() == 6, 5000);
    // The count alone could come out right with a placeholder left and a real button missing, so
    // the texts are checked too.
    for (const QPushButton* button : window.findChildren<QPushButton*>())
        QVERIFY(button->text() != QStringLiteral("PushButton"));
}

void TstMainWindow::sign_in_lists_each_title_once_data() {
    QTest::addColumn<QString>("catalogue");
    QTest::addColumn<QStringList>("titles");
    // The repeat of A is dropped and its first place kept: A, B and not B, A.
    QTest::newRow("A, B, A lists A and B")
        << QString::fromStdString(R"({"datasets": [)" + entry("A") + "," + entry("B") + "," + entry("A") + "]}")
        << QStringList{QStringLiteral("A"), QStringLiteral("B")};
    // Zika before Acidentes is not alphabetical, so a list that sorted itself would fail here.
    QTest::newRow("catalogue order is kept")
        << QString::fromStdString(R"({"datasets": [)" + entry("Zika") + "," + entry("Acidentes") + "]}")
        << QStringList{QStringLiteral("Zika"), QStringLiteral("Acidentes")};
    // No entries is still a successful sign-in, which opens the main panel with an empty list.
    QTest::newRow("empty catalogue") << R"({"datasets": []})" << QStringList{};
}

void TstMainWindow::sign_in_lists_each_title_once() {
    QFETCH(QString, catalogue);
    QFETCH(QStringList, titles);
    ServiceFixture fixture(catalogue_with(R"({"datasets": []})"));
    // Serves the row's text untouched and looks at neither e-mail nor token. It holds the
    // catalogue by reference, so that string must be declared before the fixture and outlive it.
    fixture.service->set_handler("/get_dataset_by_user", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(catalogue.toStdString(), "application/json");
    });
    MainWindow window;
    window.show();

    sign_in(window, QString::fromLatin1(ServiceFixture::email), QString::fromLatin1(ServiceFixture::token));

    QTRY_VERIFY(!ui_of(window)->widget_login->isVisible());
    QVERIFY(ui_of(window)->widget_interface->isVisible());
    // Stays disabled after a success, unlike after a failure, where the user has to be able to try
    // again.
    QVERIFY(!ui_of(window)->btn_login->isEnabled());
    QCOMPARE(listed_titles(window), titles);
    // Nothing here answers message boxes, so a warning would still be open and show up as the
    // active modal widget.
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

void TstMainWindow::failed_sign_in_warns_and_stays_data() {
    QTest::addColumn<QString>("catalogue"); // the answer of a healthy sign-in; empty: the demo's
    QTest::addColumn<int>("fault");         // -1: none, -2: the service is gone, -3: plain http elsewhere
    QTest::addColumn<QString>("typed_token");
    QTest::addColumn<QString>("said");
    const QString refused = QStringLiteral("não aceitou o e-mail ou o token");
    // Needs no fault, as the service itself turns down a token that is not its own; the 403 row
    // must lead to the same words.
    QTest::newRow("wrong token (401)") << QString() << -1 << "wrong" << refused;
    QTest::newRow("forbidden (403)") << QString() << int(Fault::status_403) << token << refused;
    QTest::newRow("server error") << QString() << int(Fault::status_500) << token << "código 500";
    QTest::newRow("service unreachable") << QString() << -2 << token << "não aceitou a conexão";
    QTest::newRow("answer that expands beyond the bound") << QString() << int(Fault::gzip_bomb) << token << "64 MiB";
    QTest::newRow("plain http to another host") << QString() << -3 << token << "VORN_SERVICE_URL";
    const QString unreadable = QStringLiteral("catálogo de dados enviado pelo serviço não pôde ser lido");
    // The first entry is good and the second has only an id: one bad entry rejects the whole
    // catalogue, and the list must stay empty.
    QTest::newRow("catalogue failing validation")
        << QString::fromStdString(R"({"datasets": [)" + entry("A") + R"(, {"id": 2}]})") << -1 << token << unreadable;
    // An array that never closes, so parsing fails before there is an entry to validate.
    QTest::newRow("catalogue that is not JSON") << "[" << -1 << token << unreadable;
    // A million brackets opened and then closed are valid JSON of about 2 MB, far below the 64 MiB
    // of the row above, so the size does not stop it. A reader that called itself once per level
    // would run out of stack.
    const std::string deep_value = std::string(1000000, '[') + std::string(1000000, ']');
    QTest::newRow("filter value nested deeper than the stack allows")
        << QString::fromStdString(R"({"datasets": [{"id": 1, "title": "A", "columns": [], "filters": {"L": {"f": [)" +
                                  deep_value + R"(]}}, "index_bq": "i"}]})")
        << -1 << token << unreadable;
}

void TstMainWindow::failed_sign_in_warns_and_stays() {
    QFETCH(QString, catalogue);
    QFETCH(int, fault);
    QFETCH(QString, typed_token);
    QFETCH(QString, said);
    ServiceFixture fixture;
    if (!catalogue.isEmpty())
        fixture.service->set_handler("/get_dataset_by_user", [&](const httplib::Request&, httplib::Response& r) {
            r.set_content(catalogue.toStdString(), "application/json");
        });
    if (fault >= 0)
        fixture.service->set_fault("/get_dataset_by_user", Fault(fault));
    if (fault == -2)
        fixture.service->stop();
    const Settings before = settings(); // NOLINT(performance-unnecessary-copy-initialization): restored below
    if (fault == -3) {
        Settings elsewhere = before;
        // The .invalid domain is reserved and never resolves, so nothing can reach a real host.
        // The row expects a text naming VORN_SERVICE_URL, not one about a failed connection.
        elsewhere.service_url = QStringLiteral("http://vorn.invalid:8080");
        set_settings(elsewhere);
    }
    MessageBoxAnswerer boxes;
    MainWindow window;
    window.show();

    sign_in(window, email, typed_token);

    QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, 20000);
    // Put back ahead of the checks below, because one that fails returns from the function at once
    // and would skip this.
    set_settings(before);
    QCOMPARE(boxes.seen[0].title, QStringLiteral("Falha no acesso"));
    QCOMPARE(boxes.seen[0].icon, QMessageBox::Warning);
    QVERIFY2(boxes.seen[0].text.contains(said), qPrintable(boxes.seen[0].text));
    // The valid token is looked for, even in the row where "wrong" was typed.
    QVERIFY(!boxes.seen[0].text.contains(token));
    QVERIFY(ui_of(window)->widget_login->isVisible());
    QVERIFY(!ui_of(window)->widget_interface->isVisible());
    QVERIFY(ui_of(window)->btn_login->isEnabled());
    // Both fields keep what was typed, so the user can correct one and press again.
    QCOMPARE(ui_of(window)->email_input->text(), email);
    QCOMPARE(ui_of(window)->token_input->text(), typed_token);
    QCOMPARE(ui_of(window)->listWidget->count(), 0);
}

void TstMainWindow::stalled_sign_in_keeps_the_window_answering() {
    ServiceFixture fixture;
    fixture.service->set_fault("/get_dataset_by_user", Fault::never_answer);
    // Must be in force before the sign-in: the warning is expected to speak of 1 s, while the
    // usual minute would outlast the 20 s waited below.
    const ShortServiceLimits limits;
    MessageBoxAnswerer boxes;
    MainWindow window;
    window.show();
    // The window's own timer keeps firing while the service says nothing: a second at least.
    int ticks_before_the_warning = 0;
    QTimer clock;
    // The lambda borrows the counter and the boxes; the timer is declared after both, so it is
    // destroyed first and cannot fire into them.
    connect(&clock, &QTimer::timeout, this, [&] {
        if (boxes.seen.isEmpty())
            ++ticks_before_the_warning;
    });
    clock.start(20);

    sign_in(window, email, token);

    // Checked with no wait: sign_in returns while the request is still open, and the button is
    // already disabled, so a second click cannot start another request.
    QVERIFY(!ui_of(window)->btn_login->isEnabled());
    QCOMPARE(window.cursor().shape(), Qt::BusyCursor);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, 20000);
    // A 20 ms timer can fire some 50 times in that second. Ten leaves room for a slow machine,
    // while a window blocked by the request would count almost none.
    QVERIFY2(ticks_before_the_warning >= 10, qPrintable(QString::number(ticks_before_the_warning)));
    QVERIFY2(boxes.seen[0].text.contains(QStringLiteral("nada chegou do serviço em 1 s")),
             qPrintable(boxes.seen[0].text));
    QVERIFY(ui_of(window)->btn_login->isEnabled());
    QVERIFY(window.cursor().shape() != Qt::BusyCursor);
}

void TstMainWindow::closing_the_window_stops_a_sign_in() {
    ServiceFixture fixture;
    fixture.service->set_fault("/get_dataset_by_user", Fault::never_answer);
    MessageBoxAnswerer boxes;
    auto window = std::make_unique<MainWindow>();
    window->show();
    sign_in(*window, email, token);
    // The request must have reached the service before the window closes, or there would be
    // nothing in flight to stop.
    QTRY_COMPARE_WITH_TIMEOUT(fixture.service->received().size(), std::size_t(1), 5000);

    window->close();

    // Only the cancel can end the request: the service holds it for minutes and the limit is a minute.
    QVERIFY(wait_for_answer(*window, 5000));
    // Destroyed before the check, so that a warning raised on the way out would count as well.
    window.reset();
    QVERIFY(boxes.seen.isEmpty());
}

void TstMainWindow::enter_in_either_field_signs_in_data() {
    QTest::addColumn<bool>("in_token");
    QTest::newRow("Enter in the e-mail field") << false;
    QTest::newRow("Enter in the token field") << true;
}

void TstMainWindow::enter_in_either_field_signs_in() {
    QFETCH(bool, in_token);
    ServiceFixture fixture;
    MainWindow window;
    window.show();
    QTest::keyClicks(ui_of(window)->email_input, email);
    QTest::keyClicks(ui_of(window)->token_input, token);

    QTest::keyClick(in_token ? ui_of(window)->token_input : ui_of(window)->email_input, Qt::Key_Return);

    QTRY_VERIFY_WITH_TIMEOUT(ui_of(window)->widget_interface->isVisible(), 10000);
    QVERIFY(ui_of(window)->listWidget->count() > 0);
    // Exactly one: an Enter that set off the sign-in by two routes would send two requests.
    QCOMPARE(fixture.service->received().size(), std::size_t(1));
}

void TstMainWindow::second_press_uses_the_texts_as_they_are_then() {
    ServiceFixture fixture;
    MainWindow window;
    window.show();

    MessageBoxAnswerer boxes;
    sign_in(window, QString::fromLatin1(ServiceFixture::email), QStringLiteral("wrong"));
    QTRY_COMPARE(boxes.seen.size(), 1);
    QVERIFY(ui_of(window)->widget_login->isVisible());
    // The failed attempt leaves "wrong" in the field and keyClicks adds to what is there, so
    // without this the right token would be mixed with it.
    ui_of(window)->token_input->clear();
    QTest::keyClicks(ui_of(window)->token_input, QString::fromLatin1(ServiceFixture::token));
    click_button(ui_of(window)->btn_login);

    QTRY_VERIFY(ui_of(window)->widget_interface->isVisible());
    QVERIFY(ui_of(window)->listWidget->count() > 0);
    const auto received = fixture.service->received();
    QCOMPARE(received.size(), std::size_t(2));
    // Differing authorizations show that the second press read the field again and did not repeat
    // the first text.
    QVERIFY(received[0].authorization != received[1].authorization);
}

void TstMainWindow::links_open_the_site_in_the_browser() {
    Settings s = settings();
    s.site_url = QStringLiteral("https://site.example.org");
    set_settings(s);
    UrlRecorder browser;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    MainWindow window;

    click_button(ui_of(window)->pushButton_8);
    click_button(ui_of(window)->pushButton_9);

    // Removed before the comparison, which on failure would return and leave the handler
    // registered.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QCOMPARE(browser.opened, (QList<QUrl>{QUrl(QStringLiteral("https://site.example.org/users/sign_up")),
                                          QUrl(QStringLiteral("https://site.example.org/app_desktop"))}));
}

// Widgets need the QApplication that this macro creates. The moc include has to follow the
// classes, since their Q_OBJECT stands in a .cpp file.
QTEST_MAIN(TstMainWindow)
#include "tst_main_window.moc"
