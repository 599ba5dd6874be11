// A system of the public server as a value: where its files lie, the groups they fall in and what a file's name says
// of it. The crawl walks the system's folder, the selection reads its names, the route and the commands find it by
// its code; a second system is a second value, not a change in each.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A group of a system's files: a disease of the notifiable-disease records, the admissions of the hospital records.
struct FileGroup {
    QString name; // as the catalogue and the user write it, accents and capitals included: "Zika"
    QString code; // in the files' names: "ZIKA"
};

// What a data file's name says of it.
struct DataFile {
    QString group;            // the code of its group, in capitals
    QString state;            // the two letters of its state ("BR" for the whole country)
    std::optional<int> year;  // four digits; none for a file without one in its name
    std::optional<int> month; // 1 to 12, for the systems that publish a file a month
    QString part;             // of a month split into several files: "a", "b", "_2"; empty for a whole one
};

struct DataSystem {
    QString code;       // the system's name for commands and the catalogue: "sinan"
    QString title;      // for people: "Agravos de notificação (SINAN)"
    std::string folder; // the system's folder under the server's root, where the crawl starts: "sinan"
    QString group_kind; // what a group is called in messages: "agravo", "grupo"
    // A file a month ("RDSP2301"), rather than a file a year: periods are then months.
    bool monthly = false;
    std::vector<FileGroup> groups;
    // What a server path names, when all of its last component is one of the system's data file names; nothing
    // otherwise.
    std::optional<DataFile> (*read_name)(std::string_view path) = nullptr;

    // The group the user typed, by its name with or without accents, in any case and spacing, or by its code;
    // nothing when none is meant.
    const FileGroup* group_named(const QString& typed) const;
    // The names of the groups closest to what the user typed, the closest first: for a name not known.
    QStringList closest_groups(const QString& typed, int count = 3) const;
};

// Whether a server path lies in a folder of preliminary files ("PRELIM"), which the server may still revise: every
// system keeps them apart so.
bool is_preliminary(std::string_view path);

// The states as their files name them, the country's two-letter codes in alphabetical order.
const QStringList& state_codes();

// The notifiable-disease records: the first system the program fetched, and today's catalogue entries' only one.
const DataSystem& sinan_system();

// Every system known, SINAN first.
std::vector<const DataSystem*> known_systems();

// The system of that code or folder name, in any case; nothing when none is known.
const DataSystem* system_named(const QString& code);
