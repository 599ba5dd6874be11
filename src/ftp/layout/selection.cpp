/*
 * Turns a request into the list of server files to fetch, and words requests and periods for
 * messages. select_files() checks the request first, then has the system's reader interpret each
 * crawled path and keeps those that match, one for each group, state, period and part. The sorted
 * map that removes duplicates also gives the result its order. What was kept is then compared with
 * the periods asked, to report the missing ones. Months travel as year * 100 + month in requests,
 * and month 0 stands for a whole year in the sets and keys used here.
 */
#include "ftp/layout/selection.h"

#include "ftp/client/ftp_error.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <tuple>

namespace {

// The codes of the groups asked, in the request's order; throws FtpError for one the system does not know.
QStringList group_codes(const DataSystem& system, const QStringList& groups) {
    // The position of a code in this list later becomes the first sort key of the selection. A
    // group asked twice, say by name and by code, does no harm: indexOf() gives the first position
    // for both.
    QStringList codes;
    for (const QString& group : groups) {
        const auto found = std::find_if(system.groups.begin(), system.groups.end(), [&](const FileGroup& known) {
            return known.name == group || known.code == group;
        });
        if (found == system.groups.end()) {
            QString kind = system.group_kind;
            kind[0] = kind[0].toUpper();
            throw FtpError(QStringLiteral("%1 desconhecido: \"%2\".").arg(kind, group));
        }
        codes.append(found->code);
    }
    return codes;
}

// Later code splits months with / 100 and % 100 and relies on these ranges. 202313 fails as month
// 13, 202300 as month 0, and a bare 2023 because 2023 / 100 is 20, no year of four digits. "BR" is
// let through apart from state_codes(), for the country's files.
void check_request(const FileRequest& request) {
    for (const int year : request.years)
        if (year < 1000 || year > 9999)
            throw FtpError(QStringLiteral("Ano inválido: %1. O ano deve ter quatro dígitos.").arg(year));
    for (const int month : request.months)
        if (month / 100 < 1000 || month / 100 > 9999 || month % 100 < 1 || month % 100 > 12)
            throw FtpError(QStringLiteral("Mês inválido: %1.").arg(month));
    for (const QString& state : request.states)
        if (state != QStringLiteral("BR") && !state_codes().contains(state))
            throw FtpError(QStringLiteral("Estado desconhecido: \"%1\".").arg(state));
}

struct Found {
    std::size_t order; // in the crawl
    DataFile file;
    bool preliminary;
};

// "" first, then the letters, then "_2" and on by their number: the order the server splits a month in.
std::pair<int, int> part_rank(const QString& part) {
    // The first number keeps the three kinds apart, the second orders within a kind: "" is {0, 0},
    // "a" is {1, 97}, "_2" is {2, 2}. Comparing numbers puts "_10" after "_2", which comparing
    // text would not.
    if (part.isEmpty())
        return {0, 0};
    if (part.startsWith(u'_'))
        return {2, part.mid(1).toInt()};
    return {1, part.at(0).unicode()};
}

// With no period asked, only files without a year match; once one is asked, such files never do.
// missing_periods() depends on the second rule when it reads the year of each chosen file.
bool period_asked(const DataFile& file, const FileRequest& request) {
    if (request.years.empty() && request.months.empty())
        return !file.year.has_value();
    if (!file.year)
        return false;
    // A file's two digits stand for one year on the server ("13" is 2013), never for a year of another century that
    // merely ends in them.
    if (std::find(request.years.begin(), request.years.end(), *file.year) != request.years.end())
        return true;
    // A year's file holds each of its months.
    return std::any_of(request.months.begin(), request.months.end(), [&](int month) {
        // A month asked also selects a year's file: 202301 matches both "RDSP2301" and "DOSP2023".
        return month / 100 == *file.year && (!file.month || month % 100 == *file.month);
    });
}

// The periods asked, in order, as the system publishes them: a year of a monthly system is its twelve months.
std::vector<std::pair<int, std::optional<int>>> periods_asked(const DataSystem& system, const FileRequest& request) {
    // The set sorts the periods and merges overlaps. In a monthly system, 2023 together with
    // 202303 still gives twelve entries; in a yearly one, 202301 and 202302 both become {2023, 0},
    // a single "2023".
    std::set<std::pair<int, int>> periods; // month 0: the whole year
    for (const int year : request.years)
        for (int month = system.monthly ? 1 : 0; month <= (system.monthly ? 12 : 0); ++month)
            periods.emplace(year, month);
    for (const int month : request.months)
        periods.emplace(month / 100, system.monthly ? month % 100 : 0);
    std::vector<std::pair<int, std::optional<int>>> list;
    list.reserve(periods.size());
    for (const auto& [year, month] : periods)
        list.emplace_back(year, month == 0 ? std::nullopt : std::optional<int>(month));
    return list;
}

// Groups are not told apart here: when two are asked, a file of either one is enough for the
// period to count as held.
QStringList missing_periods(const DataSystem& system, const FileRequest& request, const std::vector<Found>& chosen) {
    std::set<std::tuple<QString, int, int>> held; // state, year, month (0 for a year's file)
    for (const Found& found : chosen)
        held.emplace(found.file.state, *found.file.year, found.file.month.value_or(0));
    // A null state accepts any state, and an empty month any month of the year.
    const auto has = [&](const QString* state, int year, std::optional<int> month) {
        return std::any_of(held.begin(), held.end(), [&](const auto& item) {
            const auto& [its_state, its_year, its_month] = item;
            return (!state || its_state == *state) && its_year == year && (!month || its_month == *month);
        });
    };
    QStringList missing;
    for (const auto& [year, month] : periods_asked(system, request)) {
        QStringList lacking;
        for (const QString& state : request.states)
            if (!has(&state, year, month))
                lacking.append(state);
        // With no states asked, one file of any state covers the period. Otherwise a period that
        // every state lacks is listed bare, and one that only some lack names them: with SP and RJ
        // asked and only SP found, "2023-03 (RJ)".
        if (request.states.isEmpty() ? !has(nullptr, year, month) : lacking.size() == request.states.size())
            missing.append(period_text(year, month));
        else if (!lacking.isEmpty())
            missing.append(period_text(year, month) + QStringLiteral(" (%1)").arg(lacking.join(QStringLiteral(", "))));
    }
    return missing;
}

} // namespace

// Both checks come before the loop, so a bad request throws before any path is read. A request
// without groups selects nothing.
Selection select_files(const KnownPaths& files, const DataSystem& system, const FileRequest& request) {
    const QStringList codes = group_codes(system, request.groups);
    check_request(request);
    // One file for each group, state, period and part: the final one, else the first found.
    using Key = std::tuple<qsizetype, QString, int, int, std::pair<int, int>>;
    std::map<Key, Found> chosen;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::optional<DataFile> file = system.read_name(files[i]);
        if (!file || !codes.contains(file->group) || !period_asked(*file, request) ||
            (!request.states.isEmpty() && !request.states.contains(file->state)))
            continue;
        // Comparing this key gives the order of the result: groups as requested, states by their
        // letters, then year, month and part. A missing year or month counts as 0.
        const Key key{codes.indexOf(file->group), file->state, file->year.value_or(0), file->month.value_or(0),
                      part_rank(file->part)};
        const bool preliminary = is_preliminary(files[i]);
        // try_emplace() leaves an entry already there untouched, so the first file of a key stays.
        // The one exception follows: a final file replaces a preliminary one found before it,
        // while a preliminary one never replaces anything.
        const auto [at, added] = chosen.try_emplace(key, Found{i, *file, preliminary});
        if (!added && at->second.preliminary && !preliminary)
            at->second = Found{i, *file, preliminary};
    }
    Selection selection;
    std::vector<Found> kept;
    // `order` leads back to the server's path, which DataFile is not asked for.
    for (const auto& [key, found] : chosen) {
        selection.files.push_back(files[found.order]);
        if (found.preliminary)
            selection.preliminary.push_back(files[found.order]);
        kept.push_back(found);
    }
    // Without a period there is nothing to miss, and the chosen files have no year for
    // missing_periods() to read.
    if (!request.years.empty() || !request.months.empty())
        selection.missing = missing_periods(system, request, kept);
    return selection;
}

// The month is padded to two digits: 2023 and 1 give "2023-01". request_text() recognises a month
// by the hyphen this puts after the four digits of the year.
QString period_text(int year, std::optional<int> month) {
    return month ? QStringLiteral("%1-%2").arg(year).arg(*month, 2, 10, QLatin1Char('0')) : QString::number(year);
}

QString request_text(const DataSystem& system, const FileRequest& request, const QStringList& periods) {
    QStringList names;
    for (const QString& group : request.groups) {
        const auto found = std::find_if(system.groups.begin(), system.groups.end(), [&](const FileGroup& known) {
            return known.name == group || known.code == group;
        });
        // Unlike group_codes(), an unknown group does not throw here but appears as it was
        // written, so a message can still be made.
        names.append(found == system.groups.end() ? group : found->name);
    }
    QString text = names.join(QStringLiteral(", "));
    if (!request.states.isEmpty())
        text += QStringLiteral(" de ") + request.states.join(QStringLiteral(", "));
    // The request's own periods are listed as given, years before months, neither sorted nor
    // merged.
    QStringList asked = periods;
    if (asked.isEmpty()) {
        for (const int year : request.years)
            asked.append(period_text(year));
        for (const int month : request.months)
            asked.append(period_text(month / 100, month % 100));
    }
    if (asked.isEmpty())
        return text + QStringLiteral(" sem ano no nome");
    // Entries of Selection::missing work here too: "2023-03 (RJ)" has its hyphen at index 4, while
    // "2019 (RJ)" has a space there and counts as a year. One month among years is enough for the
    // wording to speak of periods.
    const bool months =
        std::any_of(asked.begin(), asked.end(), [](const QString& p) { return p.size() > 4 && p[4] == u'-'; });
    const bool one = asked.size() == 1;
    const QString lead = months ? (one ? QStringLiteral(" para o período ") : QStringLiteral(" para os períodos "))
                                : (one ? QStringLiteral(" para o ano ") : QStringLiteral(" para os anos "));
    return text + lead + asked.join(QStringLiteral(", "));
}
