#include "table/column_types.h"

#include "table/latin1.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\0';
}

QByteArrayView trimmed(QByteArrayView raw) {
    qsizetype begin = 0;
    qsizetype end = raw.size();
    while (begin < end && is_blank(raw[begin]))
        ++begin;
    while (end > begin && is_blank(raw[end - 1]))
        --end;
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
    const QByteArrayView v = trimmed(raw);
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
    if (!ymd.ok())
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
    // Only digits, a point, signs and an exponent: from_chars would also read "inf", "nan" and hexadecimal.
    for (const char c : v)
        if (!is_digit(c) && c != '.' && c != '-' && c != '+' && c != 'e' && c != 'E')
            return Reading::unparsable;
    double parsed = 0;
    const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), parsed);
    if (v.isEmpty() || error != std::errc() || end != v.data() + v.size() || !std::isfinite(parsed))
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

Reading read_text(QByteArrayView raw, std::string& utf8) {
    qsizetype end = raw.size();
    while (end > 0 && is_blank(raw[end - 1]))
        --end;
    if (end == 0)
        return Reading::null;
    latin1::append_utf8(utf8, raw.data(), std::size_t(end));
    return Reading::value;
}

void read_raw_text(QByteArrayView raw, std::string& utf8) {
    latin1::append_utf8(utf8, raw.data(), std::size_t(raw.size()));
}

TypedValue typed_value(QByteArrayView raw, const DbfFieldType& field) {
    // The reading first, then the value it set.
    const auto typed = [](Reading reading, const auto& value) -> TypedValue {
        if (reading == Reading::value)
            return value;
        if (reading == Reading::null)
            return Null{};
        return Unparsable{};
    };
    switch (column_type(field)) {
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
    case ColumnType::raw_text:
        break;
    }
    std::string text;
    read_raw_text(raw, text);
    return text;
}
