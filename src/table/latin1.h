#pragma once

#include <array>
#include <cstddef>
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

// Appends the UTF-8 form of `size` bytes of Latin-1 at `data` to `out`.
inline void append_utf8(std::string& out, const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        const Utf8 wide = utf8_of(static_cast<unsigned char>(data[i]));
        out.append(wide.bytes.data(), wide.size);
    }
}

} // namespace latin1
