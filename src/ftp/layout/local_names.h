#pragma once

#include <QString>

#include <string>
#include <unordered_set>

// The local names of one job's files, all distinct. The converted table takes the name of the
// transferred file with ".csv" in place of its extension, so two files whose names differ only in their
// extension, or only in letter case (the same file on many systems), would end in one CSV file. The
// first file of a name keeps it; a later one gets its folder's name added ("ZIKABR21.dbc" in PRELIM
// becomes "ZIKABR21_PRELIM.dbc"), and a number after that when even this is taken ("ZIKABR21_PRELIM_2.dbc").
//
// A name longer than `longest` bytes is cut to fit, with a digest of its server path (see local_names.cpp),
// so that the folder can hold it and everything made of it.
class LocalNames final {
public:
    // Leaves room, within the 255 bytes of a name, for a hidden intermediate (14 more) and a ".N.part".
    static constexpr qsizetype longest = 240;

    // The local name for the server path, which must end in a name made of safe characters.
    QString assign(const std::string& server_path);

private:
    bool take(const QString& name);

    std::unordered_set<std::u16string> taken_;
};
