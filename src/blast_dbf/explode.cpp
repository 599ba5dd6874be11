#include "blast_dbf/explode.h"

#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <string>

namespace dcl {
namespace {

constexpr unsigned end_length = 519;
constexpr std::size_t max_length = 518;
// The farthest any dictionary size reaches back: (63 << 6) + 63 + 1.
constexpr std::size_t window_size = 4096;
constexpr std::size_t input_capacity = 64 * 1024;
constexpr std::size_t output_chunk = 256 * 1024;
// One copy token takes at most 1 + 7 + 8 + 8 + 6 bits, a coded literal 1 + 13.
constexpr int token_bits = 30;
constexpr std::size_t copy_slack = 16;

// The fixed codes as code lengths per symbol, in runs: low nibble the length, high nibble the run minus one.
constexpr unsigned char literal_runs[] = {
    11, 124, 8,  7,  28, 7,  188, 13,  76,  4,   10,  8,   12, 10, 12, 10, 8,  23, 8,  9,  7,  6,  7,  8,  7,
    6,  55,  8,  23, 24, 12, 11,  7,   9,   11,  12,  6,   7,  22, 5,  7,  24, 6,  11, 9,  6,  7,  22, 7,  11,
    38, 7,   9,  8,  25, 11, 8,   11,  9,   12,  8,   12,  5,  38, 5,  38, 5,  11, 7,  5,  6,  21, 6,  10, 53,
    8,  7,   24, 10, 27, 44, 253, 253, 253, 252, 252, 252, 13, 12, 45, 12, 45, 12, 61, 12, 45, 44, 173};
constexpr unsigned char length_runs[] = {2, 35, 36, 53, 38, 23};
constexpr unsigned char distance_runs[] = {2, 20, 53, 230, 247, 151, 248};

// Length symbols in code order: the shortest code stands for 3, the most frequent length.
constexpr unsigned short length_base[16] = {3, 2, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264};
constexpr unsigned char length_extra[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};

struct Code {
    std::uint8_t symbol;
    std::uint8_t bits;
};

template <std::size_t Symbols, std::size_t Runs>
constexpr std::array<std::uint8_t, Symbols> unpack(const unsigned char (&runs)[Runs]) {
    std::array<std::uint8_t, Symbols> lengths{};
    std::size_t n = 0;
    for (unsigned char run : runs)
        for (int i = 0; i <= run >> 4; ++i)
            lengths.at(n++) = run & 0x0F;
    if (n != Symbols)
        throw "code length runs do not cover every symbol";
    return lengths;
}

// A table indexed by the next TableBits bits of the stream, earliest bit lowest. Codes are canonical and arrive
// most significant bit first and inverted, so each code is inverted and reversed to find its entries.
template <unsigned TableBits, std::size_t Symbols>
constexpr std::array<Code, 1u << TableBits> build(const std::array<std::uint8_t, Symbols>& lengths) {
    std::array<Code, 1u << TableBits> table{};
    unsigned code = 0;
    for (unsigned len = 1; len <= TableBits; ++len) {
        for (unsigned symbol = 0; symbol < Symbols; ++symbol) {
            if (lengths[symbol] != len)
                continue;
            unsigned index = 0;
            for (unsigned i = 0; i < len; ++i)
                index |= (((code >> i) & 1u) ^ 1u) << (len - 1 - i);
            for (unsigned fill = index; fill < table.size(); fill += 1u << len)
                table[fill] = Code{static_cast<std::uint8_t>(symbol), static_cast<std::uint8_t>(len)};
            ++code;
        }
        code <<= 1;
    }
    // A hole would let damaged input decode as a zero-length code and stall.
    for (const Code& entry : table)
        if (entry.bits == 0)
            throw "incomplete code";
    return table;
}

constexpr auto literal_code = build<13>(unpack<256>(literal_runs));
constexpr auto length_code = build<7>(unpack<16>(length_runs));

// A copy's length in one lookup: the bits its code takes with the flag bit before it, the extra bits that
// follow, and the base they are added to. Looked up in turn, these were one long chain of dependent loads.
struct LengthStep {
    std::uint16_t base;
    std::uint8_t bits;
    std::uint8_t extra;
};

constexpr std::array<LengthStep, 128> make_length_steps() {
    std::array<LengthStep, 128> steps{};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Code code = length_code[i];
        steps[i] = {length_base[code.symbol], std::uint8_t(1 + code.bits), length_extra[code.symbol]};
    }
    return steps;
}

constexpr auto length_steps = make_length_steps();
constexpr auto distance_code = build<8>(unpack<64>(distance_runs));

// Most copies are short and near: with the flag bit, their length code, extra bits and distance code fit in
// a few bits, and one lookup gives both length and distance symbol instead of a chain of two dependent
// lookups. An entry of zero bits marks a copy that does not fit (or the end code), decoded step by step.
constexpr unsigned copy_bits = 12;

struct ShortCopy {
    std::uint16_t length;
    std::uint8_t distance; // the distance symbol: the distance's high bits
    std::uint8_t bits;     // taken with the flag bit, before the distance's low bits
};

constexpr std::array<ShortCopy, 1u << copy_bits> make_short_copies() {
    std::array<ShortCopy, 1u << copy_bits> copies{};
    for (unsigned i = 0; i < copies.size(); ++i) {
        const LengthStep step = length_steps[i & 0x7F];
        const unsigned code = step.bits - 1u;
        const unsigned used = code + step.extra;
        if (used > copy_bits)
            continue;
        const unsigned length = step.base + ((i >> code) & ((1u << step.extra) - 1u));
        // Beyond `used`, the index holds copy_bits - used real bits: the distance code must fit in those.
        const Code distance = distance_code[(i >> used) & 0xFF];
        if (length == end_length || distance.bits > copy_bits - used)
            continue;
        copies[i] = {std::uint16_t(length), distance.symbol, std::uint8_t(1 + used + distance.bits)};
    }
    return copies;
}

constexpr auto short_copies = make_short_copies();

// Eight stream bytes, the earliest lowest: one load on a little-endian machine (the compiler did not see
// through a loop of byte shifts, which cost a tenth of the decoding time).
inline std::uint64_t load64(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    return v;
}

// Copies len bytes from dist bytes back, in whole chunks that may run up to copy_slack bytes past the end:
// that space is free, and every chunk's source was written before it is read once dist is at least a chunk.
inline void copy_back(unsigned char* out, std::size_t dist, std::size_t len) {
    const unsigned char* from = out - dist;
    if (dist >= 16) {
        for (std::size_t i = 0; i < len; i += 16)
            std::memcpy(out + i, from + i, 16);
    } else if (dist >= 8) {
        for (std::size_t i = 0; i < len; i += 8)
            std::memcpy(out + i, from + i, 8);
    } else if (dist == 1) {
        std::memset(out, *from, len);
    } else {
        for (std::size_t i = 0; i < len; ++i)
            out[i] = from[i];
    }
}

class Exploder final {
public:
    Exploder(const ReadFn& read, const WriteFn& write) : read_(read), write_(write) {}

    std::uint64_t run() {
        refill();
        if (count_ < 16)
            throw StreamError("fluxo comprimido truncado (sem os dois bytes iniciais)");
        const unsigned mode = bits_ & 0xFF;
        const unsigned dict = (bits_ >> 8) & 0xFF;
        take(16);
        if (mode > 1)
            throw StreamError("modo de literais desconhecido no fluxo comprimido: " + std::to_string(mode));
        if (dict < 4 || dict > 6)
            throw StreamError("tamanho de dicionário inválido no fluxo comprimido: " + std::to_string(dict));
        if (mode == 1)
            decode<true>(dict);
        else
            decode<false>(dict);
        write_(pending_, op_ - pending_);
        return produced();
    }

private:
    template <bool CodedLiterals> void decode(unsigned dict) {
        for (;;) {
            if (count_ < token_bits)
                refill();
            if ((bits_ & 1) == 0) {
                literal<CodedLiterals>();
                // A refill leaves room for two literals, so a second one that follows needs no refill of its own;
                // literal-heavy streams then pay for the refill and the flush check once per pair.
                if ((bits_ & 1) == 0 && count_ >= literal_bits<CodedLiterals>)
                    literal<CodedLiterals>();
            } else {
                unsigned len = 0;
                unsigned symbol = 0;
                const ShortCopy copy = short_copies[(bits_ >> 1) & ((1u << copy_bits) - 1)];
                if (copy.bits != 0) [[likely]] {
                    len = copy.length;
                    symbol = copy.distance;
                    take(copy.bits);
                } else {
                    const LengthStep step = length_steps[(bits_ >> 1) & 0x7F];
                    len = step.base + unsigned((bits_ >> step.bits) & ((1u << step.extra) - 1));
                    take(step.bits + step.extra);
                    if (len == end_length) {
                        check_input();
                        return;
                    }
                    const Code dc = distance_code[bits_ & 0xFF];
                    symbol = dc.symbol;
                    take(dc.bits);
                }
                const unsigned low = len == 2 ? 2 : dict;
                const std::size_t dist = (std::size_t(symbol) << low) + (bits_ & ((1u << low) - 1)) + 1;
                take(low);
                check_input();
                // The buffer keeps a whole window once that much has been produced, so this is the only check.
                if (dist > std::size_t(op_ - out_.get()))
                    throw StreamError("distância de cópia " + std::to_string(dist) + " além dos " +
                                      std::to_string(produced()) + " bytes já expandidos");
                copy_back(op_, dist, len);
                op_ += len;
            }
            if (op_ >= out_limit_)
                flush();
        }
    }

    template <bool CodedLiterals> static constexpr int literal_bits = CodedLiterals ? 1 + 13 : 1 + 8;

    template <bool CodedLiterals> void literal() {
        unsigned value;
        int used;
        if constexpr (CodedLiterals) {
            const Code c = literal_code[(bits_ >> 1) & 0x1FFF];
            value = c.symbol;
            used = 1 + c.bits;
        } else {
            value = (bits_ >> 1) & 0xFF;
            used = 9;
        }
        // Past the end of the input only zero bits come in, which read as literals and never as a copy: the
        // check that they did waits until flush(), once per block instead of once per byte.
        take(used);
        *op_++ = static_cast<unsigned char>(value);
    }

    void take(int n) {
        bits_ >>= n;
        count_ -= n;
    }

    // Once the input has ended, tokens may be decoded from bits past its end; a negative count shows that they were.
    void check_input() const {
        if (count_ < 0)
            throw StreamError("fluxo comprimido truncado (termina antes do código de fim)");
    }

    void refill() {
        if (iend_ - ip_ < 8 && !eof_)
            fill_input();
        if (iend_ - ip_ >= 8) {
            // Bits above count_ may already hold the next bytes; OR-ing the same bytes in again is harmless.
            bits_ |= load64(ip_) << count_;
            ip_ += (63 - count_) >> 3;
            count_ |= 56;
        } else {
            while (count_ <= 56 && ip_ < iend_) {
                bits_ |= std::uint64_t(*ip_++) << count_;
                count_ += 8;
            }
        }
    }

    void fill_input() {
        std::size_t kept = iend_ - ip_;
        std::memmove(in_.get(), ip_, kept);
        while (kept < 8 && !eof_) {
            const std::size_t got = read_(in_.get() + kept, input_capacity - kept);
            if (got == 0)
                eof_ = true;
            kept += got;
        }
        ip_ = in_.get();
        iend_ = ip_ + kept;
    }

    // Hands over what is pending and keeps only the window that later copies may reach.
    void flush() {
        check_input();
        write_(pending_, op_ - pending_);
        unsigned char* const keep = op_ - window_size;
        std::memmove(out_.get(), keep, window_size);
        dropped_ += keep - out_.get();
        op_ = out_.get() + window_size;
        pending_ = op_;
    }

    std::uint64_t produced() const { return dropped_ + (op_ - out_.get()); }

    const ReadFn& read_;
    const WriteFn& write_;

    std::unique_ptr<unsigned char[]> in_ = std::make_unique<unsigned char[]>(input_capacity);
    const unsigned char* ip_ = in_.get();
    const unsigned char* iend_ = in_.get();
    bool eof_ = false;
    std::uint64_t bits_ = 0;
    int count_ = 0;

    std::unique_ptr<unsigned char[]> out_ =
        std::make_unique<unsigned char[]>(window_size + output_chunk + max_length + copy_slack);
    unsigned char* op_ = out_.get();
    unsigned char* pending_ = out_.get();
    unsigned char* const out_limit_ = out_.get() + window_size + output_chunk;
    std::uint64_t dropped_ = 0;
};

} // namespace

std::uint64_t explode(const ReadFn& read, const WriteFn& write) {
    return Exploder(read, write).run();
}

} // namespace dcl
