// The FTP job as a user meets it in the window, against the local FTP server: several transfers at once,
// the ledger that spares files already fetched, a server that links back into itself, the user's own
// files, a cancel while files transfer.
#include "conversion_helpers.h"
#include "parquet_readers.h"
#include "table/conversion.h"
#include "service/ftp_route.h"
#include "service/settings.h"
#include "ftp_window.h"
#include "app/quit_on_signals.h"
#include "test_files.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QFile>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSettings>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <utime.h>

using namespace Qt::StringLiterals;

namespace {

const QString ledger = u"vorn_arquivos.csv"_s;

// Four files of Zika for 2021, in DADOS/FINAIS, made of the real DBC files.
const QList<std::pair<QString, QString>> zika_files{{u"ZIKABR21.dbc"_s, u"ZIKABR21.dbc"_s},
                                                    {u"ZIKAMG21.dbc"_s, u"DIFTBR20.dbc"_s},
                                                    {u"ZIKARJ21.dbc"_s, u"STPI2206.dbc"_s},
                                                    {u"ZIKASP21.dbc"_s, u"CHAGMG18.DBC"_s}};

bool add_zika_files(FtpFixture& server) {
    for (const auto& [name, source] : zika_files)
        if (!server.add_file(u"DADOS/FINAIS"_s, name, fixtures_dir() + u'/' + source))
            return false;
    return true;
}

QStringList zika_csv() {
    QStringList names;
    for (const auto& file : zika_files)
        names.append(file.first.chopped(4) + u".csv"_s);
    return names;
}

QStringList retrieved(const FtpFixture& server) {
    return server.commands().filter(QRegularExpression(u"^RETR "_s));
}

// Whether a transfer began while another was still sending: a RETR between another RETR and its SENT.
bool transfers_overlapped(const FtpFixture& server) {
    int running = 0;
    for (const QString& line : server.commands()) {
        if (line.startsWith(u"RETR "_s) && running++ > 0)
            return true;
        if (line.startsWith(u"SENT "_s))
            --running;
    }
    return false;
}

QMap<QString, QByteArray> contents(const QString& folder, const QStringList& names) {
    QMap<QString, QByteArray> all;
    for (const QString& name : names)
        all[name] = read_file(folder + u'/' + name);
    return all;
}

QStringList zika_outputs(const QString& extension) {
    QStringList names;
    for (const auto& file : zika_files)
        names.append(file.first.chopped(4) + extension);
    return names;
}

// The ledger's row for a CSV, as its fields.
QStringList ledger_row(const QString& folder, const QString& csv) {
    const QList<QByteArray> lines = read_file(folder + u'/' + ledger).split('\n');
    for (const QByteArray& line : lines)
        if (line.startsWith(csv.toUtf8() + ','))
            return QString::fromUtf8(line.trimmed()).split(u',');
    return {};
}

void set_old(const QString& path) {
    const time_t hour_ago = time(nullptr) - 3600;
    const utimbuf times{hour_ago, hour_ago};
    utime(QFile::encodeName(path).constData(), &times);
}

} // namespace

class TstFtpJobWindow final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(home.isValid()); }

    void init() {
        forget_ftp_crawls();                                     // every case starts as a fresh process would
        QSettings(u"vorn-desktop"_s, u"vorn-desktop"_s).clear(); // and with the window's choices as they first are
    }

    // Held to a rate per data connection, the job uses several at once and gives the same CSVs byte for
    // byte as one conversion after another would; the ledger names each.
    void several_transfers_at_once() {
        START_FTP_SERVER(server);
        QVERIFY(add_zika_files(server));
        QVERIFY(server.set_switches(R"({"rate": 1000000})"));
        WindowAndFolder w;
        MessageBoxAnswerer boxes;
        QVERIFY(w.choose(u"Zika"_s));

        QVERIFY(w.download());

        QCOMPARE(boxes.seen.size(), 0);
        QStringList expected = zika_csv() << ledger;
        expected.sort();
        QCOMPARE(files_in(w.folder.path()), expected);
        for (const auto& [name, source] : zika_files)
            QVERIFY2(read_file(w.folder.filePath(name.chopped(4) + u".csv"_s)) ==
                         converted_alone(fixtures_dir() + u'/' + source),
                     qPrintable(name));
        QVERIFY2(transfers_overlapped(server), qPrintable(server.commands().join(u" | "_s)));
        QCOMPARE(retrieved(server).size(), zika_files.size());
        const QStringList row = ledger_row(w.folder.path(), u"ZIKABR21.csv"_s);
        QCOMPARE(row.size(), 11);
        QCOMPARE(row[10], QString()); // every row and column kept
        QCOMPARE(row[1], server.database_path() + u"/DADOS/FINAIS/ZIKABR21.dbc"_s);
        QCOMPARE(row[2].toLongLong(), QFileInfo(fixtures_dir() + u"/ZIKABR21.dbc"_s).size());
        QCOMPARE(row[3].size(), 14); // the server's YYYYMMDDHHMMSS
        QCOMPARE(row[4].toLatin1(),
                 QCryptographicHash::hash(read_file(fixtures_dir() + u"/ZIKABR21.dbc"_s), QCryptographicHash::Sha256)
                     .toHex());
        QCOMPARE(row[7].toLongLong(), QFileInfo(w.folder.filePath(u"ZIKABR21.csv"_s)).size());
    }

    // A server that serves two connections at a time refuses the job's third: the job goes on with two.
    void server_allowing_two_connections() {
        FtpFixture server(u"sinan"_s, 2);
        QVERIFY2(server.error().isEmpty(), qPrintable(server.error()));
        QVERIFY(add_zika_files(server));
        QVERIFY(server.set_switches(R"({"rate": 2000000})"));
        WindowAndFolder w;
        MessageBoxAnswerer boxes;
        QVERIFY(w.choose(u"Zika"_s));

        QVERIFY(w.download());

        QCOMPARE(boxes.seen.size(), 0);
        for (const QString& csv : zika_csv())
            QVERIFY2(QFileInfo::exists(w.folder.filePath(csv)), qPrintable(csv));
        QCOMPARE(retrieved(server).size(), zika_files.size());
    }

    // Run again, the job fetches nothing and leaves the CSVs as they were; after the server revises one
    // file, it fetches that one alone and its CSV and ledger row change.
    void files_already_fetched_are_not_fetched_again() {
        START_FTP_SERVER(server);
        QVERIFY(add_zika_files(server));
        WindowAndFolder w;
        MessageBoxAnswerer boxes;
        QVERIFY(w.choose(u"Zika"_s));
        QVERIFY(w.download());
        const auto first = contents(w.folder.path(), zika_csv());
        const QStringList first_row = ledger_row(w.folder.path(), u"ZIKAMG21.csv"_s);
        server.forget_commands();

        QVERIFY(w.download());
        QCOMPARE(retrieved(server), QStringList());
        QCOMPARE(contents(w.folder.path(), zika_csv()), first);

        QVERIFY(server.add_file(u"DADOS/FINAIS"_s, u"ZIKAMG21.dbc"_s, fixtures_dir() + u"/COLEBR15.dbc"_s));
        server.forget_commands();
        QVERIFY(w.download());
        QCOMPARE(retrieved(server), QStringList{u"RETR "_s + server.database_path() + u"/DADOS/FINAIS/ZIKAMG21.dbc"_s});
        QCOMPARE(read_file(w.folder.filePath(u"ZIKAMG21.csv"_s)), converted_alone(fixtures_dir() + u"/COLEBR15.dbc"_s));
        QVERIFY(ledger_row(w.folder.path(), u"ZIKAMG21.csv"_s) != first_row);
        QCOMPARE(read_file(w.folder.filePath(u"ZIKABR21.csv"_s)), first[u"ZIKABR21.csv"_s]);
        QCOMPARE(boxes.seen.size(), 0);
    }

    void ledger_cases_data() {
        QTest::addColumn<QString>("change"); // what happens between the first job and the second
        QTest::addColumn<QStringList>("fetched_again");
        QTest::addColumn<QString>("notice"); // in the "Download concluído" box; empty: no box
        const QStringList all{u"ZIKABR21.dbc"_s, u"ZIKAMG21.dbc"_s, u"ZIKARJ21.dbc"_s, u"ZIKASP21.dbc"_s};
        QTest::newRow("ledger that cannot be read")
            << u"garbage ledger"_s << all << u"O registro vorn_arquivos.csv não pôde ser lido e foi guardado como"_s;
        QTest::newRow("CSV deleted by the user") << u"delete"_s << QStringList{u"ZIKARJ21.dbc"_s} << QString();
        QTest::newRow("CSV changed by the user") << u"append"_s << QStringList{u"ZIKARJ21.dbc"_s} << QString();
        QTest::newRow("server without MDTM") << u"no MDTM"_s << all << QString();
        QTest::newRow("CSV edited by the user, same size")
            << u"same size"_s << QStringList{u"ZIKARJ21.dbc"_s} << QString();
        QTest::newRow("ledger that is a link") << u"ledger link"_s << all << u"não foi lido nem alterado"_s;
        QTest::newRow("ledger that is a directory") << u"ledger directory"_s << all << u"não foi lido nem alterado"_s;
    }

    void ledger_cases() {
        QFETCH(QString, change);
        QFETCH(QStringList, fetched_again);
        QFETCH(QString, notice);
        START_FTP_SERVER(server);
        QVERIFY(add_zika_files(server));
        WindowAndFolder w;
        MessageBoxAnswerer boxes;
        QVERIFY(w.choose(u"Zika"_s));
        QVERIFY(w.download());
        const auto first = contents(w.folder.path(), zika_csv());

        const QString rj = w.folder.filePath(u"ZIKARJ21.csv"_s);
        if (change == u"garbage ledger"_s)
            QVERIFY(write_file(w.folder.filePath(ledger), "\x01\x02 not a ledger \"\r\n"));
        else if (change == u"delete"_s)
            QVERIFY(QFile::remove(rj));
        else if (change == u"append"_s)
            QVERIFY(write_file(rj, read_file(rj) + "edited,by,hand\r\n"));
        else if (change == u"same size"_s)
            QVERIFY(write_file(rj, QByteArray(read_file(rj)).replace("ZIKA", "zika")));
        else if (change == u"ledger link"_s)
            QVERIFY(QFile::rename(w.folder.filePath(ledger), home.path() + u"/"_s + ledger) &&
                    QFile::link(home.path() + u"/"_s + ledger, w.folder.filePath(ledger)));
        else if (change == u"ledger directory"_s)
            QVERIFY(QFile::remove(w.folder.filePath(ledger)) && QDir(w.folder.path()).mkdir(ledger));
        else
            QVERIFY(server.set_switches(R"({"replies": {"MDTM": "502 Not implemented."}})"));
        server.forget_commands();
        QVERIFY(w.download());

        QStringList expected;
        for (const QString& name : fetched_again)
            expected.append(u"RETR "_s + server.database_path() + u"/DADOS/FINAIS/"_s + name);
        QStringList got = retrieved(server);
        got.sort();
        QCOMPARE(got, expected);
        QCOMPARE(contents(w.folder.path(), zika_csv()), first);
        if (notice.isEmpty()) {
            QCOMPARE(boxes.seen.size(), 0);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, 5000);
            QCOMPARE(boxes.seen[0].title, u"Download concluído"_s);
            QVERIFY2(boxes.seen[0].text.contains(notice), qPrintable(boxes.seen[0].text));
            // An unreadable ledger is set aside; a link or a directory of its name stays as it was.
            QCOMPARE(files_in(w.folder.path()).filter(u"vorn_arquivos.csv.ilegivel-"_s).size(),
                     change == u"garbage ledger"_s ? 1 : 0);
            QCOMPARE(QFileInfo(w.folder.filePath(ledger)).isSymLink(), change == u"ledger link"_s);
            QCOMPARE(QFileInfo(w.folder.filePath(ledger)).isDir(), change == u"ledger directory"_s);
        }
    }

    // One file with a name too long for the folder and one the server refuses, among good ones: the others are
    // made, the long one under a name that fits, and one box names the failed file and why.
    void one_bad_file_spoils_nothing_else() {
        START_FTP_SERVER(server);
        QVERIFY(add_zika_files(server));
        const QString long_name = QString(240, u'A') + u"ZIKAPE21.dbc"_s;
        QVERIFY(server.add_file(u"DADOS/FINAIS"_s, long_name, fixtures_dir() + u"/DIFTBR20.dbc"_s));
        QVERIFY(server.set_switches("{\"replies\": {\"RETR " + server.database_path().toUtf8() +
                                    "/DADOS/FINAIS/ZIKARJ21.dbc\": \"550 Arquivo removido.\"}}"));
        WindowAndFolder w;
        MessageBoxAnswerer boxes;
        QVERIFY(w.choose(u"Zika"_s));

        QVERIFY(w.download());

        QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, 5000);
        QCOMPARE(boxes.seen[0].title, u"Download incompleto"_s);
        const QString text = boxes.seen[0].text;
        QVERIFY2(
            text.startsWith(u"Nem tudo o que foi pedido pôde ser baixado.\n\nArquivos com falha:\n• ZIKARJ21.dbc: "_s),
            qPrintable(text));
        QVERIFY2(text.contains(u"550 Arquivo removido."_s), qPrintable(text));
        QVERIFY2(text.contains(u"Salvos na pasta de destino: "_s), qPrintable(text));
        QVERIFY2(!text.contains(u".tmp"_s), qPrintable(text));
        const QStringList made = files_in(w.folder.path());
        QVERIFY2(made.size() == 5, qPrintable(made.join(u", "_s))); // three good files, the long one, the ledger
        for (const QString& csv : {u"ZIKABR21.csv"_s, u"ZIKAMG21.csv"_s, u"ZIKASP21.csv"_s, ledger})
            QVERIFY2(made.contains(csv), qPrintable(made.join(u", "_s)));
        const QStringList long_csv = made.filter(QRegularExpression(u"^A+~[0-9a-f]{16}\\.csv$"_s));
        QCOMPARE(long_csv.size(), 1);
        // The box cannot wrap a name of hundreds of letters: it shows its start and its distinctive end.
        QVERIFY2(text.contains(u"AAAA…"_s + long_csv[0].right(39)), qPrintable(text));
        QVERIFY2(!text.contains(QString(64, u'A')), qPrintable(text));
        QCOMPARE(read_file(w.folder.filePath(long_csv[0])), converted_alone(fixtures_dir() + u"/DIFTBR20.dbc"_s));

        // Once the server serves it again, the next job fetches that one file alone, and nothing else.
        QVERIFY(server.set_switches("{}"));
        server.forget_commands();
        boxes.seen.clear();
        QVERIFY(w.download());
        QCOMPARE(retrieved(server), QStringList{u"RETR "_s + server.database_path() + u"/DADOS/FINAIS/ZIKARJ21.dbc"_s});
        QCOMPARE(boxes.seen.size(), 0);
    }

    // With one table, a file the server refuses is named and left out: the table holds the others' rows. Once the
    // server serves it again, the next job makes the table again with it.
    void one_table_without_a_refused_file() {
        START_FTP_SERVER(server);
        QVERIFY(add_zika_files(server));
        QVERIFY(server.set_switches("{\"replies\": {\"RETR " + server.database_path().toUtf8() +
                                    "/DADOS/FINAIS/ZIKARJ21.dbc\": \"550 Arquivo removido.\"}}"));
        WindowAndFolder w;
        MessageBoxAnswerer boxes;
        QVERIFY(w.choose(u"Zika"_s));
        ui_of(*w.window)->checkBox_uma_tabela->click();

        QVERIFY(w.download());

        QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, 5000);
        QCOMPARE(boxes.seen[0].title, u"Download incompleto"_s);
        const QString text = boxes.seen[0].text;
        QVERIFY2(text.contains(u"• ZIKARJ21.dbc: "_s) && text.contains(u"550 Arquivo removido."_s), qPrintable(text));
        QVERIFY2(text.contains(u"Salvos na pasta de destino: zika.csv."_s), qPrintable(text));
        QCOMPARE(files_in(w.folder.path()), (QStringList{ledger, u"zika.csv"_s}));
        const QByteArray table = read_file(w.folder.filePath(u"zika.csv"_s));
        QCOMPARE(table.count(",ZIKARJ21.dbc\r\n"), 0);
        QVERIFY(table.count(",ZIKABR21.dbc\r\n") > 1000);

        QVERIFY(server.set_switches("{}"));
        server.forget_commands();
        boxes.seen.clear();
        QVERIFY(w.download());
        QCOMPARE(retrieved(server).size(), zika_files.size());
        QVERIFY(read_file(w.folder.filePath(u"zika.csv"_s)).count(",ZIKARJ21.dbc\r\n") > 1000);
        QCOMPARE(boxes.seen.size(), 0);
    }

    // A year asked for that has no file is named at the end, though the others were fetched.
    void year_without_file_is_named() {
        START_FTP_SERVER(server);
        QVERIFY(add_zika_files(server));
        DemoData data = make_demo_data("127.0.0.1");
        for (auto& dataset : data.catalogue["datasets"])
            if (dataset["title"] == "Zika")
                dataset["index_bq"] = "`ftp://127.0.0.1/dissemin/publicos/sinan?anos=2019,2021";
        WindowAndFolder w(data);
        MessageBoxAnswerer boxes;
        QVERIFY(w.choose(u"Zika"_s));

        QVERIFY(w.download());

        QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, 5000);
        QCOMPARE(boxes.seen[0].title, u"Download concluído"_s);
        QCOMPARE(boxes.seen[0].text, u"Nenhum arquivo de Zika para o ano 2019 foi encontrado no servidor FTP."_s);
        QVERIFY(QFileInfo::exists(w.folder.filePath(u"ZIKABR21.csv"_s)));
    }

    // A port that is no port, set by the user in the environment: the download fails at once with a box that names
    // the variable, rather than after the retries of a server that never answers.
    void port_that_is_no_port_is_named() {
        START_FTP_SERVER(server);
        QVERIFY(add_zika_files(server));
        qputenv("VORN_FTP_PORT", "70000");
        const Settings read = Settings::from_environment();
        qunsetenv("VORN_FTP_PORT");
        Settings before = settings(); // a copy: the settings are replaced below
        Settings wrong = before;
        wrong.problem = read.problem;
        set_settings(wrong);
        const auto restore = qScopeGuard([&before] { set_settings(before); });
        WindowAndFolder w;
        MessageBoxAnswerer boxes;
        QVERIFY(w.choose(u"Zika"_s));
        server.forget_commands();

        QVERIFY(w.download());

        QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, 5000);
        QCOMPARE(boxes.seen[0].title, u"Falha no download"_s);
        QVERIFY2(boxes.seen[0].text.contains(
                     u"VORN_FTP_PORT vale \"70000\", que não é uma porta: use um número de 1 a 65535."_s),
                 qPrintable(boxes.seen[0].text));
        QCOMPARE(server.commands(), QStringList());
        QCOMPARE(files_in(w.folder.path()), QStringList());
    }

    void link_back_into_the_tree_data() {
        QTest::addColumn<QStringList>("links"); // "folder name target"
        QTest::newRow("one link back") << QStringList{u"DADOS LOOP ."_s};
        QTest::newRow("two links back") << QStringList{u"DADOS L1 ."_s, u"DADOS L2 ."_s};
        QTest::newRow("a link two levels up") << QStringList{u"DADOS/FINAIS UP ../.."_s};
    }

    // Links that lead back into folders already read, with a server that names folders by the path it was
    // asked for (PWD resolves no link): each file is fetched once, under its one name.
    void link_back_into_the_tree() {
        QFETCH(QStringList, links);
        START_FTP_SERVER(server);
        QVERIFY(server.add_sinan_tree(fixtures_dir()));
        for (const QString& link : links) {
            const QStringList parts = link.split(u' ');
            QVERIFY(server.add_link(parts[0], parts[1], parts[2]));
        }
        WindowAndFolder w;
        MessageBoxAnswerer boxes;
        QVERIFY(w.choose(u"Zika"_s));

        QVERIFY(w.download());

        QCOMPARE(boxes.seen.size(), 0);
        QCOMPARE(files_in(w.folder.path()), (QStringList{u"ZIKABR21.csv"_s, ledger}));
        QCOMPARE(retrieved(server).size(), 1);
    }

    // The user's own files in the save folder stay byte for byte, whatever their names; only a CSV of the
    // job's name is replaced. Hidden files that a killed run left are cleared; one still being written is not.
    void users_files_are_left_alone() {
        START_FTP_SERVER(server);
        QVERIFY(server.add_sinan_tree(fixtures_dir()));
        WindowAndFolder w;
        MessageBoxAnswerer boxes;
        const QMap<QString, QByteArray> users{{u"ZIKABR21.dbc"_s, "my own dbc"},
                                              {u"ZIKABR21.dbf"_s, "my own table"},
                                              {u"ZIKABR21.dbc.part"_s, "my own part"},
                                              {u".notes.tmp"_s, "my own hidden file"},
                                              {u".minhas-notas.0badcafe.tmp"_s, "my own, shaped like the program's"}};
        for (auto it = users.begin(); it != users.end(); ++it)
            QVERIFY(write_file(w.folder.filePath(it.key()), it.value()));
        const QString abandoned = w.folder.filePath(u".ZIKABR21.csv.vorn-0badc0de.tmp"_s);
        const QString alive = w.folder.filePath(u".OTHER.csv.vorn-0000beef.tmp"_s);
        QVERIFY(write_file(abandoned, "left by a killed run"));
        QVERIFY(write_file(alive, "written by a running one"));
        set_old(abandoned);
        set_old(w.folder.filePath(u".minhas-notas.0badcafe.tmp"_s));
        set_old(alive);
        const int holder = ::open(QFile::encodeName(alive).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(holder >= 0 && ::flock(holder, LOCK_EX | LOCK_NB) == 0);
        QVERIFY(w.choose(u"Zika"_s));

        QVERIFY(w.download());
        ::close(holder);

        QCOMPARE(boxes.seen.size(), 0);
        QCOMPARE(contents(w.folder.path(), users.keys()), users);
        QVERIFY(!QFileInfo::exists(abandoned));
        QVERIFY(QFileInfo::exists(alive));
        QCOMPARE(read_file(w.folder.filePath(u"ZIKABR21.csv"_s)), converted_alone(fixtures_dir() + u"/ZIKABR21.dbc"_s));
    }

    // "Cancelar" while several files transfer: the dialog goes at once and nothing of the job stays.
    // Chosen in "Formato", Parquet makes a typed table of each server file: what DuckDB and hyparquet read in it
    // is what the conversion of the file alone gives, and the values that did not parse are told at the end. A
    // second job in Parquet fetches nothing; one in CSV makes its own files beside them, with rows of its own in
    // the ledger. The choice outlives the window.
    void parquet_chosen_in_the_window() {
        START_FTP_SERVER(server);
        QVERIFY(add_zika_files(server));
        WindowAndFolder w;
        MessageBoxAnswerer boxes;
        QComboBox* format = ui_of(*w.window)->comboBox_formato;
        QCOMPARE(format->accessibleName(), u"Formato"_s);
        QCOMPARE(format->currentText(), u"CSV"_s);
        QVERIFY(!format->isEnabled()); // no dataset chosen yet
        QVERIFY(w.choose(u"Zika"_s));
        QVERIFY(format->isEnabled());
        format->setCurrentIndex(format->findText(u"Parquet"_s));

        QVERIFY(w.download());

        QStringList expected = zika_outputs(u".parquet"_s) << ledger;
        expected.sort();
        QCOMPARE(files_in(w.folder.path()), expected);
        const QTemporaryDir alone;
        ConvertOptions parquet;
        parquet.format = OutputFormat::parquet;
        for (const auto& [name, source] : zika_files) {
            const QString reference = alone.filePath(name.chopped(4) + u".parquet"_s);
            convert_copy(fixtures_dir() + u'/' + source, reference, decompressor_path(), {}, parquet);
            const QString made = w.folder.filePath(name.chopped(4) + u".parquet"_s);
            for (const ParquetReader reader : {ParquetReader::duckdb, ParquetReader::hyparquet}) {
                const ParquetReading got = read_parquet(reader, made);
                const ParquetReading wanted = read_parquet(reader, reference);
                QVERIFY2(got.failure.isEmpty(), qPrintable(got.failure));
                QVERIFY(!got.rows.isEmpty());
                QCOMPARE(got.types, wanted.types);
                QVERIFY2(got.rows == wanted.rows, qPrintable(name + u": "_s + first_difference(got.rows, wanted.rows)));
            }
        }
        QTRY_COMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen.first().title, u"Download concluído"_s);
        QVERIFY2(
            boxes.seen.first().text.contains(
                u"Valores que não puderam ser lidos no tipo da coluna ficaram nulos:\n• ZIKASP21.parquet: PARASITO 189, RESUL_HIS 3."_s),
            qPrintable(boxes.seen.first().text));
        QCOMPARE(ledger_row(w.folder.path(), u"ZIKABR21.parquet"_s).value(7).toLongLong(),
                 QFileInfo(w.folder.filePath(u"ZIKABR21.parquet"_s)).size());

        server.forget_commands();
        QVERIFY(w.download());
        QCOMPARE(retrieved(server), QStringList());

        format->setCurrentIndex(format->findText(u"CSV"_s));
        QVERIFY(w.download());
        QCOMPARE(retrieved(server).size(), zika_files.size());
        for (const QString& csv : zika_csv()) {
            QVERIFY2(QFileInfo::exists(w.folder.filePath(csv)), qPrintable(csv));
            QVERIFY(!ledger_row(w.folder.path(), csv).isEmpty());
        }
        QVERIFY(!ledger_row(w.folder.path(), u"ZIKABR21.parquet"_s).isEmpty());

        format->setCurrentIndex(format->findText(u"Parquet"_s));
        w.window.reset();
        const auto again = signed_in_window();
        QCOMPARE(ui_of(*again)->comboBox_formato->currentText(), u"Parquet"_s);
    }

    // "Uma tabela só" makes one table of the dataset's files, named as its service extract would be: DuckDB reads
    // every row of every file once, each naming its file; the ledger keeps a row per file. Run again, nothing is
    // fetched; once the server revises one file, every file is fetched and the table made again. The choice
    // outlives the window.
    void one_table_in_the_window() {
        START_FTP_SERVER(server);
        QVERIFY(add_zika_files(server));
        WindowAndFolder w;
        MessageBoxAnswerer boxes;
        QVERIFY(w.choose(u"Zika"_s));
        QCheckBox* one_table = ui_of(*w.window)->checkBox_uma_tabela;
        QVERIFY(one_table->isEnabled());
        one_table->click();
        QComboBox* format = ui_of(*w.window)->comboBox_formato;
        format->setCurrentIndex(format->findText(u"Parquet"_s));

        QVERIFY(w.download());
        QCOMPARE(files_in(w.folder.path()), (QStringList{ledger, u"zika.parquet"_s}));
        const auto rows_by_file = [&] {
            QMap<QString, qsizetype> rows;
            const ParquetReading table = read_parquet(ParquetReader::duckdb, w.folder.filePath(u"zika.parquet"_s));
            if (!table.failure.isEmpty() || table.names.value(table.names.size() - 1) != u"ARQUIVO_ORIGEM"_s)
                return QMap<QString, qsizetype>{{table.failure + table.names.join(u","_s), -1}};
            for (const auto& row : table.rows)
                ++rows[row.toArray().last().toString()];
            return rows;
        };
        QMap<QString, qsizetype> expected;
        for (const auto& [name, source] : zika_files)
            if (const qsizetype rows = csv_records(converted_alone(fixtures_dir() + u'/' + source)).size(); rows > 0)
                expected[name] = rows; // DIFTBR20 holds none
        QCOMPARE(rows_by_file(), expected);
        QCOMPARE(read_file(w.folder.filePath(ledger)).count("\nzika.parquet,"), zika_files.size());
        const QByteArray made = read_file(w.folder.filePath(u"zika.parquet"_s));

        server.forget_commands();
        QVERIFY(w.download());
        QCOMPARE(retrieved(server), QStringList());
        QCOMPARE(read_file(w.folder.filePath(u"zika.parquet"_s)), made);

        QVERIFY(server.add_file(u"DADOS/FINAIS"_s, u"ZIKAMG21.dbc"_s, fixtures_dir() + u"/STPI2206.dbc"_s));
        server.forget_commands();
        QVERIFY(w.download());
        QCOMPARE(retrieved(server).size(), zika_files.size());
        expected[u"ZIKAMG21.dbc"_s] = expected[u"ZIKARJ21.dbc"_s]; // now the same table as ZIKARJ21's
        QCOMPARE(rows_by_file(), expected);

        w.window.reset();
        const auto again = signed_in_window();
        QVERIFY(ui_of(*again)->checkBox_uma_tabela->isChecked());
    }

    void cancel_while_files_transfer() {
        START_FTP_SERVER(server);
        for (const auto& file : zika_files)
            QVERIFY(server.add_file(u"DADOS/FINAIS"_s, file.first, fixtures_dir() + u"/ZIKABR21.dbc"_s));
        QVERIFY(server.set_switches(R"({"rate": 100000})"));
        WindowAndFolder w;
        MessageBoxAnswerer boxes;
        QVERIFY(w.choose(u"Zika"_s));
        click_button(ui_of(*w.window)->pushButton_2);
        QPointer<QProgressDialog> dialog = progress_dialog_of(*w.window);
        QVERIFY(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(retrieved(server).size() >= 2, 10000);
        QTest::qWait(300);

        click_button(dialog->findChild<QPushButton*>());

        QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull() && ui_of(*w.window)->pushButton_2->isEnabled(), 2000);
        QTest::qWait(50);
        QCOMPARE(boxes.seen.size(), 0);
        QCOMPARE(files_in(w.folder.path()).join(u" "_s), QString());
    }

    // The session ends (SIGTERM, as at logout) while files transfer: the window closes as if the user had
    // closed it, the job stops and nothing of it stays.
    void session_end_while_files_transfer() {
        START_FTP_SERVER(server);
        for (const auto& file : zika_files)
            QVERIFY(server.add_file(u"DADOS/FINAIS"_s, file.first, fixtures_dir() + u"/ZIKABR21.dbc"_s));
        QVERIFY(server.set_switches(R"({"rate": 100000})"));
        WindowAndFolder w;
        quit_on_signals();
        QVERIFY(w.choose(u"Zika"_s));
        click_button(ui_of(*w.window)->pushButton_2);
        QPointer<QProgressDialog> dialog = progress_dialog_of(*w.window);
        QVERIFY(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(retrieved(server).size() >= 2, 10000);

        QVERIFY(::kill(::getpid(), SIGTERM) == 0);

        QTRY_VERIFY_WITH_TIMEOUT(!w.window->isVisible() && dialog.isNull(), 5000);
        w.window.reset(); // as main() does once the event loop has ended: waits for the job, bounded
        QCOMPARE(files_in(w.folder.path()), QStringList());
        ::signal(SIGTERM, SIG_DFL);
    }

private:
    TemporaryHome home;
};

QTEST_MAIN(TstFtpJobWindow)
#include "tst_ftp_job_window.moc"
