// The transfer of one file from the local FTP server through the client: its blocks, a server without SIZE, a
// transfer that fails, drops or stalls, a cancel while the server says nothing, and a PASV reply naming another
// host.
#include "kesh_fixture.h"

#include "core/output_file.h"
#include "ftp/client/ftp_session.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

QStringList transfer_talk(const FtpFixture& server) {
    return said(server, {u"TYPE"_s, u"SIZE"_s, u"RETR"_s});
}

// What a transfer told: the link's notes of attempts made again, and the bytes held after each block.
struct Heard {
    QStringList notes;
    QList<qint64> held;

    qsizetype retries() const { return notes.filter(QStringLiteral("Tentando novamente")).size(); }
};

// One file through the client as a job's connection fetches it, into a file of its server name in `folder` that
// appears only when whole and keeps what arrived as ".part" when the transfer fails for good.
QString fetch(const FtpOptions& options, const QString& remote, const QString& folder, Heard& heard,
              CancelCheck cancelled = {}) {
    FtpLink link(
        [&options](const CancelCheck& check) {
            return open_ftp_session(options.host, options.port, options.root + "sinan", options.limits, check);
        },
        std::move(cancelled), [&](const QString& note) { heard.notes.append(note); }, options.retry_pauses);
    const QString name = remote.section(u'/', -1);
    OutputFile out(folder, name);
    try {
        const std::optional<std::uint64_t> size = link.size_of(remote.toStdString());
        link.fetch(remote.toStdString(), out, size, name,
                   [&](const char*, std::size_t) { heard.held.append(qint64(out.size())); });
        return out.commit();
    } catch (const FtpError& failure) {
        throw keeping_what_arrived(failure, out);
    }
}

} // namespace

class TstFtpTransfer final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void transfer_writes_file_and_reports_each_block();
    void transfer_without_size();
    void failed_transfer_keeps_what_arrived_data();
    void failed_transfer_keeps_what_arrived();
    void interrupted_transfer_resumes_data();
    void interrupted_transfer_resumes();
    void cancel_stops_a_stalled_transfer();
    void cancel_while_the_server_says_nothing_data();
    void cancel_while_the_server_says_nothing();
    void passive_reply_naming_another_host();
};

// A local file of the same name, longer than the new one, is replaced byte for byte.
void TstFtpTransfer::transfer_writes_file_and_reports_each_block() {
    START_FTP_SERVER(server);
    QVERIFY(server.add_sinan_tree(fixtures_dir()));
    const QTemporaryDir save;
    const QString local = save.filePath(u"ZIKABR21.dbc"_s);
    QFile old(local);
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write(QByteArray(600000, 'x')) == 600000);
    old.close();

    Heard heard;
    const QString path = db + u"/DADOS/FINAIS/ZIKABR21.dbc"_s;
    fetch(server.options(), path, save.path(), heard);

    const QByteArray whole = read_file(fixtures_dir() + u"/ZIKABR21.dbc"_s);
    QCOMPARE(read_file(local), whole);
    QVERIFY(heard.held.size() > 1);
    QVERIFY(std::is_sorted(heard.held.begin(), heard.held.end()));
    QCOMPARE(heard.held.last(), whole.size());
    QCOMPARE(heard.retries(), 0);
    // The log-in sets image type, and the link sets it again before its first size or transfer: one SIZE, one RETR.
    QCOMPARE(transfer_talk(server), (QStringList{u"TYPE I"_s, u"TYPE I"_s, u"SIZE "_s + path, u"RETR "_s + path}));
    QCOMPARE(files_in(save.path()), QStringList{u"ZIKABR21.dbc"_s});
}

// Without a size the file still arrives whole, without percentages.
void TstFtpTransfer::transfer_without_size() {
    START_FTP_SERVER(server);
    QVERIFY(server.add_sinan_tree(fixtures_dir()));
    QVERIFY(server.set_switches(R"({"replies": {"SIZE": "502 Command not implemented."}})"));
    const QTemporaryDir save;
    Heard heard;
    fetch(server.options(), db + u"/DADOS/FINAIS/DIFTBR20.dbc"_s, save.path(), heard);
    QCOMPARE(read_file(save.filePath(u"DIFTBR20.dbc"_s)), read_file(fixtures_dir() + u"/DIFTBR20.dbc"_s));
    QCOMPARE(files_in(save.path()), QStringList{u"DIFTBR20.dbc"_s});
}

void TstFtpTransfer::failed_transfer_keeps_what_arrived_data() {
    QTest::addColumn<QByteArray>("switches");
    QTest::addColumn<int>("kept");
    QTest::addColumn<int>("resumes");
    // Each attempt goes on from where the one before stopped.
    QTest::newRow("data connection dropped every time") << QByteArray(R"({"drop_retr_after": 100000})") << 400000 << 3;
    QTest::newRow("fewer bytes than announced") << QByteArray(R"({"replies": {"SIZE": "213 600000"}})") << 549486 << 3;
    QTest::newRow("more bytes than announced") << QByteArray(R"({"replies": {"SIZE": "213 1000"}})") << 549486 << 0;
    QTest::newRow("size query failing") << QByteArray(R"({"replies": {"SIZE": "421 Closing."}})") << 0 << 0;
    QTest::newRow("resume refused") << QByteArray(R"({"drop_retr_after": 100000, "replies": {"REST": "502 No."}})")
                                    << 100000 << 1;
}

// What had arrived stays under "<name>.part", which the error names; nothing under the final name.
void TstFtpTransfer::failed_transfer_keeps_what_arrived() {
    QFETCH(QByteArray, switches);
    QFETCH(int, kept);
    QFETCH(int, resumes);
    START_FTP_SERVER(server);
    QVERIFY(server.add_sinan_tree(fixtures_dir()));
    QVERIFY(server.set_switches(switches));
    const QTemporaryDir save;
    Heard heard;
    try {
        fetch(server.options(), db + u"/DADOS/FINAIS/ZIKABR21.dbc"_s, save.path(), heard);
        QFAIL("a failed transfer passed for a whole one");
    } catch (const FtpError& e) {
        // Nothing arrived, nothing kept: no empty ".part" to name.
        QVERIFY2(QString::fromUtf8(e.what()).contains(save.filePath(u"ZIKABR21.dbc.part"_s)) == (kept > 0), e.what());
    }
    QCOMPARE(said(server, {u"REST"_s}).size(), resumes);
    if (kept == 0) {
        QCOMPARE(files_in(save.path()), QStringList());
        return;
    }
    QCOMPARE(files_in(save.path()), QStringList{u"ZIKABR21.dbc.part"_s});
    const QByteArray arrived = read_file(save.filePath(u"ZIKABR21.dbc.part"_s));
    QCOMPARE(arrived.size(), kept);
    QVERIFY(read_file(fixtures_dir() + u"/ZIKABR21.dbc"_s).startsWith(arrived));
}

void TstFtpTransfer::interrupted_transfer_resumes_data() {
    QTest::addColumn<QByteArray>("switches");
    QTest::addColumn<bool>("stalls");
    QTest::newRow("dropped once") << QByteArray(R"({"drop_first_retr_after": 200000})") << false;
    QTest::newRow("stalled once") << QByteArray(R"({"stall_first_retr_after": 200000, "stall_seconds": 5})") << true;
}

// The rest is fetched on a new connection from the bytes already there, not from the start.
void TstFtpTransfer::interrupted_transfer_resumes() {
    QFETCH(QByteArray, switches);
    QFETCH(bool, stalls);
    START_FTP_SERVER(server);
    QVERIFY(server.add_sinan_tree(fixtures_dir()));
    QVERIFY(server.set_switches(switches));
    FtpOptions options = server.options();
    if (stalls)
        options.limits = {std::chrono::seconds(5), std::chrono::seconds(1)};
    const QTemporaryDir save;
    Heard heard;
    const QString path = db + u"/DADOS/FINAIS/ZIKABR21.dbc"_s;
    fetch(options, path, save.path(), heard);

    QCOMPARE(read_file(save.filePath(u"ZIKABR21.dbc"_s)), read_file(fixtures_dir() + u"/ZIKABR21.dbc"_s));
    QCOMPARE(files_in(save.path()), QStringList{u"ZIKABR21.dbc"_s});
    QCOMPARE(said(server, {u"REST"_s, u"RETR"_s}),
             (QStringList{u"RETR "_s + path, u"REST 200000"_s, u"RETR "_s + path}));
    QCOMPARE(heard.retries(), 1);
    const QString notice = heard.notes.first();
    QVERIFY2(notice.contains(stalls ? u"nada chegou do servidor em 1 s"_s : u"426"_s), qPrintable(notice));
    QCOMPARE(heard.held.last(), qint64(549486));
}

// A cancel stops a stalled transfer at once, closing the connection, and leaves no file behind.
void TstFtpTransfer::cancel_stops_a_stalled_transfer() {
    START_FTP_SERVER(server);
    QVERIFY(server.add_sinan_tree(fixtures_dir()));
    QVERIFY(server.set_switches(R"({"stall_first_retr_after": 100000, "stall_seconds": 30})"));
    std::atomic<bool> stop{false};
    Heard heard;
    const QTemporaryDir save;
    std::thread user([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        stop = true;
    });
    QElapsedTimer waited;
    waited.start();
    QVERIFY_THROWS_EXCEPTION(Cancelled, fetch(server.options(), db + u"/DADOS/FINAIS/ZIKABR21.dbc"_s, save.path(),
                                              heard, [&] { return stop.load(); }));
    user.join();
    // Far less than the server's stall: the job did not sit it out.
    QVERIFY2(waited.elapsed() < 10000, QByteArray::number(waited.elapsed()));
    QCOMPARE(QDir(save.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    QCOMPARE(said(server, {u"ABOR"_s, u"QUIT"_s}), QStringList());
}

void TstFtpTransfer::cancel_while_the_server_says_nothing_data() {
    QTest::addColumn<QByteArray>("switches");
    QTest::addColumn<QString>("step"); // what the job is doing when the server stops answering
    QTest::newRow("entering the database") << QByteArray(R"({"silent": ["CWD dissemin/publicos/sinan"]})") << u"open"_s;
    QTest::newRow("entering a directory of the crawl")
        << QByteArray(R"({"silent": ["CWD /dissemin/publicos/sinan/DADOS"]})") << u"crawl"_s;
    QTest::newRow("asking a file's size") << QByteArray(R"({"silent": ["SIZE"]})") << u"transfer"_s;
    QTest::newRow("starting a transfer") << QByteArray(R"({"silent": ["RETR"]})") << u"transfer"_s;
}

// A server that stops answering on the control connection holds the job no longer than the user
// wants: well within the reply limit, the cancel ends it, and no file stays behind.
void TstFtpTransfer::cancel_while_the_server_says_nothing() {
    QFETCH(QByteArray, switches);
    QFETCH(QString, step);
    START_FTP_SERVER(server);
    FtpOptions options = server.options();
    options.limits = {std::chrono::seconds(5), std::chrono::seconds(60)};
    QVERIFY(server.add_sinan_tree(fixtures_dir()));
    QVERIFY(server.set_switches(switches));
    const QTemporaryDir save;
    std::atomic<bool> stop{false};
    std::thread user([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        stop = true;
    });
    QElapsedTimer waited;
    waited.start();
    const auto job = [&] {
        const auto cancelled = [&] {
            return stop.load();
        };
        if (step == u"transfer"_s) {
            Heard heard;
            fetch(options, db + u"/DADOS/FINAIS/ZIKABR21.dbc"_s, save.path(), heard, cancelled);
            return;
        }
        Progress progress;
        const auto ftp = progress.open(options, cancelled);
        if (step == u"crawl"_s)
            ftp->get_data();
    };
    QVERIFY_THROWS_EXCEPTION(Cancelled, job());
    user.join();
    // Far less than the 60 s the job would otherwise wait for the reply.
    QVERIFY2(waited.elapsed() < 10000, QByteArray::number(waited.elapsed()));
    QCOMPARE(QDir(save.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// Data connections go to the server the control connection talks to, whatever host PASV names.
void TstFtpTransfer::passive_reply_naming_another_host() {
    START_FTP_SERVER(server);
    QVERIFY(server.add_sinan_tree(fixtures_dir()));
    QVERIFY(server.set_switches(R"({"pasv_host": "127.0.0.2", "replies": {"EPSV": "502 Not implemented."}})"));
    Progress progress;
    const auto ftp = progress.open(server);
    ftp->get_data();
    QCOMPARE(progress.crawl.files.size(), std::size_t(3));
    const QTemporaryDir save;
    ftp->download(u"Zika"_s, std::vector<int>{2021}, save.path());
    QCOMPARE(files_in(save.path()), (QStringList{u"ZIKABR21.csv"_s, u"vorn_arquivos.csv"_s}));
    QVERIFY(said(server, {u"PASV"_s}).size() >= 5);
    QCOMPARE(progress.retries(), 0);
}

QTEST_GUILESS_MAIN(TstFtpTransfer)
#include "tst_ftp_transfer.moc"
