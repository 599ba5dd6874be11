#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// The tables store text in Latin-1 (ISO 8859-1): byte b is the character U+00b. Every text this program takes out
// of a table, into a CSV or into a Parquet file, is widened to UTF-8 from utf8_of().
namespace latin1 {

// The UTF-8 form of one byte: the byte itself below 0x80, else its two bytes.
struct Utf8 {
    std::array<char, 2> bytes;
    unsigned char size;
};

constexpr Utf8 utf8_of(unsigned char b) {
    if (b < 0x80)
        return {{char(b), 0}, 1};
    return {{char(0xC0 | b >> 6), char(0x80 | (b & 0x3F))}, 2};
}

inline constexpr std::array<Utf8, 256> utf8_table = [] {
    std::array<Utf8, 256> table{};
    for (unsigned b = 0; b < 256; ++b)
        table[b] = utf8_of(static_cast<unsigned char>(b));
    return table;
}();

// Writes the UTF-8 form of `size` bytes of Latin-1 at `data` to `out`, which has room for twice as many, and
// returns its end. Most text of the tables is ASCII, and the rest mostly ASCII with an accent here and there (a name,
// a district): eight bytes without a byte of 0x80 or above are copied in one store, and only the words that hold
// one are widened byte by byte. Nothing outside the field is read.
inline char* put_utf8(char* out, const char* data, std::size_t size) {
    constexpr std::uint64_t high_bits = 0x8080808080808080;
    const auto widen = [&out](const char* from, std::size_t count) {
        // Where the bytes above 0x7F fall is the data's whim: each byte goes out without a branch on its value,
        // both bytes of its form written, which the room of two bytes per byte allows.
        for (std::size_t i = 0; i < count; ++i) {
            const Utf8& wide = utf8_table[static_cast<unsigned char>(from[i])];
            out[0] = wide.bytes[0];
            out[1] = wide.bytes[1];
            out += wide.size;
        }
    };
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, data + i, 8);
        if ((word & high_bits) == 0) {
            std::memcpy(out, &word, 8);
            out += 8;
        } else {
            widen(data + i, 8);
        }
    }
    if (i == size)
        return out;
    if (size >= 8) {
        // The last few bytes: the eight that end the field tell at once whether they are ASCII.
        std::uint64_t word = 0;
        std::memcpy(&word, data + size - 8, 8);
        if ((word & high_bits) == 0) {
            std::memcpy(out, data + i, size - i);
            return out + (size - i);
        }
    }
    widen(data + i, size - i);
    return out;
}

// Appends the UTF-8 form of `size` bytes of Latin-1 at `data` to `out`.
inline void append_utf8(std::string& out, const char* data, std::size_t size) {
    const std::size_t at = out.size();
    out.resize(at + 2 * size);
    out.resize(std::size_t(put_utf8(out.data() + at, data, size) - out.data()));
}

} // namespace latin1
