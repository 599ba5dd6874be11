#include "ftp/layout/data_system.h"

#include "ftp/layout/diseases.h"
#include "ftp/layout/health_systems.h"

#include <QStringList>

#include <algorithm>
#include <utility>

namespace {

// What is compared of a name: letters without their accents, in lower case, words apart by one space.
QString folded(const QString& text) {
    QString out;
    for (const QChar c : text.normalized(QString::NormalizationForm_D))
        if (c.category() != QChar::Mark_NonSpacing)
            out += c.toLower();
    return out.simplified();
}

// Edits (insertions, deletions, substitutions) that make one text the other.
qsizetype edit_distance(const QString& a, const QString& b) {
    std::vector<qsizetype> row(std::size_t(b.size()) + 1);
    for (qsizetype j = 0; j <= b.size(); ++j)
        row[std::size_t(j)] = j;
    for (qsizetype i = 1; i <= a.size(); ++i) {
        qsizetype diagonal = row[0];
        row[0] = i;
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const qsizetype above = row[std::size_t(j)];
            row[std::size_t(j)] =
                std::min({above + 1, row[std::size_t(j - 1)] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[std::size_t(b.size())];
}

} // namespace

const FileGroup* DataSystem::group_named(const QString& typed) const {
    const QString wanted = folded(typed);
    for (const FileGroup& group : groups)
        if (folded(group.name) == wanted || wanted == group.code.toLower())
            return &group;
    return nullptr;
}

QStringList DataSystem::closest_groups(const QString& typed, int count) const {
    const QString wanted = folded(typed);
    std::vector<std::pair<qsizetype, QString>> ranked;
    ranked.reserve(groups.size());
    for (const FileGroup& group : groups)
        ranked.emplace_back(edit_distance(wanted, folded(group.name)), group.name);
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList names;
    for (std::size_t i = 0; i < ranked.size() && names.size() < count; ++i)
        names.append(ranked[i].second);
    return names;
}

bool is_preliminary(std::string_view path) {
    // Any folder of the path, not the file's own alone: "SIM/PRELIM/DORES/DOSP2024.dbc".
    std::size_t begin = 0;
    for (std::size_t end = path.find('/'); end != std::string_view::npos; end = path.find('/', begin)) {
        const std::string_view folder = path.substr(begin, end - begin);
        if (folder.size() == 6 &&
            QLatin1StringView(folder.data(), 6).compare(QLatin1StringView("PRELIM"), Qt::CaseInsensitive) == 0)
            return true;
        begin = end + 1;
    }
    return false;
}

const QStringList& state_codes() {
    static const QStringList states{
        QStringLiteral("AC"), QStringLiteral("AL"), QStringLiteral("AM"), QStringLiteral("AP"), QStringLiteral("BA"),
        QStringLiteral("CE"), QStringLiteral("DF"), QStringLiteral("ES"), QStringLiteral("GO"), QStringLiteral("MA"),
        QStringLiteral("MG"), QStringLiteral("MS"), QStringLiteral("MT"), QStringLiteral("PA"), QStringLiteral("PB"),
        QStringLiteral("PE"), QStringLiteral("PI"), QStringLiteral("PR"), QStringLiteral("RJ"), QStringLiteral("RN"),
        QStringLiteral("RO"), QStringLiteral("RR"), QStringLiteral("RS"), QStringLiteral("SC"), QStringLiteral("SE"),
        QStringLiteral("SP"), QStringLiteral("TO")};
    return states;
}

const DataSystem& sinan_system() {
    static const DataSystem system = notifiable_diseases();
    return system;
}

std::vector<const DataSystem*> known_systems() {
    static const std::vector<DataSystem> others = health_systems();
    std::vector<const DataSystem*> all{&sinan_system()};
    for (const DataSystem& system : others)
        all.push_back(&system);
    return all;
}

const DataSystem* system_named(const QString& code) {
    for (const DataSystem* system : known_systems())
        if (system->code.compare(code, Qt::CaseInsensitive) == 0 ||
            QString::fromStdString(system->folder).compare(code, Qt::CaseInsensitive) == 0)
            return system;
    return nullptr;
}
