#include "service/ftp_route.h"

#include "service/settings.h"
#include "ftp/client/ftp_error.h"
#include "ftp/vorn_ftp.h"
#include "service/vorn_requests.h"

#include <QString>

#include <map>

namespace {

std::map<QString, CrawlIndex>& crawl_indexes() {
    static std::map<QString, CrawlIndex> indexes;
    return indexes;
}

std::vector<std::string> checked(const FtpRequest& request, const char* field) {
    const auto found = request.checked.find(field);
    return found == request.checked.end() ? std::vector<std::string>() : found->second;
}

// A number the filter checked, as the user sees it named when it is none.
int checked_number(const std::string& value, const char* what) {
    bool ok = false;
    const int number = QString::fromStdString(value).trimmed().toInt(&ok);
    if (!ok)
        throw FtpError::lasting(QStringLiteral("%1 inválido no filtro: \"%2\".")
                                    .arg(QString::fromUtf8(what), QString::fromStdString(value)));
    return number;
}

// What the entry asks of its system. A notifiable disease's entry is named for its disease and carries its years in
// its address; an entry of another system checks its groups, states, years and months in its filter groups ("grupo",
// "uf", "ano", "mes"), its address's years standing when no year is checked.
FileRequest file_request(const DataSystem& system, const FtpRequest& request) {
    FileRequest files;
    for (const std::string& group : checked(request, "grupo"))
        files.groups.append(QString::fromStdString(group).trimmed());
    // An entry of the whole system names no group: one is checked, unless the system has no other.
    const QString title = QString::fromStdString(request.title);
    if (files.groups.isEmpty() && system.groups.size() == 1)
        files.groups.append(system.groups.front().code);
    else if (files.groups.isEmpty() && title == system.title)
        throw FtpError::lasting(
            QStringLiteral("Marque no filtro \"grupo\" ao menos um dos grupos de %1.").arg(system.title));
    else if (files.groups.isEmpty())
        files.groups.append(title);
    for (const std::string& state : checked(request, "uf"))
        files.states.append(QString::fromStdString(state).trimmed().toUpper());
    for (const std::string& year : checked(request, "ano"))
        files.years.push_back(checked_number(year, "Ano"));
    if (files.years.empty())
        files.years = request.years;
    const std::vector<std::string> months = checked(request, "mes");
    for (const std::string& month : months) {
        const int number = checked_number(month, "Mês");
        for (const int year : files.years)
            files.months.push_back(year * 100 + number);
    }
    if (!months.empty())
        files.years.clear();
    return files;
}

} // namespace

CrawlIndex& ftp_crawl_index(const DataSystem& system) {
    return crawl_indexes()[system.code];
}

void forget_ftp_crawls() {
    crawl_indexes().clear();
}

namespace {

// The request's system and its files, told before any connection, as a wrong port is, and the crawl of the system
// made; `use` then takes the source, with its crawl, and the files.
template <typename Use> decltype(auto) with_ftp_files(VornRequest& requests, const FtpRequest& request, Use&& use) {
    // A wrong port would only show as a server that never answers.
    if (!settings().problem.isEmpty())
        throw FtpError::lasting(settings().problem);
    const DataSystem* system = system_named(QString::fromStdString(request.system));
    if (!system)
        throw FtpError::lasting(
            QStringLiteral("O dataset pede o sistema \"%1\" do servidor FTP, que o programa não conhece.")
                .arg(QString::fromStdString(request.system)));
    const FileRequest files = file_request(*system, request);
    KeshFTP source(
        *system, ftp_options(settings()), ftp_crawl_index(*system),
        [&requests](int percent) { Q_EMIT requests.pbar_sin(percent); },
        [&requests](const QString& text) { Q_EMIT requests.msg(text); },
        [&requests] { return requests.cancel_requested(); });
    source.get_data();
    return use(source, files);
}

} // namespace

JobReport VornRequest::download_from_ftp(const QString& folder, const FtpRequest& request, const JobOutput& output) {
    return with_ftp_files(*this, request, [&](KeshFTP& source, const FileRequest& files) {
        if (request.columns.empty())
            return source.download(files, folder, output);
        // The columns checked in the panel are kept of every file, in their order.
        JobOutput kept = output;
        auto selection = std::make_shared<RowSelection>(output.selection ? *output.selection : RowSelection());
        for (const std::string& column : request.columns)
            selection->columns.append(QString::fromStdString(column));
        kept.selection = std::move(selection);
        return source.download(files, folder, kept);
    });
}

KeshFTP::FileColumns VornRequest::ftp_columns(const Payload& query) {
    return with_ftp_files(*this, FtpRequest::from_query(query),
                          [](KeshFTP& source, const FileRequest& files) { return source.columns(files); });
}
