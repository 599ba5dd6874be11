// How the systems of the public server name their files, read by rule rather than by a pattern per system: a
// prefix that names the group, the state's two letters (or none, for a file of the whole country), the period's
// digits, and for the months too big for one file a part's mark, then ".dbc" or ".dbf" in any case. A folder of ten
// thousand names is read in a few milliseconds: every name is tried against a handful of prefixes, not a regex.
#pragma once

#include "ftp/layout/data_system.h"

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct NameForm {
    enum class Where { state, country };
    enum class Period {
        year,       // four digits: "DOSP2019"
        short_year, // the year's last two: "DORSP95"
        year_month, // the year's last two and the month's two: "RDSP2301"
    };
    // What a name starts with, and the group it stands for ("DOR" for the older files of "DO").
    std::vector<std::pair<std::string, std::string>> prefixes;
    Where where = Where::state;
    Period period = Period::year;
    // Whether a month may be split into parts: "PASP2301a", "BISP2504_2".
    bool parts = false;
};

// What the last component of `path` says as the first of `forms` that reads all of it; nothing when none does.
std::optional<DataFile> read_file_name(std::string_view path, std::span<const NameForm> forms);

// The year that two digits of a name stand for in `path`. A folder named for the span it holds ("199201_200712",
// "200801_", "1994_1995") holds only its own years, so "95" there is 1995 and "07" 2007. Elsewhere it is the year of
// this century that is not in the future, else of the last: the server holds no file of a year to come.
int year_of_two_digits(int two_digits, std::string_view path);
