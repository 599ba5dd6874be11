#include "ftp/crawl/listing_line.h"

#include "ftp/crawl/crawl_index.h"
#include "ftp/crawl/listing.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

struct Field {
    std::size_t begin;
    std::size_t end;
};

std::vector<Field> fields_of(const std::string& line) {
    std::vector<Field> fields;
    std::size_t at = 0;
    while (true) {
        while (at < line.size() && is_blank(line[at]))
            ++at;
        if (at == line.size())
            return fields;
        const std::size_t begin = at;
        while (at < line.size() && !is_blank(line[at]))
            ++at;
        fields.push_back({begin, at});
    }
}

std::size_t depth_of(const std::string& path) {
    return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

} // namespace

// Matched against a whole name: a name with more around it ("ZIKABR20.dbc.old", ".ZIKABR17.dbc", "ZIKABR21.dbc copia")
// is a copy someone left on the server, and the data file inside its name is not there to be fetched. A month too big
// for one file is split into parts marked after its digits: "PASP2301a.dbc", "BISP2504_2.dbc".
const std::regex& data_file_pattern() {
    static const std::regex general(R"(\w.+\d{2,6}(?:[a-z]|_\d{1,3})?\.db[cf])",
                                    std::regex::ECMAScript | std::regex::icase);
    return general;
}

namespace {

std::vector<Field>::const_iterator directory_mark(const std::string& line, const std::vector<Field>& fields) {
    return std::find_if(fields.begin(), fields.end(), [&](const Field& field) {
        return line.compare(field.begin, field.end - field.begin, "<DIR>") == 0;
    });
}

} // namespace

bool names_directory(const std::string& line) {
    const std::vector<Field> fields = fields_of(line);
    return directory_mark(line, fields) != fields.end();
}

void read_listing_line(const std::string& line, const std::string& dir, CrawlIndex& index) {
    const std::vector<Field> fields = fields_of(line);
    if (fields.size() < 4)
        return;
    const auto dir_mark = directory_mark(line, fields);
    if (dir_mark != fields.end()) {
        // A directory's name is all that follows the mark, blanks included: cut at its first blank it
        // would be refused by the server and end the crawl before the directories behind it.
        const auto next = std::next(dir_mark);
        if (next == fields.end())
            return;
        const std::string name = line.substr(next->begin, fields.back().end - next->begin);
        const std::string path = dir + "/" + name;
        if (crawlable_name(name) && path.size() <= longest_path && depth_of(path) <= max_crawl_depth)
            index.paths.add(path);
        return;
    }
    // A file's name is all that follows its size, as a directory's is all that follows its mark.
    const std::string name = line.substr(fields[3].begin, fields.back().end - fields[3].begin);
    if (name.size() <= longest_name && crawlable_name(name) && std::regex_match(name, data_file_pattern()) &&
        safe_local_name(name))
        index.files.add(dir + "/" + name);
}
