// The FTP job's pipeline on its own, against the local FTP server: how a job ends when not everything goes
// well. Each case checks what was made, what failed and why, what was kept (and that nothing else was), and
// how long the job took to end once it had a reason to.
#include "conversion_helpers.h"
#include "file_size_limit.h"
#include "kesh_fixture.h"

#include "core/output_file.h"
#include "ftp/job/ftp_job.h"
#include "ftp/client/ftp_session.h"
#include "ftp/job/job_progress.h"
#include "ftp/ledger/ledger.h"
#include "ftp/layout/local_names.h"
#include "table/conversion.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <system_error>

using namespace Qt::StringLiterals;

namespace {

// A server file: its name in DADOS/FINAIS and the fixture it is made of.
struct ServerFile {
    QString name;
    QString source;
};

// What a failed file must look like in the report: its name, a piece of its reason, and what was kept.
struct Expected {
    QString file;
    QString reason;
    QStringList kept;
};

} // namespace

Q_DECLARE_METATYPE(QList<ServerFile>)
Q_DECLARE_METATYPE(QList<Expected>)

class TstFtpJob final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void job_ends_data();
    void job_ends();
    void cancel_keeps_nothing();
};

namespace {

const QString long_name = QString(240, u'A') + u"ZIKABR21.dbc"_s;

QList<ServerFile> four_files() {
    return {{u"ZIKABR21.dbc"_s, u"ZIKABR21.dbc"_s},
            {u"ZIKAMG21.dbc"_s, u"DIFTBR20.dbc"_s},
            {u"ZIKARJ21.dbc"_s, u"STPI2206.dbc"_s},
            {u"ZIKASP21.dbc"_s, u"CHAGMG18.DBC"_s}};
}

// Runs a job over `files` as the FTP source would, the first connection made before the job and hearing its stop.
struct JobRun {
    FtpFixture& server;
    QTemporaryDir folder;
    FtpJob::Options options;
    std::atomic<bool> cancel{false};
    std::vector<JobFile> files;

    explicit JobRun(FtpFixture& s) : server(s) {
        options.decompressor = decompressor_path();
        options.retry_pauses = server.options().retry_pauses;
        options.stop = std::make_shared<std::atomic<bool>>(false);
    }

    void add(const QList<ServerFile>& list) {
        LocalNames names;
        for (const ServerFile& f : list) {
            JobFile file;
            file.server_path = (db + u"/DADOS/FINAIS/"_s + f.name).toStdString();
            file.local_name = names.assign(file.server_path);
            file.output_name = QFileInfo(csv_name_in(file.local_name, u"."_s)).fileName();
            file.ordinal = files.size() + 1;
            file.size = std::uint64_t(QFileInfo(fixtures_dir() + u'/' + f.source).size());
            files.push_back(file);
        }
    }

    FtpLink::Opener opener() const {
        return [options = server.options()](const CancelCheck& check) {
            return open_ftp_session(options.host, options.port, db.toStdString(), options.limits, check);
        };
    }

    JobReport run() {
        const CancelCheck cancelled = [this] {
            return cancel.load();
        };
        auto first = std::make_unique<FtpLink>(
            opener(), [this, cancelled] { return *options.stop || cancelled(); }, nullptr, options.retry_pauses);
        std::vector<std::uint64_t> weights;
        for (const JobFile& f : files)
            weights.push_back(f.size.value_or(0));
        JobProgress progress({}, {}, weights, files.size());
        Ledger ledger(folder.path());
        return FtpJob(opener(), cancelled, progress, ledger, folder.path(), options).run(files, std::move(first));
    }
};

} // namespace

void TstFtpJob::job_ends_data() {
    QTest::addColumn<QList<ServerFile>>("files");
    QTest::addColumn<QByteArray>("switches");
    QTest::addColumn<unsigned>("conversions");
    QTest::addColumn<int>("size_limit");     // bytes a file of the job may reach; 0: no limit
    QTest::addColumn<int>("failing_thread"); // the thread that cannot be started, from 0; -1: none
    QTest::addColumn<int>("pause");          // seconds of each retry pause
    QTest::addColumn<QStringList>("made");
    QTest::addColumn<QList<Expected>>("failed");
    QTest::addColumn<QString>("stopped");   // a piece of the job's reason to stop; empty: it went to its end
    QTest::addColumn<int>("within");        // seconds the whole job may take, though a pause is longer
    QTest::addColumn<QString>("one_table"); // the job's one table; empty: a table per file

    const QString rj = db + u"/DADOS/FINAIS/ZIKARJ21.dbc"_s;
    QTest::newRow("a file failing for good among slow ones")
        << four_files()
        << QByteArray(R"({"rate": 1000000, "replies": {"RETR )" + rj.toUtf8() + R"(": "550 Arquivo indisponivel."}})")
        << 1u << 0 << -1 << 0 << QStringList{u"ZIKABR21.csv"_s, u"ZIKAMG21.csv"_s, u"ZIKASP21.csv"_s}
        << QList<Expected>{{u"ZIKARJ21.dbc"_s, u"ZIKARJ21.dbc"_s, {}}} << QString() << 30 << QString();
    QTest::newRow("a name longer than the folder can hold with its hidden file")
        << QList<ServerFile>{{long_name, u"DIFTBR20.dbc"_s}, {u"ZIKABR21.dbc"_s, u"CHAGMG18.DBC"_s}} << QByteArray("{}")
        << 1u << 0 << -1 << 0 << QStringList{QString(219, u'A') + u"~"_s, u"ZIKABR21.csv"_s} << QList<Expected>{}
        << QString() << 30 << QString();
    // Both tables overflow the disk while converting at once: the cause is every file's, and each keeps its
    // transferred file and its rows.
    QTest::newRow("disk full with two conversions failing at once")
        << QList<ServerFile>{{u"ZIKABR21.dbc"_s, u"ZIKABR21.dbc"_s}, {u"ZIKAMG21.dbc"_s, u"ZIKABR21.dbc"_s}}
        << QByteArray("{}") << 2u << 1024 * 1024 << -1 << 0 << QStringList{}
        << QList<Expected>{{u"ZIKABR21.dbc"_s, QString(), {u"ZIKABR21.dbc"_s}},
                           {u"ZIKAMG21.dbc"_s, QString(), {u"ZIKAMG21.dbc"_s}}}
        << u"excede o tamanho permitido"_s << 30 << QString();
    // The first connection waits 60 s before trying its file again when the other's disk fills: it hears the
    // job's stop in its pause.
    QTest::newRow("a stop during a retry pause")
        << QList<ServerFile>{{u"ZIKARJ21.dbc"_s, u"STPI2206.dbc"_s}, {u"ZIKABR21.dbc"_s, u"ZIKABR21.dbc"_s}}
        << QByteArray(R"({"rate": 200000, "replies": {"RETR )" + rj.toUtf8() + R"(": "450 Ocupado."}})") << 1u
        << 100 * 1024 << -1 << 60 << QStringList{}
        << QList<Expected>{{u"ZIKARJ21.dbc"_s, u"interrompido"_s, {}},
                           {u"ZIKABR21.dbc"_s, u"excede o tamanho permitido"_s, {u"ZIKABR21.dbc.part"_s}}}
        << u"excede o tamanho permitido"_s << 10 << QString();
    // The threads already running do not fetch the whole job alone.
    QTest::newRow("a thread that cannot start")
        << four_files() << QByteArray(R"({"rate": 300000})") << 1u << 0 << 1 << 0 << QStringList{}
        << QList<Expected>{{u"ZIKABR21.dbc"_s, u"interrompido"_s, {u"ZIKABR21.dbc.part"_s}}}
        << u"Não foi possível iniciar"_s << 10 << QString();
    // One table: the file that fails is left out of it and named; the others make it.
    QTest::newRow("one table, a file failing for good")
        << four_files() << QByteArray(R"({"replies": {"RETR )" + rj.toUtf8() + R"(": "550 Arquivo indisponivel."}})")
        << 1u << 0 << -1 << 0 << QStringList{u"zika.csv"_s} << QList<Expected>{{u"ZIKARJ21.dbc"_s, u"550"_s, {}}}
        << QString() << 30 << u"zika.csv"_s;
    // A damaged table among them: no table at all, and the files that arrived stay under their own names.
    QTest::newRow("one table with a damaged file")
        << QList<ServerFile>{{u"ZIKABR21.dbc"_s, u"ZIKABR21.dbc"_s}, {u"ZIKAMG21.dbc"_s, u"README.md"_s}}
        << QByteArray("{}") << 1u << 0 << -1 << 0 << QStringList{}
        << QList<Expected>{{u"zika.parquet"_s, u"ZIKAMG21.dbc"_s, {u"ZIKABR21.dbc"_s, u"ZIKAMG21.dbc"_s}}} << QString()
        << 30 << u"zika.parquet"_s;
}

void TstFtpJob::job_ends() {
    QFETCH(QList<ServerFile>, files);
    QFETCH(QByteArray, switches);
    QFETCH(unsigned, conversions);
    QFETCH(int, size_limit);
    QFETCH(int, failing_thread);
    QFETCH(int, pause);
    QFETCH(QStringList, made);
    QFETCH(QList<Expected>, failed);
    QFETCH(QString, stopped);
    QFETCH(int, within);
    QFETCH(QString, one_table);
    START_FTP_SERVER(server);
    for (const ServerFile& f : files)
        QVERIFY(server.add_file(u"DADOS/FINAIS"_s, f.name, fixtures_dir() + u'/' + f.source));
    QVERIFY(server.set_switches(switches));
    JobRun job(server);
    job.add(files);
    job.options.connections = 2;
    job.options.conversions = conversions;
    job.options.one_table = one_table;
    if (one_table.endsWith(u".parquet"_s))
        job.options.format = OutputFormat::parquet;
    for (JobFile& file : job.files)
        if (!one_table.isEmpty())
            file.output_name = one_table;
    if (pause > 0)
        job.options.retry_pauses = {std::chrono::seconds(pause)};
    int started = 0;
    if (failing_thread >= 0)
        job.options.start_thread = [&](std::function<void()> body) {
            if (started++ == failing_thread) {
                // Late enough that the threads already started are at work.
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            return std::jthread(std::move(body));
        };

    QElapsedTimer clock;
    clock.start();
    JobReport report;
    {
        const FileSizeLimit limit{size_limit > 0 ? rlim_t(size_limit) : RLIM_INFINITY};
        report = job.run();
    }
    const qint64 took = clock.elapsed();

    QVERIFY2(took < within * 1000, qPrintable(u"the job took %1 ms"_s.arg(took)));
    QVERIFY2(report.stopped.contains(stopped) && report.stopped.isEmpty() == stopped.isEmpty(),
             qPrintable(report.stopped));
    QCOMPARE(report.made.size(), made.size());
    for (qsizetype i = 0; i < made.size(); ++i) {
        QVERIFY2(report.made[i].startsWith(made[i]), qPrintable(report.made[i]));
        QVERIFY2(report.made[i].toUtf8().size() <= LocalNames::longest, qPrintable(report.made[i]));
    }
    QStringList kept;
    // Each file expected to fail did, in the files' order, with its reason and what was kept; only a job that
    // stopped may not have reached one yet (a slow start of its second connection), and then names it so.
    std::size_t next = 0;
    for (const Expected& want : failed) {
        if (!stopped.isEmpty() && report.not_reached.contains(want.file))
            continue;
        QVERIFY2(next < report.failed.size(), qPrintable(want.file));
        const JobReport::Failed& got = report.failed[next++];
        QCOMPARE(got.file, want.file);
        QVERIFY2(got.reason.contains(want.reason), qPrintable(got.reason));
        // A job that stopped may have found the file still arriving, under load: what arrived of it stays as ".part".
        for (const QString& name : want.kept)
            QVERIFY2(got.kept.contains(name) || (!stopped.isEmpty() && got.kept.contains(name + u".part"_s)),
                     qPrintable(got.kept.join(u", "_s)));
        kept += got.kept;
    }
    QCOMPARE(next, report.failed.size());
    // Every file made or kept is named, the job's hidden files are gone, and no message shows one.
    QStringList expected = report.made + kept;
    if (!report.made.isEmpty())
        expected.append(u"vorn_arquivos.csv"_s);
    expected.sort();
    QCOMPARE(files_in(job.folder.path()), expected);
    for (const JobReport::Failed& f : report.failed)
        QVERIFY2(!f.reason.contains(u".tmp"_s), qPrintable(f.reason));
    // What the job did not reach is named too.
    if (one_table.isEmpty())
        QCOMPARE(report.made.size() + qsizetype(report.failed.size()) + report.not_reached.size(), files.size());
    for (const QString& csv : report.made)
        QVERIFY(QFileInfo(job.folder.filePath(csv)).size() > 0);
}

// A cancel is no failure: the job throws it, keeps nothing unfinished and leaves no hidden file.
void TstFtpJob::cancel_keeps_nothing() {
    START_FTP_SERVER(server);
    for (const ServerFile& f : four_files())
        QVERIFY(server.add_file(u"DADOS/FINAIS"_s, f.name, fixtures_dir() + u'/' + f.source));
    QVERIFY(server.set_switches(R"({"rate": 300000})"));
    JobRun job(server);
    job.add(four_files());
    std::jthread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        job.cancel = true;
    });
    QVERIFY_THROWS_EXCEPTION(Cancelled, job.run());
    const QStringList left = files_in(job.folder.path());
    QVERIFY2(left.filter(u".tmp"_s).isEmpty() && left.filter(u".part"_s).isEmpty(), qPrintable(left.join(u", "_s)));
}

QTEST_GUILESS_MAIN(TstFtpJob)
#include "tst_ftp_job.moc"
