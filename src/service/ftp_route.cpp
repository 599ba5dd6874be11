#include "service/ftp_route.h"

#include "service/settings.h"
#include "ftp/vorn_ftp.h"
#include "service/vorn_requests.h"

CrawlIndex& ftp_crawl_index() {
    static CrawlIndex index;
    return index;
}

FtpOptions ftp_options(const Settings& settings) {
    FtpOptions options;
    options.host = settings.ftp_host.toStdString();
    options.port = settings.ftp_port;
    options.connections = settings.ftp_connections;
    options.retry_pauses = settings.ftp_retry_pauses;
    options.limits = settings.ftp_time_limits;
    return options;
}

JobReport VornRequest::download_from_ftp(const QString& folder, const FtpRequest& request) {
    KeshFTP source(
        QStringLiteral("sinan"), ftp_options(settings()), ftp_crawl_index(),
        [this](int percent) { Q_EMIT pbar_sin(percent); }, [this](const QString& text) { Q_EMIT msg(text); },
        [this] { return cancel_requested(); });
    source.get_data();
    return source.download(QString::fromStdString(request.title), request.years, folder);
}
