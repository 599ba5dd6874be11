#include "vorn_ftp.h"
#include "test_files.h"

#include "ftp_fixture.h"
#include "settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString fixtures = QStringLiteral(VORN_FIXTURES_DIR "/dbc");
const QString db = QStringLiteral("/dissemin/publicos/sinan");

QStringList texts(const std::vector<std::string>& list) {
    QStringList out;
    for (const std::string& item : list)
        out.append(QString::fromStdString(item));
    return out;
}

std::vector<int> years_of(const QList<int>& list) {
    return {list.begin(), list.end()};
}

// The commands of the conversation that start with one of `words`, in the order received.
QStringList said(const FtpFixture& server, const QStringList& words) {
    QStringList out;
    for (const QString& line : server.commands())
        if (words.contains(line.section(u' ', 0, 0)))
            out.append(line);
    return out;
}

// The crawl's side of the conversation: log-in, directories, listings and goodbye.
QStringList crawl_talk(const FtpFixture& server) {
    return said(server, {u"USER"_s, u"CWD"_s, u"PWD"_s, u"list"_s, u"QUIT"_s});
}

QStringList transfer_talk(const FtpFixture& server) {
    return said(server, {u"TYPE"_s, u"SIZE"_s, u"RETR"_s});
}

// What a job sent through its two targets.
struct Progress {
    QStringList messages;
    QList<int> percentages;

    std::unique_ptr<KeshFTP> open() {
        return std::make_unique<KeshFTP>(
            QStringLiteral("sinan"), [this](int percent) { percentages.append(percent); },
            [this](const QString& text) { messages.append(text); });
    }

    // The messages with repeats in a row folded into one.
    QStringList steps() const {
        QStringList out;
        for (const QString& text : messages)
            if (out.isEmpty() || out.last() != text)
                out.append(text);
        return out;
    }
};

} // namespace

class TestVornFtp final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every test starts like a fresh process: nothing found yet.
    void init() {
        KeshFTP::paths.clear();
        KeshFTP::files.clear();
    }

    void listing_line_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QStringList>("files");
        const QString when = QStringLiteral("08-26-20  03:25PM  ");
        const QStringList none;

        QTest::newRow("directory") << when + u"     <DIR>          DADOS"_s << QStringList{u"/r/DADOS"_s} << none;
        QTest::newRow("directory name with blanks kept whole")
            << when + u"     <DIR>          Dados  Antigos "_s << QStringList{u"/r/Dados  Antigos"_s} << none;
        QTest::newRow("data file") << when + u"  549486 ZIKABR21.dbc"_s << none << QStringList{u"/r/ZIKABR21.dbc"_s};
        QTest::newRow("upper-case extension")
            << when + u"  19363 CHAGMG18.DBC"_s << none << QStringList{u"/r/CHAGMG18.DBC"_s};
        QTest::newRow("name going on after its extension")
            << when + u"  549486 ZIKABR21.dbc.old"_s << none << QStringList{u"/r/ZIKABR21.dbc"_s};
        QTest::newRow("match reaches the last extension")
            << when + u"  10 ZIKA21.dbc-BR22.dbf"_s << none << QStringList{u"/r/ZIKA21.dbc-BR22.dbf"_s};
        QTest::newRow("leading punctuation left out")
            << when + u"  10 -ZIKABR21.dbc"_s << none << QStringList{u"/r/ZIKABR21.dbc"_s};
        QTest::newRow("file name taken up to its first blank")
            << when + u"  10 ZIKABR21.dbc copia"_s << none << QStringList{u"/r/ZIKABR21.dbc"_s};
        QTest::newRow("file name with a blank before its digits") << when + u"  10 ZIKA BR21.dbc"_s << none << none;
        QTest::newRow("name longer than any file system allows")
            << when + u"  10 "_s + QString(60000, u'a') + u"ZIKABR21.dbc"_s << none << none;
        QTest::newRow("one digit before the extension") << when + u"  10 ZIKABR1.dbc"_s << none << none;
        QTest::newRow("other extension") << when + u"  10 LEIAME.txt"_s << none << none;
        QTest::newRow("three fields") << u"08-26-20  03:25PM  DADOS"_s << none << none;
        QTest::newRow("empty line") << QString() << none << none;
        QTest::newRow("blanks only") << u"   \t "_s << none << none;
        QTest::newRow("unix layout") << u"drwxr-xr-x   2 ftp ftp 4096 Aug 31 18:50 DADOS"_s << none << none;
    }

    // Each line is treated twice, as when a directory is listed again: nothing is held twice.
    void listing_line() {
        QFETCH(QString, line);
        QFETCH(QStringList, paths);
        QFETCH(QStringList, files);
        KeshFTP::_check_dir(line.toStdString(), "/r");
        KeshFTP::_check_dir(line.toStdString(), "/r");
        QCOMPARE(texts(KeshFTP::paths), paths);
        QCOMPARE(texts(KeshFTP::files), files);
    }

    void crawl_is_breadth_first_and_later_jobs_list_known_directories() {
        FtpFixture server;
        QVERIFY2(server.error().isEmpty(), qPrintable(server.error()));
        QVERIFY(server.add_sinan_tree(fixtures));
        QVERIFY(server.add_bytes(u"Dados Antigos"_s, u"DENGBR19.dbc"_s, "x"));
        QVERIFY(server.add_bytes(QString(), u"LEIAME.txt"_s, "x"));

        KeshFTP(u"sinan"_s).get_data();

        const QStringList dirs{db + u"/DADOS"_s, db + u"/Dados Antigos"_s, db + u"/DADOS/FINAIS"_s,
                               db + u"/DADOS/PRELIM"_s};
        QCOMPARE(texts(KeshFTP::paths), dirs);
        const QStringList found{db + u"/Dados Antigos/DENGBR19.dbc"_s, db + u"/DADOS/FINAIS/DIFTBR20.dbc"_s,
                                db + u"/DADOS/FINAIS/ZIKABR21.dbc"_s, db + u"/DADOS/PRELIM/CHAGMG18.DBC"_s};
        QCOMPARE(texts(KeshFTP::files), found);
        QStringList expected{u"USER anonymous"_s, u"CWD dissemin/publicos/sinan"_s, u"PWD"_s, u"list"_s};
        for (const QString& dir : dirs)
            expected << u"CWD "_s + dir << u"PWD"_s << u"list"_s;
        expected << u"QUIT"_s;
        QCOMPARE(crawl_talk(server), expected);

        // A second job of the same process: the known directories again, the new one behind them.
        QVERIFY(server.add_bytes(u"DADOS/FINAIS"_s, u"ZIKABR22.dbc"_s, "x"));
        QVERIFY(server.add_bytes(u"DADOS/PRELIM/NOVOS"_s, u"ZIKABR23.dbc"_s, "x"));
        server.forget_commands();
        KeshFTP(u"sinan"_s).get_data();

        QCOMPARE(texts(KeshFTP::paths), dirs + QStringList{db + u"/DADOS/PRELIM/NOVOS"_s});
        QCOMPARE(texts(KeshFTP::files), (found + QStringList{db + u"/DADOS/FINAIS/ZIKABR22.dbc"_s,
                                                             db + u"/DADOS/PRELIM/NOVOS/ZIKABR23.dbc"_s}));
        expected = QStringList{u"USER anonymous"_s, u"CWD dissemin/publicos/sinan"_s};
        for (const QString& dir : dirs + QStringList{db + u"/DADOS/PRELIM/NOVOS"_s})
            expected << u"CWD "_s + dir << u"PWD"_s << u"list"_s;
        expected << u"QUIT"_s;
        QCOMPARE(crawl_talk(server), expected);
    }

    void crawl_of_empty_database_directory() {
        FtpFixture server;
        QVERIFY2(server.error().isEmpty(), qPrintable(server.error()));
        KeshFTP(u"sinan"_s).get_data();
        QVERIFY(KeshFTP::paths.empty());
        QVERIFY(KeshFTP::files.empty());
        const QStringList expected{u"USER anonymous"_s, u"CWD dissemin/publicos/sinan"_s, u"PWD"_s, u"list"_s,
                                   u"QUIT"_s};
        QCOMPARE(crawl_talk(server), expected);
    }

    // A refused directory ends the crawl quietly and leaves its connection open; the transfer then
    // replaces it, even when nothing is selected.
    void refused_directory_ends_crawl_quietly() {
        FtpFixture server;
        QVERIFY2(server.error().isEmpty(), qPrintable(server.error()));
        QVERIFY(server.add_sinan_tree(fixtures));
        QVERIFY(server.add_bytes(u"Dados Antigos"_s, u"DENGBR19.dbc"_s, "x"));
        QVERIFY(server.set_switches(R"({"refuse_dirs": ["/dissemin/publicos/sinan/DADOS"]})"));

        KeshFTP ftp(
            u"sinan"_s, [](int) {}, [](const QString&) {});
        ftp.get_data();
        QCOMPARE(texts(KeshFTP::paths), (QStringList{db + u"/DADOS"_s, db + u"/Dados Antigos"_s}));
        QVERIFY(KeshFTP::files.empty());
        QCOMPARE(crawl_talk(server).last(), u"CWD "_s + db + u"/DADOS"_s);

        server.forget_commands();
        const QTemporaryDir save;
        QVERIFY(ftp.download(u"Dengue"_s, 2019, save.path()).empty());
        QCOMPARE(crawl_talk(server), (QStringList{u"QUIT"_s, u"USER anonymous"_s, u"CWD dissemin/publicos/sinan"_s}));
        QCOMPARE(said(server, {u"RETR"_s}), QStringList());
        QVERIFY(QDir(save.path()).isEmpty());
    }

    void transient_refusal_raises() {
        FtpFixture server;
        QVERIFY2(server.error().isEmpty(), qPrintable(server.error()));
        QVERIFY(server.add_sinan_tree(fixtures));
        QVERIFY(server.set_switches(R"({"replies": {"LIST": "421 Service not available."}})"));
        KeshFTP ftp(u"sinan"_s);
        try {
            ftp.get_data();
            QFAIL("a 421 reply ended the crawl as if it were complete");
        } catch (const FtpError& e) {
            QCOMPARE(e.code(), 421);
            QVERIFY2(QString::fromStdString(e.what()).contains(u"listar"_s), e.what());
        }
    }

    void construction_failures_data() {
        QTest::addColumn<QString>("database");
        QTest::addColumn<QByteArray>("switches");
        QTest::addColumn<bool>("nobody_listening");
        QTest::newRow("nothing listening") << u"sinan"_s << QByteArray("{}") << true;
        QTest::newRow("login refused") << u"sinan"_s << QByteArray(R"({"replies": {"PASS": "530 No."}})") << false;
        QTest::newRow("database directory missing") << u"sih"_s << QByteArray("{}") << false;
    }

    void construction_failures() {
        QFETCH(QString, database);
        QFETCH(QByteArray, switches);
        QFETCH(bool, nobody_listening);
        FtpFixture server;
        QVERIFY2(server.error().isEmpty(), qPrintable(server.error()));
        QVERIFY(server.set_switches(switches));
        if (nobody_listening) {
            Settings s = settings();
            s.ftp_port = 1;
            set_settings(s);
        }
        QVERIFY_THROWS_EXCEPTION(FtpError, KeshFTP{database});
    }

    void selection_data() {
        QTest::addColumn<QString>("agravo");
        QTest::addColumn<QList<int>>("years");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("selected");
        const QString dir = db + u"/DADOS/FINAIS/"_s;
        QTest::newRow("lower-case name") << u"Zika"_s << QList{2022} << dir + u"zikabr22.dbf"_s << true;
        QTest::newRow("other year") << u"Zika"_s << QList{2022} << dir + u"ZIKABR21.dbc"_s << false;
        QTest::newRow("other disease") << u"Zika"_s << QList{2022} << dir + u"DENGBR22.dbc"_s << false;
        QTest::newRow("2000 gives 00") << u"Zika"_s << QList{2000} << dir + u"ZIKABR00.dbc"_s << true;
        QTest::newRow("first of two years") << u"Zika"_s << QList{2020, 2022} << dir + u"ZIKABR20.dbc"_s << true;
        QTest::newRow("second of two years") << u"Zika"_s << QList{2020, 2022} << dir + u"ZIKABR22.dbc"_s << true;
        QTest::newRow("neither of two years") << u"Zika"_s << QList{2020, 2022} << dir + u"ZIKABR21.dbc"_s << false;
        QTest::newRow("no year, extension after two letters")
            << u"Zika"_s << QList<int>{} << dir + u"ZIKABR.dbc"_s << true;
        QTest::newRow("no year, a year in the name") << u"Zika"_s << QList<int>{} << dir + u"ZIKABR22.dbc"_s << false;
        QTest::newRow("three letters after the code") << u"Zika"_s << QList{2022} << dir + u"ZIKABRA22.dbc"_s << false;
        QTest::newRow("text after the extension") << u"Zika"_s << QList{2022} << dir + u"ZIKABR22.dbc.old"_s << true;
        QTest::newRow("path longer than any file system allows")
            << u"Zika"_s << QList{2022} << dir + QString(60000, u'a') + u"/ZIKABR22.dbc"_s << false;
        QTest::newRow("accents") << u"Sífilis em Gestante"_s << QList{2021} << dir + u"SIFGBR21.dbc"_s << true;
        QTest::newRow("cedilla and tilde")
            << u"Intoxicação Exógena"_s << QList{2021} << dir + u"IEXOBR21.dbc"_s << true;
        QTest::newRow("cedilla") << u"Animais Peçonhentos"_s << QList{2021} << dir + u"ANIMBR21.dbc"_s << true;
        QTest::newRow("circumflex") << u"Violência Domestica"_s << QList{2021} << dir + u"VIOLBR21.dbc"_s << true;
        QTest::newRow("acute") << u"Tétano Neonatal"_s << QList{2021} << dir + u"TETNBR21.dbc"_s << true;
        QTest::newRow("code unlike the name")
            << u"Acidentes de Trabalho"_s << QList{2021} << dir + u"ACGRBR21.dbc"_s << true;
    }

    void selection() {
        QFETCH(QString, agravo);
        QFETCH(QList<int>, years);
        QFETCH(QString, path);
        QFETCH(bool, selected);
        QCOMPARE(selects(KeshFTP::_create_pattern(agravo, years_of(years)), path.toStdString()), selected);
        if (years.size() == 1)
            QCOMPARE(selects(KeshFTP::_create_pattern(agravo, years.first()), path.toStdString()), selected);
    }

    void bad_request_fails_before_connecting_data() {
        QTest::addColumn<QString>("agravo");
        QTest::addColumn<QList<int>>("years");
        QTest::addColumn<bool>("one_year");
        QTest::newRow("name in other capitals") << u"zika"_s << QList{2022} << false;
        QTest::newRow("name without its accents") << u"Sifilis em Gestante"_s << QList{2022} << false;
        QTest::newRow("three-digit year") << u"Zika"_s << QList{999} << false;
        QTest::newRow("five-digit year") << u"Zika"_s << QList{10000} << false;
        QTest::newRow("one bad year among good ones") << u"Zika"_s << QList{2022, 22} << false;
        QTest::newRow("one year of two digits") << u"Zika"_s << QList{22} << true;
    }

    void bad_request_fails_before_connecting() {
        QFETCH(QString, agravo);
        QFETCH(QList<int>, years);
        QFETCH(bool, one_year);
        FtpFixture server;
        QVERIFY2(server.error().isEmpty(), qPrintable(server.error()));
        QVERIFY(server.add_sinan_tree(fixtures));
        Progress progress;
        const auto ftp = progress.open();
        ftp->get_data();
        server.forget_commands();
        const QTemporaryDir save;
        if (one_year)
            QVERIFY_THROWS_EXCEPTION(FtpError, ftp->download(agravo, years.first(), save.path()));
        else
            QVERIFY_THROWS_EXCEPTION(FtpError, ftp->download(agravo, years_of(years), save.path()));
        QCOMPARE(server.commands(), QStringList());
    }

    void percentage_data() {
        QTest::addColumn<quint64>("received");
        QTest::addColumn<quint64>("size");
        QTest::addColumn<int>("percent");
        QTest::newRow("nothing yet") << quint64(0) << quint64(549486) << 0;
        QTest::newRow("99.95 rounds up to 100") << quint64(9995) << quint64(10000) << 100;
        QTest::newRow("99.94 stays at 99") << quint64(9994) << quint64(10000) << 99;
        QTest::newRow("two thirds") << quint64(2) << quint64(3) << 66;
        QTest::newRow("12.96 rounds to 13.0") << quint64(1296) << quint64(10000) << 13;
        QTest::newRow("beyond 4 GiB") << quint64(4999750000) << quint64(5000000000) << 100;
        QTest::newRow("all") << quint64(549486) << quint64(549486) << 100;
        QTest::newRow("more than announced") << quint64(600000) << quint64(549486) << 100;
        QTest::newRow("announced empty") << quint64(10) << quint64(0) << 100;
    }

    void percentage() {
        QFETCH(quint64, received);
        QFETCH(quint64, size);
        QFETCH(int, percent);
        QCOMPARE(transfer_percent(received, size), percent);
    }

    // A local file of the same name, longer than the new one, is replaced byte for byte.
    void transfer_writes_file_and_reports_each_block() {
        FtpFixture server;
        QVERIFY2(server.error().isEmpty(), qPrintable(server.error()));
        QVERIFY(server.add_sinan_tree(fixtures));
        const QTemporaryDir save;
        const QString local = save.filePath(u"ZIKABR21.dbc"_s);
        QFile old(local);
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write(QByteArray(600000, 'x')) == 600000);
        old.close();

        Progress progress;
        const auto ftp = progress.open();
        server.forget_commands();
        const std::string remote = (db + u"/DADOS/FINAIS/ZIKABR21.dbc"_s).toStdString();
        ftp->_write_file(remote, save.path());

        QCOMPARE(read_file(local), read_file(fixtures + u"/ZIKABR21.dbc"_s));
        QVERIFY(progress.messages.size() > 1);
        QCOMPARE(progress.steps(), QStringList{u"Baixando: ZIKABR21.dbc"_s});
        QCOMPARE(progress.percentages.size(), progress.messages.size());
        QVERIFY(std::is_sorted(progress.percentages.begin(), progress.percentages.end()));
        QVERIFY(progress.percentages.first() < 100);
        QCOMPARE(progress.percentages.last(), 100);
        const QString path = QString::fromStdString(remote);
        QCOMPARE(transfer_talk(server), (QStringList{u"TYPE I"_s, u"SIZE "_s + path, u"RETR "_s + path}));
    }

    // Without a size the file still arrives whole, without percentages.
    void transfer_without_size() {
        FtpFixture server;
        QVERIFY2(server.error().isEmpty(), qPrintable(server.error()));
        QVERIFY(server.add_sinan_tree(fixtures));
        QVERIFY(server.set_switches(R"({"replies": {"SIZE": "502 Command not implemented."}})"));
        const QTemporaryDir save;
        Progress progress;
        progress.open()->_write_file((db + u"/DADOS/FINAIS/DIFTBR20.dbc"_s).toStdString(), save.path());
        QCOMPARE(read_file(save.filePath(u"DIFTBR20.dbc"_s)), read_file(fixtures + u"/DIFTBR20.dbc"_s));
        QCOMPARE(progress.steps(), QStringList{u"Baixando: DIFTBR20.dbc"_s});
        QVERIFY(progress.percentages.isEmpty());
    }

    void failed_transfer_keeps_what_arrived_data() {
        QTest::addColumn<QByteArray>("switches");
        QTest::addColumn<int>("least");
        QTest::addColumn<int>("most");
        QTest::newRow("data connection dropped") << QByteArray(R"({"drop_retr_after": 100000})") << 0 << 100000;
        QTest::newRow("fewer bytes than announced")
            << QByteArray(R"({"replies": {"SIZE": "213 600000"}})") << 549486 << 549486;
        QTest::newRow("more bytes than announced")
            << QByteArray(R"({"replies": {"SIZE": "213 1000"}})") << 549486 << 549486;
        QTest::newRow("size query failing") << QByteArray(R"({"replies": {"SIZE": "421 Closing."}})") << 0 << 0;
    }

    // The local file stays with what had arrived, and the failure is raised.
    void failed_transfer_keeps_what_arrived() {
        QFETCH(QByteArray, switches);
        QFETCH(int, least);
        QFETCH(int, most);
        FtpFixture server;
        QVERIFY2(server.error().isEmpty(), qPrintable(server.error()));
        QVERIFY(server.add_sinan_tree(fixtures));
        QVERIFY(server.set_switches(switches));
        const QTemporaryDir save;
        Progress progress;
        const auto ftp = progress.open();
        QVERIFY_THROWS_EXCEPTION(FtpError,
                                 ftp->_write_file((db + u"/DADOS/FINAIS/ZIKABR21.dbc"_s).toStdString(), save.path()));
        QVERIFY(QFile::exists(save.filePath(u"ZIKABR21.dbc"_s)));
        const QByteArray arrived = read_file(save.filePath(u"ZIKABR21.dbc"_s));
        QVERIFY2(arrived.size() >= least && arrived.size() <= most, QByteArray::number(arrived.size()));
        QVERIFY(read_file(fixtures + u"/ZIKABR21.dbc"_s).startsWith(arrived));
    }

    // Each selected file is transferred and converted before the next transfer; only CSV files stay.
    void download_transfers_and_converts_selected_files() {
        FtpFixture server;
        QVERIFY2(server.error().isEmpty(), qPrintable(server.error()));
        QVERIFY(server.add_sinan_tree(fixtures));
        QVERIFY(server.add_file(u"DADOS/FINAIS"_s, u"zikabr22.dbc"_s, fixtures + u"/ZIKABR21.dbc"_s));
        Progress progress;
        const auto ftp = progress.open();
        ftp->get_data();
        const QTemporaryDir save;

        const auto selected = ftp->download(u"Zika"_s, std::vector<int>{2021, 2022}, save.path());

        QCOMPARE(texts(selected),
                 (QStringList{db + u"/DADOS/FINAIS/ZIKABR21.dbc"_s, db + u"/DADOS/FINAIS/zikabr22.dbc"_s}));
        QCOMPARE(QDir(save.path()).entryList(QDir::Files, QDir::Name),
                 (QStringList{u"ZIKABR21.csv"_s, u"zikabr22.csv"_s}));
        QVERIFY(read_file(save.filePath(u"zikabr22.csv"_s)).count("\r\n") > 1000);
        QCOMPARE(progress.steps(), (QStringList{
                                       u"Baixando: ZIKABR21.dbc"_s,
                                       u"Convertendo ZIKABR21.dbc -> ZIKABR21.dbf"_s,
                                       u"Convertendo ZIKABR21.dbf -> ZIKABR21.csv"_s,
                                       u"Baixando: zikabr22.dbc"_s,
                                       u"Convertendo zikabr22.dbc -> zikabr22.dbf"_s,
                                       u"Convertendo zikabr22.dbf -> zikabr22.csv"_s,
                                   }));
    }
};

QTEST_GUILESS_MAIN(TestVornFtp)
#include "tst_vorn_ftp.moc"
