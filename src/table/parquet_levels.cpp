#include "table/parquet_levels.h"

#include <algorithm>
#include <cstring>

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

// The number of levels equal to levels[at] from `at` on, counting no further than `enough`. Eight at a time: a
// column is mostly one level, present or null, for long stretches.
std::size_t run_at(const std::uint8_t* levels, std::size_t count, std::size_t at, std::size_t enough) {
    const std::size_t end = at + std::min(enough, count - at);
    const std::uint8_t level = levels[at];
    const std::uint64_t same = 0x0101010101010101 * level;
    std::size_t i = at + 1;
    for (std::uint64_t word = 0; i + 8 <= end; i += 8) {
        std::memcpy(&word, levels + i, 8);
        if (word != same)
            break;
    }
    while (i < end && levels[i] == level)
        ++i;
    return i - at;
}

} // namespace

void append_run(std::string& out, std::size_t count, std::uint8_t level) {
    append_varint(out, std::uint64_t(count) << 1);
    out.push_back(char(level));
}

void append_hybrid(std::string& out, const std::uint8_t* levels, std::size_t count) {
    std::size_t at = 0;
    while (at < count) {
        std::size_t run = run_at(levels, count, at, shortest_rle_run);
        if (run >= shortest_rle_run) {
            run = run_at(levels, count, at, count);
            append_run(out, run, levels[at]);
            at += run;
            continue;
        }
        // Groups of eight until an RLE run could start at a group's boundary, or the levels end.
        const std::size_t from = at;
        do
            at += 8;
        while (at < count && run_at(levels, count, at, shortest_rle_run) < shortest_rle_run);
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

std::size_t pack_bits(char* values, std::size_t count) {
    // Byte i / 8 is written once bytes up to i are read: packing in place overwrites only what is done with.
    std::size_t packed = 0;
    for (std::size_t i = 0; i < count; i += 8) {
        unsigned byte = 0;
        for (std::size_t bit = 0; bit < 8 && i + bit < count; ++bit)
            byte |= unsigned(values[i + bit] & 1) << bit;
        values[packed++] = char(byte);
    }
    return packed;
}

} // namespace parquet_levels
