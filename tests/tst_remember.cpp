/*
 * Drives the sign-in window from typed fields to saved traces, and checks two places: the remember
 * file and the token CredentialStore holds for an address. A test seeds one or both, constructs a
 * MainWindow and mostly signs in through a ServiceFixture, then reads back the file's bytes, the
 * stored tokens or the fields of a later window. The tests share one home directory and one
 * keyring, so init() has to clear both before each row. Where a later check must not depend on a
 * living window, the earlier one is closed by a block of its own.
 */
#include "app/credential_store.h"
#include "test_files.h"
#include "window_access.h"
#include "remember_helpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// Runs against the throwaway Secret Service that support/with_keyring.sh starts around it.
class TstRemember final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs initTestCase() once and init() before each test function and each of its data
    // rows; a slot ending in _data supplies the rows of the slot it is named after.
    void initTestCase();
    void init();
    void switch_on_remembers_address_and_token_data();
    void switch_on_remembers_address_and_token();
    void switch_off_forgets_address_and_token();
    void switch_off_forgets_the_remembered_address_too();
    void failed_sign_in_changes_nothing_data();
    void failed_sign_in_changes_nothing();
    void start_applies_what_the_file_holds_data();
    void start_applies_what_the_file_holds();
    void file_that_cannot_be_written_still_signs_in_data();
    void file_that_cannot_be_written_still_signs_in();

private:
    // Built with the test object, so it is already in place when initTestCase() runs, and it
    // outlives every window the tests open.
    TemporaryHome home;
};

namespace {

const QString eva = QStringLiteral("eva@example.org");
// One letter inside the BMP and one character beyond it, so both the short escape and the
// surrogate pair are exercised.
const QString joao = QStringLiteral("joão😀@exemplo.br");

QString stored_token(const QString& email) {
    return CredentialStore().read(email).value_or(QStringLiteral("<none>"));
}

} // namespace

void TstRemember::initTestCase() {
    // Written tokens must land in a keyring of the test's own, never in the user's.
    QVERIFY2(qEnvironmentVariableIsSet("VORN_TEST_KEYRING"),
             "run through tests/support/with_keyring.sh, as ctest does");
    QVERIFY(home.isValid());
}

void TstRemember::init() {
    // Both removals are needed: file_that_cannot_be_written_still_signs_in() leaves a folder at
    // this path, which QFile::remove() cannot delete, while removeRecursively() does nothing to a
    // plain file. Their results are ignored because usually at least one finds nothing.
    QDir(remember_path()).removeRecursively();
    QFile::remove(remember_path());
    // The keyring outlasts a row, so a token for an address not listed here would leak into the
    // next one. A test that signs in with a new address must add it.
    for (const QString& email : {ana, eva, joao})
        CredentialStore().remove(email);
}

void TstRemember::switch_on_remembers_address_and_token_data() {
    QTest::addColumn<QString>("email");
    QTest::addColumn<QByteArray>("earlier");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("plain address") << ana << QByteArray() << remembered("ana@example.org");
    QTest::newRow("non-ASCII address as \\u escapes")
        << joao << QByteArray() << remembered("jo\\u00e3o\\ud83d\\ude00@exemplo.br");
    // The earlier content is longer than the new one and carries a "token" member, so overwriting
    // without truncating, or merging the old members, would show up in the comparison.
    QTest::newRow("longer file of an earlier release replaced whole")
        << ana << QByteArray(R"({"value": true, "email": "someone.else@example.org", "token": "old-token-0123456789"})")
        << remembered("ana@example.org");
}

void TstRemember::switch_on_remembers_address_and_token() {
    QFETCH(QString, email);
    QFETCH(QByteArray, earlier);
    QFETCH(QByteArray, written);
    // The fixture is built with the row's own address, since this test signs in with more than
    // Ana's.
    ServiceFixture fixture(email.toStdString(), ServiceFixture::token, make_demo_data("ftp.example.org"));
    if (!earlier.isEmpty())
        QVERIFY(put_remember_file(earlier));
    {
        // This window is gone before the checks below, so `next` can only learn the address and
        // token from the file and the store.
        MainWindow window;
        window.show();
        set_switch(window, true);
        ui_of(window)->email_input->setText(email); // typing cannot produce characters beyond the BMP
        ui_of(window)->token_input->setText(ana_token);
        click_button(ui_of(window)->btn_login);
        // The answer to the sign-in arrives through the event loop; QTRY_VERIFY keeps that loop
        // running until the main interface shows or the time runs out.
        QTRY_VERIFY(ui_of(window)->widget_interface->isVisible());
    }

    QCOMPARE(remember_bytes(), written);
    QCOMPARE(stored_token(email), ana_token);

    MainWindow next;
    next.show();
    QCOMPARE(ui_of(next)->email_input->text(), email);
    QCOMPARE(ui_of(next)->token_input->text(), ana_token);
    QVERIFY(ui_of(next)->checkBox_2->isChecked());
    // The knob slides over to the "on" end rather than staying where a new switch starts.
    QTRY_COMPARE(ui_of(next)->checkBox_2->circle_position(), qreal(ui_of(next)->checkBox_2->width() - 26));
}

// Three windows in turn: the first remembers, the second starts with the remembered fields and
// signs in with the switch off, the third must start blank.
void TstRemember::switch_off_forgets_address_and_token() {
    ServiceFixture fixture;
    MessageBoxAnswerer answerer;
    {
        MainWindow first;
        first.show();
        set_switch(first, true);
        sign_in(first, ana, ana_token);
        QTRY_VERIFY(ui_of(first)->widget_interface->isVisible());
    }
    // Proves there is something to forget; without it the checks after the second window could
    // pass on a file that was never written.
    QVERIFY(QFile::exists(remember_path()));
    QCOMPARE(stored_token(ana), ana_token);
    {
        MainWindow second;
        second.show();
        QVERIFY(ui_of(second)->checkBox_2->isChecked());
        set_switch(second, false);
        click_button(ui_of(second)->btn_login); // with the fields as remembered
        QTRY_VERIFY(ui_of(second)->widget_interface->isVisible());
        // That no box appeared can only be shown by waiting: one opened shortly after the
        // interface would be recorded in answerer.seen during this time.
        QTest::qWait(100);
    }

    QVERIFY(!QFile::exists(remember_path()));
    QCOMPARE(stored_token(ana), QStringLiteral("<none>"));
    QVERIFY(answerer.seen.isEmpty());
    // Never shown, because the remembered values are expected in the fields as soon as the
    // constructor returns.
    MainWindow third;
    QVERIFY(ui_of(third)->email_input->text().isEmpty());
    QVERIFY(ui_of(third)->token_input->text().isEmpty());
    QVERIFY(!ui_of(third)->checkBox_2->isChecked());
}

void TstRemember::switch_off_forgets_the_remembered_address_too() {
    // Eva was remembered; Ana signs in on the same computer with the switch off.
    QVERIFY(put_remember_file(remembered("eva@example.org")));
    // The file written above carries no token, so Eva's is put into the store directly, as an
    // earlier remembered sign-in would have left it.
    CredentialStore().store(eva, QStringLiteral("eva-token"));
    ServiceFixture fixture;
    {
        MainWindow window;
        window.show();
        // Confirms that the window started from Eva's file, before sign_in() replaces the address
        // with Ana's.
        QCOMPARE(ui_of(window)->email_input->text(), eva);
        set_switch(window, false);
        sign_in(window, ana, ana_token);
        QTRY_VERIFY(ui_of(window)->widget_interface->isVisible());
    }

    QVERIFY(!QFile::exists(remember_path()));
    // The token to drop belongs to the address in the file, not to the one just typed; removing
    // only Ana's would leave Eva's behind.
    QCOMPARE(stored_token(eva), QStringLiteral("<none>"));
    QCOMPARE(stored_token(ana), QStringLiteral("<none>"));
}

// Each row would do visible harm if the switch were applied before the service answers: off would
// delete Ana's file and token, on would put Eva's address in their place.
void TstRemember::failed_sign_in_changes_nothing_data() {
    QTest::addColumn<bool>("on");
    QTest::addColumn<QString>("email");
    QTest::newRow("switch off, remembered address") << false << ana;
    QTest::newRow("switch on, another address") << true << eva;
}

void TstRemember::failed_sign_in_changes_nothing() {
    QFETCH(bool, on);
    QFETCH(QString, email);
    ServiceFixture fixture;
    QVERIFY(put_remember_file(remembered("ana@example.org")));
    CredentialStore().store(ana, ana_token);
    MainWindow window;
    window.show();
    set_switch(window, on);

    MessageBoxAnswerer answerer; // the refusal is told in a box
    sign_in(window, email, QStringLiteral("wrong"));

    // The box marks the end of the attempt, so the file and the store are compared only after the
    // refusal has been handled.
    QTRY_COMPARE(answerer.seen.size(), 1);
    QVERIFY(ui_of(window)->widget_login->isVisible());
    QCOMPARE(remember_bytes(), remembered("ana@example.org"));
    QCOMPARE(stored_token(ana), ana_token);
    // Matters for the second row, where "wrong" would otherwise have been stored under Eva's
    // address.
    QCOMPARE(stored_token(eva), QStringLiteral("<none>"));
}

void TstRemember::start_applies_what_the_file_holds_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("stored"); // the store's token for ana, if any
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("token");
    QTest::addColumn<bool>("on");
    // A null string stands for "nothing stored" in the `stored` column and for an empty field in
    // the others; QString compares null and empty as equal.
    const QString none;
    QTest::newRow("remembered sign-in") << remembered("ana@example.org") << ana_token << ana << ana_token << true;
    QTest::newRow("\"value\" false: fields filled, switch off")
        << QByteArray(R"({"value": false, "email": "ana@example.org"})") << ana_token << ana << ana_token << false;
    // Both sources hold a token here, "tok-file" in the file and ana_token in the store, so the
    // expected field tells which one was used.
    QTest::newRow("earlier release: the file's token wins")
        << QByteArray(R"({"value": true, "email": "ana@example.org", "token": "tok-file"})") << ana_token << ana
        << QStringLiteral("tok-file") << true;
    QTest::newRow("store keeps no token: the rest applies")
        << remembered("ana@example.org") << none << ana << none << true;
    // The store holds a token for Ana only while the file names another address, so the token
    // field must stay empty rather than show Ana's.
    QTest::newRow("token looked up under the file's address")
        << remembered("jo\\u00e3o\\ud83d\\ude00@exemplo.br") << ana_token << joao << none << true;
    QTest::newRow("missing \"value\" leaves the switch off")
        << QByteArray(R"({"email": "ana@example.org"})") << ana_token << ana << ana_token << false;
    QTest::newRow("missing \"email\" leaves the fields empty")
        << QByteArray(R"({"value": true})") << ana_token << none << none << true;
    // The string "true" is not the boolean true, so the switch stays off; the number 7 and the
    // null are likewise not taken as text.
    QTest::newRow("members of another type count as missing")
        << QByteArray(R"({"value": "true", "email": 7, "token": null})") << ana_token << none << none << false;
    // Only the closing brace is missing: the members before it look readable, yet none of them may
    // be applied.
    QTest::newRow("not JSON") << QByteArray(R"({"value": true, "email": "ana@example.org")") << ana_token << none
                              << none << false;
    QTest::newRow("JSON but not an object")
        << QByteArray(R"([{"value": true, "email": "ana@example.org"}])") << ana_token << none << none << false;
    QTest::newRow("empty file") << QByteArray() << ana_token << none << none << false;
}

void TstRemember::start_applies_what_the_file_holds() {
    QFETCH(QByteArray, file);
    QFETCH(QString, stored);
    QFETCH(QString, email);
    QFETCH(QString, token);
    QFETCH(bool, on);
    QVERIFY(put_remember_file(file));
    // With nothing to store the call is skipped, leaving the store as init() cleared it.
    if (!stored.isEmpty())
        CredentialStore().store(ana, stored);

    MainWindow window;

    QCOMPARE(ui_of(window)->email_input->text(), email);
    QCOMPARE(ui_of(window)->token_input->text(), token);
    QCOMPARE(ui_of(window)->checkBox_2->isChecked(), on);
}

void TstRemember::file_that_cannot_be_written_still_signs_in_data() {
    QTest::addColumn<bool>("on");
    QTest::addColumn<QString>("warning");
    QTest::newRow("remembering") << true << QStringLiteral("Não foi possível lembrar o acesso neste computador.");
    QTest::newRow("forgetting") << false
                                << QStringLiteral("Não foi possível esquecer o acesso lembrado neste computador.");
}

void TstRemember::file_that_cannot_be_written_still_signs_in() {
    QFETCH(bool, on);
    QFETCH(QString, warning);
    // A folder where the file belongs can be neither replaced nor deleted, not even by root.
    QVERIFY(QDir().mkpath(remember_path() + QStringLiteral("/in-the-way")));
    ServiceFixture fixture;
    MessageBoxAnswerer answerer;
    MainWindow window;
    window.show();
    set_switch(window, on);

    sign_in(window, ana, ana_token);

    QTRY_VERIFY(ui_of(window)->widget_interface->isVisible());
    QVERIFY(!ui_of(window)->widget_login->isVisible());
    // A filled list shows that the sign-in went all the way through, not merely that the page was
    // switched.
    QVERIFY(ui_of(window)->listWidget->count() > 0);
    // Exactly one box is expected, and it may come after the interface is visible, hence the
    // retrying comparison.
    QTRY_COMPARE(answerer.seen.size(), 1);
    const MessageBoxAnswerer::Seen& box = answerer.seen.first();
    QCOMPARE(box.title, QStringLiteral("Lembre-me"));
    QCOMPARE(box.text, warning);
    QCOMPARE(box.icon, QMessageBox::Warning);
    QVERIFY(box.modal);

    // What cannot be read back is ignored at the next start.
    MainWindow next;
    QVERIFY(ui_of(next)->email_input->text().isEmpty());
    QVERIFY(!ui_of(next)->checkBox_2->isChecked());
}

QTEST_MAIN(TstRemember)
#include "tst_remember.moc"
