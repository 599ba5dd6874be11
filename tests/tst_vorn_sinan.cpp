// vorn-sinan as a script or a scheduled run meets it, against the local FTP server: what it fetches, what it says
// on standard error, its exit status, and what a signal leaves.
#include "conversion_helpers.h"
#include "dbf_builder.h"
#include "dcl_encoder.h"
#include "ftp_command_run.h"
#include "ftp_fixture.h"
#include "test_files.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

using namespace Qt::StringLiterals;

namespace {

using Run = CommandRun;

void start(QProcess& process, const FtpFixture& server, const QStringList& args, const QString& port = {}) {
    start_command(process, u"vorn-sinan"_s, server, args, port);
}

Run run(const FtpFixture& server, const QStringList& args, const QString& port = {}) {
    return run_command(u"vorn-sinan"_s, server, args, port);
}

// Zika of 2020 and 2021 in FINAIS, of 2022 in PRELIM.
bool add_zika(FtpFixture& server) {
    return server.add_file(u"DADOS/FINAIS"_s, u"ZIKABR20.dbc"_s, fixtures_dir() + u"/DIFTBR20.dbc"_s) &&
           server.add_file(u"DADOS/FINAIS"_s, u"ZIKABR21.dbc"_s, fixtures_dir() + u"/ZIKABR21.dbc"_s) &&
           server.add_file(u"DADOS/PRELIM"_s, u"ZIKABR22.dbc"_s, fixtures_dir() + u"/CHAGMG18.DBC"_s);
}

const QStringList zika_files{u"ZIKABR20.csv"_s, u"ZIKABR21.csv"_s, u"ZIKABR22.csv"_s, u"vorn_arquivos.csv"_s};

} // namespace

class TstVornSinan final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A range with a year the server lacks: named, not a failure. Run again, nothing is transferred; once the
    // server revises a file, that one alone.
    void range_then_nothing_new_then_a_revision() {
        START_FTP_SERVER(server);
        QVERIFY(add_zika(server));
        QTemporaryDir folder;

        const Run first = run(server, {u"zika"_s, u"2019-2022"_s, u"-o"_s, folder.path()});
        QCOMPARE(first.status, 0);
        QCOMPARE(files_in(folder.path()), zika_files);
        QVERIFY2(first.err.contains(u"Zika 2019 2020 2021 2022: 3 baixados, 0 já atualizados, 0 com falha."_s),
                 qPrintable(first.err));
        // The year without a file is told once, in the words of the window.
        QVERIFY2(first.err.contains(u"Nenhum arquivo de Zika para o ano 2019 foi encontrado no servidor FTP."_s),
                 qPrintable(first.err));
        QCOMPARE(first.err.count(u"2019"_s), 2); // the years asked, and the note
        // Off a terminal: a line per file, for logs.
        QCOMPARE(first.err.count(u"vorn-sinan: baixado: "_s), 3);
        QCOMPARE(read_file(folder.filePath(u"ZIKABR21.csv"_s)), converted_alone(fixtures_dir() + u"/ZIKABR21.dbc"_s));

        server.forget_commands();
        const Run second = run(server, {u"ZIKA"_s, u"2020"_s, u"2021"_s, u"2022"_s, u"-o"_s, folder.path()});
        QCOMPARE(second.status, 0);
        QCOMPARE(retrieved(server), QStringList());
        QVERIFY2(second.err.contains(u"0 baixados, 3 já atualizados"_s), qPrintable(second.err));
        // A run with nothing new costs the crawl's listings and the files' sizes and times, on one connection.
        QCOMPARE(server.commands().filter(QRegularExpression(u"^USER "_s)).size(), 1);

        QVERIFY(server.add_file(u"DADOS/FINAIS"_s, u"ZIKABR21.dbc"_s, fixtures_dir() + u"/COLEBR15.dbc"_s));
        server.forget_commands();
        QCOMPARE(run(server, {u"Zika"_s, u"2020-2022"_s, u"-o"_s, folder.path()}).status, 0);
        QCOMPARE(retrieved(server), QStringList{u"RETR "_s + server.database_path() + u"/DADOS/FINAIS/ZIKABR21.dbc"_s});
        QCOMPARE(read_file(folder.filePath(u"ZIKABR21.csv"_s)), converted_alone(fixtures_dir() + u"/COLEBR15.dbc"_s));
    }

    // In Parquet: a typed file per server file beside the CSVs of an earlier run, which stay; the values that did
    // not parse are told; run again, nothing is transferred.
    void parquet_beside_csv() {
        START_FTP_SERVER(server);
        QVERIFY(add_zika(server));
        QTemporaryDir folder;
        QCOMPARE(run(server, {u"Zika"_s, u"2020-2022"_s, u"-o"_s, folder.path()}).status, 0);
        const QByteArray csv = read_file(folder.filePath(u"ZIKABR22.csv"_s));

        server.forget_commands();
        const Run parquet =
            run(server, {u"Zika"_s, u"2020-2022"_s, u"--formato"_s, u"parquet"_s, u"-o"_s, folder.path()});
        QCOMPARE(parquet.status, 0);
        QCOMPARE(retrieved(server).size(), 3);
        QCOMPARE(files_in(folder.path()),
                 (QStringList{u"ZIKABR20.csv"_s, u"ZIKABR20.parquet"_s, u"ZIKABR21.csv"_s, u"ZIKABR21.parquet"_s,
                              u"ZIKABR22.csv"_s, u"ZIKABR22.parquet"_s, u"vorn_arquivos.csv"_s}));
        QCOMPARE(read_file(folder.filePath(u"ZIKABR22.csv"_s)), csv);
        QVERIFY2(parquet.err.contains(u"• ZIKABR22.parquet: PARASITO 189, RESUL_HIS 3."_s), qPrintable(parquet.err));

        server.forget_commands();
        QCOMPARE(run(server, {u"Zika"_s, u"2020-2022"_s, u"--formato=parquet"_s, u"-o"_s, folder.path()}).status, 0);
        QCOMPARE(retrieved(server), QStringList());
    }

    // One table of the years: made once; run again, nothing is transferred; asked for fewer years, it is made
    // again of those alone.
    void one_table_of_the_years() {
        START_FTP_SERVER(server);
        QVERIFY(add_zika(server));
        QTemporaryDir folder;
        const QStringList zika{u"Zika"_s, u"--uma-tabela"_s, u"zika"_s, u"-o"_s, folder.path()};
        const Run first = run(server, zika + QStringList{u"2020-2022"_s});
        QCOMPARE(first.status, 0);
        QVERIFY2(first.err.contains(u"Zika 2020 2021 2022: tabela zika.csv feita, 0 com falha."_s),
                 qPrintable(first.err));
        QCOMPARE(files_in(folder.path()), (QStringList{u"vorn_arquivos.csv"_s, u"zika.csv"_s}));
        const QByteArray three = read_file(folder.filePath(u"zika.csv"_s));
        QCOMPARE(three.count(",ZIKABR22.dbc\r\n"), 273); // CHAGMG18's records

        server.forget_commands();
        const Run again = run(server, zika + QStringList{u"2020-2022"_s});
        QCOMPARE(again.status, 0);
        QCOMPARE(retrieved(server), QStringList());
        QVERIFY2(again.err.contains(u"Zika 2020 2021 2022: tabela zika.csv já atualizada."_s), qPrintable(again.err));

        server.forget_commands();
        QCOMPARE(run(server, zika + QStringList{u"2020-2021"_s}).status, 0);
        QCOMPARE(retrieved(server).size(), 2);
        QCOMPARE(read_file(folder.filePath(u"zika.csv"_s)).count(",ZIKABR22.dbc\r\n"), 0);
    }

    // Rows and columns kept: each file holds the columns asked, in their order, and only the rows the condition
    // passes; the end line counts what was read and kept.
    void selection_reaches_the_files() {
        START_FTP_SERVER(server);
        QVERIFY(add_zika(server));
        QTemporaryDir folder;
        const Run result = run(server, {u"Zika"_s, u"2022"_s, u"--colunas"_s, u"CS_SEXO,ID_MUNICIP"_s, u"--onde"_s,
                                        u"CS_SEXO=F"_s, u"-o"_s, folder.path()});
        QVERIFY2(result.status == 0, qPrintable(result.err));
        const QList<QByteArray> lines = read_file(folder.filePath(u"ZIKABR22.csv"_s)).split('\n');
        QCOMPARE(lines.first(), QByteArray("CS_SEXO,ID_MUNICIP\r"));
        const QList<QByteArray> rows = lines.mid(1, lines.size() - 2); // the last line ends the file
        QVERIFY(!rows.isEmpty());
        for (const QByteArray& row : rows)
            QVERIFY2(row.startsWith("F,") && row.count(',') == 1, row.constData());
        QVERIFY2(result.err.contains(u"273 registros lidos, %1 mantidos."_s.arg(rows.size())), qPrintable(result.err));
    }

    // A file the server refuses: exit 1, the file named with its reason, the others kept.
    void server_failing_one_file() {
        START_FTP_SERVER(server);
        QVERIFY(add_zika(server));
        QVERIFY(server.set_switches("{\"replies\": {\"RETR " + server.database_path().toUtf8() +
                                    "/DADOS/FINAIS/ZIKABR21.dbc\": \"550 Arquivo removido.\"}}"));
        QTemporaryDir folder;
        const Run result = run(server, {u"Zika"_s, u"2020-2022"_s, u"-o"_s, folder.path()});
        QCOMPARE(result.status, 1);
        QVERIFY2(result.err.contains(QRegularExpression(u"falhou: ZIKABR21.dbc: .*550 Arquivo removido."_s)),
                 qPrintable(result.err));
        QCOMPARE(files_in(folder.path()), (QStringList{u"ZIKABR20.csv"_s, u"ZIKABR22.csv"_s, u"vorn_arquivos.csv"_s}));
    }

    void wrong_arguments_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("said");
        QTest::newRow("unknown disease") << QStringList{u"zikka"_s, u"2021"_s}
                                         << u"doença desconhecida: \"zikka\". As mais próximas: Zika"_s;
        QTest::newRow("no years") << QStringList{u"Zika"_s} << u"faltam os anos."_s;
        QTest::newRow("a year of two digits") << QStringList{u"Zika"_s, u"21"_s} << u"ano inválido: 21"_s;
        QTest::newRow("a range backwards") << QStringList{u"Zika"_s, u"2023-2016"_s} << u"ano inválido: 2023-2016"_s;
        QTest::newRow("unknown option") << QStringList{u"Zika"_s, u"2021"_s, u"--pressa"_s}
                                        << u"opção desconhecida: --pressa"_s;
        QTest::newRow("an unknown format") << QStringList{u"Zika"_s, u"2021"_s, u"--formato"_s, u"xlsx"_s}
                                           << u"formato desconhecido: xlsx (use csv ou parquet)."_s;
        QTest::newRow("--formato without a format")
            << QStringList{u"Zika"_s, u"2021"_s, u"--formato"_s} << u"--formato pede csv ou parquet."_s;
        QTest::newRow("a table name with a folder")
            << QStringList{u"Zika"_s, u"2021"_s, u"--uma-tabela"_s, u"../zika"_s}
            << u"o nome da tabela deve ser um nome de arquivo, sem pasta: \"../zika\"."_s;
        QTest::newRow("-o without a folder") << QStringList{u"Zika"_s, u"2021"_s, u"-o"_s} << u"-o pede uma pasta."_s;
        QTest::newRow("--onde without a condition")
            << QStringList{u"Zika"_s, u"2021"_s, u"--onde"_s} << u"falta a condição depois de --onde."_s;
        QTest::newRow("year 0001") << QStringList{u"Zika"_s, u"0001"_s} << u"ano inválido: 0001"_s;
        QTest::newRow("a range from year 0999")
            << QStringList{u"Zika"_s, u"0999-2021"_s} << u"ano inválido: 0999-2021"_s;
        for (const QString& name : {u"vorn_arquivos"_s, u"VORN_ARQUIVOS.csv"_s, u"vorn_arquivos.parquet"_s})
            QTest::addRow("the ledger's name, %s", qPrintable(name))
                << QStringList{u"Zika"_s, u"2021"_s, u"--uma-tabela"_s, name}
                << u"o nome da tabela \"%1\" é o do registro da pasta, vorn_arquivos.csv: escolha outro."_s.arg(name);
    }

    // Told on standard error, exit 2, and the server never asked.
    void wrong_arguments() {
        QFETCH(QStringList, args);
        QFETCH(QString, said);
        START_FTP_SERVER(server);
        const Run result = run(server, args);
        QCOMPARE(result.status, 2);
        QVERIFY2(result.err.contains(said), qPrintable(result.err));
        QCOMPARE(server.commands(), QStringList());
    }

    // A value of VORN_FTP_PORT that is no port is told at once, naming the variable, rather than spent on retries
    // of a server that never answers.
    void port_that_is_no_port_data() {
        QTest::addColumn<QString>("port");
        for (const QString& port : {u"70000"_s, u"abc"_s, u"0"_s, u"-21"_s})
            QTest::newRow(qPrintable(port)) << port;
    }

    void port_that_is_no_port() {
        QFETCH(QString, port);
        START_FTP_SERVER(server);
        QElapsedTimer clock;
        clock.start();
        const Run result = run(server, {u"Zika"_s, u"2021"_s}, port);
        QCOMPARE(result.status, 2);
        QVERIFY2(result.err.contains(
                     u"VORN_FTP_PORT vale \"%1\", que não é uma porta: use um número de 1 a 65535."_s.arg(port)),
                 qPrintable(result.err));
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(server.commands(), QStringList());
    }

    // A folder that cannot be made is a failure of the run (exit 1), not a wrong argument.
    void folder_that_cannot_be_made() {
        START_FTP_SERVER(server);
        QVERIFY(add_zika(server));
        QTemporaryDir folder;
        QVERIFY(write_file(folder.filePath(u"in-the-way"_s), "a file"));
        const Run result = run(server, {u"Zika"_s, u"2021"_s, u"-o"_s, folder.filePath(u"in-the-way/dados"_s)});
        QCOMPARE(result.status, 1);
        QVERIFY2(result.err.contains(u"não foi possível criar a pasta"_s), qPrintable(result.err));
        QCOMPARE(retrieved(server), QStringList());
    }

    void listing() {
        START_FTP_SERVER(server);
        QVERIFY(add_zika(server));
        const Run all = run(server, {u"--listar"_s});
        QCOMPARE(all.status, 0);
        QVERIFY2(all.out.contains(u"SIFC  Sífilis Congênita\n"_s), qPrintable(all.out));
        const Run none = run(server, {u"--listar"_s, u"sifilis"_s, u"congenita"_s});
        QCOMPARE(none.status, 0);
        QVERIFY2(none.err.contains(u"o servidor não tem arquivos de Sífilis Congênita."_s), qPrintable(none.err));
        const Run years = run(server, {u"--listar"_s, u"Zika"_s});
        QCOMPARE(years.status, 0);
        QCOMPARE(years.out, u"FINAIS: 2020 2021\nPRELIM: 2022\n"_s);
    }

    void stopped_by_a_signal_data() {
        QTest::addColumn<QByteArray>("switches");
        QTest::addColumn<QString>("when");       // a line of the server's log, or "converting"
        QTest::addColumn<QStringList>("tables"); // what the job makes; the first is the one it converts last
        const QStringList per_file{u"ZIKABR20.csv"_s, u"ZIKABR21.csv"_s};
        QTest::newRow("mid-transfer") << QByteArray(R"({"rate": 100000})") << u"RETR"_s << per_file;
        QTest::newRow("mid-conversion") << QByteArray("{}") << u"converting"_s << per_file;
        QTest::newRow("one table, mid-making") << QByteArray("{}") << u"converting"_s << QStringList{u"zika.csv"_s};
    }

    // SIGTERM as at logout: nothing partial or hidden stays, no decompressor outlives it, the ledger names only
    // whole files, and the command ends by the signal.
    void stopped_by_a_signal() {
        QFETCH(QByteArray, switches);
        QFETCH(QString, when);
        QFETCH(QStringList, tables);
        START_FTP_SERVER(server);
        QVERIFY(server.add_file(u"DADOS/FINAIS"_s, u"ZIKABR21.dbc"_s, fixtures_dir() + u"/ZIKABR21.dbc"_s));
        // A table large enough that its conversion takes a while: half a million records.
        DbfTable big;
        big.fields = {{"NU_NOTIFIC", 7}, {"DT_NOTIFIC", 8}, {"ID_MUNICIP", 6}, {"NM_PACIENT", 30}};
        for (int i = 0; i < 500000; ++i)
            big.records.append({{QByteArray::number(i), "20210101", "355030", "NOME DO PACIENTE"}});
        QVERIFY(server.add_bytes(u"DADOS/FINAIS"_s, u"ZIKABR20.dbc"_s, make_dbc(big.bytes())));
        QVERIFY(server.set_switches(switches));
        QTemporaryDir folder;
        QProcess process;
        QStringList args{u"Zika"_s, u"2020-2021"_s, u"-o"_s, folder.path()};
        if (tables.size() == 1)
            args << u"--uma-tabela"_s << u"zika"_s;
        start(process, server, args);
        QVERIFY(process.waitForStarted());
        if (when == u"converting"_s)
            QVERIFY(QTest::qWaitFor([&] { return !files_in(folder.path()).filter(tables.first() + u"."_s).isEmpty(); },
                                    30000));
        else
            QTRY_VERIFY_WITH_TIMEOUT(!retrieved(server).isEmpty(), 20000);
        ::kill(pid_t(process.processId()), SIGTERM);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitStatus(), QProcess::CrashExit); // ended by the signal itself
        const QStringList left = files_in(folder.path());
        for (const QString& name : left)
            QVERIFY2(!name.startsWith(u'.') && !name.endsWith(u".part"_s), qPrintable(left.join(u", "_s)));
        const auto decompressors = [&] {
            qsizetype running = 0;
            for (const QString& pid : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
                const QByteArray line = read_file(u"/proc/%1/cmdline"_s.arg(pid));
                running += line.contains("blast-dbf") && line.contains(QFile::encodeName(folder.path())) ? 1 : 0;
            }
            return running;
        };
        QTRY_COMPARE_WITH_TIMEOUT(decompressors(), 0, 5000);
        const QByteArray ledger = read_file(folder.filePath(u"vorn_arquivos.csv"_s));
        for (const QString& csv : tables)
            QCOMPARE(ledger.contains(csv.toUtf8()), left.contains(csv));
    }

    // A scheduled run that overlaps another into the same folder waits for it: both end well, and the ledger
    // holds every file of both.
    void two_runs_into_one_folder() {
        START_FTP_SERVER(server);
        QVERIFY(add_zika(server));
        QVERIFY(server.set_switches(R"({"rate": 1000000})"));
        QTemporaryDir folder;
        QProcess first;
        start(first, server, {u"Zika"_s, u"2021"_s, u"-o"_s, folder.path()});
        QTRY_VERIFY_WITH_TIMEOUT(!retrieved(server).isEmpty(), 20000);
        const Run second = run(server, {u"Zika"_s, u"2020"_s, u"2022"_s, u"-o"_s, folder.path()});
        QVERIFY(first.waitForFinished(30000));
        QCOMPARE(first.exitCode(), 0);
        QCOMPARE(second.status, 0);
        QVERIFY2(second.err.contains(u"Aguardando o fim de outro download para a mesma pasta"_s),
                 qPrintable(second.err));
        QCOMPARE(files_in(folder.path()), zika_files);
        const QByteArray ledger = read_file(folder.filePath(u"vorn_arquivos.csv"_s));
        for (const QString& csv : zika_files.first(3))
            QVERIFY2(ledger.contains(csv.toUtf8()), ledger.constData());
    }
};

QTEST_GUILESS_MAIN(TstVornSinan)
#include "tst_vorn_sinan.moc"
