/*
 * Checks how the stored bytes of a DBF field become a typed value, mostly through a table of
 * cases. Each row gives raw bytes, a type letter and a count of decimals. typing_rule passes them
 * to typed_value, and described turns the result into words that are compared with the row's own.
 * Two more tests call read_date and read_real directly, to check the day count and the exact bits
 * of a double. The tests share no state, so they may run alone or in any order.
 */
#include "table/column_types.h"

#include <QTest>

#include <bit>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>

namespace {

// A typed value in words, so that each case of the table reads as what the rule gives.
QString described(const TypedValue& value) {
    // Null and unparsable get different words, so a blank field mistaken for a damaged one, or the
    // reverse, fails its row.
    if (std::holds_alternative<Null>(value))
        return QStringLiteral("null");
    if (std::holds_alternative<Unparsable>(value))
        return QStringLiteral("unparsable");
    if (const auto* date = std::get_if<Date>(&value)) {
        // sys_days counts from 1970-01-01, so a count of 0 reads as that day. The year is padded
        // to four digits below, which makes year 216 read as 0216.
        const std::chrono::year_month_day ymd{std::chrono::sys_days(std::chrono::days(date->days))};
        return QStringLiteral("date %1-%2-%3")
            .arg(int(ymd.year()), 4, 10, QLatin1Char('0'))
            .arg(unsigned(ymd.month()), 2, 10, QLatin1Char('0'))
            .arg(unsigned(ymd.day()), 2, 10, QLatin1Char('0'));
    }
    // The width is part of the words: the right number held in the wrong integer type still fails.
    if (const auto* number = std::get_if<std::int32_t>(&value))
        return QStringLiteral("int32 %1").arg(*number);
    if (const auto* number = std::get_if<std::int64_t>(&value))
        return QStringLiteral("int64 %1").arg(*number);
    // Seventeen significant digits tell any two doubles apart, and 'g' drops trailing zeros: 12.50
    // reads as 12.5, while 0.10 shows as 0.10000000000000001.
    if (const auto* number = std::get_if<double>(&value))
        return QStringLiteral("double %1").arg(*number, 0, 'g', 17);
    if (const auto* truth = std::get_if<bool>(&value))
        return *truth ? QStringLiteral("true") : QStringLiteral("false");
    // Brackets make kept blanks visible. fromStdString decodes UTF-8, so Latin-1 bytes must have
    // been converted by then. An alternative not handled above would make std::get throw.
    return QStringLiteral("text [%1]").arg(QString::fromStdString(std::get<std::string>(value)));
}

} // namespace

class TestColumnTypes final : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs this with typing_rule by the _data suffix; renaming one without the other
    // leaves the test without its rows.
    void typing_rule_data();
    void typing_rule();
    void dates_count_days_from_1970();
    void decimals_round_as_the_c_library_does();
};

void TestColumnTypes::typing_rule_data() {
    // Column names and types must match the QFETCH lines of typing_rule, and each row must stream
    // its values in this order.
    QTest::addColumn<QByteArray>("raw"); // the field's stored bytes, its whole width
    QTest::addColumn<char>("type");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("typed");

    // Text keeps codes as they are: never a number, leading zeros and blanks kept, only trailing blanks dropped.
    QTest::newRow("code with leading zeros") << QByteArray("0002461") << 'C' << 0 << QStringLiteral("text [0002461]");
    QTest::newRow("padded code") << QByteArray("01601 ") << 'C' << 0 << QStringLiteral("text [01601]");
    QTest::newRow("text that looks like a number") << QByteArray("10.0") << 'C' << 0 << QStringLiteral("text [10.0]");
    QTest::newRow("leading blanks stay") << QByteArray("  A ") << 'C' << 0 << QStringLiteral("text [  A]");
    QTest::newRow("Latin-1 text") << QByteArray("CONCEI\xC7\xC3O  ") << 'C' << 0 << QStringLiteral("text [CONCEIÇÃO]");
    QTest::newRow("text of blanks") << QByteArray("     ") << 'C' << 0 << QStringLiteral("null");
    // The explicit length is needed: built from the literal alone, the array would end at the
    // first NUL and be empty.
    QTest::newRow("text of NUL bytes") << QByteArray("\0\0\0", 3) << 'C' << 0 << QStringLiteral("null");

    QTest::newRow("date") << QByteArray("20210115") << 'D' << 0 << QStringLiteral("date 2021-01-15");
    QTest::newRow("leap day") << QByteArray("20200229") << 'D' << 0 << QStringLiteral("date 2020-02-29");
    QTest::newRow("year 0216, odd but real") << QByteArray("02160315") << 'D' << 0 << QStringLiteral("date 0216-03-15");
    QTest::newRow("blank date") << QByteArray("        ") << 'D' << 0 << QStringLiteral("null");
    QTest::newRow("30 February") << QByteArray("20210230") << 'D' << 0 << QStringLiteral("unparsable");
    QTest::newRow("29 February of a common year") << QByteArray("20210229") << 'D' << 0 << QStringLiteral("unparsable");
    QTest::newRow("month 13") << QByteArray("20211301") << 'D' << 0 << QStringLiteral("unparsable");
    // Eight bytes, the width of a date, so the length alone cannot refuse it: the slashes must.
    QTest::newRow("date as DD/MM/YY") << QByteArray("15/06/20") << 'D' << 0 << QStringLiteral("unparsable");
    QTest::newRow("date cut short") << QByteArray("2021011 ") << 'D' << 0 << QStringLiteral("unparsable");
    // The std::chrono calendar has a year 0, so a check of month and day against it would let this
    // through.
    QTest::newRow("year 0000 has no day") << QByteArray("00000101") << 'D' << 0 << QStringLiteral("unparsable");

    QTest::newRow("number padded on the left") << QByteArray(" 36") << 'N' << 0 << QStringLiteral("int32 36");
    QTest::newRow("number with a letter") << QByteArray("4A  ") << 'N' << 0 << QStringLiteral("unparsable");
    QTest::newRow("negative number") << QByteArray(" -12") << 'N' << 0 << QStringLiteral("int32 -12");
    QTest::newRow("number with a plus") << QByteArray("+7 ") << 'N' << 0 << QStringLiteral("int32 7");
    QTest::newRow("two signs") << QByteArray("+-7") << 'N' << 0 << QStringLiteral("unparsable");
    QTest::newRow("blank number") << QByteArray("    ") << 'N' << 0 << QStringLiteral("null");
    QTest::newRow("blanks inside a number") << QByteArray("3 6") << 'N' << 0 << QStringLiteral("unparsable");
    QTest::newRow("asterisks of a number too wide") << QByteArray("***") << 'N' << 0 << QStringLiteral("unparsable");
    QTest::newRow("point in a field without decimals") << QByteArray("3.0") << 'N' << 0 << QStringLiteral("unparsable");
    // The largest number of nine digits is below 2147483647, so nine digits always fit an int32;
    // 9999999999 in the next row does not.
    QTest::newRow("nine digits fit 32 bits")
        << QByteArray("999999999") << 'N' << 0 << QStringLiteral("int32 999999999");
    QTest::newRow("ten digits take 64 bits")
        << QByteArray("9999999999") << 'N' << 0 << QStringLiteral("int64 9999999999");
    // A number too large is refused, neither wrapped nor cut to the nearest limit.
    QTest::newRow("beyond 64 bits") << QByteArray("99999999999999999999") << 'N' << 0 << QStringLiteral("unparsable");
    QTest::newRow("eighteen digits, negative")
        << QByteArray("-999999999999999999") << 'N' << 0 << QStringLiteral("int64 -999999999999999999");
    // Nineteen digits may or may not fit, so their count cannot decide. This row and the next
    // stand on either side of the limit.
    QTest::newRow("the largest of 64 bits")
        << QByteArray("9223372036854775807") << 'N' << 0 << QStringLiteral("int64 9223372036854775807");
    QTest::newRow("one past 64 bits") << QByteArray("9223372036854775808") << 'N' << 0 << QStringLiteral("unparsable");
    QTest::newRow("a minus alone") << QByteArray("  -") << 'N' << 0 << QStringLiteral("unparsable");
    QTest::newRow("F without decimals is an integer") << QByteArray("  12") << 'F' << 0 << QStringLiteral("int32 12");

    QTest::newRow("number with decimals") << QByteArray("  12.50") << 'N' << 2 << QStringLiteral("double 12.5");
    QTest::newRow("negative fraction") << QByteArray("  -0.25") << 'N' << 2 << QStringLiteral("double -0.25");
    // The field's decimals choose the type, not the value: 7 is a double here, though it has no
    // point.
    QTest::newRow("whole number in a field with decimals")
        << QByteArray("   7") << 'F' << 2 << QStringLiteral("double 7");
    QTest::newRow("a tenth, rounded once")
        << QByteArray("0.10") << 'N' << 2 << QStringLiteral("double 0.10000000000000001");
    QTest::newRow("point at the end") << QByteArray("  5.") << 'N' << 2 << QStringLiteral("double 5");
    QTest::newRow("point at the start") << QByteArray(" .5") << 'N' << 2 << QStringLiteral("double 0.5");
    QTest::newRow("a point alone") << QByteArray("  .") << 'N' << 2 << QStringLiteral("unparsable");
    QTest::newRow("two points") << QByteArray("1.2.3") << 'N' << 2 << QStringLiteral("unparsable");
    // 12345678901234567 is above 2^53, so these digits as a whole number have no exact double;
    // dividing them by 100 afterwards would round twice.
    QTest::newRow("seventeen digits") << QByteArray("123456789012345.67") << 'N' << 2
                                      << QStringLiteral("double 123456789012345.67");
    QTest::newRow("exponent") << QByteArray("1.5E3") << 'F' << 1 << QStringLiteral("double 1500");
    // The two ends of the range differ: a value too small becomes 0, one too large is unparsable
    // rather than infinity.
    QTest::newRow("too small for a double is 0") << QByteArray("1e-400") << 'N' << 2 << QStringLiteral("double 0");
    QTest::newRow("too large for a double") << QByteArray("1e400") << 'N' << 2 << QStringLiteral("unparsable");
    QTest::newRow("decimal comma") << QByteArray("  1,5") << 'N' << 2 << QStringLiteral("unparsable");
    // strtod would accept this text and the next row's, so a reader must refuse them explicitly.
    QTest::newRow("infinity is no number") << QByteArray("  inf") << 'N' << 2 << QStringLiteral("unparsable");
    QTest::newRow("NaN is no number") << QByteArray("  nan") << 'N' << 2 << QStringLiteral("unparsable");
    QTest::newRow("blank number with decimals") << QByteArray("     ") << 'N' << 2 << QStringLiteral("null");

    QTest::newRow("logical T") << QByteArray("T") << 'L' << 0 << QStringLiteral("true");
    QTest::newRow("logical y") << QByteArray("y") << 'L' << 0 << QStringLiteral("true");
    QTest::newRow("logical f") << QByteArray("f") << 'L' << 0 << QStringLiteral("false");
    QTest::newRow("logical N") << QByteArray("N") << 'L' << 0 << QStringLiteral("false");
    QTest::newRow("logical ?") << QByteArray("?") << 'L' << 0 << QStringLiteral("null");
    QTest::newRow("blank logical") << QByteArray(" ") << 'L' << 0 << QStringLiteral("null");
    QTest::newRow("logical X") << QByteArray("X") << 'L' << 0 << QStringLiteral("unparsable");

    // Any other type is its bytes as the CSV shows them: nothing dropped, never null.
    QTest::newRow("memo block number") << QByteArray("      0012") << 'M' << 0 << QStringLiteral("text [      0012]");
    // The same blanks in a C field give null.
    QTest::newRow("other type of blanks") << QByteArray("   ") << 'M' << 0 << QStringLiteral("text [   ]");
    QTest::newRow("other type in Latin-1") << QByteArray("\xE7") << 'X' << 0 << QStringLiteral("text [ç]");
}

void TestColumnTypes::typing_rule() {
    QFETCH(QByteArray, raw);
    QFETCH(char, type);
    QFETCH(int, decimals);
    QFETCH(QString, typed);
    // The width is taken from the bytes themselves, so a row must write out every blank of its
    // padding.
    const DbfFieldType field{type, std::size_t(raw.size()), unsigned(decimals)};
    QCOMPARE(described(typed_value(raw, field)), typed);
}

// The count itself, which the readers take as the date: the calendar's check alone would not show an offset.
void TestColumnTypes::dates_count_days_from_1970() {
    // Starts at a value other than the first one expected, so a read_date that left it unwritten
    // would fail.
    std::int32_t days = -1;
    QCOMPARE(read_date("19700101", days), Reading::value);
    QCOMPARE(days, 0);
    QCOMPARE(read_date("19691231", days), Reading::value);
    QCOMPARE(days, -1);
    // 30 years of 365 days and 7 leap days make 10957 up to 2000-01-01; January's 31 and
    // February's 29 bring it to 11017.
    QCOMPARE(read_date("20000301", days), Reading::value);
    QCOMPARE(days, 11017);
}

// Short decimals are read by a quicker way than long ones: both must give the double nearest to the text, which
// glibc's strtod gives. Random digits, up to eighteen of them so that both ways are taken, the point anywhere.
void TestColumnTypes::decimals_round_as_the_c_library_does() {
    // The fixed seed, with plain remainders instead of a library distribution, gives the same
    // texts on every run, so a failure can be repeated.
    std::mt19937_64 random(20261218);
    for (int i = 0; i < 200000; ++i) {
        const int digits = 1 + int(random() % 18);
        std::string text = random() % 4 == 0 ? "-" : "";
        // With three digits, 0 gives ".123", 2 gives "12.3" and 3 gives "123": the loop never
        // reaches the last position, so no point is written.
        const int point = int(random() % std::uint64_t(digits + 1));
        for (int d = 0; d < digits; ++d) {
            if (d == point)
                text += '.';
            text += char('0' + random() % 10);
        }
        double value = 0;
        QCOMPARE(read_real(QByteArrayView(text), value), Reading::value);
        const double expected = std::strtod(text.c_str(), nullptr);
        // Bit for bit: -0 is not 0.
        if (std::bit_cast<std::uint64_t>(value) != std::bit_cast<std::uint64_t>(expected))
            QFAIL(qPrintable(QStringLiteral("%1 read as %2, not %3")
                                 .arg(QString::fromStdString(text))
                                 .arg(value, 0, 'g', 17)
                                 .arg(expected, 0, 'g', 17)));
    }
}

// Runs without a GUI, so no display is needed. The moc include below is required because the
// Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestColumnTypes)
#include "tst_column_types.moc"
