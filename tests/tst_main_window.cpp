#include "settings.h"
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
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};

class TstMainWindow final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void starts_on_the_sign_in_page();
    void sign_in_lists_each_title_once_data();
    void sign_in_lists_each_title_once();
    void failed_sign_in_leaves_the_page_as_it_was_data();
    void failed_sign_in_leaves_the_page_as_it_was();
    void second_press_uses_the_texts_as_they_are_then();
    void links_open_the_site_in_the_browser();

private:
    QTemporaryDir home;
};

namespace {

DemoData catalogue_with(const std::string& answer) {
    DemoData data;
    data.catalogue = Json::parse(answer);
    return data;
}

std::string entry(const char* title) {
    return std::string(R"({"id": 1, "title": ")") + title + R"(", "columns": [], "filters": {}, "index_bq": "i"})";
}

QStringList listed_titles(const MainWindow& window) {
    QStringList titles;
    for (int i = 0; i < window.ui->listWidget->count(); ++i)
        titles << window.ui->listWidget->item(i)->text();
    return titles;
}

void sign_in(MainWindow& window, const QString& email, const QString& token) {
    window.ui->email_input->clear();
    window.ui->token_input->clear();
    QTest::keyClicks(window.ui->email_input, email);
    QTest::keyClicks(window.ui->token_input, token);
    click_button(window.ui->btn_login);
}

} // namespace

void TstMainWindow::initTestCase() {
    QVERIFY(home.isValid());
    qputenv("HOME", home.path().toLocal8Bit());
}

void TstMainWindow::starts_on_the_sign_in_page() {
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QVERIFY(window.ui->widget_login->isVisible());
    QVERIFY(!window.ui->widget_interface->isVisible());
    QCOMPARE(window.windowTitle(), QStringLiteral("VORN_DESKTOP"));
    const QString downloads = QDir::homePath() + QStringLiteral("/Downloads");
    QCOMPARE(window.tavrik_dir, downloads);
    QCOMPARE(window.ui->pushButton->text(), QStringLiteral("SALVAR EM: ") + downloads);
    QCOMPARE(window.ui->pushButton->toolTip(), QDir::toNativeSeparators(downloads));

    // The placeholders of the two panels are gone for good once the event loop has run.
    QTRY_VERIFY_WITH_TIMEOUT(window.findChildren<QPushButton*>().size() == 6, 5000);
    for (const QPushButton* button : window.findChildren<QPushButton*>())
        QVERIFY(button->text() != QStringLiteral("PushButton"));
}

void TstMainWindow::sign_in_lists_each_title_once_data() {
    QTest::addColumn<QString>("catalogue");
    QTest::addColumn<QStringList>("titles");
    QTest::newRow("A, B, A lists A and B")
        << QString::fromStdString(R"({"datasets": [)" + entry("A") + "," + entry("B") + "," + entry("A") + "]}")
        << QStringList{QStringLiteral("A"), QStringLiteral("B")};
    QTest::newRow("catalogue order is kept")
        << QString::fromStdString(R"({"datasets": [)" + entry("Zika") + "," + entry("Acidentes") + "]}")
        << QStringList{QStringLiteral("Zika"), QStringLiteral("Acidentes")};
    QTest::newRow("empty catalogue") << R"({"datasets": []})" << QStringList{};
    QTest::newRow("catalogue failing validation")
        << QString::fromStdString(R"({"datasets": [)" + entry("A") + R"(, {"id": 2}]})") << QStringList{};
    QTest::newRow("answer that is not JSON") << "[" << QStringList{};
    const std::string deep_value = std::string(1000000, '[') + std::string(1000000, ']');
    QTest::newRow("filter value nested deeper than the stack allows")
        << QString::fromStdString(R"({"datasets": [{"id": 1, "title": "A", "columns": [], "filters": {"L": {"f": [)" +
                                  deep_value + R"(]}}, "index_bq": "i"}]})")
        << QStringList{};
}

void TstMainWindow::sign_in_lists_each_title_once() {
    QFETCH(QString, catalogue);
    QFETCH(QStringList, titles);
    ServiceFixture fixture(catalogue_with(R"({"datasets": []})"));
    fixture.service->set_handler("/get_dataset_by_user", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(catalogue.toStdString(), "application/json");
    });
    MainWindow window;
    window.show();

    sign_in(window, QString::fromLatin1(ServiceFixture::email), QString::fromLatin1(ServiceFixture::token));

    QVERIFY(!window.ui->widget_login->isVisible());
    QVERIFY(window.ui->widget_interface->isVisible());
    QVERIFY(!window.ui->btn_login->isEnabled());
    QCOMPARE(listed_titles(window), titles);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

void TstMainWindow::failed_sign_in_leaves_the_page_as_it_was_data() {
    QTest::addColumn<bool>("reachable");
    QTest::newRow("refused: wrong token") << true;
    QTest::newRow("service unreachable") << false;
}

void TstMainWindow::failed_sign_in_leaves_the_page_as_it_was() {
    QFETCH(bool, reachable);
    ServiceFixture fixture;
    if (!reachable)
        fixture.service->stop();
    MainWindow window;
    window.show();

    sign_in(window, QString::fromLatin1(ServiceFixture::email), QStringLiteral("wrong"));

    QVERIFY(window.ui->widget_login->isVisible());
    QVERIFY(!window.ui->widget_interface->isVisible());
    QVERIFY(window.ui->btn_login->isEnabled());
    QCOMPARE(window.ui->email_input->text(), QString::fromLatin1(ServiceFixture::email));
    QCOMPARE(window.ui->token_input->text(), QStringLiteral("wrong"));
    QCOMPARE(window.ui->listWidget->count(), 0);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

void TstMainWindow::second_press_uses_the_texts_as_they_are_then() {
    ServiceFixture fixture;
    MainWindow window;
    window.show();

    sign_in(window, QString::fromLatin1(ServiceFixture::email), QStringLiteral("wrong"));
    QVERIFY(window.ui->widget_login->isVisible());
    window.ui->token_input->clear();
    QTest::keyClicks(window.ui->token_input, QString::fromLatin1(ServiceFixture::token));
    click_button(window.ui->btn_login);

    QVERIFY(window.ui->widget_interface->isVisible());
    QVERIFY(window.ui->listWidget->count() > 0);
    const auto received = fixture.service->received();
    QCOMPARE(received.size(), std::size_t(2));
    QVERIFY(received[0].authorization != received[1].authorization);
}

void TstMainWindow::links_open_the_site_in_the_browser() {
    Settings s = settings();
    s.site_url = QStringLiteral("https://site.example.org");
    set_settings(s);
    UrlRecorder browser;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    MainWindow window;

    click_button(window.ui->pushButton_8);
    click_button(window.ui->pushButton_9);

    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QCOMPARE(browser.opened, (QList<QUrl>{QUrl(QStringLiteral("https://site.example.org/users/sign_up")),
                                          QUrl(QStringLiteral("https://site.example.org/app_desktop"))}));
}

QTEST_MAIN(TstMainWindow)
#include "tst_main_window.moc"
