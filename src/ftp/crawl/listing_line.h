#pragma once

#include <cstddef>
#include <regex>
#include <string>

struct CrawlIndex;

// A crawl goes no further than these, whatever the server lists: a directory that lists itself, or a
// cycle of links, would otherwise make it run without end.
inline constexpr std::size_t max_crawl_depth = 32;          // components of a directory's path
inline constexpr std::size_t max_listing_entries = 100'000; // lines of one listing
inline constexpr std::size_t max_listing_line = 4 * 1024;   // bytes; longer lines are skipped

// The general data-file pattern that finds a file's name in a listing line.
const std::regex& data_file_pattern();

// Reads one line of an MS-DOS listing of the directory `dir` into `index`: a directory into its paths, a
// data file into its files, each once. Names that could point elsewhere (".", "..", separators, control
// characters), file names unfit for a local name, and paths past the bounds above are skipped.
void read_listing_line(const std::string& line, const std::string& dir, CrawlIndex& index);

// Whether a line of an MS-DOS listing names a directory ("<DIR>").
bool names_directory(const std::string& line);
