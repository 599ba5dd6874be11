#include "vorn_requests.h"

#include "vorn_ftp.h"

#include <stdexcept>

void VornRequest::download_from_ftp(const QString& folder, const Payload& query) {
    // Both are read back from what the window wrote into index_bq; no title means nothing to ask for,
    // and it is known before any connection is made.
    const std::optional<std::string> title = ftp_title(query.index_bq);
    if (!title)
        throw std::runtime_error("O dataset não indica qual agravo buscar no servidor FTP.");
    const std::vector<int> years = ftp_years(query.index_bq);

    KeshFTP source(
        QStringLiteral("sinan"), [this](int percent) { Q_EMIT pbar_sin(percent); },
        [this](const QString& text) { Q_EMIT msg(text); }, [this] { return cancel_requested(); });
    source.get_data();
    source.download(QString::fromStdString(*title), years, folder);
}
