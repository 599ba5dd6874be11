#include "ftp_fixture.h"
#include "read_only_folder.h"
#include "test_files.h"
#include "vorn_ftp.h"
#include "window_helpers.h"

#include <QDir>
#include <QProgressDialog>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

class TstFtpRoute final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void route_reads_title_and_years_data();
    void route_reads_title_and_years();
    void no_title_fails_before_any_connection();
    void window_leaves_csv_files();
    void dropped_transfer_warns_in_the_window();
    void read_only_folder_warns_in_the_window();

private:
    QTemporaryDir home;
};

namespace {

const QString fixtures = QStringLiteral(VORN_FIXTURES_DIR "/dbc");

QStringList retrieved(const FtpFixture& server) {
    return server.commands().filter(QStringLiteral("RETR"));
}

// The real window signed in to the local service, saving into a folder of its own.
struct WindowAndFolder {
    ServiceFixture service{make_demo_data("127.0.0.1")};
    std::unique_ptr<MainWindow> window = signed_in_window();
    QTemporaryDir folder;

    WindowAndFolder() { window->tavrik_dir = folder.path(); }

    // Clicks the dataset with this title; false if the list does not hold exactly one.
    bool choose(const QString& title) {
        QListWidget* list = window->ui->listWidget;
        const auto items = list->findItems(title, Qt::MatchExactly);
        if (items.size() != 1)
            return false;
        click_title(*window, list->row(items.first()));
        return true;
    }
};

} // namespace

void TstFtpRoute::initTestCase() {
    QVERIFY(home.isValid());
    qputenv("HOME", home.path().toLocal8Bit());
}

void TstFtpRoute::init() {
    KeshFTP::paths.clear(); // every case starts as a fresh process would
    KeshFTP::files.clear();
}

void TstFtpRoute::route_reads_title_and_years_data() {
    QTest::addColumn<QString>("index_bq");
    QTest::addColumn<QStringList>("csv");
    QTest::newRow("one year") << "`ftp://127.0.0.1.[Zika]/sinan?anos=2021" << QStringList{u"ZIKABR21.csv"_s};
    QTest::newRow("two years in their order")
        << "`ftp://127.0.0.1.[Difteria]/sinan?anos=2020,2021" << QStringList{u"DIFTBR20.csv"_s};
    QTest::newRow("no year selects nothing here") << "`ftp://127.0.0.1.[Zika]/sinan" << QStringList{};
}

void TstFtpRoute::route_reads_title_and_years() {
    QFETCH(QString, index_bq);
    QFETCH(QStringList, csv);
    FtpFixture server;
    QVERIFY2(server.error().isEmpty(), qPrintable(server.error()));
    QVERIFY(server.add_sinan_tree(fixtures));
    QTemporaryDir folder;
    VornRequest request(QStringLiteral("a"), QStringLiteral("b"));
    QSignalSpy finish(&request, &VornRequest::finish), pbar(&request, &VornRequest::pbar_sin);

    request.download(folder.path(), Payload{index_bq.toStdString(), {}, {}, 0}, QStringLiteral("ignorado"), {});

    QCOMPARE(files_in(folder.path()), csv);
    QCOMPARE(finish, (QList<QVariantList>{{false}, {true}}));
    QCOMPARE(pbar.last().at(0).toInt(), 0);
    QCOMPARE(retrieved(server).size(), csv.size());
}

void TstFtpRoute::no_title_fails_before_any_connection() {
    FtpFixture server;
    QVERIFY(server.error().isEmpty());
    QTemporaryDir folder;
    VornRequest request(QStringLiteral("a"), QStringLiteral("b"));
    QSignalSpy finish(&request, &VornRequest::finish);

    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             request.download(folder.path(), Payload{"`ftp://127.0.0.1/sinan?anos=2021", {}, {}, 0},
                                              QStringLiteral("x"), {}));

    QCOMPARE(finish, (QList<QVariantList>{{false}})); // locked, and left for the window to recover
    QTest::qWait(100);
    QCOMPARE(server.commands(), QStringList());
}

void TstFtpRoute::window_leaves_csv_files() {
    FtpFixture server;
    QVERIFY(server.add_sinan_tree(fixtures));
    WindowAndFolder w;
    QVERIFY(w.choose(u"Zika"_s));
    click_button(w.window->ui->pushButton_2);
    QPointer<QProgressDialog> dialog = w.window->progress_dialog;
    QVERIFY(dialog);
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 30000);

    QCOMPARE(files_in(w.folder.path()), QStringList{u"ZIKABR21.csv"_s});
    QFile csv(w.folder.filePath(u"ZIKABR21.csv"_s));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QVERIFY(csv.readLine().startsWith("TP_NOT,ID_AGRAVO,"));
    QVERIFY(w.window->ui->pushButton_2->isEnabled());
    QVERIFY(w.window->ui->listWidget->isEnabled());
}

void TstFtpRoute::dropped_transfer_warns_in_the_window() {
    FtpFixture server;
    QVERIFY(server.add_sinan_tree(fixtures));
    QVERIFY(server.set_switches(R"({"drop_retr_after": 100000})"));
    WindowAndFolder w;
    MessageBoxAnswerer boxes;
    QVERIFY(w.choose(u"Zika"_s));

    click_button(w.window->ui->pushButton_2);

    QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, 30000);
    QCOMPARE(boxes.seen[0].title, u"Falha no download"_s);
    QVERIFY(w.window->progress_dialog.isNull());
    QVERIFY(w.window->ui->pushButton_2->isEnabled());
    QCOMPARE(QFileInfo(w.folder.filePath(u"ZIKABR21.dbc"_s)).size(), 100000); // what arrived stays
}

void TstFtpRoute::read_only_folder_warns_in_the_window() {
    FtpFixture server;
    QVERIFY(server.add_sinan_tree(fixtures));
    WindowAndFolder w;
    MessageBoxAnswerer boxes;
    QVERIFY(w.choose(u"Zika"_s));
    {
        const ReadOnlyFolder read_only(w.folder.path());
        click_button(w.window->ui->pushButton_2);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, 30000);
    }

    QCOMPARE(boxes.seen[0].title, u"Falha no download"_s);
    QVERIFY2(boxes.seen[0].text.contains(u"Não foi possível criar o arquivo"_s), qPrintable(boxes.seen[0].text));
    QTRY_VERIFY_WITH_TIMEOUT(w.window->progress_dialog.isNull(), 5000);
    QVERIFY(w.window->ui->pushButton_2->isEnabled());
    QCOMPARE(files_in(w.folder.path()), QStringList());
}

QTEST_MAIN(TstFtpRoute)
#include "tst_ftp_route.moc"
