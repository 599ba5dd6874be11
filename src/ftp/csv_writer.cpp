#include "csv_writer.h"

#include "file_error.h"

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

constexpr std::size_t buffer_size = 512 * 1024;

enum ByteKind : unsigned char { plain = 0, high = 1, special = 2 };

constexpr std::array<unsigned char, 256> make_kinds() {
    std::array<unsigned char, 256> kinds{};
    for (unsigned b = 0x80; b < 256; ++b)
        kinds[b] = high;
    for (unsigned char b : {',', '"', '\r', '\n'})
        kinds[b] = special;
    return kinds;
}

constexpr std::array<unsigned char, 256> kinds = make_kinds();

// One bit per byte of the scanned range, in two planes: bytes that force quoting and bytes of 0x80 and up.
struct Marks {
    std::uint64_t* special;
    std::uint64_t* high;
};

// Marks bytes [from, size) one at a time: the whole range on the scalar path, the tail on the others.
void mark_scalar(const unsigned char* data, std::size_t from, std::size_t size, Marks marks) {
    for (std::size_t i = from; i < size; ++i) {
        const unsigned kind = kinds[data[i]];
        marks.special[i >> 6] |= std::uint64_t(kind >> 1) << (i & 63);
        marks.high[i >> 6] |= std::uint64_t(kind & 1) << (i & 63);
    }
}

#ifdef VORN_CSV_X86

inline unsigned special_mask16(__m128i v) {
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')), _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))),
                     _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
    return unsigned(_mm_movemask_epi8(hit));
}

// Sets 16 mark bits at any bit position, across a word boundary if need be.
inline void or_bits16(std::uint64_t* words, std::size_t at, unsigned bits) {
    const unsigned shift = at & 63;
    words[at >> 6] |= std::uint64_t(bits) << shift;
    if (shift > 48)
        words[(at >> 6) + 1] |= std::uint64_t(bits) >> (64 - shift);
}

// Marks bytes [from, size), `from` a multiple of 16.
void mark_sse2(const unsigned char* data, std::size_t from, std::size_t size, Marks marks) {
    std::size_t i = from;
    for (; i + 16 <= size; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        // Blocks of 16 from a multiple of 16 never straddle a word.
        marks.special[i >> 6] |= std::uint64_t(special_mask16(v)) << (i & 63);
        marks.high[i >> 6] |= std::uint64_t(unsigned(_mm_movemask_epi8(v))) << (i & 63);
    }
    if (i == size)
        return;
    if (size < 16)
        return mark_scalar(data, i, size, marks);
    // The last 16 bytes overlap the ones already marked; marking a byte twice changes nothing.
    const std::size_t last = size - 16;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + last));
    or_bits16(marks.special, last, special_mask16(v));
    or_bits16(marks.high, last, unsigned(_mm_movemask_epi8(v)));
}

__attribute__((target("avx2"))) void mark_avx2(const unsigned char* data, std::size_t size, Marks marks) {
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
        const __m256i hit = _mm256_or_si256(
            _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(',')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('"'))),
            _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')),
                            _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))));
        marks.special[i >> 6] |= std::uint64_t(unsigned(_mm256_movemask_epi8(hit))) << (i & 63);
        marks.high[i >> 6] |= std::uint64_t(unsigned(_mm256_movemask_epi8(v))) << (i & 63);
    }
    mark_sse2(data, i, size, marks);
}

#endif

void mark(const unsigned char* data, std::size_t size, Marks marks, csv_row::Scan scan) {
#ifdef VORN_CSV_X86
    if (scan == csv_row::Scan::avx2)
        return mark_avx2(data, size, marks);
    if (scan == csv_row::Scan::sse2)
        return mark_sse2(data, 0, size, marks);
#endif
    (void)scan;
    mark_scalar(data, 0, size, marks);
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
inline std::size_t next_marked(Marks marks, std::size_t from, std::size_t end) {
    std::size_t w = from >> 6;
    std::uint64_t bits = (marks.special[w] | marks.high[w]) & (~std::uint64_t(0) << (from & 63));
    while (bits == 0) {
        if (++w << 6 >= end)
            return end;
        bits = marks.special[w] | marks.high[w];
    }
    return std::min(end, (w << 6) + std::size_t(std::countr_zero(bits)));
}

// A field with bytes that need care: quoted when it holds a special byte, its quotes doubled, and Latin-1
// widened to UTF-8 when asked. The marks lead from one such byte to the next; the plain stretches between them
// go in whole. `from` is the field's place in the marked range.
char* put_careful(char* out, const char* data, std::size_t from, std::size_t size, Marks marks, bool quoted,
                  bool widen_latin1) {
    if (quoted)
        *out++ = '"';
    for (std::size_t at = 0;;) {
        const std::size_t next = next_marked(marks, from + at, from + size) - from;
        out = copy_plain(out, data + at, next - at);
        if (next == size)
            break;
        const unsigned char b = static_cast<unsigned char>(data[next]);
        if (b == '"') {
            *out++ = '"';
            *out++ = '"';
        } else if (b >= 0x80 && widen_latin1) {
            *out++ = char(0xC0 | b >> 6);
            *out++ = char(0x80 | (b & 0x3F));
        } else {
            *out++ = char(b);
        }
        at = next + 1;
    }
    if (quoted)
        *out++ = '"';
    return out;
}

} // namespace

namespace csv_row {

bool supported(Scan scan) {
#ifdef VORN_CSV_X86
    if (scan == Scan::avx2)
        return __builtin_cpu_supports("avx2");
    return true;
#else
    return scan == Scan::scalar;
#endif
}

Scan best_scan() {
    static const Scan best = supported(Scan::avx2) ? Scan::avx2 : supported(Scan::sse2) ? Scan::sse2 : Scan::scalar;
    return best;
}

std::size_t room(std::span<const QByteArrayView> fields) {
    std::size_t bytes = 0;
    for (const QByteArrayView& f : fields)
        bytes += std::size_t(f.size());
    return 2 * bytes + 3 * fields.size() + 2;
}

char* put(char* out, std::span<const QByteArrayView> fields, bool widen_latin1, Scan scan,
          std::vector<std::uint64_t>& scratch) {
    for (std::size_t begin = 0; begin < fields.size();) {
        // The run of fields that follow each other in memory: a whole record, for a table.
        const char* const start = fields[begin].data();
        const char* end = start + fields[begin].size();
        std::size_t stop = begin + 1;
        while (stop < fields.size() && fields[stop].data() == end)
            end += fields[stop++].size();

        const std::size_t size = std::size_t(end - start);
        const std::size_t words = size / 64 + 1;
        scratch.assign(2 * words, 0);
        const Marks marks{scratch.data(), scratch.data() + words};
        mark(reinterpret_cast<const unsigned char*>(start), size, marks, scan);

        for (std::size_t i = begin; i < stop; ++i) {
            if (i > 0)
                *out++ = ',';
            const std::size_t from = std::size_t(fields[i].data() - start);
            const std::size_t length = std::size_t(fields[i].size());
            const bool quoted = any(marks.special, from, length);
            if (quoted || (widen_latin1 && any(marks.high, from, length)))
                out = put_careful(out, fields[i].data(), from, length, marks, quoted, widen_latin1);
            else
                out = copy_plain(out, fields[i].data(), length);
        }
        begin = stop;
    }
    *out++ = '\r';
    *out++ = '\n';
    return out;
}

} // namespace csv_row

CsvWriter::CsvWriter(const QString& path)
    : file_(QFileInfo(path).path(), QFileInfo(path).fileName()), buffer_(std::make_unique<char[]>(buffer_size)),
      capacity_(buffer_size) {}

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

void CsvWriter::put_row(std::span<const QByteArrayView> fields, bool widen_latin1) {
    char* const out = reserve(csv_row::room(fields));
    used_ = std::size_t(csv_row::put(out, fields, widen_latin1, csv_row::best_scan(), scratch_) - buffer_.get());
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
            buffer_ = std::make_unique<char[]>(size);
            capacity_ = size;
        }
    }
    return buffer_.get() + used_;
}

void CsvWriter::flush() {
    file_.write(buffer_.get(), used_);
    used_ = 0;
}
