#include "vorn_requests.h"

#include "vorn_ftp.h"

QStringList VornRequest::download_from_ftp(const QString& folder, const FtpRequest& request) {
    KeshFTP source(
        QStringLiteral("sinan"), [this](int percent) { Q_EMIT pbar_sin(percent); },
        [this](const QString& text) { Q_EMIT msg(text); }, [this] { return cancel_requested(); });
    source.get_data();
    source.download(QString::fromStdString(request.title), request.years, folder);
    return source.notices();
}
