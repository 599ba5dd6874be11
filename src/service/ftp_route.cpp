#include "service/ftp_route.h"

#include "service/settings.h"
#include "ftp/client/ftp_error.h"
#include "ftp/vorn_ftp.h"
#include "service/vorn_requests.h"

CrawlIndex& ftp_crawl_index() {
    static CrawlIndex index;
    return index;
}

JobReport VornRequest::download_from_ftp(const QString& folder, const FtpRequest& request, const JobOutput& output) {
    // Told before any connection: a wrong port would only show as a server that never answers.
    if (!settings().problem.isEmpty())
        throw FtpError::lasting(settings().problem);
    KeshFTP source(
        QStringLiteral("sinan"), ftp_options(settings()), ftp_crawl_index(),
        [this](int percent) { Q_EMIT pbar_sin(percent); }, [this](const QString& text) { Q_EMIT msg(text); },
        [this] { return cancel_requested(); });
    source.get_data();
    return source.download(QString::fromStdString(request.title), request.years, folder, output);
}
