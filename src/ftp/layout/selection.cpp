#include "ftp/layout/selection.h"

#include "ftp/layout/diseases.h"

#include <QStringList>

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>
#include <regex>

namespace {

// The year a selected file is of: its two digits stand for one year on the server ("13" is 2013), never for a year
// of another century that merely ends in them. Nothing for a file without a year in its name.
std::optional<int> year_of(const QString& agravo, const std::vector<int>& years, const std::string& path) {
    return years.empty() ? std::nullopt : file_year(agravo, path);
}

} // namespace

std::vector<std::string> selected_files(const KnownPaths& files, const QString& agravo, const std::vector<int>& years) {
    const std::regex disease = disease_files(agravo, years, true);
    std::vector<std::string> selected;
    std::copy_if(files.begin(), files.end(), std::back_inserter(selected), [&](const std::string& path) {
        if (!selects(disease, path))
            return false;
        const std::optional<int> year = year_of(agravo, years, path);
        return years.empty() || (year && std::find(years.begin(), years.end(), *year) != years.end());
    });
    return selected;
}

std::vector<int> years_without_files(const QString& agravo, const std::vector<int>& years,
                                     const std::vector<std::string>& selected) {
    std::set<int> found;
    for (const std::string& path : selected)
        if (const std::optional<int> year = year_of(agravo, years, path))
            found.insert(*year);
    std::vector<int> missing;
    std::copy_if(years.begin(), years.end(), std::back_inserter(missing),
                 [&](int year) { return !found.contains(year); });
    return missing;
}

QString request_text(const QString& agravo, const std::vector<int>& years) {
    if (years.empty())
        return agravo + QStringLiteral(" sem ano no nome");
    QStringList list;
    for (const int year : years)
        list.append(QString::number(year));
    return agravo + (years.size() == 1 ? QStringLiteral(" para o ano ") : QStringLiteral(" para os anos ")) +
           list.join(QStringLiteral(", "));
}
