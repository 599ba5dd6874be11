// Time of a crawl of the local FTP server against the number of entries its listings hold, to show
// that it grows linearly: a tree of N data files in ten directories, for N = 10,000 and 100,000.
//
//   bench_crawl [largest]    the larger N (default 100000); the smaller is a tenth of it
//
// Each crawl starts from empty lists, as a fresh process does, and runs three times; the best counts.

#include "ftp_fixture.h"
#include "ftp/vorn_ftp.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

constexpr int directories = 10;

bool make_tree(FtpFixture& server, long entries) {
    for (int d = 0; d < directories; ++d) {
        const QString dir = QStringLiteral("DADOS/D%1").arg(d);
        if (!server.add_dir(dir))
            return false;
        for (long i = 0; i < entries / directories; ++i) {
            QFile file(server.local_path(dir) + QStringLiteral("/ZIKA%1%2.dbc").arg(d).arg(i, 6, 10, QLatin1Char('0')));
            if (!file.open(QIODevice::WriteOnly))
                return false;
        }
    }
    return true;
}

// The best time of three crawls, and the number of files the last one found.
std::pair<double, std::size_t> crawl_seconds(const FtpFixture& server) {
    double best = 1e9;
    std::size_t found = 0;
    for (int round = 0; round < 3; ++round) {
        CrawlIndex crawl;
        QElapsedTimer timer;
        timer.start();
        KeshFTP(sinan_system(), server.options(), crawl).get_data();
        best = std::min(best, timer.nsecsElapsed() / 1e9);
        found = crawl.files.size();
    }
    return {best, found};
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const long largest = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100000;
    std::printf("%-12s %12s %14s %14s\n", "entries", "seconds", "files found", "us per entry");
    double first = 0;
    for (const long entries : {largest / 10, largest}) {
        FtpFixture server;
        if (!server.error().isEmpty() || !make_tree(server, entries)) {
            std::fprintf(stderr, "cannot set up the server: %s\n", qPrintable(server.error()));
            return 1;
        }
        const auto [seconds, found] = crawl_seconds(server);
        std::printf("%-12ld %12.2f %14zu %14.1f\n", entries, seconds, found, seconds * 1e6 / entries);
        if (first == 0)
            first = seconds;
        else
            std::printf("ratio %.1f for 10 times the entries (10 is linear, 100 quadratic)\n", seconds / first);
    }
    return 0;
}
