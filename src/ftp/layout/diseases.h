#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <regex>
#include <string>
#include <vector>

// The pattern that selects the data files of the disease `agravo` (a name of the disease table, exactly,
// accents and capitals included) for some years: any text, the disease's code, two word characters, the years'
// two-digit forms, ".dbc" or ".dbf" at the path's end, in any case. Two digits stand for one year only
// (file_year()): a caller that asks for years checks each file's year as well. With `as_list` the years form a group
// that matches any one of them, an empty list the empty text; without, `years` holds the one year. An unknown disease
// or a year that is not four digits long throws FtpError.
std::regex disease_files(const QString& agravo, const std::vector<int>& years, bool as_list);

// A disease the public server holds files of: its name as the catalogue writes it, and its code in file names.
struct KnownDisease {
    QString name;
    QString code;
};

// Every disease known, in the table's order.
std::vector<KnownDisease> known_diseases();

// The catalogue's name of the disease the user typed: the name with or without accents, in any case, with
// any spacing, or its four-letter code; empty when no disease is meant.
QString disease_named(const QString& typed);

// The names of the known diseases closest to what the user typed, the closest first: for a name not known.
QStringList closest_diseases(const QString& typed, int count = 3);

// The year of a data file of the disease `agravo` (a catalogue name) from its path: the two digits before its
// extension, read as the year of this century that is not in the future, else of the last; nothing when the path
// is not one of the disease's files.
std::optional<int> file_year(const QString& agravo, const std::string& path);

// Whether a disease pattern selects a server path: all of it.
bool selects(const std::regex& disease_pattern, const std::string& path);
