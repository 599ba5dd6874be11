#include "dcl_encoder.h"

#include "blast_dbf/crc32.h"
#include "blast_dbf/explode.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <vector>

namespace {

// Code lengths per symbol of the three fixed codes.
constexpr std::array<std::uint8_t, 256> literal_lengths = {
    11, 12, 12, 12, 12, 12, 12, 12, 12, 8,  7,  12, 12, 7,  12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 13, 12, 12,
    12, 12, 12, 4,  10, 8,  12, 10, 12, 10, 8,  7,  7,  8,  9,  7,  6,  7,  8,  7,  6,  7,  7,  7,  7,  8,  7,  7,  8,
    8,  12, 11, 7,  9,  11, 12, 6,  7,  6,  6,  5,  7,  8,  8,  6,  11, 9,  6,  7,  6,  6,  7,  11, 6,  6,  6,  7,  9,
    8,  9,  9,  11, 8,  11, 9,  12, 8,  12, 5,  6,  6,  6,  5,  6,  6,  6,  5,  11, 7,  5,  6,  5,  5,  6,  10, 5,  5,
    5,  5,  8,  7,  8,  8,  10, 11, 11, 12, 12, 12, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,
    13, 13, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 13, 12, 13, 13, 13, 12, 13, 13,
    13, 12, 13, 13, 13, 13, 12, 13, 13, 13, 12, 12, 12, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13};
constexpr std::array<std::uint8_t, 16> length_lengths = {2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 7, 7};
constexpr std::array<std::uint8_t, 64> distance_lengths = {
    2, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
constexpr std::array<unsigned, 16> length_base = {3, 2, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264};
constexpr std::array<int, 16> length_extra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};

struct Code {
    std::uint32_t bits;
    int length;
};

// Canonical codes in the usual way: shorter codes first, symbols in order within a length.
template <std::size_t N> std::vector<Code> canonical(const std::array<std::uint8_t, N>& lengths) {
    std::array<std::uint32_t, 16> count{};
    for (auto len : lengths)
        ++count[len];
    std::array<std::uint32_t, 16> next{};
    for (int len = 2; len < 16; ++len)
        next[len] = (next[len - 1] + count[len - 1]) << 1;
    std::vector<Code> codes(N);
    for (std::size_t s = 0; s < N; ++s)
        codes[s] = {next[lengths[s]]++, lengths[s]};
    return codes;
}

const std::vector<Code>& literal_codes() {
    static const auto codes = canonical(literal_lengths);
    return codes;
}
const std::vector<Code>& length_codes() {
    static const auto codes = canonical(length_lengths);
    return codes;
}
const std::vector<Code>& distance_codes() {
    static const auto codes = canonical(distance_lengths);
    return codes;
}

} // namespace

DclWriter::DclWriter(int literal_mode, int dict_bits) : literal_mode_(literal_mode), dict_bits_(dict_bits) {
    out_.append(char(literal_mode));
    out_.append(char(dict_bits));
}

void DclWriter::put_bits(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
        pending_ |= ((value >> i) & 1u) << pending_count_;
        if (++pending_count_ == 8) {
            out_.append(char(pending_));
            pending_ = 0;
            pending_count_ = 0;
        }
    }
}

// Huffman codes go out most significant bit first, each bit inverted.
void DclWriter::put_code(std::uint32_t bits, int length) {
    for (int i = length - 1; i >= 0; --i)
        put_bits(((bits >> i) & 1u) ^ 1u, 1);
}

void DclWriter::literal(unsigned char byte) {
    put_bits(0, 1);
    if (literal_mode_ == 0)
        put_bits(byte, 8);
    else
        put_code(literal_codes()[byte].bits, literal_codes()[byte].length);
}

void DclWriter::put_length(unsigned length) {
    put_bits(1, 1);
    std::size_t symbol = 0;
    while (length < length_base[symbol] || length >= length_base[symbol] + (1u << length_extra[symbol]))
        ++symbol;
    put_code(length_codes()[symbol].bits, length_codes()[symbol].length);
    put_bits(length - length_base[symbol], length_extra[symbol]);
}

void DclWriter::copy(unsigned length, unsigned distance) {
    assert(length >= 2 && length <= 518 && distance >= 1);
    put_length(length);
    const int low = length == 2 ? 2 : dict_bits_;
    const unsigned d = distance - 1;
    assert((d >> low) < 64);
    put_code(distance_codes()[d >> low].bits, distance_codes()[d >> low].length);
    put_bits(d & ((1u << low) - 1), low);
}

QByteArray DclWriter::finish() {
    put_length(519);
    if (pending_count_ > 0)
        out_.append(char(pending_));
    pending_ = 0;
    pending_count_ = 0;
    return out_;
}

QByteArray dcl_implode(QByteArrayView data, int literal_mode, int dict_bits) {
    DclWriter writer(literal_mode, dict_bits);
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t n = std::size_t(data.size());
    const std::size_t reach = std::size_t(64) << dict_bits;
    constexpr std::size_t max_length = 518;
    constexpr int chain_depth = 64;

    const auto hash3 = [&](std::size_t i) {
        return (p[i] << 8 ^ p[i + 1] << 4 ^ p[i + 2]) & 0xFFFF;
    };
    // The chains only need to reach one window back, so a ring of that size holds them whatever the input.
    constexpr std::size_t ring = 4096;
    std::vector<long> head(0x10000, -1), previous(ring, -1), last_pair(0x10000, -1);
    const auto insert = [&](std::size_t i) {
        if (i + 3 <= n) {
            previous[i % ring] = head[hash3(i)];
            head[hash3(i)] = long(i);
        }
        if (i + 2 <= n)
            last_pair[p[i] << 8 | p[i + 1]] = long(i);
    };

    std::size_t i = 0;
    while (i < n) {
        std::size_t best = 0, best_distance = 0;
        if (i + 3 <= n) {
            int depth = 0;
            for (long c = head[hash3(i)]; c >= 0 && i - std::size_t(c) <= reach && depth < chain_depth;
                 c = previous[std::size_t(c) % ring], ++depth) {
                std::size_t len = 0;
                while (i + len < n && len < max_length && p[c + len] == p[i + len])
                    ++len;
                if (len > best) {
                    best = len;
                    best_distance = i - std::size_t(c);
                }
            }
        }
        if (best < 3) {
            best = 0;
            if (i + 2 <= n) {
                const long c = last_pair[p[i] << 8 | p[i + 1]];
                if (c >= 0 && i - std::size_t(c) <= 256) {
                    best = 2;
                    best_distance = i - std::size_t(c);
                }
            }
        }
        if (best >= 2) {
            writer.copy(unsigned(best), unsigned(best_distance));
        } else {
            writer.literal(p[i]);
            best = 1;
        }
        for (std::size_t k = 0; k < best; ++k)
            insert(i + k);
        i += best;
    }
    return writer.finish();
}

QByteArray make_dbc(QByteArrayView table, int literal_mode, int dict_bits) {
    return make_dbc(table, literal_mode, dict_bits, dcl::crc32(0, table.data(), std::size_t(table.size())));
}

QByteArray make_dbc(QByteArrayView table, int literal_mode, int dict_bits, std::uint32_t crc) {
    const auto* p = reinterpret_cast<const unsigned char*>(table.data());
    const qsizetype header = p[8] | p[9] << 8;
    QByteArray dbc(table.first(header).toByteArray());
    for (int i = 0; i < 4; ++i)
        dbc.append(char(crc >> (8 * i)));
    dbc.append(dcl_implode(table.sliced(header), literal_mode, dict_bits));
    return dbc;
}

QByteArray dcl_explode(QByteArrayView stream, qsizetype chunk) {
    qsizetype at = 0;
    QByteArray out;
    dcl::explode(
        [&](unsigned char* buffer, std::size_t capacity) {
            const qsizetype n = std::min({chunk, qsizetype(capacity), stream.size() - at});
            // Not memcpy: an empty view may hold a null pointer, which memcpy must not be handed.
            std::copy_n(stream.data() + at, n, reinterpret_cast<char*>(buffer));
            at += n;
            return std::size_t(n);
        },
        [&](const unsigned char* data, std::size_t size) { out.append(reinterpret_cast<const char*>(data), size); });
    return out;
}

QByteArray expand_dbc(QByteArrayView dbc) {
    const qsizetype header = uchar(dbc[8]) | uchar(dbc[9]) << 8;
    return dbc.first(header).toByteArray() + dcl_explode(dbc.sliced(header + 4));
}
