#include "table/column_types.h"

#include "table/latin1.h"

#include <array>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\0';
}

// The length of `raw` without its trailing blanks. Text fields are mostly padding: it is skipped eight bytes at a
// time, a word whose bytes are all spaces or NULs having no bit set but the spaces' one.
qsizetype without_trailing_blanks(QByteArrayView raw) {
    qsizetype end = raw.size();
#ifdef __SSE2__
    // Sixteen bytes at a time where the processor can.
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i nul = _mm_setzero_si128();
    for (; end >= 16; end -= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw.data() + end - 16));
        const auto blanks =
            std::uint16_t(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, space), _mm_cmpeq_epi8(block, nul))));
        if (blanks != 0xFFFF)
            return end - std::countl_one(blanks); // the last byte is the highest bit
    }
#endif
    for (std::uint64_t word = 0; end >= 8; end -= 8) {
        std::memcpy(&word, raw.data() + end - 8, 8);
        if ((word & ~std::uint64_t(0x2020202020202020)) != 0)
            break;
    }
    while (end > 0 && is_blank(raw[end - 1]))
        --end;
    return end;
}

QByteArrayView trimmed(QByteArrayView raw) {
    const qsizetype end = without_trailing_blanks(raw);
    qsizetype begin = 0;
    while (begin < end && is_blank(raw[begin]))
        ++begin;
    return raw.sliced(begin, end - begin);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// from_chars takes a minus sign but no plus; false for two signs.
bool drop_plus(QByteArrayView& v) {
    if (v.isEmpty() || v[0] != '+')
        return true;
    v = v.sliced(1);
    return v.isEmpty() || v[0] != '-';
}

// A number written plainly: a minus or none, then digits with at most one point among them, as dBase writes its
// numbers. `digits` is their value with the point left out, `fraction` how many of them follow the point.
struct PlainNumber {
    std::uint64_t digits = 0;
    int count = 0;
    int fraction = 0;
    bool negative = false;
    bool point = false;
};

// False for anything else (an exponent, a second sign or point, no digit), and for more digits than `most`, which
// keeps `digits` exact: those are read the long way.
bool read_plain(QByteArrayView v, int most, PlainNumber& number) {
    const char* at = v.data();
    const char* const end = at + v.size();
    number.negative = at != end && *at == '-';
    if (number.negative)
        ++at;
    for (; at != end; ++at) {
        if (is_digit(*at)) {
            if (++number.count > most)
                return false;
            number.digits = number.digits * 10 + std::uint64_t(*at - '0');
            number.fraction += number.point ? 1 : 0;
        } else if (*at == '.' && !number.point) {
            number.point = true;
        } else {
            return false;
        }
    }
    return number.count > 0;
}

// Eighteen digits always fit 64 bits.
constexpr int plain_integer_digits = 18;
// Fifteen digits stay below 2^53, exact in a double as every power of ten up to 10^22 is: one division of the one by
// the other is then rounded once, to the very double that reading the decimal text exactly and rounding it gives.
constexpr int plain_real_digits = 15;
constexpr std::array<double, plain_real_digits + 1> powers_of_ten{1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                                  1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The field's dBase type letter, as the header stores it.
constexpr char character = 'C';
constexpr char date = 'D';
constexpr char numeric = 'N';
constexpr char floating = 'F';
constexpr char logical = 'L';

// Nine decimal digits always fit 32 bits, a sign included.
constexpr std::size_t int32_digits = 9;

} // namespace

ColumnType column_type(const DbfFieldType& field) {
    switch (field.type) {
    case character:
        return ColumnType::text;
    case date:
        return ColumnType::date;
    case numeric:
    case floating:
        if (field.decimals > 0)
            return ColumnType::real;
        return field.width <= int32_digits ? ColumnType::int32 : ColumnType::int64;
    case logical:
        return ColumnType::boolean;
    default:
        return ColumnType::raw_text;
    }
}

Reading read_date(QByteArrayView raw, std::int32_t& days) {
    // Most dates fill their field of eight bytes with digits, which one word tells: each byte at least '0' and
    // none above '9'.
    std::uint64_t word = 0;
    if (raw.size() == 8)
        std::memcpy(&word, raw.data(), 8);
    const bool eight_digits = raw.size() == 8 && ((word - 0x3030303030303030) & 0x8080808080808080) == 0 &&
                              ((word + 0x4646464646464646) & 0x8080808080808080) == 0;
    const QByteArrayView v = eight_digits ? raw : trimmed(raw);
    if (v.isEmpty())
        return Reading::null;
    if (v.size() != 8)
        return Reading::unparsable;
    int digits[8];
    for (int i = 0; i < 8; ++i) {
        if (!is_digit(v[i]))
            return Reading::unparsable;
        digits[i] = v[i] - '0';
    }
    const int year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
    const unsigned month = unsigned(digits[4] * 10 + digits[5]);
    const unsigned day = unsigned(digits[6] * 10 + digits[7]);
    const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
    // The calendar has no year 0: 00000101 is a blank that some writer filled with zeros, not a date.
    if (year == 0 || !ymd.ok())
        return Reading::unparsable;
    days = std::int32_t(std::chrono::sys_days(ymd).time_since_epoch().count());
    return Reading::value;
}

Reading read_integer(QByteArrayView raw, std::int64_t& value) {
    QByteArrayView v = trimmed(raw);
    if (v.isEmpty())
        return Reading::null;
    if (!drop_plus(v))
        return Reading::unparsable;
    if (PlainNumber plain; read_plain(v, plain_integer_digits, plain) && !plain.point) {
        value = plain.negative ? -std::int64_t(plain.digits) : std::int64_t(plain.digits);
        return Reading::value;
    }
    std::int64_t parsed = 0;
    const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), parsed);
    if (error != std::errc() || end != v.data() + v.size())
        return Reading::unparsable;
    value = parsed;
    return Reading::value;
}

Reading read_real(QByteArrayView raw, double& value) {
    QByteArrayView v = trimmed(raw);
    if (v.isEmpty())
        return Reading::null;
    if (!drop_plus(v))
        return Reading::unparsable;
    if (PlainNumber plain; read_plain(v, plain_real_digits, plain)) {
        const double magnitude = double(plain.digits) / powers_of_ten[std::size_t(plain.fraction)];
        value = plain.negative ? -magnitude : magnitude;
        return Reading::value;
    }
    // Only digits, a point, signs and an exponent: from_chars would also read "inf", "nan" and hexadecimal.
    for (const char c : v)
        if (!is_digit(c) && c != '.' && c != '-' && c != '+' && c != 'e' && c != 'E')
            return Reading::unparsable;
    double parsed = 0;
    std::from_chars_result read = std::from_chars(v.data(), v.data() + v.size(), parsed);
    if (read.ec == std::errc::result_out_of_range) {
        // Too small or too large for a double: read wider, a value too small for a double then becomes 0 (or its
        // nearest) as it should, and one too large an infinity, which is refused below.
        long double wide = 0;
        read = std::from_chars(v.data(), v.data() + v.size(), wide);
        parsed = double(wide);
    }
    if (v.isEmpty() || read.ec != std::errc() || read.ptr != v.data() + v.size() || !std::isfinite(parsed))
        return Reading::unparsable;
    value = parsed;
    return Reading::value;
}

Reading read_logical(QByteArrayView raw, bool& value) {
    const QByteArrayView v = trimmed(raw);
    if (v.isEmpty())
        return Reading::null;
    if (v.size() != 1)
        return Reading::unparsable;
    switch (v[0]) {
    case 'T':
    case 't':
    case 'Y':
    case 'y':
        value = true;
        return Reading::value;
    case 'F':
    case 'f':
    case 'N':
    case 'n':
        value = false;
        return Reading::value;
    case '?':
        return Reading::null;
    default:
        return Reading::unparsable;
    }
}

std::size_t text_length(QByteArrayView raw) {
    return std::size_t(without_trailing_blanks(raw));
}

Reading read_text(QByteArrayView raw, std::string& utf8) {
    const std::size_t length = text_length(raw);
    if (length == 0)
        return Reading::null;
    latin1::append_utf8(utf8, raw.data(), length);
    return Reading::value;
}

void read_raw_text(QByteArrayView raw, std::string& utf8) {
    latin1::append_utf8(utf8, raw.data(), std::size_t(raw.size()));
}

TypedValue typed_value(QByteArrayView raw, const DbfFieldType& field) {
    return typed_value(raw, column_type(field));
}

TypedValue typed_value(QByteArrayView raw, ColumnType type) {
    // The reading first, then the value it set.
    const auto typed = [](Reading reading, const auto& value) -> TypedValue {
        if (reading == Reading::value)
            return value;
        if (reading == Reading::null)
            return Null{};
        return Unparsable{};
    };
    switch (type) {
    case ColumnType::text: {
        std::string text;
        const Reading reading = read_text(raw, text);
        return typed(reading, text);
    }
    case ColumnType::date: {
        std::int32_t days = 0;
        const Reading reading = read_date(raw, days);
        return typed(reading, Date{days});
    }
    case ColumnType::int32: {
        std::int64_t value = 0;
        const Reading reading = read_integer(raw, value);
        // Nine digits always fit; anything wider than its field could only come from a caller's mistake.
        if (reading == Reading::value &&
            (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()))
            return Unparsable{};
        return typed(reading, std::int32_t(value));
    }
    case ColumnType::int64: {
        std::int64_t value = 0;
        const Reading reading = read_integer(raw, value);
        return typed(reading, value);
    }
    case ColumnType::real: {
        double value = 0;
        const Reading reading = read_real(raw, value);
        return typed(reading, value);
    }
    case ColumnType::boolean: {
        bool value = false;
        const Reading reading = read_logical(raw, value);
        return typed(reading, value);
    }
    case ColumnType::utf8_text: {
        const std::size_t length = text_length(raw);
        if (length == 0)
            return Null{};
        return std::string(raw.data(), length);
    }
    case ColumnType::raw_text:
        break;
    }
    std::string text;
    read_raw_text(raw, text);
    return text;
}
