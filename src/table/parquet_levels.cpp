#include "table/parquet_levels.h"

#include <cstddef>

namespace parquet_levels {

namespace {

// A run of eight equal levels or more pays for its own header.
constexpr std::size_t shortest_rle_run = 8;

void append_varint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(char((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(char(value));
}

// The number of levels equal to levels[at] from `at` on, counting no further than `enough`.
std::size_t run_at(const std::vector<std::uint8_t>& levels, std::size_t at, std::size_t enough) {
    std::size_t n = 1;
    while (at + n < levels.size() && n < enough && levels[at + n] == levels[at])
        ++n;
    return n;
}

} // namespace

void append_hybrid(std::string& out, const std::vector<std::uint8_t>& levels) {
    const std::size_t count = levels.size();
    std::size_t at = 0;
    while (at < count) {
        std::size_t run = run_at(levels, at, shortest_rle_run);
        if (run >= shortest_rle_run) {
            run = run_at(levels, at, count);
            append_varint(out, std::uint64_t(run) << 1);
            out.push_back(char(levels[at]));
            at += run;
            continue;
        }
        // Groups of eight until an RLE run could start at a group's boundary, or the levels end.
        const std::size_t from = at;
        do
            at += 8;
        while (at < count && run_at(levels, at, shortest_rle_run) < shortest_rle_run);
        const std::size_t groups = (at - from) / 8;
        append_varint(out, (std::uint64_t(groups) << 1) | 1);
        for (std::size_t g = 0; g < groups; ++g) {
            unsigned byte = 0;
            for (std::size_t bit = 0; bit < 8; ++bit) {
                const std::size_t i = from + g * 8 + bit;
                if (i < count)
                    byte |= unsigned(levels[i] & 1) << bit;
            }
            out.push_back(char(byte));
        }
    }
}

void append_bits(std::string& out, std::string_view values) {
    for (std::size_t i = 0; i < values.size(); i += 8) {
        unsigned byte = 0;
        for (std::size_t bit = 0; bit < 8 && i + bit < values.size(); ++bit)
            byte |= unsigned(values[i + bit] & 1) << bit;
        out.push_back(char(byte));
    }
}

} // namespace parquet_levels
