#include "ftp/layout/selection.h"

#include "ftp/layout/diseases.h"

#include <QStringList>

#include <algorithm>
#include <iterator>
#include <regex>

std::vector<std::string> selected_files(const KnownPaths& files, const QString& agravo, const std::vector<int>& years) {
    const std::regex disease = disease_files(agravo, years, true);
    std::vector<std::string> selected;
    std::copy_if(files.begin(), files.end(), std::back_inserter(selected),
                 [&](const std::string& path) { return selects(disease, path); });
    return selected;
}

std::vector<int> years_without_files(const QString& agravo, const std::vector<int>& years,
                                     const std::vector<std::string>& selected) {
    std::vector<int> missing;
    for (const int year : years) {
        const std::regex one = disease_files(agravo, {year}, false);
        if (std::none_of(selected.begin(), selected.end(), [&](const std::string& path) { return selects(one, path); }))
            missing.push_back(year);
    }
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
