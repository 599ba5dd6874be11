/*
 * Checks that the sign-in window keeps working when CredentialStore cannot reach a keyring: at
 * start the remember file alone fills the fields, and a sign-in still goes through, with a warning
 * where remembering or forgetting could not be completed. initTestCase() points the session bus at
 * a socket path in the temporary home and must do so before anything in the process uses the
 * store. The tests then differ only in the remember file, the switch and the expected box, and
 * init() deletes the file between rows.
 */
#include "app/credential_store.h"
#include "test_files.h"
#include "window_access.h"
#include "remember_helpers.h"

#include <QFile>
#include <QTemporaryDir>

// A desktop whose credential store cannot be reached. The session bus address is read once per
// process, at the first use of the store, which is why these cases live apart from the others.
class TstRememberOffline final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void start_applies_the_file_without_the_store_data();
    void start_applies_the_file_without_the_store();
    void sign_in_goes_on_without_the_store_data();
    void sign_in_goes_on_without_the_store();

private:
    // Holds the remember file and also lends its path to the bus address that leads nowhere.
    TemporaryHome home;
};

namespace {

// Serves both as the file put in place before a test and as the exact bytes expected after one.
const QByteArray remembered_ana = remembered("ana@example.org");

} // namespace

void TstRememberOffline::initTestCase() {
    QVERIFY(home.isValid());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.path().toLocal8Bit() + "/no-bus-here");
    // The first use of the store in this process, made on purpose after the address is set. It
    // also proves the premise of the other tests: an unreachable store throws instead of reporting
    // that no token exists.
    QVERIFY_THROWS_EXCEPTION(CredentialStoreError, CredentialStore().read(ana));
}

// Only the file needs clearing, since no token can reach the store in this process.
void TstRememberOffline::init() {
    QFile::remove(remember_path());
}

void TstRememberOffline::start_applies_the_file_without_the_store_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("token");
    QTest::newRow("token field stays empty, the rest applies") << remembered_ana << QString();
    // The token comes with the file, so the field is filled although the store cannot be asked.
    QTest::newRow("earlier release: the file's token serves")
        << QByteArray(R"({"value": true, "email": "ana@example.org", "token": "tok-file"})")
        << QStringLiteral("tok-file");
}

void TstRememberOffline::start_applies_the_file_without_the_store() {
    QFETCH(QByteArray, file);
    QFETCH(QString, token);
    QVERIFY(put_remember_file(file));

    // The constructor itself has to cope with the store's CredentialStoreError; if it escaped, the
    // test would fail here.
    MainWindow window;

    QCOMPARE(ui_of(window)->email_input->text(), ana);
    QCOMPARE(ui_of(window)->token_input->text(), token);
    QVERIFY(ui_of(window)->checkBox_2->isChecked());
}

void TstRememberOffline::sign_in_goes_on_without_the_store_data() {
    QTest::addColumn<bool>("on");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after"); // empty: no file
    QTest::addColumn<QString>("warning");  // empty: no box
    QTest::newRow("remembering: warned, the address is still kept")
        << true << QByteArray() << remembered_ana
        << QStringLiteral("Não foi possível lembrar o acesso neste computador.");
    // The file is expected to go even though the token cannot be removed; the warning is about a
    // forgetting only partly done.
    QTest::newRow("forgetting a remembered sign-in: warned")
        << false << remembered_ana << QByteArray()
        << QStringLiteral("Não foi possível esquecer o acesso lembrado neste computador.");
    // A desktop without a store would otherwise warn at every sign-in of a user who never asked.
    QTest::newRow("nothing remembered, nothing to forget: no box")
        << false << QByteArray() << QByteArray() << QString();
}

void TstRememberOffline::sign_in_goes_on_without_the_store() {
    QFETCH(bool, on);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(QString, warning);
    // An empty `before` means no file at all, not an empty one, so nothing is written.
    if (!before.isEmpty())
        QVERIFY(put_remember_file(before));
    ServiceFixture fixture;
    MessageBoxAnswerer answerer;
    MainWindow window;
    window.show();
    set_switch(window, on);

    sign_in(window, ana, ana_token);

    QTRY_VERIFY(ui_of(window)->widget_interface->isVisible());
    QVERIFY(ui_of(window)->listWidget->count() > 0);
    if (warning.isEmpty()) {
        // Gives an unwanted box time to appear before its absence is checked.
        QTest::qWait(100);
        QVERIFY(answerer.seen.isEmpty());
    } else {
        QTRY_COMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen.first().title, QStringLiteral("Lembre-me"));
        QCOMPARE(answerer.seen.first().text, warning);
        QCOMPARE(answerer.seen.first().icon, QMessageBox::Warning);
        QVERIFY(answerer.seen.first().modal);
    }
    // Existence is compared separately because an empty `after` would also match a file left
    // behind with no bytes.
    QCOMPARE(QFile::exists(remember_path()), !after.isEmpty());
    QCOMPARE(remember_bytes(), after);
}

QTEST_MAIN(TstRememberOffline)
#include "tst_remember_offline.moc"
