#include "dcl_encoder.h"

#include "blast_dbf/crc32.h"
#include "blast_dbf/explode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>
#include <utility>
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

// At most 16 bits at a time, so that they fit beside the fewer than 8 pending.
void DclWriter::put_bits(std::uint32_t value, int count) {
    pending_ |= (value & ((1u << count) - 1)) << pending_count_;
    pending_count_ += count;
    for (; pending_count_ >= 8; pending_count_ -= 8, pending_ >>= 8)
        out_.append(char(pending_ & 0xFF));
}

// Huffman codes go out most significant bit first, each bit inverted.
void DclWriter::put_code(std::uint32_t bits, int length) {
    std::uint32_t reversed = 0;
    for (int i = 0; i < length; ++i)
        reversed = reversed << 1 | (((bits >> i) & 1u) ^ 1u);
    put_bits(reversed, length);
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
    return take();
}

QByteArray DclWriter::take() {
    return std::exchange(out_, QByteArray());
}

namespace {

constexpr std::int64_t max_copy = 518;
// A position is compressed only once the input reaches a longest copy past it, and the two bytes after that
// copy's last that hashing its last position reads: what a piece's end cuts off is then never looked at, and
// the stream is the one the whole input at once would give.
constexpr std::int64_t lookahead = max_copy + 2;
constexpr int chain_depth = 64;
// The chains only need to reach one window back, so a ring of that size holds them whatever the input.
constexpr std::size_t ring = 4096;

// How many of the first `limit` bytes at `a` and `b` agree, eight at a time.
std::int64_t common_length(const unsigned char* a, const unsigned char* b, std::int64_t limit) {
    static_assert(std::endian::native == std::endian::little, "the first differing byte is the lowest");
    std::int64_t len = 0;
    for (; len + 8 <= limit; len += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + len, 8);
        std::memcpy(&y, b + len, 8);
        if (x != y)
            return len + std::countr_zero(x ^ y) / 8;
    }
    while (len < limit && a[len] == b[len])
        ++len;
    return len;
}

} // namespace

DclImploder::DclImploder(int literal_mode, int dict_bits)
    : writer_(literal_mode, dict_bits), reach_(std::int64_t(64) << dict_bits), head_(0x10000, -1), previous_(ring, -1),
      last_pair_(0x10000, -1) {}

QByteArray DclImploder::add(QByteArrayView data) {
    input_.insert(input_.end(), data.begin(), data.end());
    compress(base_ + std::int64_t(input_.size()) - lookahead);
    // No copy reaches further back than one window from the next position.
    const std::int64_t keep = std::max(base_, next_ - reach_);
    input_.erase(input_.begin(), input_.begin() + (keep - base_));
    base_ = keep;
    return writer_.take();
}

QByteArray DclImploder::finish() {
    compress(base_ + std::int64_t(input_.size()));
    return writer_.finish();
}

void DclImploder::compress(std::int64_t until) {
    const unsigned char* p = input_.data();
    const std::int64_t n = base_ + std::int64_t(input_.size());
    const auto at = [&](std::int64_t i) {
        return p[i - base_];
    };
    const auto hash3 = [&](std::int64_t i) {
        return (at(i) << 8 ^ at(i + 1) << 4 ^ at(i + 2)) & 0xFFFF;
    };
    const auto insert = [&](std::int64_t i) {
        if (i + 3 <= n) {
            previous_[std::size_t(i) % ring] = head_[hash3(i)];
            head_[hash3(i)] = i;
        }
        if (i + 2 <= n)
            last_pair_[at(i) << 8 | at(i + 1)] = i;
    };

    std::int64_t i = next_;
    while (i < until) {
        std::int64_t best = 0, best_distance = 0;
        if (i + 3 <= n) {
            const std::int64_t longest = std::min(max_copy, n - i);
            int depth = 0;
            // Only a longer copy than the best replaces it: none is once the best is as long as can be, and
            // none is where the byte just past the best's length differs.
            for (std::int64_t c = head_[hash3(i)]; c >= 0 && i - c <= reach_ && depth < chain_depth && best < longest;
                 c = previous_[std::size_t(c) % ring], ++depth) {
                if (at(c + best) != at(i + best))
                    continue;
                const std::int64_t len = common_length(p + (c - base_), p + (i - base_), longest);
                if (len > best) {
                    best = len;
                    best_distance = i - c;
                }
            }
        }
        if (best < 3) {
            best = 0;
            if (i + 2 <= n) {
                const std::int64_t c = last_pair_[at(i) << 8 | at(i + 1)];
                if (c >= 0 && i - c <= 256) {
                    best = 2;
                    best_distance = i - c;
                }
            }
        }
        if (best >= 2) {
            writer_.copy(unsigned(best), unsigned(best_distance));
        } else {
            writer_.literal(at(i));
            best = 1;
        }
        for (std::int64_t k = 0; k < best; ++k)
            insert(i + k);
        i += best;
    }
    next_ = std::max(next_, i);
}

QByteArray dcl_implode(QByteArrayView data, int literal_mode, int dict_bits) {
    DclImploder imploder(literal_mode, dict_bits);
    QByteArray stream = imploder.add(data);
    return stream + imploder.finish();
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
