#include "service/ftp_route.h"

#include "service/settings.h"
#include "ftp/client/ftp_error.h"
#include "ftp/vorn_ftp.h"
#include "service/vorn_requests.h"

#include <map>

namespace {

std::map<QString, CrawlIndex>& crawl_indexes() {
    static std::map<QString, CrawlIndex> indexes;
    return indexes;
}

} // namespace

CrawlIndex& ftp_crawl_index(const DataSystem& system) {
    return crawl_indexes()[system.code];
}

void forget_ftp_crawls() {
    crawl_indexes().clear();
}

JobReport VornRequest::download_from_ftp(const QString& folder, const FtpRequest& request, const JobOutput& output) {
    // Told before any connection: a wrong port would only show as a server that never answers.
    if (!settings().problem.isEmpty())
        throw FtpError::lasting(settings().problem);
    const DataSystem* system = system_named(QString::fromStdString(request.system));
    if (!system)
        throw FtpError::lasting(
            QStringLiteral("O dataset pede o sistema \"%1\" do servidor FTP, que o programa não conhece.")
                .arg(QString::fromStdString(request.system)));
    KeshFTP source(
        *system, ftp_options(settings()), ftp_crawl_index(*system), [this](int percent) { Q_EMIT pbar_sin(percent); },
        [this](const QString& text) { Q_EMIT msg(text); }, [this] { return cancel_requested(); });
    source.get_data();
    return source.download(QString::fromStdString(request.title), request.years, folder, output);
}
