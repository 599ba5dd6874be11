/*
 * Holds the lookups over the systems and their groups, and two facts about server paths: the
 * preliminary folder and the state codes. The systems are built once, on first use, and live until
 * the program ends, so the pointers and references given out stay good and can be kept.
 */
#include "ftp/layout/data_system.h"

#include "core/closest_names.h"
#include "ftp/layout/diseases.h"
#include "ftp/layout/health_systems.h"

#include <QStringList>

const FileGroup* DataSystem::group_named(const QString& typed) const {
    // The typed text is folded once and held against both the folded name and the lower-case code;
    // the first group in order wins. The pointer leads into `groups`, so it lasts as long as that
    // vector is left unchanged.
    const QString wanted = folded(typed);
    for (const FileGroup& group : groups)
        if (folded(group.name) == wanted || wanted == group.code.toLower())
            return &group;
    return nullptr;
}

QStringList DataSystem::closest_groups(const QString& typed, int count) const {
    QStringList names;
    for (const FileGroup& group : groups)
        names.append(group.name);
    return closest_names(typed, names, count);
}

bool is_preliminary(std::string_view path) {
    // Any folder of the path, not the file's own alone: "SIM/PRELIM/DORES/DOSP2024.dbc".
    std::size_t begin = 0;
    // A component counts as a folder when a slash follows it, so the file's own name is not looked
    // at. In the example, "SIM" fails on its length, begin moves to 4, and "PRELIM" is cut from 4
    // to 10.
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
    // Static because the returned list holds addresses of its elements; the list itself is made
    // anew on each call.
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
