#pragma once

#include "table/column_types.h"
#include "table/dbf_reader.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// The two independent Parquet readers every written file is read back with: each misses faults the other catches.
// They run on node from the folder where scripts/install-deps put them (tests/support/read_parquet_*.mjs).
enum class ParquetReader { duckdb, hyparquet };

QString reader_name(ParquetReader reader);

// What one reader found in a file.
struct ParquetReading {
    // Why the reader gave no contents (node or the readers missing, a file it refused); empty when it read the file.
    QString failure;
    QStringList names;
    QStringList types;
    QJsonArray rows;
    int row_groups = 0;
    QJsonObject metadata;
    // DuckDB only: {column, value, filtered, scanned} for the smallest and largest value of each row group.
    QJsonArray filters;
};

ParquetReading read_parquet(ParquetReader reader, const QString& file);

// What DuckDB answered to one query: its rows, each an array of cells as read_parquet() gives them.
struct QueryResult {
    QString failure; // why there are no rows: node or the readers missing, a query DuckDB refused
    QJsonArray rows;
};
QueryResult duckdb_query(const QString& sql);

// A value typed by the rule, as the readers print a cell: null, a boolean, a number (32-bit integers and doubles),
// or a text (dates as AAAA-MM-DD, 64-bit integers in digits).
QJsonValue reader_cell(const TypedValue& value);

// The rows of a CSV (the form of docs/csv_form.md), each field as the table's Latin-1 bytes; the row of names left out.
QList<QList<QByteArray>> csv_records(const QByteArray& csv);

// The CSV rows of `csv` (names first) that `keep` picks, with only `columns` (all, when none), as the CSV of those
// would read: what the conversion with a selection must write, found without it.
inline QByteArray rows_picked(const QByteArray& csv,
                              const std::function<bool(const QMap<QByteArray, QByteArray>&)>& keep,
                              const QList<QByteArray>& columns = {}) {
    const QList<QByteArray> lines = csv.split('\n');
    const QList<QByteArray> names = lines.first().trimmed().split(',');
    const QList<QByteArray> shown = columns.isEmpty() ? names : columns;
    QByteArray out = shown.join(',') + "\r\n";
    for (const QList<QByteArray>& record : csv_records(csv)) {
        QMap<QByteArray, QByteArray> row;
        for (qsizetype i = 0; i < names.size(); ++i)
            row[names[i]] = record.value(i);
        if (!keep(row))
            continue;
        QList<QByteArray> cells;
        for (const QByteArray& name : shown)
            cells.append(row[name]);
        out += cells.join(',') + "\r\n";
    }
    return out;
}

// What a Parquet file of a table must hold: each field of the table's CSV typed by the rule, from `types`.
struct ExpectedTable {
    QJsonArray rows;
    // Per column, the values the rule finds unparsable.
    std::vector<std::uint64_t> unparsable;
};
ExpectedTable expected_table(const QByteArray& csv, const std::vector<DbfFieldType>& types);

// The first difference between two sets of rows, for a failure message; empty when they are equal.
QString first_difference(const QJsonArray& got, const QJsonArray& expected);
