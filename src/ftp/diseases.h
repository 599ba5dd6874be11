#pragma once

#include <QString>

#include <regex>
#include <string>
#include <vector>

// The pattern that selects the data files of the disease `agravo` (a name of the disease table, exactly,
// accents and capitals included) for some years: any text, the disease's code, two word characters, the
// years' two-digit forms, ".dbc" or ".dbf", in any case. With `as_list` the years form a group that
// matches any one of them, an empty list the empty text; without, `years` holds the one year.
// An unknown disease or a year that is not four digits long throws FtpError.
std::regex disease_files(const QString& agravo, const std::vector<int>& years, bool as_list);

// Whether a disease pattern selects a server path: it must match from the path's first character.
bool selects(const std::regex& disease_pattern, const std::string& path);
