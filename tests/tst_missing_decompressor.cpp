/*
 * Follows a download on a machine without the decompressor: the file is transferred from a local
 * FTP server, its conversion fails, the user is told why, and the transferred file stays in the
 * save folder. initTestCase first confirms that the program is absent, since with it in place the
 * conversion could succeed and no warning would come.
 */
#include "ftp_fixture.h"
#include "window_access.h"
#include "test_files.h"
#include "ftp/vorn_ftp.h"
#include "window_helpers.h"

#include <QTemporaryDir>

using namespace Qt::StringLiterals;

// Built into a folder of its own, with no "binary/blast-dbf" beside it: an installation that lost
// its decompressor.
class TstMissingDecompressor final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void download_explains_and_keeps_the_transferred_file();

private:
    TemporaryHome home;
};

void TstMissingDecompressor::initTestCase() {
    QVERIFY(home.isValid());
    QVERIFY(!QFileInfo::exists(QCoreApplication::applicationDirPath() + u"/binary/blast-dbf"_s));
}

void TstMissingDecompressor::download_explains_and_keeps_the_transferred_file() {
    START_FTP_SERVER(server);
    QVERIFY(server.add_sinan_tree(fixtures_dir()));
    ServiceFixture service(make_demo_data("127.0.0.1"));
    auto window = signed_in_window();
    QTemporaryDir folder;
    window->set_save_dir(folder.path());
    MessageBoxAnswerer boxes;
    QListWidget* list = ui_of(*window)->listWidget;
    // first() needs a match, so the demo catalogue has to list this exact title.
    click_title(*window, list->row(list->findItems(u"Difteria"_s, Qt::MatchExactly).first()));

    click_button(ui_of(*window)->pushButton_2);

    QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, 30000);
    QCOMPARE(boxes.seen[0].title, u"Falha no download"_s);
    QVERIFY2(boxes.seen[0].text.contains(u"descompactador"_s), qPrintable(boxes.seen[0].text));
    // Enabled again after the failure, so the user can retry in the same window.
    QVERIFY(ui_of(*window)->pushButton_2->isEnabled());
    QCOMPARE(files_in(folder.path()), QStringList{u"DIFTBR20.dbc"_s}); // transferred, not converted, kept
}

QTEST_MAIN(TstMissingDecompressor)
#include "tst_missing_decompressor.moc"
