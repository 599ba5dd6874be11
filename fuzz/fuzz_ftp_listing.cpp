// Reads arbitrary bytes as an FTP listing: the first line names the directory, every other line is treated as
// the crawl treats it, twice, as when a directory is listed again. What the crawl keeps holds no duplicate,
// stays inside the listed directory and names only data files; a request selects a path for a set of years exactly
// when it selects it for one of those years.
#include "ftp/crawl/crawl_index.h"
#include "ftp/crawl/known_paths.h"
#include "ftp/layout/data_system.h"
#include "ftp/layout/selection.h"
#include "ftp/crawl/listing_line.h"

#include <QString>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void check(bool holds) {
    if (!holds)
        std::abort();
}

bool unique(std::vector<std::string> list) {
    std::sort(list.begin(), list.end());
    return std::adjacent_find(list.begin(), list.end()) == list.end();
}

bool is_data_file(const std::string& path) {
    if (path.size() < 4)
        return false;
    std::string extension = path.substr(path.size() - 4);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return extension == ".dbc" || extension == ".dbf";
}

const std::array<QString, 4> agravos = {QStringLiteral("Zika"), QStringLiteral("Dengue"),
                                        QStringLiteral("Sífilis em Gestante"), QStringLiteral("Chagas")};

bool selected(const std::string& path, const QString& agravo, const std::vector<int>& years) {
    KnownPaths one(1);
    one.add(path);
    return !select_files(one, sinan_system(), FileRequest{{agravo}, {}, years, {}}).files.empty();
}

void check_selection(const std::string& path, std::uint8_t choice) {
    const QString& agravo = agravos[choice % agravos.size()];
    const std::vector<int> years = {2000 + choice % 25, 2010 + choice / 25 % 10};
    const bool by_either = selected(path, agravo, {years[0]}) || selected(path, agravo, {years[1]});
    check(selected(path, agravo, years) == by_either);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CrawlIndex index;
    const std::string listing(reinterpret_cast<const char*>(data), size);
    // Lines lose their carriage return, as the crawl's do.
    const auto line_at = [&](std::size_t begin, std::size_t end) {
        std::string line = listing.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return line;
    };
    std::size_t at = listing.find('\n');
    if (at == std::string::npos)
        return 0;
    const std::string root = line_at(0, at);
    while (at < listing.size()) {
        const std::size_t end = std::min(listing.find('\n', at + 1), listing.size());
        const std::string line = line_at(at + 1, end);
        read_listing_line(line, root, index);
        read_listing_line(line, root, index);
        at = end;
    }
    check(unique(index.paths) && unique(index.files));
    for (const std::string& path : index.paths)
        check(path.starts_with(root + '/') && path.size() > root.size() + 1);
    for (const std::string& path : index.files) {
        check(path.starts_with(root + '/') && is_data_file(path));
        check_selection(path, static_cast<std::uint8_t>(path.size() * 31 + size));
    }
    return 0;
}
