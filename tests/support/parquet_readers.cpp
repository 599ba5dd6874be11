/*
 * Reads a Parquet file back through node scripts and works out from the table's CSV what it must
 * hold. On the reading side, read_parquet() and duckdb_query() share run_reader(), which turns a
 * script's printed JSON into an object or a failure text. On the expected side, expected_table()
 * splits the CSV with csv_records(), types each field and has reader_cell() give it the JSON form
 * the readers print. Both sides end as arrays of rows, which first_difference() compares cell by
 * cell.
 */
#include "parquet_readers.h"

#include "test_paths.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>

#include <chrono>

namespace {

// The readers start a JavaScript engine and, for DuckDB, a database: seconds, not milliseconds, on a busy machine.
constexpr int reader_time_limit_ms = 120000;

QString script_of(ParquetReader reader) {
    return reader == ParquetReader::duckdb ? QStringLiteral("read_parquet_duckdb.mjs")
                                           : QStringLiteral("read_parquet_hyparquet.mjs");
}

QString text_of(const QJsonValue& value) {
    // A QJsonDocument holds an array or an object, not a bare value, so the value is wrapped: 5 is
    // shown as [5] and the text 5 as ["5"].
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
}

} // namespace

QString reader_name(ParquetReader reader) {
    return reader == ParquetReader::duckdb ? QStringLiteral("DuckDB") : QStringLiteral("hyparquet");
}

namespace {

// Runs a script of the support folder on node with the readers' folder and `args`; the JSON object it printed, or
// why there is none.
QJsonObject run_reader(const QString& script, const QString& what, const QStringList& args, QString& failure) {
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty()) {
        failure = QStringLiteral("node is not installed (scripts/install-deps installs it)");
        return {};
    }
    const QString readers = parquet_readers_dir();
    if (!QFileInfo::exists(readers + QStringLiteral("/node_modules"))) {
        failure = QStringLiteral("no Parquet readers in %1 (scripts/install-deps installs them)").arg(readers);
        return {};
    }
    QProcess process;
    process.start(node, QStringList{support_script(script), readers} + args);
    // Covers a reader that never started, ran out of time, crashed or reported an error by its
    // exit code. kill() matters only for the one still running, and what it wrote to standard
    // error becomes part of the failure.
    if (!process.waitForFinished(reader_time_limit_ms) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        process.kill();
        failure = QStringLiteral("%1 failed: %2").arg(what, QString::fromUtf8(process.readAllStandardError()));
        return {};
    }
    QJsonParseError error{};
    QJsonObject found = QJsonDocument::fromJson(process.readAllStandardOutput(), &error).object();
    // After a parse error the object is empty, so callers must go by `failure` to tell this from a
    // reader that found nothing.
    if (error.error != QJsonParseError::NoError)
        failure = QStringLiteral("%1 printed no JSON: %2").arg(what, error.errorString());
    return found;
}

} // namespace

ParquetReading read_parquet(ParquetReader reader, const QString& file) {
    ParquetReading reading;
    const QJsonObject found = run_reader(
        script_of(reader), QStringLiteral("%1 reading %2").arg(reader_name(reader), file), {file}, reading.failure);
    if (!reading.failure.isEmpty())
        return reading;
    // A key the script did not print reads as an empty array, an empty object or 0, so `filters`
    // simply stays empty for a reader that gives none.
    for (const auto& column : found[QStringLiteral("columns")].toArray()) {
        reading.names.append(column[QStringLiteral("name")].toString());
        reading.types.append(column[QStringLiteral("type")].toString());
    }
    reading.rows = found[QStringLiteral("rows")].toArray();
    reading.row_groups = found[QStringLiteral("row_groups")].toInt();
    reading.metadata = found[QStringLiteral("metadata")].toObject();
    reading.filters = found[QStringLiteral("filters")].toArray();
    return reading;
}

QueryResult duckdb_query(const QString& sql) {
    QueryResult result;
    const QJsonObject found =
        run_reader(QStringLiteral("query_duckdb.mjs"), QStringLiteral("DuckDB's query"), {sql}, result.failure);
    // Needs no check of `failure` first: a failed run returns an empty object, which gives no
    // rows.
    result.rows = found[QStringLiteral("rows")].toArray();
    return result;
}

QJsonValue reader_cell(const TypedValue& value) {
    if (const auto* date = std::get_if<Date>(&value)) {
        // The day count starts at 1970-01-01, so 31 becomes 1970-02-01; the padding keeps month
        // and day at two digits.
        const std::chrono::year_month_day ymd{std::chrono::sys_days(std::chrono::days(date->days))};
        return QStringLiteral("%1-%2-%3")
            .arg(int(ymd.year()), 4, 10, QLatin1Char('0'))
            .arg(unsigned(ymd.month()), 2, 10, QLatin1Char('0'))
            .arg(unsigned(ymd.day()), 2, 10, QLatin1Char('0'));
    }
    if (const auto* number = std::get_if<std::int32_t>(&value))
        return *number;
    // JavaScript numbers are doubles, exact for whole numbers only up to 2^53: 9007199254740993
    // would turn into 9007199254740992. Digits in a text keep every one.
    if (const auto* number = std::get_if<std::int64_t>(&value))
        return QString::number(*number);
    if (const auto* number = std::get_if<double>(&value))
        return *number;
    if (const auto* truth = std::get_if<bool>(&value))
        return *truth;
    if (const auto* text = std::get_if<std::string>(&value))
        return QString::fromStdString(*text);
    // An Unparsable value ends up here too, so it looks like a missing one; expected_table()
    // counts it before the difference is lost.
    return QJsonValue::Null;
}

// Walks the text once, with `quoted` telling whether commas and line breaks are content or
// separators. A record is stored only when its CR LF is reached, so the last one needs that ending
// as well.
QList<QList<QByteArray>> csv_records(const QByteArray& csv) {
    QList<QList<QByteArray>> records;
    QList<QByteArray> record;
    QString field;
    bool quoted = false;
    const QString text = QString::fromUtf8(csv);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one: "a""b" gives a"b. The second is
            // skipped, or it would close the field.
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field += c;
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            // The CSV is decoded from UTF-8 above and goes back to one byte per character here, as
            // the table holds it: é, two bytes in the CSV, becomes the byte E9.
            record.append(field.toLatin1());
            field.clear();
        } else if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            record.append(field.toLatin1());
            field.clear();
            records.append(record);
            record.clear();
            ++i;
        } else {
            field += c;
        }
    }
    // Empty input has no row of names, and removeFirst() must not be called on an empty list.
    if (!records.isEmpty())
        records.removeFirst(); // the names
    return records;
}

ExpectedTable expected_table(const QByteArray& csv, const std::vector<DbfFieldType>& types) {
    ExpectedTable expected;
    expected.unparsable.assign(types.size(), 0);
    for (const QList<QByteArray>& record : csv_records(csv)) {
        QJsonArray row;
        for (std::size_t i = 0; i < types.size(); ++i) {
            // value() gives empty bytes past the end of a short record, so each row still gets one
            // cell per type.
            const TypedValue value = typed_value(record.value(qsizetype(i)), types[i]);
            if (std::holds_alternative<Unparsable>(value))
                ++expected.unparsable[i];
            row.append(reader_cell(value));
        }
        expected.rows.append(row);
    }
    return expected;
}

QString first_difference(const QJsonArray& got, const QJsonArray& expected) {
    // Equal sizes are checked before the loops, here and for each row, because the indexes run
    // over `got` and are used on both sides.
    if (got.size() != expected.size())
        return QStringLiteral("%1 rows, %2 expected").arg(got.size()).arg(expected.size());
    for (qsizetype r = 0; r < got.size(); ++r) {
        const QJsonArray a = got[r].toArray();
        const QJsonArray b = expected[r].toArray();
        if (a.size() != b.size())
            return QStringLiteral("row %1: %2 cells, %3 expected").arg(r).arg(a.size()).arg(b.size());
        for (qsizetype c = 0; c < a.size(); ++c)
            if (a[c] != b[c])
                return QStringLiteral("row %1, column %2: %3, %4 expected")
                    .arg(r)
                    .arg(c)
                    .arg(text_of(a[c]), text_of(b[c]));
    }
    return {};
}
