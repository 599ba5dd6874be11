// The typing rule: what each field of a dBase table becomes in a typed file (Parquet), from the field's own type
// in the table's header and nothing else. docs/parquet_form.md tells it to users and follows any change here.
#pragma once

#include "table/dbf_reader.h"

#include <QByteArrayView>

#include <cstdint>
#include <string>
#include <variant>

// The type of a column, from its field's descriptor:
//   C                        text: trailing blanks removed, a field of blanks only is null
//   D                        date (AAAAMMDD)
//   N, F without decimals    integer, 32 bits up to 9 digits wide, 64 bits beyond
//   N, F with decimals       double
//   L                        boolean
//   any other type           the field's bytes as text, as the CSV shows them (never null)
// and one that no field has: text that is UTF-8 already, as the program gives it rather than a table stores it (the
// source file's name in a combined table, combined_table.h), read as text is but not widened from Latin-1.
enum class ColumnType { text, date, int32, int64, real, boolean, raw_text, utf8_text };

ColumnType column_type(const DbfFieldType& field);

// How one stored value reads. A value that is neither blank nor a value of its type is `unparsable`: it becomes
// null as well, but is counted, so that the user hears of it.
enum class Reading { value, null, unparsable };

// Blanks are spaces and NUL bytes: some writers fill unused fields with the one, some with the other.
//
// Each reader below sets its output only when it returns Reading::value.

// A date: AAAAMMDD that is a real calendar date, as days since 1970-01-01 (the proleptic Gregorian calendar, so
// that an odd but real date such as a year 0216 is kept). Blank is null.
Reading read_date(QByteArrayView raw, std::int32_t& days);

// A whole number in decimal digits, with an optional sign, blanks around it allowed. Blank is null; one that does
// not fit 64 bits is unparsable.
Reading read_integer(QByteArrayView raw, std::int64_t& value);

// A decimal number (digits with an optional sign, point and exponent), blanks around it allowed. Blank is null;
// infinities and NaN are unparsable, as are the asterisks dBase writes for a number too wide for its field.
Reading read_real(QByteArrayView raw, double& value);

// T t Y y are true, F f N n false; '?' or blank is null.
Reading read_logical(QByteArrayView raw, bool& value);

// Text: the Latin-1 bytes without their trailing blanks, appended to `utf8` in UTF-8, exactly as the CSV widens
// them (leading blanks and zeros stay). Blanks only is null; text is never unparsable.
Reading read_text(QByteArrayView raw, std::string& utf8);

// The bytes of a text value that read_text() keeps: all but the trailing blanks; 0 for a null.
std::size_t text_length(QByteArrayView raw);

// Any other type: every byte, widened as the CSV widens it.
void read_raw_text(QByteArrayView raw, std::string& utf8);

// One value typed by the rule, for callers that take values one at a time.
struct Null {
    bool operator==(const Null&) const = default;
};
struct Unparsable {
    bool operator==(const Unparsable&) const = default;
};
struct Date {
    std::int32_t days; // since 1970-01-01
    bool operator==(const Date&) const = default;
};
using TypedValue = std::variant<Null, Unparsable, Date, std::int32_t, std::int64_t, double, bool, std::string>;

TypedValue typed_value(QByteArrayView raw, const DbfFieldType& field);
// The same for a column whose type is given rather than read from one field (a combined table's).
TypedValue typed_value(QByteArrayView raw, ColumnType type);
