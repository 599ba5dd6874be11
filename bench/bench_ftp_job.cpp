// The FTP job at the pace of the network: the local FTP server gives each data connection a fixed rate,
// as a busy public server does, and a job of several real DBC files runs with the default number of
// connections and with one, taking turns. Then the same job again into the same folder, with nothing
// changed on the server.
//
//   bench_ftp_job [files] [KB/s per connection] [rounds]     (default 12, 1000, 3)

#include "ftp_fixture.h"
#include "test_paths.h"
#include "service/settings.h"
#include "ftp/vorn_ftp.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Each job starts from an empty crawl index, as the first job of a run does.
double job_seconds(const FtpFixture& server, unsigned connections, const QString& folder) {
    FtpOptions options = server.options();
    options.connections = connections;
    CrawlIndex crawl;
    QElapsedTimer timer;
    timer.start();
    KeshFTP ftp(
        sinan_system(), options, crawl, [](int) {}, [](const QString&) {});
    ftp.get_data();
    ftp.download(QStringLiteral("Zika"), std::vector<int>{2021}, folder);
    return double(timer.nsecsElapsed()) / 1e9;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? std::atoi(argv[1]) : 12;
    const long rate = (argc > 2 ? std::atol(argv[2]) : 1000) * 1000;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;

    FtpFixture server;
    if (!server.error().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.error()));
        return 1;
    }
    const QString source = fixtures_dir() + QStringLiteral("/ZIKABR21.dbc");
    qint64 bytes = 0;
    for (int i = 0; i < files; ++i) {
        // ZIKAAA21.dbc, ZIKAAB21.dbc, ...: one disease, one year, as many states.
        const QString name = QStringLiteral("ZIKA%1%2").arg(QChar(u'A' + i / 26)).arg(QChar(u'A' + i % 26));
        if (!server.add_file(QStringLiteral("DADOS/FINAIS"), name + QStringLiteral("21.dbc"), source)) {
            std::fprintf(stderr, "cannot make the served files\n");
            return 1;
        }
        bytes += QFileInfo(source).size();
    }
    server.set_switches(QStringLiteral(R"({"rate": %1})").arg(rate).toUtf8());
    const unsigned defaults = Settings::from_environment().ftp_connections;

    std::vector<double> many;
    std::vector<double> one;
    for (int round = 0; round < rounds; ++round) {
        QTemporaryDir a;
        QTemporaryDir b;
        many.push_back(job_seconds(server, defaults, a.path()));
        one.push_back(job_seconds(server, 1, b.path()));
    }
    QTemporaryDir folder;
    const double first = job_seconds(server, defaults, folder.path());
    std::vector<double> again;
    again.reserve(std::size_t(rounds));
    for (int round = 0; round < rounds; ++round)
        again.push_back(job_seconds(server, defaults, folder.path()));

    const double bytes_time = double(bytes) / (double(defaults) * double(rate));
    std::printf("job        %d files of %.2f MB, %ld KB/s per data connection, medians of %d rounds\n", files,
                double(bytes) / files / 1e6, rate / 1000, rounds);
    std::printf("time       %u connections %.2f s, 1 connection %.2f s\n", defaults, median(many), median(one));
    std::printf("ratio      one connection over %u               %.2fx  (target: at least 2.2x)\n", defaults,
                median(one) / median(many));
    std::printf("ratio      job over its bytes at %u connections' rate %.2fx  (target: within 1.2x)\n", defaults,
                median(many) / bytes_time);
    std::printf("again      nothing changed: %.3f s, %.1f %% of the first job's %.2f s (target: under 5 %%)\n",
                median(again), 100 * median(again) / first, first);
    return 0;
}
