#include "table/column_types.h"
#include "table/conversion.h"
#include "core/file_error.h"
#include "table/dbf_reader.h"
#include "dbf_builder.h"
#include "parquet_readers.h"
#include "test_files.h"

#include <QDir>
#include <QJsonDocument>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <map>

namespace {

// What each reader calls the type of a column of each kind. Only the raw text of types the rule leaves alone is
// required; everything else may be null.
const std::map<ColumnType, std::pair<QString, QString>> reader_types = {
    {ColumnType::text, {QStringLiteral("VARCHAR"), QStringLiteral("BYTE_ARRAY/UTF8/STRING?")}},
    {ColumnType::date, {QStringLiteral("DATE"), QStringLiteral("INT32/DATE/DATE?")}},
    {ColumnType::int32, {QStringLiteral("INTEGER"), QStringLiteral("INT32/INT_32/INTEGER?")}},
    {ColumnType::int64, {QStringLiteral("BIGINT"), QStringLiteral("INT64/INT_64/INTEGER?")}},
    {ColumnType::real, {QStringLiteral("DOUBLE"), QStringLiteral("DOUBLE//?")}},
    {ColumnType::boolean, {QStringLiteral("BOOLEAN"), QStringLiteral("BOOLEAN//?")}},
    {ColumnType::raw_text, {QStringLiteral("VARCHAR"), QStringLiteral("BYTE_ARRAY/UTF8/STRING")}},
};

QStringList types_for(ParquetReader reader, const std::vector<DbfFieldType>& fields) {
    QStringList types;
    for (const DbfFieldType& field : fields) {
        const auto& [duckdb, hyparquet] = reader_types.at(column_type(field));
        types.append(reader == ParquetReader::duckdb ? duckdb : hyparquet);
    }
    return types;
}

// A table of every kind of field, with the values that matter to the rule and nulls in runs, alternating and
// scattered, so that the definition levels take both of their encodings; some records deleted. Two text fields
// are wider than a text is read at once (64 bytes): their texts end anywhere, ASCII or not, some after a long
// run of blanks, and their nulls come eight in a row then every other, the levels' costliest encoding.
DbfTable made_table() {
    DbfTable table;
    table.fields = {{"CODE", 7},        {"NAME", 12},     {"DT", 8, 'D'},    {"AGE", 3, 'N'}, {"BIG", 12, 'N'},
                    {"VAL", 8, 'N', 2}, {"FLAG", 1, 'L'}, {"MEMO", 10, 'M'}, {"LONG", 70},    {"WIDE", 130}};
    const QList<QByteArray> names = {"JOSE", "CONCEI\xC7\xC3O", "\xC1LVARO", "ANA", "Z\xC9LIA",
                                     "ZEZE", "BEATRIZ",         "JOS\xC9"};
    const QDate first(2021, 1, 1);
    for (int r = 0; r < 300; ++r) {
        DbfRecord record;
        record.deleted = r % 23 == 5;
        record.values.append(r % 5 == 0 ? QByteArray() : QByteArray::number(r).rightJustified(7, '0'));
        record.values.append(r >= 100 && r < 130 ? QByteArray() : names[r % names.size()]);
        QByteArray date = first.addDays(r * 7).toString(QStringLiteral("yyyyMMdd")).toLatin1();
        if (r % 11 == 0)
            date.clear();
        else if (r % 13 == 0)
            date = "20210230";
        else if (r % 17 == 0)
            date = "02160315";
        record.values.append(date);
        record.values.append(r % 3 == 0    ? QByteArray()
                             : r % 29 == 0 ? QByteArray("4A ")
                                           : QByteArray::number(r % 120 - 20).rightJustified(3, ' '));
        record.values.append(r % 4 == 0 ? QByteArray()
                                        : QByteArray::number(9999999000LL + qint64(r) * r).rightJustified(12, ' '));
        record.values.append(r % 6 == 0    ? QByteArray()
                             : r % 31 == 0 ? QByteArray("abc")
                                           : QByteArray::number(r * 1.25 - 50, 'f', 2).rightJustified(8, ' '));
        record.values.append(r == 77 ? QByteArray("X") : QByteArray(1, "TFY?N n"[r % 7]));
        record.values.append(QByteArray::number(r % 9).rightJustified(10, ' '));
        const bool null = (r / 8) % 2 == 1 && r % 2 == 0;
        const QByteArray& name = names[r % names.size()];
        record.values.append(null ? QByteArray() : (name + ' ' + QByteArray(r % 64, 'x')).left(70));
        record.values.append(null         ? QByteArray()
                             : r % 3 == 0 ? name + QByteArray(80, ' ') + name
                             : r % 3 == 1 ? QByteArray(130 - name.size(), '-') + name
                                          : name.left(1));
        table.records.append(record);
    }
    return table;
}

// Runs blast-dbf, as the conversion does, to have the table of a DBC for its field types.
bool expand(const QString& dbc, const QString& dbf) {
    return QProcess::execute(decompressor_path(), {dbc, dbf}) == 0;
}

ConvertOptions parquet_options(std::uint64_t rows_per_group, std::size_t page_bytes = ParquetLimits{}.page_bytes) {
    ConvertOptions options;
    options.format = OutputFormat::parquet;
    options.parquet_limits.row_group_rows = rows_per_group;
    options.parquet_limits.page_bytes = page_bytes;
    return options;
}

} // namespace

class TestParquetWriter final : public QObject {
    Q_OBJECT

private slots:
    void made_table_reads_back_data();
    void made_table_reads_back();
    void real_files_read_back_data();
    void real_files_read_back();
    void each_row_group_has_bounds_of_its_own();
    void stopped_conversion_leaves_nothing_or_readable_rows_data();
    void stopped_conversion_leaves_nothing_or_readable_rows();

private:
    // Converts `input` into Parquet (with `options`) and into CSV, and checks what both readers find in the
    // Parquet file against the CSV typed by the rule: types, every cell, the row groups, the metadata and the
    // counts of unparsable values, and (DuckDB) that a filtered count equals a full scan's.
    void check_round_trip(const QString& input, const QString& table, const ConvertOptions& options, int row_groups);
    QTemporaryDir dir_;
};

void TestParquetWriter::made_table_reads_back_data() {
    QTest::addColumn<quint64>("rows_per_group");
    QTest::addColumn<int>("page_bytes");
    QTest::addColumn<int>("row_groups");
    const int records = 300 - 13; // every 23rd from the 6th is deleted
    QTest::newRow("one row group, one page a column") << quint64(1024 * 1024) << 1024 * 1024 << 1;
    QTest::newRow("row groups of 64 rows, pages of 40 bytes") << quint64(64) << 40 << (records + 63) / 64;
}

void TestParquetWriter::made_table_reads_back() {
    QFETCH(quint64, rows_per_group);
    QFETCH(int, page_bytes);
    QFETCH(int, row_groups);
    QVERIFY(dir_.isValid());
    const QString table = dir_.filePath(QStringLiteral("MADE.dbf"));
    QVERIFY(write_file(table, made_table().bytes()));
    const DbfReader reader(table);
    QCOMPARE(types_for(ParquetReader::duckdb, reader.field_types()),
             (QStringList{QStringLiteral("VARCHAR"), QStringLiteral("VARCHAR"), QStringLiteral("DATE"),
                          QStringLiteral("INTEGER"), QStringLiteral("BIGINT"), QStringLiteral("DOUBLE"),
                          QStringLiteral("BOOLEAN"), QStringLiteral("VARCHAR"), QStringLiteral("VARCHAR"),
                          QStringLiteral("VARCHAR")}));
    check_round_trip(table, table, parquet_options(rows_per_group, std::size_t(page_bytes)), row_groups);
}

void TestParquetWriter::real_files_read_back_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("row_groups");
    // Row groups of 4000 rows, so that the larger tables have several and their statistics differ.
    QTest::newRow("ZIKABR21: dates, an age code") << QStringLiteral("ZIKABR21.dbc") << 5;
    QTest::newRow("STPI2206: 55 number columns, Latin-1 text") << QStringLiteral("STPI2206.dbc") << 2;
    QTest::newRow("CHAGMG18: dates written DD/MM/YY") << QStringLiteral("CHAGMG18.DBC") << 1;
    QTest::newRow("DIFTBR20") << QStringLiteral("DIFTBR20.dbc") << 1;
    QTest::newRow("COLEBR15: no records") << QStringLiteral("COLEBR15.dbc") << 0;
}

void TestParquetWriter::real_files_read_back() {
    QFETCH(QString, name);
    QFETCH(int, row_groups);
    QVERIFY(dir_.isValid());
    const QString dbc = dir_.filePath(name);
    QVERIFY(QFile::copy(fixtures_dir() + u'/' + name, dbc));
    const QString table = dir_.filePath(QStringLiteral("expanded.dbf"));
    QVERIFY(expand(dbc, table));
    check_round_trip(dbc, table, parquet_options(4000), row_groups);
}

// A row group whose texts lie inside the bounds of the one before but for one beyond them, its smallest text first:
// its statistics are its own, or the filter on that text skips the group (check_round_trip()).
void TestParquetWriter::each_row_group_has_bounds_of_its_own() {
    QVERIFY(dir_.isValid());
    DbfTable table;
    table.fields = {{"T", 3}};
    for (const char* text : {"BBB", "MMM", "GGG", "HHH", "CCC", "NNN", "OOO", "PPP", "CC", "C", "DDD", "EEE"})
        table.records.append({{text}});
    const QString input = dir_.filePath(QStringLiteral("GROUPS.dbf"));
    QVERIFY(write_file(input, table.bytes()));
    check_round_trip(input, input, parquet_options(4), 3);
}

void TestParquetWriter::check_round_trip(const QString& input, const QString& table, const ConvertOptions& options,
                                         int row_groups) {
    const QString parquet = output_name_in(input, dir_.path(), OutputFormat::parquet);
    const QString csv = output_name_in(input, dir_.path(), OutputFormat::csv);
    const TableSummary summary = convert_copy(input, parquet, decompressor_path(), {}, options);
    convert_copy(input, csv, decompressor_path(), {});
    const DbfReader reader(table);
    const ExpectedTable expected = expected_table(read_file(csv), reader.field_types());
    QCOMPARE(summary.records, std::uint64_t(expected.rows.size()));

    // The counts the user is told, the metadata's, and the rule's own agree.
    std::vector<std::uint64_t> told(reader.field_types().size(), 0);
    for (const UnparsableValues& column : summary.unparsable)
        told[std::size_t(reader.field_names().indexOf(column.column))] = column.count;
    QCOMPARE(told, expected.unparsable);

    for (const ParquetReader which : {ParquetReader::duckdb, ParquetReader::hyparquet}) {
        const ParquetReading reading = read_parquet(which, parquet);
        QVERIFY2(reading.failure.isEmpty(), qPrintable(reading.failure));
        QCOMPARE(reading.names, reader.field_names());
        QCOMPARE(reading.types, types_for(which, reader.field_types()));
        const QString difference = first_difference(reading.rows, expected.rows);
        QVERIFY2(difference.isEmpty(), qPrintable(reader_name(which) + QStringLiteral(": ") + difference));
        QCOMPARE(reading.row_groups, row_groups);

        const QJsonArray fields =
            QJsonDocument::fromJson(reading.metadata[QStringLiteral("vorn.dbf_fields")].toString().toUtf8()).array();
        QCOMPARE(fields.size(), reader.field_names().size());
        for (qsizetype i = 0; i < fields.size(); ++i) {
            const DbfFieldType& field = reader.field_types()[std::size_t(i)];
            QCOMPARE(fields[i][QStringLiteral("name")].toString(), reader.field_names()[i]);
            QCOMPARE(fields[i][QStringLiteral("type")].toString(), QString(QLatin1Char(field.type)));
            QCOMPARE(fields[i][QStringLiteral("width")].toInteger(), qint64(field.width));
            QCOMPARE(fields[i][QStringLiteral("decimals")].toInteger(), qint64(field.decimals));
            QCOMPARE(fields[i][QStringLiteral("unparsable")].toInteger(), qint64(expected.unparsable[std::size_t(i)]));
        }
        if (which != ParquetReader::duckdb)
            continue;
        // Every column with a value was looked for by its bounds, and found as often as a full scan finds it.
        QSet<QString> filtered;
        for (const auto& filter : reading.filters) {
            const QString column = filter[QStringLiteral("column")].toString();
            filtered.insert(column);
            QVERIFY2(filter[QStringLiteral("filtered")] == filter[QStringLiteral("scanned")],
                     qPrintable(QStringLiteral("%1 = %2: %3 rows by the filter, %4 in a full scan")
                                    .arg(column, filter[QStringLiteral("value")].toVariant().toString())
                                    .arg(filter[QStringLiteral("filtered")].toInteger())
                                    .arg(filter[QStringLiteral("scanned")].toInteger())));
        }
        for (qsizetype c = 0; c < reader.field_names().size(); ++c) {
            const bool has_value = std::any_of(expected.rows.begin(), expected.rows.end(),
                                               [c](const QJsonValue& row) { return !row[c].isNull(); });
            QCOMPARE(filtered.contains(reader.field_names()[c]), has_value);
        }
    }
}

void TestParquetWriter::stopped_conversion_leaves_nothing_or_readable_rows_data() {
    QTest::addColumn<bool>("cancelled"); // by the progress callback, else the table ends before its header says
    QTest::addColumn<int>("partial");
    QTest::addColumn<QStringList>("left");
    QTest::newRow("table cut short, rows not wanted")
        << false << int(PartialRows::discard) << QStringList{QStringLiteral("T.dbf")};
    QTest::newRow("table cut short, rows kept")
        << false << int(PartialRows::keep) << QStringList{QStringLiteral("T.dbf"), QStringLiteral("T.parquet.part")};
    QTest::newRow("cancelled, even with rows kept on failure")
        << true << int(PartialRows::keep) << QStringList{QStringLiteral("T.dbf")};
}

// A conversion that does not end leaves no Parquet file, nor a hidden one; when asked to keep the rows converted,
// they are a whole Parquet file that both readers open, under a name that says it is incomplete.
void TestParquetWriter::stopped_conversion_leaves_nothing_or_readable_rows() {
    QFETCH(bool, cancelled);
    QFETCH(int, partial);
    QFETCH(QStringList, left);
    QTemporaryDir dir;
    DbfTable table;
    table.fields = {{"CODE", 5}, {"N", 4, 'N'}};
    for (int r = 0; r < 50; ++r)
        table.records.append({{QByteArray::number(r).rightJustified(5, '0'), QByteArray::number(r)}});
    table.declared = 100;
    const QString input = dir.filePath(QStringLiteral("T.dbf"));
    QVERIFY(write_file(input, table.bytes()));

    ConvertOptions options = parquet_options(16);
    options.partial = PartialRows(partial);
    const auto stop_half_way = [cancelled](int percent) {
        if (cancelled && percent >= 25)
            throw Cancelled();
    };
    bool failed = false;
    try {
        convert_copy(input, dir.filePath(QStringLiteral("T.parquet")), decompressor_path(), stop_half_way, options);
    } catch (const FileError& error) {
        failed = true;
        QCOMPARE(error.message().contains(QStringLiteral("T.parquet.part")), partial == int(PartialRows::keep));
    } catch (const Cancelled&) {
        failed = true;
    }
    QVERIFY(failed);
    QCOMPARE(files_in(dir.path()), left);
    if (!left.contains(QStringLiteral("T.parquet.part")))
        return;
    for (const ParquetReader which : {ParquetReader::duckdb, ParquetReader::hyparquet}) {
        const ParquetReading reading = read_parquet(which, dir.filePath(QStringLiteral("T.parquet.part")));
        QVERIFY2(reading.failure.isEmpty(), qPrintable(reading.failure));
        QCOMPARE(reading.rows.size(), 50);
        QCOMPARE(reading.rows[49], (QJsonArray{QStringLiteral("00049"), 49}));
    }
}

QTEST_GUILESS_MAIN(TestParquetWriter)
#include "tst_parquet_writer.moc"
