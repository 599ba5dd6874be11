#include "ftp/layout/selection.h"

#include "ftp/client/ftp_error.h"

#include <QStringList>

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>

namespace {

// The code of the group named exactly so; throws FtpError for a name the system does not know.
QString group_code(const DataSystem& system, const QString& group) {
    const auto found = std::find_if(system.groups.begin(), system.groups.end(),
                                    [&](const FileGroup& known) { return known.name == group; });
    if (found == system.groups.end())
        throw FtpError(QStringLiteral("Agravo desconhecido: \"%1\".").arg(group));
    return found->code;
}

void check_years(const std::vector<int>& years) {
    for (const int year : years)
        if (year < 1000 || year > 9999)
            throw FtpError(QStringLiteral("Ano inválido: %1. O ano deve ter quatro dígitos.").arg(year));
}

} // namespace

std::vector<std::string> selected_files(const KnownPaths& files, const DataSystem& system, const QString& group,
                                        const std::vector<int>& years) {
    const QString code = group_code(system, group);
    check_years(years);
    std::vector<std::string> selected;
    std::copy_if(files.begin(), files.end(), std::back_inserter(selected), [&](const std::string& path) {
        const std::optional<DataFile> file = system.read_name(path);
        if (!file || file->group != code)
            return false;
        // A file's two digits stand for one year on the server ("13" is 2013), never for a year of another century
        // that merely ends in them.
        if (years.empty())
            return !file->year.has_value();
        return file->year && std::find(years.begin(), years.end(), *file->year) != years.end();
    });
    return selected;
}

std::vector<int> years_without_files(const DataSystem& system, const std::vector<int>& years,
                                     const std::vector<std::string>& selected) {
    std::set<int> found;
    for (const std::string& path : selected)
        if (const std::optional<DataFile> file = system.read_name(path); file && file->year)
            found.insert(*file->year);
    std::vector<int> missing;
    std::copy_if(years.begin(), years.end(), std::back_inserter(missing),
                 [&](int year) { return !found.contains(year); });
    return missing;
}

QString request_text(const QString& group, const std::vector<int>& years) {
    if (years.empty())
        return group + QStringLiteral(" sem ano no nome");
    QStringList list;
    for (const int year : years)
        list.append(QString::number(year));
    return group + (years.size() == 1 ? QStringLiteral(" para o ano ") : QStringLiteral(" para os anos ")) +
           list.join(QStringLiteral(", "));
}
