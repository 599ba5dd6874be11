/*
 * Joins listing bytes arriving in blocks of any size into whole lines, an unfinished one waiting
 * in pending_ between calls, and judges which names are fit to use.
 */
#include "ftp/crawl/listing.h"

#include <algorithm>

void ListingLines::feed(const char* data, std::size_t size) {
    const char* const end = data + size;
    while (data < end) {
        const char* newline = std::find(data, end, '\n');
        if (!skipping_) {
            pending_.append(data, static_cast<std::size_t>(newline - data));
            // Checked after the append, so pending_ can briefly exceed longest_ by up to one
            // block.
            if (pending_.size() > longest_) {
                pending_.clear();
                skipping_ = true;
            }
        }
        if (newline == end)
            return;
        if (!skipping_)
            give_line();
        skipping_ = false;
        data = newline + 1;
    }
}

void ListingLines::finish() {
    if (!skipping_ && !pending_.empty())
        give_line();
    skipping_ = false;
}

void ListingLines::give_line() {
    std::string_view line = pending_;
    // Stripped here, not in feed, because "\r" and "\n" may arrive in different blocks.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    // The view points into pending_, so line_ must copy whatever it keeps.
    line_(line);
    pending_.clear();
}

bool crawlable_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Where char is signed, an accented byte such as 0xE7 would be negative and pass for a
        // control character.
        const auto byte = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F;
    });
}

bool safe_local_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.';
    });
}
