// The transfer of one file from the local FTP server: its progress, a server without SIZE, a transfer
// that fails, drops or stalls, a cancel while the server says nothing, and a PASV reply naming another host.
#include "kesh_fixture.h"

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

} // namespace

class TstFtpTransfer final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void percentage_data();
    void percentage();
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

void TstFtpTransfer::percentage_data() {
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

void TstFtpTransfer::percentage() {
    QFETCH(quint64, received);
    QFETCH(quint64, size);
    QFETCH(int, percent);
    QCOMPARE(transfer_percent(received, size), percent);
}

// A local file of the same name, longer than the new one, is replaced byte for byte.
void TstFtpTransfer::transfer_writes_file_and_reports_each_block() {
    START_FTP_SERVER(server);
    QVERIFY(server.add_sinan_tree(fixtures_dir()));
    const QTemporaryDir save;
    const QString local = save.filePath(u"ZIKABR21.dbc"_s);
    QFile old(local);
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write(QByteArray(600000, 'x')) == 600000);
    old.close();

    Progress progress;
    const auto ftp = progress.open(server);
    server.forget_commands();
    const std::string remote = (db + u"/DADOS/FINAIS/ZIKABR21.dbc"_s).toStdString();
    ftp->fetch_file(remote, save.path());

    QCOMPARE(read_file(local), read_file(fixtures_dir() + u"/ZIKABR21.dbc"_s));
    QVERIFY(progress.messages.size() > 1);
    QCOMPARE(progress.steps(), QStringList{u"Baixando: ZIKABR21.dbc"_s});
    QCOMPARE(progress.percentages.size(), progress.messages.size());
    QVERIFY(std::is_sorted(progress.percentages.begin(), progress.percentages.end()));
    QVERIFY(progress.percentages.first() < 100);
    QCOMPARE(progress.percentages.last(), 100);
    const QString path = QString::fromStdString(remote);
    QCOMPARE(transfer_talk(server), (QStringList{u"TYPE I"_s, u"SIZE "_s + path, u"RETR "_s + path}));
    QCOMPARE(files_in(save.path()), QStringList{u"ZIKABR21.dbc"_s});
}

// Without a size the file still arrives whole, without percentages.
void TstFtpTransfer::transfer_without_size() {
    START_FTP_SERVER(server);
    QVERIFY(server.add_sinan_tree(fixtures_dir()));
    QVERIFY(server.set_switches(R"({"replies": {"SIZE": "502 Command not implemented."}})"));
    const QTemporaryDir save;
    Progress progress;
    progress.open(server)->fetch_file((db + u"/DADOS/FINAIS/DIFTBR20.dbc"_s).toStdString(), save.path());
    QCOMPARE(read_file(save.filePath(u"DIFTBR20.dbc"_s)), read_file(fixtures_dir() + u"/DIFTBR20.dbc"_s));
    QCOMPARE(progress.steps(), QStringList{u"Baixando: DIFTBR20.dbc"_s});
    QVERIFY(progress.percentages.isEmpty());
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
    Progress progress;
    const auto ftp = progress.open(server);
    try {
        ftp->fetch_file((db + u"/DADOS/FINAIS/ZIKABR21.dbc"_s).toStdString(), save.path());
        QFAIL("a failed transfer passed for a whole one");
    } catch (const FtpError& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(save.filePath(u"ZIKABR21.dbc.part"_s)), e.what());
    }
    QCOMPARE(files_in(save.path()), QStringList{u"ZIKABR21.dbc.part"_s});
    const QByteArray arrived = read_file(save.filePath(u"ZIKABR21.dbc.part"_s));
    QCOMPARE(arrived.size(), kept);
    QVERIFY(read_file(fixtures_dir() + u"/ZIKABR21.dbc"_s).startsWith(arrived));
    QCOMPARE(said(server, {u"REST"_s}).size(), resumes);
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
    Progress progress;
    const auto ftp = progress.open(options);
    const QString path = db + u"/DADOS/FINAIS/ZIKABR21.dbc"_s;
    ftp->fetch_file(path.toStdString(), save.path());

    QCOMPARE(read_file(save.filePath(u"ZIKABR21.dbc"_s)), read_file(fixtures_dir() + u"/ZIKABR21.dbc"_s));
    QCOMPARE(files_in(save.path()), QStringList{u"ZIKABR21.dbc"_s});
    QCOMPARE(said(server, {u"REST"_s, u"RETR"_s}),
             (QStringList{u"RETR "_s + path, u"REST 200000"_s, u"RETR "_s + path}));
    QCOMPARE(progress.retries(), 1);
    const QString notice = progress.messages.filter(u"Tentando novamente"_s).first();
    QVERIFY2(notice.contains(stalls ? u"nada chegou do servidor em 1 s"_s : u"426"_s), qPrintable(notice));
    QVERIFY(std::is_sorted(progress.percentages.begin(), progress.percentages.end()));
    QCOMPARE(progress.percentages.last(), 100);
}

// A cancel stops a stalled transfer at once, closing the connection, and leaves no file behind.
void TstFtpTransfer::cancel_stops_a_stalled_transfer() {
    START_FTP_SERVER(server);
    QVERIFY(server.add_sinan_tree(fixtures_dir()));
    QVERIFY(server.set_switches(R"({"stall_first_retr_after": 100000, "stall_seconds": 30})"));
    std::atomic<bool> stop{false};
    Progress progress;
    const auto ftp = progress.open(server, [&] { return stop.load(); });
    const QTemporaryDir save;
    std::thread user([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        stop = true;
    });
    QElapsedTimer waited;
    waited.start();
    QVERIFY_THROWS_EXCEPTION(Cancelled,
                             ftp->fetch_file((db + u"/DADOS/FINAIS/ZIKABR21.dbc"_s).toStdString(), save.path()));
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
        Progress progress;
        const auto ftp = progress.open(options, [&] { return stop.load(); });
        if (step == u"crawl"_s)
            ftp->get_data();
        if (step == u"transfer"_s)
            ftp->fetch_file((db + u"/DADOS/FINAIS/ZIKABR21.dbc"_s).toStdString(), save.path());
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
