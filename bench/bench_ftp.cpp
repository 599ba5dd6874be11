// Throughput and peak memory of the FTP transfer against curl, over loopback, on the same file.
//
//   bench_ftp [MiB]    size of the file (default 512)
//
// The local FTP server sends a sparse file with sendfile(), so the server costs neither memory nor disk
// reads; both clients write into the same temporary folder. Each client runs three times, the best
// run counts.
//
// Then the same file dropped once half way, resumed on a new connection, against the same transfer
// without a drop; the server reads the file through read() in both, since a dropping file cannot go
// through sendfile(). The pauses before a new attempt are zero: they are waiting, not work.

#include "ftp_fixture.h"
#include "core/output_file.h"
#include "ftp/client/ftp_link.h"
#include "ftp/client/ftp_session.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One transfer as a job's connection makes it: into a file that takes its name once whole.
double write_file_seconds(FtpLink& link, const std::string& remote, const QString& folder, long& blocks) {
    QElapsedTimer timer;
    timer.start();
    OutputFile out(folder, QStringLiteral("BIGGBR22.dbc"));
    link.fetch(remote, out, link.size_of(remote), QStringLiteral("BIGGBR22.dbc"),
               [&](const char*, std::size_t) { ++blocks; });
    out.commit();
    return timer.nsecsElapsed() / 1e9;
}

double curl_seconds(const QString& url, const QString& target) {
    QProcess curl;
    QElapsedTimer timer;
    timer.start();
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), target, url});
    curl.waitForFinished(-1);
    return curl.exitCode() == 0 ? timer.nsecsElapsed() / 1e9 : -1;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? std::strtoll(argv[1], nullptr, 10) : 512;
    const qint64 size = mib << 20;

    FtpFixture server;
    if (!server.error().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.error()));
        return 1;
    }
    QFile big(server.local_path(QStringLiteral("DADOS")) + QStringLiteral("/BIGGBR22.dbc"));
    if (!server.add_dir(QStringLiteral("DADOS")) || !big.open(QIODevice::WriteOnly) || !big.resize(size)) {
        std::fprintf(stderr, "cannot make the served file\n");
        return 1;
    }
    big.close();
    const QString path = server.database_path() + QStringLiteral("/DADOS/BIGGBR22.dbc");
    const QString url = QStringLiteral("ftp://127.0.0.1:%1%2").arg(server.port()).arg(path);

    QTemporaryDir folder;
    long blocks = 0;
    FtpOptions options = server.options();
    options.retry_pauses.assign(options.retry_pauses.size(), std::chrono::milliseconds(0));
    FtpLink link(
        [&options](const CancelCheck& check) {
            return open_ftp_session(options.host, options.port, options.root + "sinan", options.limits, check);
        },
        {}, {}, options.retry_pauses);
    const long before = peak_rss_kib();
    double ours = 1e9;
    double theirs = 1e9;
    for (int round = 0; round < 3; ++round) {
        ours = std::min(ours, write_file_seconds(link, path.toStdString(), folder.path(), blocks));
        const double curl = curl_seconds(url, folder.filePath(QStringLiteral("curl.dbc")));
        if (curl < 0) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
        theirs = std::min(theirs, curl);
    }
    const long after = peak_rss_kib();
    if (QFile(folder.filePath(QStringLiteral("BIGGBR22.dbc"))).size() != size)
        std::fprintf(stderr, "the transfer wrote a file of the wrong size\n");

    std::printf("%-34s %12s %12s %10s\n", "case", "MiB/s", "curl MiB/s", "ratio");
    char name[64];
    std::snprintf(name, sizeof name, "transfer, %lld MiB", static_cast<long long>(mib));
    std::printf("%-34s %12.0f %12.0f %10.2f\n", name, mib / ours, mib / theirs, theirs / ours);
    std::printf("%-34s %12.1f MiB before, %.1f MiB after (%ld blocks reported)\n", "  peak resident memory",
                before / 1024.0, after / 1024.0, blocks);

    double whole = 1e9;
    double resumed = 1e9;
    int round = 0;
    for (int i = 0; i < 3; ++i) {
        server.set_switches(QStringLiteral(R"({"no_sendfile": true, "round": %1})").arg(++round).toUtf8());
        whole = std::min(whole, write_file_seconds(link, path.toStdString(), folder.path(), blocks));
        server.set_switches(QStringLiteral(R"({"no_sendfile": true, "round": %1, "drop_first_retr_after": %2})")
                                .arg(++round)
                                .arg(size / 2)
                                .toUtf8());
        resumed = std::min(resumed, write_file_seconds(link, path.toStdString(), folder.path(), blocks));
        if (QFile(folder.filePath(QStringLiteral("BIGGBR22.dbc"))).size() != size)
            std::fprintf(stderr, "the resumed transfer wrote a file of the wrong size\n");
    }
    const int rests = int(server.commands().filter(QStringLiteral("REST ")).size());
    std::printf("%-34s %12s %12s %10s\n", "case", "seconds", "no drop", "ratio");
    std::snprintf(name, sizeof name, "dropped half way (%d REST in 3)", rests);
    std::printf("%-34s %12.2f %12.2f %10.2f\n", name, resumed, whole, resumed / whole);
    return 0;
}
