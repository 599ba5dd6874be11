// Throughput and peak memory of the download route against curl, over loopback, on the same request.
//
//   bench_download [MiB] [rounds]    size of the extract (default 1024), rounds per size (default 3)
//
// The local data service streams the extract from a small repeated block, so the server costs
// neither memory nor disk reads; both clients write to the same temporary folder. The route and curl
// take turns, round after round, so that a change in the machine's load falls on both alike; the
// medians are compared. The route runs as the window runs it, with its cancel check asked by libcurl
// throughout the transfer.

#include "local_service.h"
#include "service_fixture.h"
#include "service/vorn_requests.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void serve_extract(LocalService& service, std::size_t size) {
    service.set_handler("/download", [size](const httplib::Request&, httplib::Response& response) {
        response.set_header("Content-Disposition", R"(attachment; filename="bench.csv.gz")");
        response.set_content_provider(size, "application/gzip", [size](size_t offset, size_t, httplib::DataSink& sink) {
            static const std::string block(1 << 16, 'v');
            sink.write(block.data(), std::min(block.size(), size - offset));
            return true;
        });
    });
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double route_seconds(const QString& folder) {
    VornRequest request(QString::fromLatin1(ServiceFixture::email), QString::fromLatin1(ServiceFixture::token));
    QElapsedTimer timer;
    timer.start();
    request.download(folder, Payload{"bench", {}, {}, 0}, QStringLiteral("route"));
    return timer.nsecsElapsed() / 1e9;
}

double curl_seconds(const std::string& base_url, const QString& folder) {
    const QByteArray credentials = QByteArray(ServiceFixture::email) + ':' + ServiceFixture::token;
    QProcess curl;
    QElapsedTimer timer;
    timer.start();
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), folder + QStringLiteral("/curl.gz"),
                                        QStringLiteral("-u"), QString::fromLatin1(credentials), QStringLiteral("-H"),
                                        QStringLiteral("Content-Type: application/json"), QStringLiteral("--data"),
                                        QStringLiteral(R"({"index_bq":"bench","filters":{},"columns":[],"limit":0})"),
                                        QString::fromStdString(base_url) + QStringLiteral("/download")});
    curl.waitForFinished(-1);
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    QTemporaryDir folder;
    ServiceFixture fixture;

    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::printf("%-34s %12s %12s %10s\n", "case (medians)", "MiB/s", "curl MiB/s", "ratio");
    for (const std::size_t size_mib : {mib / 4, mib}) {
        const std::size_t size = size_mib << 20;
        serve_extract(*fixture.service, size);
        std::vector<double> route, curl;
        for (int round = 0; round < rounds; ++round) {
            route.push_back(route_seconds(folder.path()));
            if (QFile(folder.filePath(QStringLiteral("route.gz"))).size() != qint64(size))
                std::fprintf(stderr, "route wrote a file of the wrong size\n");
            QFile::remove(folder.filePath(QStringLiteral("route.gz")));
            curl.push_back(curl_seconds(fixture.service->base_url(), folder.path()));
            QFile::remove(folder.filePath(QStringLiteral("curl.gz")));
        }
        char name[64];
        std::snprintf(name, sizeof name, "download route, %zu MiB", size_mib);
        std::printf("%-34s %12.0f %12.0f %10.2f\n", name, size_mib / median(route), size_mib / median(curl),
                    median(curl) / median(route));
        std::printf("%-34s %12.1f MiB (whole process, server included)\n", "  peak resident memory",
                    peak_rss_kib() / 1024.0);
    }
    return 0;
}
