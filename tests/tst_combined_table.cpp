#include "table/combined_table.h"

#include "core/file_error.h"
#include "core/worker_pool.h"
#include "table/column_types.h"
#include "table/conversion.h"
#include "dbf_builder.h"
#include "parquet_readers.h"
#include "processes.h"
#include "test_files.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <map>

namespace {

// A source of a case: a table written by the test at `path` (relative to the case's folder), or a file of the
// fixtures copied there.
struct Source {
    const char* path;
    DbfTable table;
    const char* fixture = nullptr;
};
using Sources = QList<Source>;
using Types = QList<ColumnType>;

// What DuckDB calls each type a combined column can have (the origin is text, never null).
const std::map<ColumnType, QString> duckdb_types = {
    {ColumnType::text, QStringLiteral("VARCHAR")},  {ColumnType::date, QStringLiteral("DATE")},
    {ColumnType::int32, QStringLiteral("INTEGER")}, {ColumnType::int64, QStringLiteral("BIGINT")},
    {ColumnType::real, QStringLiteral("DOUBLE")},   {ColumnType::boolean, QStringLiteral("BOOLEAN")},
};

DbfTable table(const QList<DbfField>& fields, const QList<DbfRecord>& records = {}) {
    DbfTable made;
    made.fields = fields;
    made.records = records;
    return made;
}

// Names joined by commas, as the tables of cases write them.
QStringList list(const char* joined) {
    return QString::fromLatin1(joined).split(u',', Qt::SkipEmptyParts);
}

DbfRecord record(const QList<QByteArray>& values, bool deleted = false) {
    return {values, deleted};
}

QByteArray without_leading_blanks(const QByteArray& value) {
    qsizetype begin = 0;
    while (begin < value.size() && (value[begin] == ' ' || value[begin] == '\0'))
        ++begin;
    return value.mid(begin);
}

QByteArray names_line(const QByteArray& csv) {
    return csv.left(csv.indexOf("\r\n"));
}

// One source's own conversion, which the combined table is held to: its field names and its CSV records.
struct Alone {
    QList<QByteArray> names;
    QList<QList<QByteArray>> records;
};

} // namespace

Q_DECLARE_METATYPE(Sources)
Q_DECLARE_METATYPE(Types)

class TestCombinedTable final : public QObject {
    Q_OBJECT

private slots:
    void layouts_combine_data();
    void layouts_combine();
    void real_years_combine();
    void stop_or_failure_leaves_no_table_data();
    void stop_or_failure_leaves_no_table();

private:
    // Writes the sources into `dir`, returning them for convert_combined (origin: the path in the folder).
    static std::vector<TableSource> made(const QTemporaryDir& dir, const Sources& sources);
    static Alone alone(const QTemporaryDir& dir, const TableSource& source);
};

std::vector<TableSource> TestCombinedTable::made(const QTemporaryDir& dir, const Sources& sources) {
    std::vector<TableSource> made;
    for (const Source& source : sources) {
        const QString name = QString::fromLatin1(source.path);
        const QString path = dir.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        if (source.fixture == nullptr)
            write_file(path, source.table.bytes());
        else
            QFile::copy(fixtures_dir() + u'/' + QString::fromLatin1(source.fixture), path);
        made.push_back({path, {}, name});
    }
    return made;
}

Alone TestCombinedTable::alone(const QTemporaryDir& dir, const TableSource& source) {
    const QString csv = dir.filePath(QStringLiteral("alone.csv"));
    convert_copy(source.input, csv, decompressor_path(), {});
    const QByteArray bytes = read_file(csv);
    QFile::remove(csv);
    return {names_line(bytes).split(','), csv_records(bytes)};
}

void TestCombinedTable::layouts_combine_data() {
    QTest::addColumn<Sources>("sources");
    QTest::addColumn<QStringList>("columns"); // without the origin
    QTest::addColumn<Types>("types");         // in Parquet
    QTest::addColumn<QStringList>("changed"); // the columns whose type differs between files

    DbfTable y16 = table({{"CODE", 5}, {"DT", 8, 'D'}, {"OLD", 3}});
    y16.records = {record({"00001", "20160105", "a"}), record({"00002", "", "b,c"})};
    DbfTable y21 = table({{"CODE", 5}, {"NEW", 4, 'N'}, {"DT", 8, 'D'}});
    y21.records = {record({"00003", "  12", "20210230"}), record({"00004", "", "20211231"})};
    QTest::newRow("two years with different columns")
        << Sources{{"A16.dbf", y16}, {"B21.dbf", y21}} << list("CODE,DT,OLD,NEW")
        << Types{ColumnType::text, ColumnType::date, ColumnType::text, ColumnType::int32} << list("");

    DbfTable narrow = table({{"AGE", 3, 'N'}, {"VAL", 6, 'N'}, {"NAME", 4}, {"X", 3, 'N'}});
    narrow.records = {record({" 36", "   125", "ANA ", "  7"}), record({"4A ", "      ", "JO\xC3O", "   "})};
    DbfTable wide = table({{"AGE", 12, 'N'}, {"VAL", 8, 'N', 2}, {"NAME", 10}, {"X", 3, 'F'}});
    wide.records = {record({"123456789012", "   12.50", "CONCEI\xC7\xC3O", "  8"}),
                    record({"          -1", "   -0.25", "  BEA     ", "1.5"})};
    QTest::newRow("a width that changed, N beside F")
        << Sources{{"N.dbf", narrow}, {"W.dbf", wide}} << list("AGE,VAL,NAME,X")
        << Types{ColumnType::int64, ColumnType::real, ColumnType::text, ColumnType::int32} << list("");

    DbfTable dated = table({{"DT", 8, 'D'}, {"OK", 1, 'L'}});
    dated.records = {record({"20210615", "T"}), record({"        ", "?"}), record({"2021063X", "n"})};
    DbfTable texted = table({{"OK", 1, 'L'}, {"DT", 10}});
    texted.records = {record({"F", "  15/06/21"}), record({"Y", "          "}), record({" ", "\"x\", y   "})};
    QTest::newRow("a date column that became text") << Sources{{"D.dbf", dated}, {"C.dbf", texted}} << list("DT,OK")
                                                    << Types{ColumnType::text, ColumnType::boolean} << list("DT");

    DbfTable empty = table({{"CODE", 5}, {"ONLY", 2}});
    DbfTable full = table({{"CODE", 5}}, {record({"00009"}), record({"00010"})});
    QTest::newRow("an empty file") << Sources{{"E.dbf", empty}, {"F.dbf", full}, {"G.dbf", empty}} << list("CODE,ONLY")
                                   << Types{ColumnType::text, ColumnType::text} << list("");

    DbfTable deleting = table({{"CODE", 5}, {"N", 2, 'N'}});
    deleting.records = {record({"00001", " 1"}, true), record({"00002", " 2"}), record({"00003", " 3"}, true),
                        record({"00004", " 4"})};
    QTest::newRow("a file with deleted records") << Sources{{"K.dbf", deleting}, {"L.dbf", full}} << list("CODE,N")
                                                 << Types{ColumnType::text, ColumnType::int32} << list("");

    // A type the rule leaves alone cannot be null where a file lacks it: it is text, as a changed type is.
    DbfTable memo = table({{"CODE", 5}, {"MEMO", 4, 'M'}}, {record({"00001", "  12"})});
    QTest::newRow("two files of one name from two folders, one without a memo")
        << Sources{{"2020/T.dbf", memo}, {"2021/T.dbf", full}} << list("CODE,MEMO")
        << Types{ColumnType::text, ColumnType::text} << list("");
}

// Every row of every source is in the table once, in the sources' order, with its origin; each cell is the one the
// source's own CSV holds (empty where it has no such column), and in Parquet that cell typed by the combined column.
void TestCombinedTable::layouts_combine() {
    QFETCH(Sources, sources);
    QFETCH(QStringList, columns);
    QFETCH(Types, types);
    QFETCH(QStringList, changed);
    const QTemporaryDir dir;
    const std::vector<TableSource> made = TestCombinedTable::made(dir, sources);
    const QString csv = dir.filePath(QStringLiteral("out/all.csv"));
    const QString parquet = dir.filePath(QStringLiteral("out/all.parquet"));
    QDir().mkpath(dir.filePath(QStringLiteral("out")));
    const CombinedSummary from_csv = convert_combined(made, csv, decompressor_path(), {});
    ConvertOptions options;
    options.format = OutputFormat::parquet;
    // A row group per row: each file's part brings several, which the table takes over at their new place.
    options.parquet_limits.row_group_rows = 1;
    const CombinedSummary from_parquet = convert_combined(made, parquet, decompressor_path(), {}, options);

    QList<QList<QByteArray>> expected_csv;
    QJsonArray expected_rows;
    std::vector<SourceUnparsable> expected_unparsable;
    for (const TableSource& source : made) {
        const Alone own = alone(dir, source);
        const DbfReader header(source.input);
        SourceUnparsable nulled{source.origin, {}};
        std::map<QString, std::uint64_t> counts;
        for (const QList<QByteArray>& values : own.records) {
            QList<QByteArray> cells;
            QJsonArray row;
            for (qsizetype c = 0; c < columns.size(); ++c) {
                const qsizetype f = own.names.indexOf(columns[c].toLatin1());
                const QByteArray cell = f < 0 ? QByteArray() : values[f];
                cells.append(cell);
                // A text column that is not this file's text takes the value without the blanks around it.
                const bool text = changed.contains(columns[c]) || (f >= 0 && types[c] == ColumnType::text &&
                                                                   header.field_types()[std::size_t(f)].type != 'C');
                const TypedValue value =
                    typed_value(text ? without_leading_blanks(cell) : cell, text ? ColumnType::text : types[c]);
                if (std::holds_alternative<Unparsable>(value))
                    ++counts[columns[c]];
                row.append(reader_cell(value));
            }
            cells.append(source.origin.toLatin1());
            row.append(source.origin);
            expected_csv.append(cells);
            expected_rows.append(row);
        }
        for (const QString& column : columns)
            if (counts[column] > 0)
                nulled.columns.push_back({column, counts[column]});
        if (!nulled.columns.empty())
            expected_unparsable.push_back(nulled);
    }

    const QStringList names = columns + QStringList{origin_column()};
    const QByteArray written = read_file(csv);
    QCOMPARE(names_line(written), names.join(u',').toUtf8());
    QCOMPARE(csv_records(written), expected_csv);
    QCOMPARE(from_csv.records, std::uint64_t(expected_csv.size()));
    QCOMPARE(from_parquet.columns, std::uint32_t(names.size()));

    QStringList reported;
    for (const TypeChange& change : from_parquet.type_changes) {
        reported.append(change.column);
        QCOMPARE(change.fields.size(), made.size());
    }
    QCOMPARE(reported, changed);
    QCOMPARE(from_parquet.unparsable.size(), expected_unparsable.size());
    for (std::size_t s = 0; s < expected_unparsable.size(); ++s) {
        QCOMPARE(from_parquet.unparsable[s].origin, expected_unparsable[s].origin);
        QCOMPARE(from_parquet.unparsable[s].columns.size(), expected_unparsable[s].columns.size());
        for (std::size_t c = 0; c < expected_unparsable[s].columns.size(); ++c) {
            QCOMPARE(from_parquet.unparsable[s].columns[c].column, expected_unparsable[s].columns[c].column);
            QCOMPARE(from_parquet.unparsable[s].columns[c].count, expected_unparsable[s].columns[c].count);
        }
    }

    for (const ParquetReader which : {ParquetReader::duckdb, ParquetReader::hyparquet}) {
        const ParquetReading reading = read_parquet(which, parquet);
        QVERIFY2(reading.failure.isEmpty(), qPrintable(reading.failure));
        QCOMPARE(reading.names, names);
        const QString difference = first_difference(reading.rows, expected_rows);
        QVERIFY2(difference.isEmpty(), qPrintable(reader_name(which) + QStringLiteral(": ") + difference));
        QCOMPARE(reading.row_groups, int(expected_rows.size()));
        // Each row group's statistics are its own rows', wherever its part put it.
        for (const auto& filter : reading.filters)
            QVERIFY2(filter[QStringLiteral("filtered")] == filter[QStringLiteral("scanned")],
                     QJsonDocument(filter.toObject()).toJson(QJsonDocument::Compact).constData());
        if (which == ParquetReader::duckdb) {
            QStringList expected_types;
            for (const ColumnType type : types)
                expected_types.append(duckdb_types.at(type));
            expected_types.append(QStringLiteral("VARCHAR"));
            QCOMPARE(reading.types, expected_types);
        }
        // Each file's own fields, as its header declares them.
        const QJsonArray files =
            QJsonDocument::fromJson(reading.metadata[QStringLiteral("vorn.source_files")].toString().toUtf8()).array();
        QCOMPARE(files.size(), qsizetype(made.size()));
        for (qsizetype s = 0; s < files.size(); ++s) {
            const DbfReader header(made[std::size_t(s)].input);
            QCOMPARE(files[s][QStringLiteral("origin")].toString(), made[std::size_t(s)].origin);
            const QJsonArray fields = files[s][QStringLiteral("fields")].toArray();
            QCOMPARE(fields.size(), header.field_names().size());
            for (qsizetype f = 0; f < fields.size(); ++f) {
                const DbfFieldType& field = header.field_types()[std::size_t(f)];
                QCOMPARE(fields[f][QStringLiteral("name")].toString(), header.field_names()[f]);
                QCOMPARE(fields[f][QStringLiteral("type")].toString(), QString(QLatin1Char(field.type)));
                QCOMPARE(fields[f][QStringLiteral("width")].toInteger(), qint64(field.width));
                QCOMPARE(fields[f][QStringLiteral("decimals")].toInteger(), qint64(field.decimals));
            }
        }
        const QJsonArray combined =
            QJsonDocument::fromJson(reading.metadata[QStringLiteral("vorn.dbf_fields")].toString().toUtf8()).array();
        QCOMPARE(combined.size(), names.size());
    }
}

// Two real years of different registers, through the decompressor: the rows of each, its origin on every one, and
// no decompressor left running after the headers were read.
void TestCombinedTable::real_years_combine() {
    const QTemporaryDir dir;
    const std::vector<TableSource> made =
        TestCombinedTable::made(dir, {{"DIFTBR20.dbc", {}, "DIFTBR20.dbc"}, {"ZIKABR21.dbc", {}, "ZIKABR21.dbc"}});
    for (const OutputFormat format : {OutputFormat::csv, OutputFormat::parquet}) {
        ConvertOptions options;
        options.format = format;
        const QString output = dir.filePath(QStringLiteral("all") + format_extension(format));
        const CombinedSummary summary = convert_combined(made, output, decompressor_path(), {}, options);
        for (const TableSource& source : made)
            QVERIFY(decompressors_on(source.input).isEmpty());
        std::uint64_t rows = 0;
        QStringList columns;
        std::vector<Alone> own;
        for (const TableSource& source : made) {
            own.push_back(alone(dir, source));
            rows += std::uint64_t(own.back().records.size());
            for (const QByteArray& name : own.back().names)
                if (!columns.contains(QString::fromLatin1(name)))
                    columns.append(QString::fromLatin1(name));
        }
        QCOMPARE(summary.records, rows);
        QCOMPARE(summary.columns, std::uint32_t(columns.size() + 1));
        if (format == OutputFormat::csv) {
            const QList<QList<QByteArray>> written = csv_records(read_file(output));
            QCOMPARE(std::uint64_t(written.size()), rows);
            qsizetype at = 0;
            for (std::size_t s = 0; s < made.size(); ++s) {
                for (const QList<QByteArray>& values : own[s].records) {
                    const QList<QByteArray>& got = written[at++];
                    QCOMPARE(got.last(), made[s].origin.toLatin1());
                    for (qsizetype f = 0; f < own[s].names.size(); ++f)
                        QCOMPARE(got[columns.indexOf(QString::fromLatin1(own[s].names[f]))], values[f]);
                }
            }
            continue;
        }
        for (const ParquetReader which : {ParquetReader::duckdb, ParquetReader::hyparquet}) {
            const ParquetReading reading = read_parquet(which, output);
            QVERIFY2(reading.failure.isEmpty(), qPrintable(reading.failure));
            QCOMPARE(std::uint64_t(reading.rows.size()), rows);
            QCOMPARE(reading.rows.first().toArray().last().toString(), made.front().origin);
            QCOMPARE(reading.rows.last().toArray().last().toString(), made.back().origin);
        }
    }
}

void TestCombinedTable::stop_or_failure_leaves_no_table_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("cancelled"); // by the progress callback, else the second table ends before its header says
    QTest::addColumn<QString>("named");  // in the failure's message
    QTest::addColumn<bool>("third");     // a third file, of a few records, cut short unless cancelled
    QTest::addColumn<int>("records");    // of the second file when the case writes it, and of the first when cancelled
                                         // with a third
    for (const OutputFormat format : {OutputFormat::csv, OutputFormat::parquet}) {
        const QByteArray name = format_name(format).toLatin1();
        QTest::newRow(name + ", cancelled in the second file") << int(format) << true << QString() << false << 40;
        QTest::newRow(name + ", the second file cut short")
            << int(format) << false << QStringLiteral("B.dbf") << false << 40;
        QTest::newRow(name + ", the second file a damaged DBC")
            << int(format) << false << QStringLiteral("B.dbc") << false << 40;
        // The third, a short table, fails while the second is still being expanded: the second's failure is the one
        // told all the same, as converting them in turn would meet it first.
        QTest::newRow(name + ", the second file a damaged DBC, the third cut short")
            << int(format) << false << QStringLiteral("B.dbc") << true << 0;
        // The first table, long too, goes into the table itself while the second waits beside it in a part. A CSV
        // table has no parts: its sources go straight into it, one after the other.
        if (format == OutputFormat::parquet)
            QTest::newRow(name + ", cancelled while a part is under way")
                << int(format) << true << QString() << true << 200000;
    }
}

// Whatever ends the table early leaves the folder as it was: the inputs, and an older table of the name untouched.
void TestCombinedTable::stop_or_failure_leaves_no_table() {
    QFETCH(int, format);
    QFETCH(bool, cancelled);
    QFETCH(QString, named);
    QFETCH(bool, third);
    QFETCH(int, records);
    if (cancelled && third && workers_for(3) < 2)
        QSKIP("one core converts one file at a time, straight into the table: no part waits beside it");
    const QTemporaryDir dir;
    DbfTable first = table({{"CODE", 5}});
    for (int r = 0; r < (cancelled && third ? records : 40); ++r)
        first.records.append(record({QByteArray::number(r).rightJustified(5, '0')}));
    DbfTable second = table({{"CODE", 5}});
    for (int r = 0; r < records; ++r)
        second.records.append(record({QByteArray::number(r).rightJustified(5, '0')}));
    second.declared = cancelled ? std::nullopt : std::optional<std::uint32_t>(2 * records);
    const QByteArray second_name = named.isEmpty() ? QByteArray("B.dbf") : named.toLatin1();
    Sources sources{{"A.dbf", first}, {second_name.constData(), second}};
    if (named.endsWith(QStringLiteral(".dbc")))
        sources[1].fixture = "ZIKABR21.dbc";
    if (third) {
        DbfTable short_one = table({{"CODE", 5}}, {record({"00001"}), record({"00002"})});
        short_one.declared = cancelled ? std::nullopt : std::optional<std::uint32_t>(4);
        sources.append({"C.dbf", short_one});
    }
    const std::vector<TableSource> made = TestCombinedTable::made(dir, sources);
    if (sources[1].fixture != nullptr) {
        // A byte of the compressed stream changed: the decompressor fails, on its checksum at the latest.
        QFile damaged(made[1].input);
        QVERIFY(damaged.open(QIODevice::ReadWrite));
        char byte = 0;
        QVERIFY(damaged.seek(damaged.size() / 2) && damaged.getChar(&byte));
        QVERIFY(damaged.seek(damaged.size() / 2) && damaged.putChar(char(~byte)));
    }
    ConvertOptions options;
    options.format = OutputFormat(format);
    const QString output = dir.filePath(QStringLiteral("all") + format_extension(options.format));
    QVERIFY(write_file(output, "older"));
    const QStringList before = files_in(dir.path());
    // The hidden files of the folder: the table's own and, once sources are under way, their parts.
    const auto hidden = [&dir] {
        return files_in(dir.path()).filter(QRegularExpression(QStringLiteral(R"(^\..*\.tmp$)"))).size();
    };
    qsizetype most_hidden = 0;
    const auto stop = [&](int percent) {
        most_hidden = std::max(most_hidden, hidden());
        // With a third table, the stop comes while a part waits beside the table; else in the second table.
        if (cancelled && (third ? most_hidden > 1 : percent > 60))
            throw Cancelled();
    };
    bool ended = false;
    try {
        convert_combined(made, output, decompressor_path(), stop, options);
    } catch (const Cancelled&) {
        ended = cancelled;
    } catch (const FileError& failure) {
        ended = !cancelled;
        QVERIFY2(failure.message().contains(named), qPrintable(failure.message()));
    }
    QVERIFY(ended);
    if (cancelled && third)
        QVERIFY2(most_hidden > 1, "no part was ever there beside the table");
    QCOMPARE(files_in(dir.path()), before);
    QCOMPARE(read_file(output), QByteArray("older"));
    for (const TableSource& source : made)
        QVERIFY(decompressors_on(source.input).isEmpty());
}

QTEST_GUILESS_MAIN(TestCombinedTable)
#include "tst_combined_table.moc"
