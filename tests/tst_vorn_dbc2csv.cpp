#include "table/conversion.h"
#include "dbf_builder.h"
#include "core/file_error.h"
#include "parquet_readers.h"
#include "processes.h"
#include "test_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <utility>

namespace {

struct Run {
    int status;
    QByteArray out;
    QStringList errors;
};

Run run_command(const QStringList& args, const QString& folder) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/vorn-dbc2csv"), args);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return {-1, {}, {}};
    const QString err = QString::fromUtf8(process.readAllStandardError());
    return {process.exitCode(), process.readAllStandardOutput(), err.split(u'\n', Qt::SkipEmptyParts)};
}

QStringList real_files() {
    return QDir(fixtures_dir()).entryList({QStringLiteral("*.dbc"), QStringLiteral("*.DBC")}, QDir::Files, QDir::Name);
}

} // namespace

class TestVornDbc2Csv final : public QObject {
    Q_OBJECT

private slots:
    void real_files_match_the_ftp_route();
    void parquet_files_are_typed();
    void failures_are_named_and_leave_nothing();
    void interrupted_run_keeps_only_whole_files_data();
    void interrupted_run_keeps_only_whole_files();
    void csv_that_cannot_be_written_is_named_as_such();
    void arguments_data();
    void arguments();
    void one_table_data();
    void one_table();
    void decompressor_dies_with_a_killed_command();
    void repeated_names_made_unique_and_told();
    void name_that_is_not_utf8_is_named_as_it_is();
};

// Every real file, all at once into another folder: each CSV byte for byte as the FTP route writes it, the
// inputs as they were, and nothing else in the output folder.
void TestVornDbc2Csv::real_files_match_the_ftp_route() {
    QTemporaryDir dir;
    const QStringList names = real_files();
    QVERIFY(names.size() >= 5);
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("in")) && QDir(dir.path()).mkpath(QStringLiteral("route")));
    QStringList csvs;
    for (const QString& name : names) {
        QVERIFY(QFile::copy(fixtures_dir() + u'/' + name, dir.filePath(QStringLiteral("in/") + name)));
        QVERIFY(QFile::copy(fixtures_dir() + u'/' + name, dir.filePath(QStringLiteral("route/") + name)));
        csvs.append(QFileInfo(name).completeBaseName() + QStringLiteral(".csv"));
    }
    // The DBF form too, read directly.
    QVERIFY(QFile::copy(fixtures_dir() + u'/' + QStringLiteral("expected/COLEBR15.dbf"),
                        dir.filePath(QStringLiteral("in/T.dbf"))));
    csvs.append(QStringLiteral("T.csv"));
    csvs.sort();

    QStringList args;
    for (const QString& name : names)
        args.append(QStringLiteral("in/") + name);
    args << QStringLiteral("in/T.dbf") << QStringLiteral("-o") << QStringLiteral("out");
    const Run run = run_command(args, dir.path());
    QCOMPARE(run.errors, QStringList());
    QCOMPARE(run.status, 0);
    QCOMPARE(files_in(dir.filePath(QStringLiteral("out"))), csvs);

    for (const QString& name : names) {
        QCOMPARE(read_file(dir.filePath(QStringLiteral("in/") + name)), read_file(fixtures_dir() + u'/' + name));
        const QString routed = dir.filePath(QStringLiteral("route/") + name);
        dbc2csv(
            routed, [](const QString&) {}, nullptr);
        const QString csv = QFileInfo(name).completeBaseName() + QStringLiteral(".csv");
        const QByteArray expected = read_file(dir.filePath(QStringLiteral("route/") + csv));
        QVERIFY(!expected.isEmpty());
        QVERIFY2(read_file(dir.filePath(QStringLiteral("out/") + csv)) == expected, qPrintable(name));
    }
    QCOMPARE(read_file(dir.filePath(QStringLiteral("out/T.csv"))),
             read_file(dir.filePath(QStringLiteral("out/COLEBR15.csv"))));
}

// --formato parquet on a DBC and on a DBF: each Parquet file is the conversion's own, both readers open it, and
// the values that did not parse in their field's type are counted on standard error, which is no failure.
void TestVornDbc2Csv::parquet_files_are_typed() {
    QTemporaryDir dir;
    QVERIFY(
        QFile::copy(fixtures_dir() + QStringLiteral("/CHAGMG18.DBC"), dir.filePath(QStringLiteral("CHAGMG18.DBC"))));
    QVERIFY(
        QFile::copy(fixtures_dir() + QStringLiteral("/expected/DIFTBR20.dbf"), dir.filePath(QStringLiteral("B.DBF"))));
    const Run run = run_command({QStringLiteral("--formato"), QStringLiteral("parquet"), QStringLiteral("CHAGMG18.DBC"),
                                 QStringLiteral("B.DBF"), QStringLiteral("-o"), QStringLiteral("pasta/")},
                                dir.path());
    QCOMPARE(run.errors,
             QStringList{QStringLiteral(
                 "vorn-dbc2csv: CHAGMG18.DBC: valores ilegíveis que ficaram nulos: PARASITO 189, RESUL_HIS 3.")});
    QCOMPARE(run.status, 0);
    const QString out = dir.filePath(QStringLiteral("pasta"));
    QCOMPARE(files_in(out), (QStringList{QStringLiteral("B.parquet"), QStringLiteral("CHAGMG18.parquet")}));

    const std::pair<QString, int> files[] = {{QStringLiteral("CHAGMG18"), 273}, {QStringLiteral("B"), 23}};
    for (const auto& [name, records] : files) {
        const QString input =
            dir.filePath(name == QStringLiteral("B") ? QStringLiteral("B.DBF") : name + QStringLiteral(".DBC"));
        const QString alone = dir.filePath(name + QStringLiteral(".parquet"));
        ConvertOptions parquet;
        parquet.format = OutputFormat::parquet;
        convert_copy(input, alone, decompressor_path(), {}, parquet);
        const QString written = out + u'/' + name + QStringLiteral(".parquet");
        QVERIFY2(read_file(written) == read_file(alone), qPrintable(name));
        for (const ParquetReader reader : {ParquetReader::duckdb, ParquetReader::hyparquet}) {
            const ParquetReading reading = read_parquet(reader, written);
            QVERIFY2(reading.failure.isEmpty(), qPrintable(reading.failure));
            QCOMPARE(reading.rows.size(), records);
            const qsizetype notified = reading.names.indexOf(QStringLiteral("DT_NOTIFIC"));
            QVERIFY(notified >= 0);
            QVERIFY2(reading.types[notified].contains(QStringLiteral("DATE")), qPrintable(reading.types[notified]));
        }
    }
}

// Good files beside the output: they convert; each bad one gets one line naming it, the status is 1, and
// neither a partial CSV nor a table is left; an input whose CSV another input already makes is not touched.
void TestVornDbc2Csv::failures_are_named_and_leave_nothing() {
    QTemporaryDir dir;
    const QByteArray good = read_file(fixtures_dir() + u'/' + QStringLiteral("DIFTBR20.dbc"));
    QByteArray damaged = read_file(fixtures_dir() + u'/' + QStringLiteral("ZIKABR21.dbc"));
    damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x55);
    const QByteArray table = read_file(fixtures_dir() + u'/' + QStringLiteral("expected/DIFTBR20.dbf"));
    QVERIFY(write_file(dir.filePath(QStringLiteral("DIFTBR20.dbc")), good));
    QVERIFY(write_file(dir.filePath(QStringLiteral("DIFTBR20.dbf")), table));
    QVERIFY(write_file(dir.filePath(QStringLiteral("BAD.dbc")), damaged));
    QVERIFY(write_file(dir.filePath(QStringLiteral("CUT.dbc")), good.first(good.size() - 200)));
    // Every record expands, and only the checksum at the end tells that the table is not the one stored: by
    // then its rows have all been converted.
    QByteArray wrong_sum = good;
    const qsizetype header = uchar(good[8]) | uchar(good[9]) << 8;
    wrong_sum[header] = char(wrong_sum[header] ^ 0x01);
    QVERIFY(write_file(dir.filePath(QStringLiteral("SUM.dbc")), wrong_sum));
    QVERIFY(write_file(dir.filePath(QStringLiteral("SHORT.dbf")), table.first(table.size() / 2)));
    QVERIFY(write_file(dir.filePath(QStringLiteral("notes.txt")), "x"));

    const Run run =
        run_command({QStringLiteral("BAD.dbc"), QStringLiteral("DIFTBR20.dbc"), QStringLiteral("CUT.dbc"),
                     QStringLiteral("NADA.dbc"), QStringLiteral("SHORT.dbf"), QStringLiteral("DIFTBR20.dbf"),
                     QStringLiteral("notes.txt"), QStringLiteral("SUM.dbc")},
                    dir.path());
    QCOMPARE(run.status, 1);
    const QStringList failed = {QStringLiteral("BAD.dbc"),      QStringLiteral("CUT.dbc"),
                                QStringLiteral("NADA.dbc"),     QStringLiteral("SHORT.dbf"),
                                QStringLiteral("DIFTBR20.dbf"), QStringLiteral("notes.txt"),
                                QStringLiteral("SUM.dbc")};
    QCOMPARE(run.errors.size(), failed.size());
    for (qsizetype i = 0; i < failed.size(); ++i)
        QVERIFY2(run.errors[i].startsWith(QStringLiteral("vorn-dbc2csv: ") + failed[i] + QStringLiteral(": ")),
                 qPrintable(run.errors[i]));
    QVERIFY2(run.errors[0].contains(QStringLiteral("blast-dbf")), qPrintable(run.errors[0]));
    QVERIFY2(run.errors[2].contains(QStringLiteral("não existe")), qPrintable(run.errors[2]));
    QVERIFY2(run.errors[6].contains(QStringLiteral("CRC")), qPrintable(run.errors[6]));

    QCOMPARE(files_in(dir.path()),
             (QStringList{QStringLiteral("BAD.dbc"), QStringLiteral("CUT.dbc"), QStringLiteral("DIFTBR20.csv"),
                          QStringLiteral("DIFTBR20.dbc"), QStringLiteral("DIFTBR20.dbf"), QStringLiteral("SHORT.dbf"),
                          QStringLiteral("SUM.dbc"), QStringLiteral("notes.txt")}));
    QCOMPARE(read_file(dir.filePath(QStringLiteral("DIFTBR20.dbf"))), table);
    QCOMPARE(read_file(dir.filePath(QStringLiteral("DIFTBR20.dbc"))), good);
    QVERIFY(read_file(dir.filePath(QStringLiteral("DIFTBR20.csv"))).startsWith("TP_NOT,ID_AGRAVO,"));
}

void TestVornDbc2Csv::interrupted_run_keeps_only_whole_files_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("ignored"); // by whoever started the command
    QTest::addColumn<QString>("pipe");
    QTest::addColumn<bool>("written"); // whether the test ever writes into the pipe
    const QString table = QStringLiteral("SLOW.dbf");
    QTest::newRow("Ctrl-C") << int(SIGINT) << false << table << true;
    QTest::newRow("SIGTERM") << int(SIGTERM) << false << table << true;
    QTest::newRow("SIGHUP under nohup") << int(SIGHUP) << true << table << true;
    QTest::newRow("Ctrl-C while opening a pipe nobody writes") << int(SIGINT) << false << table << false;
    QTest::newRow("SIGTERM while the decompressor opens a pipe nobody writes")
        << int(SIGTERM) << false << QStringLiteral("SLOW.dbc") << false;
}

// A signal in the middle of a run. The slow table is a named pipe, so the conversion is surely under way, and
// not finished, when the signal comes: the file finished before keeps its CSV, the unfinished one leaves
// nothing, it is named, and the command ends by the signal, as a shell expects of an interrupted program. A
// signal that was ignored when the command started changes nothing. A pipe nobody writes into leaves the
// command, or its decompressor, waiting to open it, and the signal must end that wait too.
void TestVornDbc2Csv::interrupted_run_keeps_only_whole_files() {
    QFETCH(int, signal);
    QFETCH(bool, ignored);
    QFETCH(QString, pipe);
    QFETCH(bool, written);
    QTemporaryDir dir;
    QVERIFY(
        QFile::copy(fixtures_dir() + u'/' + QStringLiteral("COLEBR15.dbc"), dir.filePath(QStringLiteral("DONE.dbc"))));
    const QString slow = dir.filePath(pipe);
    QVERIFY(::mkfifo(QFile::encodeName(slow).constData(), 0600) == 0);
    std::signal(SIGPIPE, SIG_IGN); // the command closes the pipe when it stops
    const auto restore = qScopeGuard([] { std::signal(SIGPIPE, SIG_DFL); });

    QProcess process;
    process.setWorkingDirectory(dir.path());
    if (ignored)
        process.setChildProcessModifier([signal] { ::signal(signal, SIG_IGN); });
    process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/vorn-dbc2csv"),
                  {QStringLiteral("DONE.dbc"), pipe});
    QVERIFY(process.waitForStarted());
    int fifo = -1;
    // However the test ends, nothing is left waiting to open the pipe: a writer that comes and goes lets a
    // command that did not stop, or its decompressor, read the end and finish.
    const auto close_fifo = qScopeGuard([&fifo, &slow] {
        if (fifo < 0)
            fifo = ::open(QFile::encodeName(slow).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fifo >= 0)
            ::close(fifo);
    });
    const auto send = [&fifo](const QByteArray& bytes) {
        return ::write(fifo, bytes.constData(), std::size_t(bytes.size())) == bytes.size();
    };
    const QByteArray records = QByteArray(" JOSE DA SILVA        42").repeated(1000);
    QElapsedTimer waiting;
    if (written) {
        // Opened once the command reads it (before, there is no reader to open for). Not in QTRY_VERIFY, which
        // evaluates its condition once more at the end and would leave a second writer open.
        waiting.start();
        while ((fifo = ::open(QFile::encodeName(slow).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
               waiting.elapsed() < 10000)
            QTest::qWait(10);
        QVERIFY(fifo >= 0);
        QVERIFY(::fcntl(fifo, F_SETFL, 0) == 0); // whole writes from here on
        DbfTable table;
        table.fields = {{"NOME", 20}, {"IDADE", 3}};
        table.declared = ignored ? 4000 : 10'000'000;
        table.end_marker = false;
        QVERIFY(send(table.bytes()) && send(records));
        QTRY_VERIFY(files_in(dir.path()).contains(QStringLiteral("DONE.csv")));
        QTRY_VERIFY(files_in(dir.path()).filter(QStringLiteral(".SLOW.csv.")).size() == 1);
    } else {
        // The pipe is reached along with the other file, and nothing shows the wait on it: a moment more lets
        // the command get there before the signal.
        QTRY_VERIFY(files_in(dir.path()).contains(QStringLiteral("DONE.csv")));
        QTest::qWait(200);
    }

    ::kill(pid_t(process.processId()), signal);
    if (ignored) {
        QVERIFY(send(records) && send(records) && send(records));
        ::close(std::exchange(fifo, -1));
    } else if (written) {
        // More of the table, so that the conversion is not left waiting for it, until the command lets go.
        waiting.restart();
        while (send(records) && waiting.elapsed() < 10000) {
        }
    }
    QVERIFY(process.state() == QProcess::NotRunning || process.waitForFinished(10000));

    const QStringList said = QString::fromUtf8(process.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    if (ignored) {
        QCOMPARE(said, QStringList());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(read_file(dir.filePath(QStringLiteral("SLOW.csv"))).count("\r\n"), 4001);
        return;
    }
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    QCOMPARE(process.exitCode(), signal); // the signal that ended it
    QCOMPARE(said, (QStringList{QStringLiteral("vorn-dbc2csv: %1: conversão interrompida.").arg(pipe),
                                QStringLiteral("vorn-dbc2csv: interrompido; os CSV incompletos foram apagados.")}));
    // The named pipe is no regular file, so it is not listed.
    QCOMPARE(files_in(dir.path()), (QStringList{QStringLiteral("DONE.csv"), QStringLiteral("DONE.dbc")}));
    QVERIFY(QFileInfo::exists(slow));
    QVERIFY(read_file(dir.filePath(QStringLiteral("DONE.csv"))).startsWith("TP_NOT,"));
}

// A disk that fills while the CSV is written, the file size limit standing in for it. The decompressor
// then dies on the pipe that the conversion closed: the user must read of the CSV that could not be written,
// not of a decompressor that failed.
void TestVornDbc2Csv::csv_that_cannot_be_written_is_named_as_such() {
    QTemporaryDir dir;
    QVERIFY(QFile::copy(fixtures_dir() + u'/' + QStringLiteral("ZIKABR21.dbc"),
                        dir.filePath(QStringLiteral("ZIKABR21.dbc"))));
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.setChildProcessModifier([] {
        const rlimit small{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &small);
        ::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead of ending the process
        ::signal(SIGPIPE, SIG_IGN); // as some callers start programs: the decompressor must not inherit it
    });
    process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/vorn-dbc2csv"),
                  {QStringLiteral("ZIKABR21.dbc")});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    const QString said = QString::fromUtf8(process.readAllStandardError()).trimmed();
    QVERIFY2(said.startsWith(QStringLiteral("vorn-dbc2csv: ZIKABR21.dbc: Não foi possível gravar o arquivo")),
             qPrintable(said));
    QVERIFY2(!said.contains(QStringLiteral("descompact")), qPrintable(said));
    QCOMPARE(files_in(dir.path()), QStringList{QStringLiteral("ZIKABR21.dbc")});
}

void TestVornDbc2Csv::arguments_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said");        // on standard output for 0, on standard error otherwise
    QTest::addColumn<QStringList>("written"); // in the folder of the tables, which holds A.dbf and B.dbf
    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0 << QStringLiteral("Uso: vorn-dbc2csv ARQUIVO")
                          << QStringList{};
    QTest::newRow("help names the formats")
        << QStringList{QStringLiteral("--help")} << 0 << QStringLiteral("--formato FORMATO   csv (o padrão) ou parquet")
        << QStringList{};
    QTest::newRow("wrong format") << QStringList{QStringLiteral("--formato"), QStringLiteral("xml"),
                                                 QStringLiteral("real/A.dbf")}
                                  << 2
                                  << QStringLiteral("vorn-dbc2csv: formato desconhecido: xml (use csv ou parquet).")
                                  << QStringList{};
    QTest::newRow("format missing") << QStringList{QStringLiteral("real/A.dbf"), QStringLiteral("--formato")} << 2
                                    << QStringLiteral("falta o formato depois de --formato") << QStringList{};
    QTest::newRow("--formato=parquet") << QStringList{QStringLiteral("--formato=parquet"), QStringLiteral("real/A.dbf")}
                                       << 0 << QString() << QStringList{QStringLiteral("A.parquet")};
    QTest::newRow("--formato csv is the default's output")
        << QStringList{QStringLiteral("--formato"), QStringLiteral("CSV"), QStringLiteral("real/A.dbf")} << 0
        << QString() << QStringList{QStringLiteral("A.csv")};
    QTest::newRow("no file") << QStringList{} << 2 << QStringLiteral("nenhum arquivo") << QStringList{};
    QTest::newRow("-o without a folder") << QStringList{QStringLiteral("a.dbc"), QStringLiteral("-o")} << 2
                                         << QStringLiteral("falta a pasta") << QStringList{};
    QTest::newRow("-o with an empty folder")
        << QStringList{QStringLiteral("real/A.dbf"), QStringLiteral("-o"), QString()} << 2
        << QStringLiteral("vorn-dbc2csv: a pasta depois de -o está vazia.") << QStringList{};
    QTest::newRow("unknown option") << QStringList{QStringLiteral("-x"), QStringLiteral("a.dbc")} << 2
                                    << QStringLiteral("opção desconhecida: -x") << QStringList{};
    // One table named twice is converted once; the second name is refused, naming the first.
    QTest::newRow("same table through a link to its folder")
        << QStringList{QStringLiteral("real/A.dbf"), QStringLiteral("alias/A.dbf")} << 1
        << QStringLiteral("vorn-dbc2csv: alias/A.dbf: é o mesmo arquivo que real/A.dbf, outro da lista.")
        << QStringList{QStringLiteral("A.csv")};
    QTest::newRow("same table through a hard link")
        << QStringList{QStringLiteral("real/A.dbf"), QStringLiteral("real/B.dbf")} << 1
        << QStringLiteral("vorn-dbc2csv: real/B.dbf: é o mesmo arquivo que real/A.dbf, outro da lista.")
        << QStringList{QStringLiteral("A.csv")};
    // Not a wrong argument: the folder named is fine, the disk is not.
    QTest::newRow("-o that cannot be made: a file in the way")
        << QStringList{QStringLiteral("real/A.dbf"), QStringLiteral("-o"), QStringLiteral("real/A.dbf/csv")} << 1
        << QStringLiteral("vorn-dbc2csv: não foi possível criar a pasta real/A.dbf/csv.") << QStringList{};
}

void TestVornDbc2Csv::arguments() {
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, said);
    QFETCH(QStringList, written);
    // A table, a hard link to it, and a second name for its folder.
    QTemporaryDir dir;
    DbfTable table;
    table.fields = {{"NOME", 4}};
    table.records = {{{"JOSE"}}};
    const QString folder = dir.filePath(QStringLiteral("real"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("real")));
    QVERIFY(write_file(folder + QStringLiteral("/A.dbf"), table.bytes()));
    QVERIFY(QFile::link(QStringLiteral("real"), dir.filePath(QStringLiteral("alias"))));
    QVERIFY(::link(QFile::encodeName(folder + QStringLiteral("/A.dbf")).constData(),
                   QFile::encodeName(folder + QStringLiteral("/B.dbf")).constData()) == 0);

    const Run run = run_command(args, dir.path());
    QCOMPARE(run.status, status);
    const QString text = status == 0 ? QString::fromUtf8(run.out) : run.errors.join(u'\n');
    QVERIFY2(text.contains(said), qPrintable(text));
    QCOMPARE(files_in(dir.path()), (QStringList{QStringLiteral("alias"), QStringLiteral("real")}));
    written << QStringLiteral("A.dbf") << QStringLiteral("B.dbf");
    written.sort();
    QCOMPARE(files_in(folder), written);
    if (!written.contains(QStringLiteral("A.csv")))
        return;
    QCOMPARE(read_file(folder + QStringLiteral("/A.csv")), QByteArray("NOME\r\nJOSE\r\n"));
    QCOMPARE(run.errors.size(), status == 0 ? 0 : 1); // only the second name, when there is one
}

void TestVornDbc2Csv::one_table_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said");        // on standard output for 0, on standard error otherwise
    QTest::addColumn<QString>("written");     // the one file made, or none
    QTest::addColumn<QStringList>("origins"); // of its rows, for a CSV
    const auto args = [](const char* joined) {
        return QString::fromUtf8(joined).split(u' ');
    };
    QTest::newRow("help") << args("--help") << 0 << QStringLiteral("--uma-tabela NOME   junta todos") << QString()
                          << QStringList{};
    QTest::newRow("one folder, the table beside the files")
        << args("--uma-tabela junto 2020/T.dbf 2020/U.dbf") << 0 << QString() << QStringLiteral("2020/junto.csv")
        << QStringList{QStringLiteral("T.dbf"), QStringLiteral("U.dbf")};
    QTest::newRow("two folders, the table in the current one, files of one name by their paths")
        << args("--uma-tabela=junto.csv 2020/T.dbf 2021/T.dbf") << 0 << QString() << QStringLiteral("junto.csv")
        << QStringList{QStringLiteral("2020/T.dbf"), QStringLiteral("2021/T.dbf")};
    QTest::newRow("parquet into -o, the changed type told")
        << args("--formato parquet --uma-tabela junto 2020/T.dbf 2021/T.dbf -o pasta") << 0
        << QStringLiteral("vorn-dbc2csv: a coluna DT tem tipos diferentes nos arquivos (2020/T.dbf D, 2021/T.dbf C) e "
                          "ficou como texto em todos.")
        << QStringLiteral("pasta/junto.parquet") << QStringList{};
    QTest::newRow("a name with a folder")
        << args("--uma-tabela a/junto 2020/T.dbf") << 2
        << QStringLiteral("o nome da tabela deve ser um nome de arquivo, sem pasta") << QString() << QStringList{};
    QTest::newRow("an empty name") << QStringList{QStringLiteral("--uma-tabela"), QString(),
                                                  QStringLiteral("2020/T.dbf")}
                                   << 2 << QStringLiteral("sem pasta: \"\"") << QString() << QStringList{};
    QTest::newRow("the name missing") << args("2020/T.dbf --uma-tabela") << 2
                                      << QStringLiteral("falta o nome da tabela depois de --uma-tabela") << QString()
                                      << QStringList{};
    QTest::newRow("a missing file, no table")
        << args("--uma-tabela junto 2020/T.dbf 2020/X.dbf") << 1
        << QStringLiteral("vorn-dbc2csv: 2020/X.dbf: o arquivo não existe.") << QString() << QStringList{};
    QTest::newRow("one file twice, no table")
        << args("--uma-tabela junto 2020/T.dbf 2020/../2020/T.dbf") << 1
        << QStringLiteral("é o mesmo arquivo que 2020/T.dbf") << QString() << QStringList{};
    QTest::newRow("a file cut short, no table")
        << args("--uma-tabela junto 2020/T.dbf 2020/CUT.dbf") << 1
        << QStringLiteral("vorn-dbc2csv: 2020/junto.csv não foi gravada: Falha ao ler a tabela CUT.dbf") << QString()
        << QStringList{};
}

// The rows of one table's sources, each with its file, in one file where the user expects it; anything wrong with
// the arguments or an input makes no table at all.
void TestVornDbc2Csv::one_table() {
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, said);
    QFETCH(QString, written);
    QFETCH(QStringList, origins);
    QTemporaryDir dir;
    DbfTable dated;
    dated.fields = {{"CODE", 5}, {"DT", 8, 'D'}};
    dated.records = {{{"00001", "20200101"}}};
    DbfTable texted;
    texted.fields = {{"CODE", 5}, {"DT", 10}};
    texted.records = {{{"00002", "  01/01/21"}}};
    DbfTable other;
    other.fields = {{"CODE", 5}, {"ONLY", 2, 'N'}};
    other.records = {{{"00003", " 3"}}};
    DbfTable cut = other;
    cut.declared = 5;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("2020")) && QDir(dir.path()).mkpath(QStringLiteral("2021")));
    QVERIFY(write_file(dir.filePath(QStringLiteral("2020/T.dbf")), dated.bytes()));
    QVERIFY(write_file(dir.filePath(QStringLiteral("2021/T.dbf")), texted.bytes()));
    QVERIFY(write_file(dir.filePath(QStringLiteral("2020/U.dbf")), other.bytes()));
    QVERIFY(write_file(dir.filePath(QStringLiteral("2020/CUT.dbf")), cut.bytes()));
    const auto tree = [&dir] {
        QStringList files;
        for (QDirIterator it(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
            files.append(QDir(dir.path()).relativeFilePath(it.next()));
        files.sort();
        return files;
    };
    QStringList expected = tree();

    const Run run = run_command(args, dir.path());
    QCOMPARE(run.status, status);
    const QString text = status == 0 ? QString::fromUtf8(run.out) + run.errors.join(u'\n') : run.errors.join(u'\n');
    QVERIFY2(text.contains(said), qPrintable(text));
    if (!written.isEmpty())
        expected.append(written);
    expected.sort();
    QCOMPARE(tree(), expected);
    if (origins.isEmpty())
        return;
    QStringList found;
    for (const QList<QByteArray>& row : csv_records(read_file(dir.filePath(written))))
        found.append(QString::fromLatin1(row.last()));
    QCOMPARE(found, origins);
}

// Killed outright, as by SIGKILL or a crash, the command takes its decompressor with it: nothing goes on
// expanding a table that nobody will read. The decompressor here waits on a named pipe that nobody writes.
void TestVornDbc2Csv::decompressor_dies_with_a_killed_command() {
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("WAIT.dbc"));
    QVERIFY(::mkfifo(QFile::encodeName(input).constData(), 0600) == 0);
    const auto release = qScopeGuard([&] {
        // Whatever happened, nobody is left waiting on the pipe.
        const int fd = ::open(QFile::encodeName(input).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    });
    QProcess process;
    process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/vorn-dbc2csv"), {input});
    QVERIFY(process.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(!decompressors_on(input).isEmpty(), 10000);

    process.kill();
    QVERIFY(process.waitForFinished(5000));

    QTRY_VERIFY_WITH_TIMEOUT(decompressors_on(input).isEmpty(), 5000);
}

// Field names that repeat, or differ only in case, become columns that no reader renames on its own: the first keeps
// its name, the next get "_2", "_3"; the end line says so. In one table, names are matched without regard to case.
void TestVornDbc2Csv::repeated_names_made_unique_and_told() {
    QTemporaryDir dir;
    DbfTable repeated;
    repeated.fields = {{"A", 1}, {"A", 1}, {"a", 1}, {"A_2", 1}};
    repeated.records = {{{"1", "2", "3", "4"}}};
    QVERIFY(write_file(dir.filePath(QStringLiteral("R.dbf")), repeated.bytes()));
    const QString told =
        QStringLiteral("vorn-dbc2csv: R.dbf: colunas renomeadas por repetirem um nome: A -> A_3, a -> a_4.");

    const Run csv = run_command({QStringLiteral("R.dbf")}, dir.path());
    QCOMPARE(csv.status, 0);
    QCOMPARE(csv.errors, QStringList{told});
    QCOMPARE(read_file(dir.filePath(QStringLiteral("R.csv"))), QByteArray("A,A_3,a_4,A_2\r\n1,2,3,4\r\n"));

    const Run parquet =
        run_command({QStringLiteral("--formato"), QStringLiteral("parquet"), QStringLiteral("R.dbf")}, dir.path());
    QCOMPARE(parquet.status, 0);
    QCOMPARE(parquet.errors, QStringList{told});
    const ParquetReading read = read_parquet(ParquetReader::duckdb, dir.filePath(QStringLiteral("R.parquet")));
    QVERIFY2(read.failure.isEmpty(), qPrintable(read.failure));
    QCOMPARE(read.names,
             (QStringList{QStringLiteral("A"), QStringLiteral("A_3"), QStringLiteral("a_4"), QStringLiteral("A_2")}));

    // "idade" of one year and "IDADE" of the next are one column, named as it first appears.
    DbfTable lower;
    lower.fields = {{"idade", 2}};
    lower.records = {{{"10"}}};
    DbfTable upper;
    upper.fields = {{"IDADE", 2}, {"X", 1}, {"x", 1}};
    upper.records = {{{"20", "a", "b"}}};
    QVERIFY(write_file(dir.filePath(QStringLiteral("L.dbf")), lower.bytes()));
    QVERIFY(write_file(dir.filePath(QStringLiteral("U.dbf")), upper.bytes()));
    const Run one = run_command(
        {QStringLiteral("--uma-tabela"), QStringLiteral("junto"), QStringLiteral("L.dbf"), QStringLiteral("U.dbf")},
        dir.path());
    QCOMPARE(one.status, 0);
    QCOMPARE(one.errors,
             QStringList{QStringLiteral("vorn-dbc2csv: U.dbf: colunas renomeadas por repetirem um nome: x -> x_2.")});
    QCOMPARE(read_file(dir.filePath(QStringLiteral("junto.csv"))),
             QByteArray("idade,X,x_2,ARQUIVO_ORIGEM\r\n10,,,L.dbf\r\n20,a,b,U.dbf\r\n"));
}

// A name whose bytes are not UTF-8 is told by those bytes and for what it is, not as a file that does not exist.
void TestVornDbc2Csv::name_that_is_not_utf8_is_named_as_it_is() {
    QTemporaryDir dir;
    DbfTable table;
    table.fields = {{"NOME", 4}};
    table.records = {{{"JOSE"}}};
    const QByteArray latin1 = "T\xE9.dbf";
    QVERIFY(write_file(dir.filePath(QStringLiteral("ok.dbf")), table.bytes()));
    const QByteArray path = QFile::encodeName(dir.path()) + '/' + latin1;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    QVERIFY(fd >= 0);
    const QByteArray bytes = table.bytes();
    QCOMPARE(::write(fd, bytes.constData(), std::size_t(bytes.size())), ssize_t(bytes.size()));
    ::close(fd);

    // The name's bytes reach the command as they are only through a shell: a QStringList cannot hold them.
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.start(QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$(printf 'T\\351.dbf')\" ok.dbf"),
                   QCoreApplication::applicationDirPath() + QStringLiteral("/vorn-dbc2csv")});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 1);
    const QByteArray err = process.readAllStandardError();
    QVERIFY2(err.contains("vorn-dbc2csv: " + latin1 + ": o nome do arquivo não é texto em UTF-8"), err.constData());
    QVERIFY2(!err.contains("não existe"), err.constData());
    QCOMPARE(read_file(dir.filePath(QStringLiteral("ok.csv"))), QByteArray("NOME\r\nJOSE\r\n"));
}

QTEST_GUILESS_MAIN(TestVornDbc2Csv)
#include "tst_vorn_dbc2csv.moc"
