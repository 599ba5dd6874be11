// Only the rows and columns asked for: the syntax of --onde and --colunas, the test of a stored value (values, lists,
// prefixes, ranges of dates in their three forms and of numbers, blanks, unreadable values counted), and conversions
// of synthetic and real tables read back, CSV exactly and Parquet through DuckDB, against the same rows picked here
// by the test's own reading of the full table.
#include "conversion_helpers.h"
#include "dbf_builder.h"
#include "dcl_encoder.h"
#include "parquet_readers.h"
#include "test_files.h"

#include "table/combined_table.h"
#include "table/conversion.h"
#include "table/row_selection.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Builds a selection through parse_condition(), as typed conditions would be, so the tests that
// use it cover the parser too. The columns are taken in the order given.
RowSelection selection_of(const QStringList& conditions, const QStringList& columns = {}) {
    RowSelection selection;
    selection.columns = columns;
    for (const QString& text : conditions) {
        const auto parsed = parse_condition(text);
        // The parser answers with either a Condition or the text of a problem. A problem here is a
        // mistake in the test's own input, so the run is aborted rather than going on with fewer
        // conditions.
        if (const QString* problem = std::get_if<QString>(&parsed))
            qFatal("%s", qPrintable(*problem));
        selection.conditions.push_back(std::get<Condition>(parsed));
    }
    return selection;
}

// A table of every kind of field the filters read: a code, a date field, dates written as text both ways, a number
// with decimals, a text that is sometimes blank.
DbfTable sample() {
    DbfTable table;
    // DT_NOTIFIC is a true date field (type D), while DT_TEXTO and DTOBITO hold dates as plain
    // text, year first in one and day first in the other.
    table.fields = {{"ID_MUNICIP", 6},       {"DT_NOTIFIC", 8, 'D'}, {"DT_TEXTO", 8},  {"DTOBITO", 8},
                    {"VAL_TOT", 10, 'N', 2}, {"CS_SEXO", 1},         {"IDADE", 3, 'N'}};
    // The expected rows in values_data() are positions in this list, counted from 0. Row 3 gathers
    // the awkward values: a blank date and age, "2021XX01", "99999999" and "abc". Changing or
    // reordering rows means reworking those expectations.
    const QList<QList<QByteArray>> rows = {
        {"355030", "20210115", "20210115", "15012021", "   1000.50", "F", " 17"},
        {"330455", "20210701", "20210701", "01072021", "    999.99", "M", " 40"},
        {"355080", "20201231", "20201231", "31122020", "   2500.00", " ", "  5"},
        {"310620", "        ", "2021XX01", "99999999", "     abc  ", "F", "   "},
        {"355030", "20210630", "20210630", "30062021", "  12000.00", "F", " 18"},
    };
    for (const QList<QByteArray>& row : rows)
        table.records.append({row});
    // The trailing true marks the record as deleted. Its values would pass several of the filters
    // (code 355030, sex F, a date in March 2021), so it would show in the output if the mark were
    // ignored. It comes last so that the positions of the others are not shifted.
    table.records.append({{"355030", "20210301", "20210301", "01032021", "    100.00", "F", " 30"}, true});
    return table;
}

} // namespace

class TstRowSelection final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void syntax_data();
    void syntax();
    void values_data();
    void values();
    void columns_and_names();
    void conversions_read_back_data();
    void conversions_read_back();
    void real_table_of_the_server();
    void one_table_with_a_file_lacking_a_column();
};

void TstRowSelection::syntax_data() {
    QTest::addColumn<QString>("text");
    // Otherwise a fragment that the message must contain, not the whole message.
    QTest::addColumn<QString>("problem"); // empty: accepted
    QTest::newRow("a value") << u"CS_SEXO=F"_s << QString();
    QTest::newRow("a list") << u"SG_UF=33,35"_s << QString();
    QTest::newRow("a prefix") << u"ID_MUNICIP=3550*"_s << QString();
    QTest::newRow("a blank") << u"CS_GESTANT="_s << QString();
    QTest::newRow("dates") << u"DT_NOTIFIC=2021-01-01..2021-06-30"_s << QString();
    // The decimal point stands right before the two dots of the range: the lower end is 1000.5 and
    // the upper end is left open.
    QTest::newRow("open above") << u"VAL_TOT=1000.5.."_s << QString();
    QTest::newRow("open below") << u"IDADE=..17"_s << QString();
    QTest::newRow("no column") << u"=F"_s << u"use COLUNA=VALOR"_s;
    QTest::newRow("no equals") << u"CS_SEXO"_s << u"use COLUNA=VALOR"_s;
    QTest::newRow("no end at all") << u"IDADE=.."_s << u"ao menos uma ponta"_s;
    QTest::newRow("a date and a number") << u"X=2021-01-01..17"_s << u"uma data e um número"_s;
    QTest::newRow("backwards") << u"X=2021-06-30..2021-01-01"_s << u"começa depois de terminar"_s;
    // Has the shape of a date, but February has no day 31, so the calendar must be checked and not
    // just the digits.
    QTest::newRow("no date") << u"X=2021-02-31..2021-03-01"_s << u"não é uma data"_s;
    QTest::newRow("a word in a range") << u"X=abc.."_s << u"não é uma data"_s;
    // The euro sign has no code in Latin-1, so no stored value could ever equal it; the condition
    // is refused instead of silently keeping nothing.
    QTest::newRow("a letter Latin-1 lacks") << u"X=€"_s << u"letras que a tabela não guarda"_s;
}

void TstRowSelection::syntax() {
    QFETCH(QString, text);
    QFETCH(QString, problem);
    const auto parsed = parse_condition(text);
    if (problem.isEmpty()) {
        // Only acceptance is checked here; what an accepted condition keeps is the business of
        // values().
        QVERIFY(std::holds_alternative<Condition>(parsed));
    } else {
        QVERIFY(std::holds_alternative<QString>(parsed));
        QVERIFY2(std::get<QString>(parsed).contains(problem), qPrintable(std::get<QString>(parsed)));
    }
}

// Each condition on the sample table: which rows it keeps (by their ID and date), and how many values it could not
// read.
void TstRowSelection::values_data() {
    QTest::addColumn<QStringList>("conditions");
    QTest::addColumn<QList<int>>("kept"); // rows of sample(), from 0; the deleted one is never kept
    QTest::addColumn<int>("unreadable");
    QTest::newRow("a value, blanks at its ends ignored") << QStringList{u"IDADE=17"_s} << QList<int>{0} << 0;
    QTest::newRow("any of a list") << QStringList{u"ID_MUNICIP=330455,310620"_s} << QList<int>{1, 3} << 0;
    // 3550* takes 355030 in rows 0 and 4 and 355080 in row 2; 330455 and 310620 begin otherwise.
    QTest::newRow("a prefix") << QStringList{u"ID_MUNICIP=3550*"_s} << QList<int>{0, 2, 4} << 0;
    QTest::newRow("a blank value") << QStringList{u"CS_SEXO="_s} << QList<int>{2} << 0;
    // Row 1 falls a day after the end and row 2 a day before the start, while row 4 lies exactly
    // on the last day and is kept.
    QTest::newRow("dates of a date field, a blank one out and not counted")
        << QStringList{u"DT_NOTIFIC=2021-01-01..2021-06-30"_s} << QList<int>{0, 4} << 0;
    // The same dates as text give the same rows, but "2021XX01" in row 3 is no date and counts as
    // one unreadable value.
    QTest::newRow("dates written AAAAMMDD in text, one unreadable")
        << QStringList{u"DT_TEXTO=2021-01-01..2021-06-30"_s} << QList<int>{0, 4} << 1;
    // Read day first, 01072021 is 1 July 2021 and 30062021 is the lower end itself, so rows 1 and
    // 4 stay; "99999999" is the unreadable one.
    QTest::newRow("dates written DDMMAAAA in text") << QStringList{u"DTOBITO=2021-06-30.."_s} << QList<int>{1, 4} << 1;
    // 1000.50 equals the lower end and is kept, 999.99 is below it, and "abc" in row 3 is counted.
    // Numeric order matters too: as text, 2500.00 would sort after 12000.00.
    QTest::newRow("numbers with decimals, open above, a word counted")
        << QStringList{u"VAL_TOT=1000.5.."_s} << QList<int>{0, 2, 4} << 1;
    // Row 0 sits on the limit of 17 and row 2 has 5. The blank age in row 3 is neither kept as a
    // small number nor counted as unreadable.
    QTest::newRow("numbers, open below, inclusive") << QStringList{u"IDADE=..17"_s} << QList<int>{0, 2} << 0;
    // Sex F alone keeps rows 0, 3 and 4, and 355* alone keeps 0, 2 and 4; only 0 and 4 pass both.
    QTest::newRow("every condition must hold")
        << QStringList{u"CS_SEXO=F"_s, u"ID_MUNICIP=355*"_s} << QList<int>{0, 4} << 0;
    QTest::newRow("a column in any case") << QStringList{u"cs_sexo=M"_s} << QList<int>{1} << 0;
}

void TstRowSelection::values() {
    QFETCH(QStringList, conditions);
    QFETCH(QList<int>, kept);
    QFETCH(int, unreadable);
    const QTemporaryDir dir;
    const QString input = dir.filePath(u"T.dbf"_s);
    QVERIFY(write_file(input, sample().bytes()));
    ConvertOptions options;
    // Only ID_MUNICIP is written, although the conditions read other columns, so a filter must
    // work on columns that are left out of the output.
    options.selection = std::make_shared<const RowSelection>(selection_of(conditions, {u"ID_MUNICIP"_s}));
    const TableSummary summary = convert_copy(input, dir.filePath(u"T.csv"_s), decompressor_path(), {}, options);
    QByteArray expected = "ID_MUNICIP\r\n";
    // The expected text is taken from the sample itself; an exact match also proves that the kept
    // rows stay in table order.
    for (const int row : kept)
        expected += sample().records[row].values[0] + "\r\n";
    QCOMPARE(read_file(dir.filePath(u"T.csv"_s)), expected);
    QCOMPARE(summary.records, std::uint64_t(kept.size()));
    // Six records are in the file, but the deleted one is not counted as looked at.
    QCOMPARE(summary.looked_at, std::uint64_t(5));
    // Unreadable values are reported per column, so they are added up to compare with the row's
    // single number.
    std::uint64_t counted = 0;
    for (const UnreadableValues& column : summary.unreadable)
        counted += column.count;
    QCOMPARE(counted, std::uint64_t(unreadable));
}

void TstRowSelection::columns_and_names() {
    // Blanks around a name are dropped, while an empty name between two commas and a name repeated
    // in another case are refused.
    QCOMPARE(std::get<QStringList>(parse_columns(u"A, B,C"_s)), (QStringList{u"A"_s, u"B"_s, u"C"_s}));
    QVERIFY(std::get<QString>(parse_columns(u"A,,C"_s)).contains(u"separados por vírgula"_s));
    QVERIFY(std::get<QString>(parse_columns(u"A,a"_s)).contains(u"duas vezes"_s));
    const RowSelection selection = selection_of({u"ID_MUNICIPIO=3550*"_s}, {u"DT_NOTIFIC"_s});
    // ID_MUNICIPIO is not in the file, so the message offers the existing names with the closest
    // first: ID_MUNICIP lacks just the last two letters.
    QCOMPARE(unknown_column_problem(selection, {{u"DT_NOTIFIC"_s, u"ID_MUNICIP"_s, u"NU_IDADE_N"_s}}),
             u"nenhum arquivo tem a coluna ID_MUNICIPIO; as mais próximas: ID_MUNICIP, DT_NOTIFIC, NU_IDADE_N."_s);
    // A column is unknown only if no file has it. Here each file supplies one of the two names,
    // the second in lower case, and the empty answer means no problem.
    QCOMPARE(unknown_column_problem(selection, {{u"DT_NOTIFIC"_s}, {u"id_municipio"_s}}), QString());
    // The ledger's words for the same selection are the same however its columns are written.
    QCOMPARE(selection_of({u"cs_sexo=F"_s}, {u"a"_s}).text(), selection_of({u"CS_SEXO=F"_s}, {u"A"_s}).text());
    // Normalising the case of column names must not go so far as to make different values look
    // alike.
    QVERIFY(selection_of({u"CS_SEXO=F"_s}).text() != selection_of({u"CS_SEXO=M"_s}).text());
}

void TstRowSelection::conversions_read_back_data() {
    QTest::addColumn<bool>("compressed");
    QTest::addColumn<OutputFormat>("format");
    QTest::newRow("DBF to CSV") << false << OutputFormat::csv;
    QTest::newRow("DBC to CSV") << true << OutputFormat::csv;
    QTest::newRow("DBF to Parquet") << false << OutputFormat::parquet;
    QTest::newRow("DBC to Parquet") << true << OutputFormat::parquet;
}

// A large synthetic table, so that records go through the reader's buffer many times over: the columns asked, in
// their order, of the rows a prefix and a range keep.
void TstRowSelection::conversions_read_back() {
    QFETCH(bool, compressed);
    QFETCH(OutputFormat, format);
    DbfTable table;
    table.fields = {{"N", 7}, {"ID_MUNICIP", 6}, {"VAL_TOT", 8, 'N', 2}, {"NOTA", 20}};
    // 7919 shares no factor with 9000, so the codes run through all of 350000 to 358999 in
    // scattered order before repeating: row 0 has 350000, row 1 has 357919, row 2 has 356838.
    // Matching rows are thus spread over the whole file, and every 97th record, starting with row
    // 0, is marked deleted.
    for (int i = 0; i < 40000; ++i)
        table.records.append(
            {{QByteArray::number(i).rightJustified(7, ' '), QByteArray::number(350000 + (i * 7919) % 9000),
              QByteArray::number(i % 5000) + ".25", "linha " + QByteArray::number(i)},
             i % 97 == 0});
    const QTemporaryDir dir;
    const QString input = dir.filePath(compressed ? u"T.dbc"_s : u"T.dbf"_s);
    QVERIFY(write_file(input, compressed ? make_dbc(table.bytes()) : table.bytes()));
    const QString whole = dir.filePath(u"whole.csv"_s);
    // The same input converted without a selection is the reference, so a difference from the
    // filtered output comes from the selection or the output format.
    convert_copy(input, whole, decompressor_path(), {});
    ConvertOptions options;
    options.format = format;
    // The two prefixes cover codes 355000 to 355199. Amounts end in .25, so 100.25 is the smallest
    // kept and 1999.25 the largest, with 2000.25 just outside. The columns are asked for in the
    // reverse of their order in the table.
    options.selection = std::make_shared<const RowSelection>(
        selection_of({u"ID_MUNICIP=3550*,3551*"_s, u"VAL_TOT=100..2000"_s}, {u"NOTA"_s, u"N"_s}));
    const QString output = dir.filePath(format == OutputFormat::csv ? u"T.csv"_s : u"T.parquet"_s);
    const TableSummary summary = convert_copy(input, output, decompressor_path(), {}, options);
    const QByteArray expected =
        rows_picked(read_file(whole),
                    [](const QMap<QByteArray, QByteArray>& row) {
                        // A second, independent reading of the conditions, with plain text and
                        // number operations instead of the code under test.
                        const double value = row["VAL_TOT"].trimmed().toDouble();
                        return (row["ID_MUNICIP"].startsWith("3550") || row["ID_MUNICIP"].startsWith("3551")) &&
                               value >= 100 && value <= 2000;
                    },
                    {"NOTA", "N"});
    // Keeps the comparison from passing on two empty results.
    QVERIFY(summary.records > 100);
    // Each line ends in one CR LF and the first line is the header, hence the one taken off.
    QCOMPARE(summary.records, std::uint64_t(expected.count("\r\n") - 1));
    if (format == OutputFormat::csv) {
        QCOMPARE(read_file(output), expected);
        return;
    }
    const ParquetReading reading = read_parquet(ParquetReader::duckdb, output);
    QVERIFY2(reading.failure.isEmpty(), qPrintable(reading.failure));
    QCOMPARE(reading.names, (QStringList{u"NOTA"_s, u"N"_s}));
    const QList<QList<QByteArray>> rows = csv_records(expected);
    // Checked before the loop, which uses the same index for both lists.
    QCOMPARE(qsizetype(reading.rows.size()), rows.size());
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const QJsonArray cells = reading.rows[r].toArray();
        QCOMPARE(cells[0].toString().toLatin1(), rows[r][0].trimmed());
        // The reader may hand the number column over as padded text or as a JSON integer; both are
        // brought to the same digits before comparing.
        const QString number =
            cells[1].isString() ? cells[1].toString().trimmed() : QString::number(cells[1].toInteger());
        QCOMPARE(number.toLatin1(), rows[r][1].trimmed());
    }
}

// A table as the server has it: the women's notifications of one municipality's state, a few columns, exactly the
// rows of the whole CSV that say so.
void TstRowSelection::real_table_of_the_server() {
    const QTemporaryDir dir;
    const QString input = dir.filePath(u"CHAGMG18.DBC"_s);
    // Worked on as a copy, so the conversions leave nothing beside the shared fixture.
    QVERIFY(QFile::copy(fixtures_dir() + u"/CHAGMG18.DBC"_s, input));
    const QByteArray whole = converted_alone(input);
    ConvertOptions options;
    options.selection = std::make_shared<const RowSelection>(selection_of(
        {u"CS_SEXO=F"_s, u"DT_NOTIFIC=2018-03-01..2018-08-31"_s}, {u"ID_MUNICIP"_s, u"DT_NOTIFIC"_s, u"CS_SEXO"_s}));
    const TableSummary summary = convert_copy(input, dir.filePath(u"F.csv"_s), decompressor_path(), {}, options);
    const QByteArray expected = rows_picked(whole,
                                            [](const QMap<QByteArray, QByteArray>& row) {
                                                // Dates written year first sort as text in the same
                                                // order as in time, so comparing bytes is enough; a
                                                // blank date sorts below the start and drops out.
                                                return row["CS_SEXO"] == "F" && row["DT_NOTIFIC"] >= "20180301" &&
                                                       row["DT_NOTIFIC"] <= "20180831";
                                            },
                                            {"ID_MUNICIP", "DT_NOTIFIC", "CS_SEXO"});
    // More than ten line ends means the header and at least ten rows, so the match below is not a
    // trivial one.
    QVERIFY(expected.count("\r\n") > 10);
    QCOMPARE(read_file(dir.filePath(u"F.csv"_s)), expected);
    // Counts the records examined, not those kept, so the selection does not lower it.
    QCOMPARE(summary.looked_at, std::uint64_t(273));
}

// One table of two files, one without the column a condition names: that file keeps no rows and is named so, the
// other keeps its own.
void TstRowSelection::one_table_with_a_file_lacking_a_column() {
    const QTemporaryDir dir;
    DbfTable with = sample();
    DbfTable without;
    // Lacks CS_SEXO, which is both filtered on and asked for as output. Its one row has a code
    // that also occurs in the other file, so the origin column is what would tell them apart.
    without.fields = {{"ID_MUNICIP", 6}, {"OUTRA", 3}};
    without.records.append({{"355030", "abc"}});
    QVERIFY(write_file(dir.filePath(u"A.dbf"_s), with.bytes()));
    QVERIFY(write_file(dir.filePath(u"B.dbf"_s), without.bytes()));
    for (const OutputFormat format : {OutputFormat::csv, OutputFormat::parquet}) {
        ConvertOptions options;
        options.format = format;
        options.selection =
            std::make_shared<const RowSelection>(selection_of({u"CS_SEXO=F"_s}, {u"ID_MUNICIP"_s, u"CS_SEXO"_s}));
        const QString output = dir.filePath(format == OutputFormat::csv ? u"all.csv"_s : u"all.parquet"_s);
        const CombinedSummary summary =
            convert_combined({{dir.filePath(u"A.dbf"_s), {}, u"A.dbf"_s}, {dir.filePath(u"B.dbf"_s), {}, u"B.dbf"_s}},
                             output, decompressor_path(), {}, options);
        // Rows 0, 3 and 4 of sample() have sex F; the deleted record has it too and must not make
        // it four.
        QCOMPARE(summary.records, std::uint64_t(3));
        QCOMPARE(summary.selected.size(), std::size_t(2));
        QCOMPARE(summary.selected[0].kept, std::uint64_t(3));
        // The per-file results follow the order in which the files were passed, so the second
        // entry is B.dbf.
        QCOMPARE(summary.selected[1].missing, QStringList{u"CS_SEXO"_s});
        QCOMPARE(summary.selected[1].kept, std::uint64_t(0));
        // The text is compared for CSV only; for Parquet the counts above are the check. The last
        // column, naming the source file, is added by the combining and was not in the selection.
        if (format == OutputFormat::csv)
            QCOMPARE(read_file(output), QByteArray("ID_MUNICIP,CS_SEXO,ARQUIVO_ORIGEM\r\n355030,F,A.dbf\r\n"
                                                   "310620,F,A.dbf\r\n355030,F,A.dbf\r\n"));
    }
}

// A QCoreApplication is enough for these tests, so they need no display.
QTEST_GUILESS_MAIN(TstRowSelection)
#include "tst_row_selection.moc"
