#include "table/csv_writer.h"

#include "core/file_error.h"
#include "table/latin1.h"

#include <QFileInfo>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VORN_CSV_X86 1
#endif

namespace {

using csv_form::line_end;
using csv_form::quote;
using csv_form::quoting_bytes;
using csv_form::separator;

constexpr std::size_t buffer_size = 512 * 1024;
// Plain fields of a known record go out in whole blocks of up to 64 bytes; the last one may spill this far past them.
constexpr std::size_t spill = 64;

// The most a row of `bytes` bytes in `fields` fields can take: every byte doubled or widened, each field's quotes
// and separator, and the line end.
constexpr std::size_t row_room(std::size_t bytes, std::size_t fields) {
    return 2 * bytes + 3 * fields + line_end.size();
}

enum ByteKind : unsigned char { plain = 0, high = 1, special = 2 };

constexpr std::array<unsigned char, 256> make_kinds() {
    std::array<unsigned char, 256> kinds{};
    for (unsigned b = 0; b < 256; ++b)
        kinds[b] = csv_form::forces_quotes(char(b)) ? special : b >= 0x80 ? high : plain;
    return kinds;
}

constexpr std::array<unsigned char, 256> kinds = make_kinds();

// Where a scan puts its marks: whole words, so that nothing needs clearing between rows.
struct Planes {
    std::uint64_t* special;
    std::uint64_t* care;
    // All ones when bytes of 0x80 and up need care, else zero.
    std::uint64_t high_mask;

    void store(std::size_t word, std::uint64_t special_bits, std::uint64_t high_bits) const {
        special[word] = special_bits;
        care[word] = special_bits | (high_bits & high_mask);
    }
};

struct Bits {
    std::uint64_t special;
    std::uint64_t high;
};

void mark_scalar(const unsigned char* data, std::size_t size, Planes planes) {
    for (std::size_t word = 0; word << 6 < size; ++word) {
        const unsigned char* block = data + (word << 6);
        const std::size_t count = std::min<std::size_t>(64, size - (word << 6));
        std::uint64_t special_bits = 0;
        std::uint64_t high_bits = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned kind = kinds[block[i]];
            special_bits |= std::uint64_t(kind >> 1) << i;
            high_bits |= std::uint64_t(kind & 1) << i;
        }
        planes.store(word, special_bits, high_bits);
    }
}

// The marks of the last, partial word of a range at least a block long come from the block that ends the range:
// its top bits. A shorter range is copied into a block of zeros, which need no care.
template <typename ScanBlock>
inline void mark_tail(const unsigned char* data, std::size_t size, Planes planes, ScanBlock scan_block) {
    const std::size_t rest = size & 63;
    if (rest == 0)
        return;
    if (size >= 64) {
        const Bits bits = scan_block(data + size - 64);
        planes.store(size >> 6, bits.special >> (64 - rest), bits.high >> (64 - rest));
        return;
    }
    alignas(64) unsigned char block[64] = {};
    std::memcpy(block, data, size);
    const Bits bits = scan_block(block);
    planes.store(0, bits.special, bits.high);
}

#ifdef VORN_CSV_X86

// Each vector path compares a block with every quoting byte in turn; the loops are unrolled so that each quoting
// byte becomes a constant vector, set up once before the scanning loop.
inline unsigned special_mask16(__m128i v) {
    __m128i hit = _mm_setzero_si128();
#pragma GCC unroll 8
    for (const char b : quoting_bytes)
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(b)));
    return unsigned(_mm_movemask_epi8(hit));
}

inline Bits scan_sse2(const unsigned char* block) {
    Bits bits{0, 0};
    for (unsigned i = 0; i < 4; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
        bits.special |= std::uint64_t(special_mask16(v)) << (16 * i);
        bits.high |= std::uint64_t(unsigned(_mm_movemask_epi8(v))) << (16 * i);
    }
    return bits;
}

void mark_sse2(const unsigned char* data, std::size_t size, Planes planes) {
    for (std::size_t word = 0; (word + 1) << 6 <= size; ++word) {
        const Bits bits = scan_sse2(data + (word << 6));
        planes.store(word, bits.special, bits.high);
    }
    mark_tail(data, size, planes, scan_sse2);
}

__attribute__((target("avx2"))) inline std::uint64_t special_mask32(__m256i v) {
    __m256i hit = _mm256_setzero_si256();
#pragma GCC unroll 8
    for (const char b : quoting_bytes)
        hit = _mm256_or_si256(hit, _mm256_cmpeq_epi8(v, _mm256_set1_epi8(b)));
    return unsigned(_mm256_movemask_epi8(hit));
}

__attribute__((target("avx2"))) inline Bits scan_avx2(const unsigned char* block) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
    const __m256i top = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
    return {special_mask32(low) | special_mask32(top) << 32,
            std::uint64_t(unsigned(_mm256_movemask_epi8(low))) | std::uint64_t(unsigned(_mm256_movemask_epi8(top)))
                                                                     << 32};
}

__attribute__((target("avx2"))) void mark_avx2(const unsigned char* data, std::size_t size, Planes planes) {
    for (std::size_t word = 0; (word + 1) << 6 <= size; ++word) {
        const Bits bits = scan_avx2(data + (word << 6));
        planes.store(word, bits.special, bits.high);
    }
    mark_tail(
        data, size, planes,
        [](const unsigned char* block) __attribute__((target("avx2"))) { return scan_avx2(block); });
}

#define VORN_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi2,popcnt")))

VORN_AVX512 inline Bits scan_avx512(__m512i v) {
    __mmask64 special = 0;
#pragma GCC unroll 8
    for (const char b : quoting_bytes)
        special |= _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(b));
    return {special, _mm512_movepi8_mask(v)};
}

// A masked load reads no byte outside the mask, so the partial last word needs no detour.
VORN_AVX512 void mark_avx512(const unsigned char* data, std::size_t size, Planes planes) {
    std::size_t word = 0;
    for (; (word + 1) << 6 <= size; ++word) {
        const Bits bits = scan_avx512(_mm512_loadu_si512(data + (word << 6)));
        planes.store(word, bits.special, bits.high);
    }
    if (const std::size_t rest = size & 63) {
        const Bits bits =
            scan_avx512(_mm512_maskz_loadu_epi8(_bzhi_u64(~std::uint64_t(0), unsigned(rest)), data + (word << 6)));
        planes.store(word, bits.special, bits.high);
    }
}

// Fields [first, stop) of a record, each followed by its separator, 64 bytes of output at a time: `layout_bits` has
// a bit for every byte of the row as it would go out with no field needing care, set for the field bytes and
// clear for the separators; the bytes are spread out over the set bits. Writes up to 63 bytes past the end.
VORN_AVX512 char* put_plain_avx512(char* out, const char* from, std::size_t size, std::size_t at, std::size_t end,
                                   const std::uint64_t* layout_bits) {
    const __m512i separators = _mm512_set1_epi8(separator);
    const char* const stop = from + size;
    for (std::size_t done = at; done < end; done += 64) {
        const std::size_t word = done >> 6;
        const unsigned shift = done & 63;
        const std::uint64_t bits = (layout_bits[word] >> shift) | ((layout_bits[word + 1] << 1) << (63 - shift));
        const std::size_t left = std::min<std::size_t>(64, std::size_t(stop - from));
        const __m512i bytes = _mm512_maskz_loadu_epi8(_bzhi_u64(~std::uint64_t(0), unsigned(left)), from);
        _mm512_storeu_si512(out + (done - at),
                            _mm512_mask_blend_epi8(bits, separators, _mm512_maskz_expand_epi8(bits, bytes)));
        from += std::popcount(bits);
    }
    return out + (end - at);
}

#endif

void mark_range(const unsigned char* data, std::size_t size, Planes planes, csv_row::Scan scan) {
#ifdef VORN_CSV_X86
    if (scan == csv_row::Scan::avx512)
        return mark_avx512(data, size, planes);
    if (scan == csv_row::Scan::avx2)
        return mark_avx2(data, size, planes);
    if (scan == csv_row::Scan::sse2)
        return mark_sse2(data, size, planes);
#endif
    (void)scan;
    mark_scalar(data, size, planes);
}

// Whether any bit in [from, from + size) is set.
inline bool any(const std::uint64_t* words, std::size_t from, std::size_t size) {
    if (size == 0)
        return false;
    const std::size_t last_bit = from + size - 1;
    const std::size_t first = from >> 6;
    const std::size_t last = last_bit >> 6;
    const std::uint64_t head = ~std::uint64_t(0) << (from & 63);
    const std::uint64_t tail = ~std::uint64_t(0) >> (63 - (last_bit & 63));
    if (first == last)
        return (words[first] & head & tail) != 0;
    if (words[first] & head)
        return true;
    for (std::size_t w = first + 1; w < last; ++w)
        if (words[w])
            return true;
    return (words[last] & tail) != 0;
}

// Short fields, the common case, go in two fixed-size stores that may overlap instead of a call to memcpy.
inline char* copy_plain(char* out, const char* from, std::size_t size) {
    if (size >= 16) {
        if (size <= 32) {
            std::memcpy(out, from, 16);
            std::memcpy(out + size - 16, from + size - 16, 16);
        } else {
            std::memcpy(out, from, size);
        }
    } else if (size >= 8) {
        std::memcpy(out, from, 8);
        std::memcpy(out + size - 8, from + size - 8, 8);
    } else if (size >= 4) {
        std::memcpy(out, from, 4);
        std::memcpy(out + size - 4, from + size - 4, 4);
    } else if (size > 0) {
        out[0] = from[0];
        out[size / 2] = from[size / 2];
        out[size - 1] = from[size - 1];
    }
    return out + size;
}

// The first marked byte in [from, end), or end.
inline std::size_t next_marked(const std::uint64_t* words, std::size_t from, std::size_t end) {
    if (from >= end)
        return end;
    std::size_t w = from >> 6;
    std::uint64_t bits = words[w] & (~std::uint64_t(0) << (from & 63));
    while (bits == 0) {
        if (++w << 6 >= end)
            return end;
        bits = words[w];
    }
    return std::min(end, (w << 6) + std::size_t(std::countr_zero(bits)));
}

// What a byte that needs care becomes: a quote doubled, a byte of 0x80 and up widened into its two UTF-8 bytes, any
// other quoting byte itself. Bytes of 0x80 and up need care only when they are widened.
struct Escape {
    char bytes[2];
    unsigned char size;
};

constexpr std::array<Escape, 256> make_escapes() {
    std::array<Escape, 256> escapes{};
    for (unsigned b = 0; b < 256; ++b) {
        const latin1::Utf8 wide = latin1::utf8_of(static_cast<unsigned char>(b));
        if (b == static_cast<unsigned char>(quote))
            escapes[b] = {{quote, quote}, 2};
        else
            escapes[b] = {{wide.bytes[0], wide.bytes[1]}, wide.size};
    }
    return escapes;
}

constexpr std::array<Escape, 256> escapes = make_escapes();

// A field with bytes that need care: quoted when it holds a special byte, its quotes doubled, and Latin-1
// widened to UTF-8 when asked. The marks lead from one such byte to the next; the plain stretches between them
// go in whole. Where those bytes fall is the data's whim, so each goes out without a branch on its value: both
// bytes of its escape are written, which the room of two bytes per byte allows. `from` is the field's place in
// the marked range.
char* put_careful(char* out, const char* data, std::size_t from, std::size_t size, const std::uint64_t* care,
                  bool quoted) {
    *out = quote;
    out += quoted;
    for (std::size_t at = 0;;) {
        const std::size_t next = next_marked(care, from + at, from + size) - from;
        out = copy_plain(out, data + at, next - at);
        if (next == size)
            break;
        const Escape& escape = escapes[static_cast<unsigned char>(data[next])];
        std::memcpy(out, escape.bytes, 2);
        out += escape.size;
        at = next + 1;
    }
    *out = quote;
    return out + quoted;
}

} // namespace

namespace csv_row {

bool supported(Scan scan) {
#ifdef VORN_CSV_X86
    if (scan == Scan::avx512)
        return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2") &&
               __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
    if (scan == Scan::avx2)
        return __builtin_cpu_supports("avx2");
    return true;
#else
    return scan == Scan::scalar;
#endif
}

Scan best_scan() {
    static const Scan best = supported(Scan::avx512) ? Scan::avx512
                             : supported(Scan::avx2) ? Scan::avx2
                             : supported(Scan::sse2) ? Scan::sse2
                                                     : Scan::scalar;
    return best;
}

std::size_t Encoder::prepare(std::span<const QByteArrayView> fields, bool widen_latin1) {
    fields_ = fields;
    widen_ = widen_latin1;
    record_ = !fields.empty() && same_layout(fields);
    if (!record_) {
        learn_layout(fields);
        record_ = !layout_.empty();
    }
    if (record_)
        return record_room_;
    std::size_t bytes = 0;
    for (const QByteArrayView& f : fields)
        bytes += std::size_t(f.size());
    return row_room(bytes, fields.size());
}

bool Encoder::same_layout(std::span<const QByteArrayView> fields) const {
    if (fields.size() != layout_.size())
        return false;
    // One test at the end instead of one per field: rows that break the layout are rare.
    const auto base = reinterpret_cast<std::uintptr_t>(fields[0].data());
    std::uintptr_t differs = 0;
    for (std::size_t i = 0; i < fields.size(); ++i)
        differs |= (reinterpret_cast<std::uintptr_t>(fields[i].data()) - base - layout_[i].from) |
                   (std::uintptr_t(fields[i].size()) ^ layout_[i].size);
    return differs == 0;
}

// Learns the row's layout when its fields follow each other in memory, else forgets the one learnt.
void Encoder::learn_layout(std::span<const QByteArrayView> fields) {
    layout_.clear();
    if (fields.empty() || fields[0].data() == nullptr)
        return;
    const char* const base = fields[0].data();
    std::size_t size = 0;
    for (const QByteArrayView& f : fields) {
        if (f.data() != base + size || size + std::size_t(f.size()) > UINT32_MAX) {
            layout_.clear();
            return;
        }
        layout_.push_back({std::uint32_t(size), std::uint32_t(f.size()), false});
        size += std::size_t(f.size());
    }
    record_size_ = size;
    record_room_ = row_room(size, fields.size()) + spill;
    owner_.resize(size);
    // Two spare words: the plain stretch reads the word after the one it starts in.
    layout_bits_.assign((size + fields.size()) / 64 + 2, 0);
    for (std::size_t i = 0; i < layout_.size(); ++i) {
        Field& f = layout_[i];
        f.blocks = f.from + std::max<std::size_t>(16, (std::size_t(f.size) + 15) / 16 * 16) <= size;
        std::fill_n(owner_.begin() + f.from, f.size, std::uint32_t(i));
        for (std::size_t bit = f.from + i; bit < f.from + i + f.size; ++bit)
            layout_bits_[bit >> 6] |= std::uint64_t(1) << (bit & 63);
    }
}

void Encoder::mark(const char* data, std::size_t size) {
    const std::size_t words = size / 64 + 1;
    if (special_.size() < words) {
        special_.resize(words);
        care_.resize(words);
    }
    mark_range(reinterpret_cast<const unsigned char*>(data), size,
               Planes{special_.data(), care_.data(), widen_ ? ~std::uint64_t(0) : 0}, scan_);
}

char* Encoder::put(char* out) {
    if (record_)
        return put_record(out);
    return put_loose(out);
}

// The record is scanned in one pass; the fields between two that need care go in whole blocks, each followed by
// its separator, the last of which the line end replaces.
char* Encoder::put_record(char* out) {
    const char* const base = fields_[0].data();
    const std::size_t size = record_size_;
    mark(base, size);
    const std::size_t count = layout_.size();
    std::size_t field = 0;
    for (std::size_t at = 0;;) {
        const std::size_t next = next_marked(care_.data(), at, size);
        const std::size_t stop = next == size ? count : owner_[next];
        if (scan_ == Scan::avx512 && field < stop) {
            const std::size_t from = layout_[field].from;
            const std::size_t to = stop == count ? size : layout_[stop].from;
            out = put_plain_avx512(out, base + from, to - from, from + field, to + stop, layout_bits_.data());
            field = stop;
        }
        for (; field < stop; ++field) {
            const Field& f = layout_[field];
            if (f.blocks) {
                // Most fields fit in the first block, which goes out without a test.
                std::memcpy(out, base + f.from, 16);
                for (std::size_t k = 16; k < f.size; k += 16)
                    std::memcpy(out + k, base + f.from + k, 16);
                out += f.size;
            } else {
                out = copy_plain(out, base + f.from, f.size);
            }
            *out++ = separator;
        }
        if (stop == count)
            break;
        const Field& f = layout_[stop];
        out = put_careful(out, base + f.from, f.from, f.size, care_.data(), any(special_.data(), f.from, f.size));
        *out++ = separator;
        field = stop + 1;
        at = f.from + f.size;
    }
    return std::ranges::copy(line_end, out - 1).out;
}

// Fields that lie apart, as a header's do, are scanned one by one.
char* Encoder::put_loose(char* out) {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (i > 0)
            *out++ = separator;
        out = put_field(out, fields_[i].data(), std::size_t(fields_[i].size()));
    }
    return std::ranges::copy(line_end, out).out;
}

char* Encoder::put_field(char* out, const char* data, std::size_t size) {
    if (size == 0)
        return out;
    mark(data, size);
    const bool quoted = any(special_.data(), 0, size);
    if (quoted || any(care_.data(), 0, size))
        return put_careful(out, data, 0, size, care_.data(), quoted);
    return copy_plain(out, data, size);
}

std::uint64_t least_bytes(std::uint64_t rows, std::uint64_t field_bytes, std::size_t fields) {
    const std::uint64_t separators = fields > 0 ? fields - 1 : 0;
    return rows * (field_bytes + separators + csv_form::line_end.size());
}

QByteArray last_field(QByteArrayView utf8_last, bool fields) {
    QByteArray last;
    if (fields)
        last += csv_form::separator;
    const bool quoted = std::ranges::any_of(utf8_last, csv_form::forces_quotes);
    if (quoted)
        last += csv_form::quote;
    for (const char byte : utf8_last) {
        if (byte == csv_form::quote)
            last += csv_form::quote;
        last += byte;
    }
    if (quoted)
        last += csv_form::quote;
    last.append(csv_form::line_end.data(), qsizetype(csv_form::line_end.size()));
    return last;
}

char* put_with_last(Encoder& encoder, char* out, QByteArrayView last) {
    char* const end = encoder.put(out) - csv_form::line_end.size();
    std::memcpy(end, last.data(), std::size_t(last.size()));
    return end + last.size();
}

} // namespace csv_row

CsvWriter::CsvWriter(const QString& path)
    : file_(QFileInfo(path).path(), QFileInfo(path).fileName()),
      buffer_(std::make_unique_for_overwrite<char[]>(buffer_size)), capacity_(buffer_size) {}

void CsvWriter::write_row(const QStringList& fields) {
    std::vector<QByteArray> utf8;
    utf8.reserve(std::size_t(fields.size()));
    for (const QString& f : fields)
        utf8.push_back(f.toUtf8());
    const std::vector<QByteArrayView> views(utf8.begin(), utf8.end());
    put_row(views, false);
}

void CsvWriter::write_row(std::span<const QByteArrayView> latin1_fields) {
    put_row(latin1_fields, true);
}

void CsvWriter::write_encoded(const char* rows, std::size_t size) {
    flush();
    file_.write(rows, size);
}

void CsvWriter::put_row(std::span<const QByteArrayView> fields, bool widen_latin1) {
    char* const out = reserve(encoder_.prepare(fields, widen_latin1));
    used_ = std::size_t(encoder_.put(out) - buffer_.get());
}

void CsvWriter::close() {
    flush();
    file_.commit();
}

QString CsvWriter::keep_partial() noexcept {
    try {
        flush();
    } catch (const FileError&) {
        // What reached the disk is kept all the same.
    }
    return file_.keep_partial();
}

// Returns where `size` more bytes may go, flushing or growing the buffer to make room.
char* CsvWriter::reserve(std::size_t size) {
    if (used_ + size > capacity_) {
        flush();
        if (size > capacity_) {
            buffer_ = std::make_unique_for_overwrite<char[]>(size);
            capacity_ = size;
        }
    }
    return buffer_.get() + used_;
}

void CsvWriter::flush() {
    file_.write(buffer_.get(), used_);
    used_ = 0;
}
