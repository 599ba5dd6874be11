/*
 * Runs whole conversions of DBC and DBF files to CSV in temporary folders, then checks the files
 * left behind, the progress reported and the error raised. The tests of dbc2csv go through
 * convert, which gathers its callbacks and any FileError into one Outcome; the cancellation test
 * calls convert_copy directly because it needs the exception itself. Small tables come from
 * people() and their expected text from people_csv, so those two must change together. Fixtures
 * are copied before use, since a successful dbc2csv run removes its input.
 */
#include "table/conversion.h"
#include "core/cancellation.h"
#include "processes.h"
#include "test_files.h"
#include "core/file_error.h"
#include "support/dbf_builder.h"
#include "support/dcl_encoder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray sha256(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Rebuilds the progress message that dbc2csv must send word for word, so a change of its text
// there has to be repeated here.
QString converting(const QString& from, const QString& to) {
    return QStringLiteral("Convertendo %1 -> %2").arg(from, to);
}

// What one conversion sent and raised.
struct Outcome {
    QStringList messages;
    QList<int> percentages;
    QString error; // empty when it succeeded
};

// Both callbacks append to the local outcome by reference, so what was reported before a failure
// is still there to check afterwards. Only FileError becomes text; another exception type would
// escape and fail the test. Without with_pbar the progress callback is nullptr, which dbc2csv has
// to accept.
Outcome convert(const QString& path, bool with_pbar = true, const QString& decompressor = decompressor_path()) {
    Outcome outcome;
    const auto msg = [&](const QString& text) {
        outcome.messages.append(text);
    };
    const auto pbar = [&](int percent) {
        outcome.percentages.append(percent);
    };
    try {
        if (with_pbar)
            dbc2csv(path, decompressor, msg, pbar);
        else
            dbc2csv(path, decompressor, msg, nullptr);
    } catch (const FileError& e) {
        outcome.error = QString::fromUtf8(e.what());
    }
    return outcome;
}

// Four records of 13 data bytes, one case in each: a plain row, a deleted one, a row with a high
// Latin-1 byte, an empty field and leading blanks, and a row whose comma and double quote force
// quoting. The tests that compute percentages or cut the file short depend on this count and
// order.
DbfTable people() {
    DbfTable t;
    t.fields = {{"NOME", 6}, {"UF", 2}, {"VALOR", 5}};
    t.records = {{{"ANA", "SP", "1"}}, {{"BIA", "RJ", "2"}, true}, {{"\xE7", "", "  3"}}, {{"DE,F", "\"x", "12345"}}};
    return t;
}

// The deleted BIA row is absent and values keep their padding to the field width: "ANA" in a field
// of 6 gives three trailing blanks. The byte E7 turns into the two bytes C3 A7, which the padding
// does not count, so five blanks still follow it.
const QByteArray people_csv("NOME,UF,VALOR\r\n"
                            "ANA   ,SP,1    \r\n"
                            "\xC3\xA7     ,  ,  3  \r\n"
                            "\"DE,F  \",\"\"\"x\",12345\r\n");

} // namespace

class TestConversion final : public QObject {
    Q_OBJECT

private slots:
    void converts_real_file_in_awkward_folder();
    void latin1_values_become_utf8_without_pbar();
    void converts_table_data();
    void converts_table();
    void existing_csv_is_overwritten();
    void short_table_keeps_rows_written_as_part();
    void header_that_undercounts_is_refused_data();
    void header_that_undercounts_is_refused();
    void missing_decompressor_fails();
    void failing_decompressor_leaves_input();
    void failed_run_never_converts_a_stale_table();
    void stopped_half_way_leaves_nothing_data();
    void stopped_half_way_leaves_nothing();
};

// A folder named like a DBC file, with blanks, must reach the decompressor as whole arguments and keep its name.
void TestConversion::converts_real_file_in_awkward_folder() {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("pasta com espaços/dados.dbc"));
    QVERIFY(QDir().mkpath(folder));
    const QString input = folder + QStringLiteral("/DIFTBR20.dbc");
    // Works on a copy, because the input is gone once the conversion succeeds.
    QVERIFY(QFile::copy(fixtures_dir() + u'/' + QStringLiteral("DIFTBR20.dbc"), input));

    const Outcome outcome = convert(input);
    QCOMPARE(outcome.error, QString());
    QCOMPARE(outcome.messages,
             (QStringList{converting(QStringLiteral("DIFTBR20.dbc"), QStringLiteral("DIFTBR20.dbf")),
                          converting(QStringLiteral("DIFTBR20.dbf"), QStringLiteral("DIFTBR20.csv"))}));
    // The division drops the fraction: row 1 of 23 gives 100 / 23 = 4, row 2 gives 8 and row 23
    // gives exactly 100. One call per row is expected, in row order.
    QList<int> expected_percentages;
    for (int row = 1; row <= 23; ++row)
        expected_percentages.append(row * 100 / 23);
    QCOMPARE(outcome.percentages, expected_percentages);
    // The DBC and the intermediate table must both be gone, leaving the CSV alone in the folder.
    QCOMPARE(files_in(folder), QStringList{QStringLiteral("DIFTBR20.csv")});

    const QByteArray csv = read_file(folder + QStringLiteral("/DIFTBR20.csv"));
    // One header line plus 23 rows. The equal count of bare line feeds below shows that no line
    // ends without its carriage return.
    QCOMPARE(csv.count("\r\n"), 24);
    QCOMPARE(csv.count('\n'), 24);
    QVERIFY(csv.startsWith("TP_NOT,ID_AGRAVO,DT_NOTIFIC,SEM_NOT,"));
    QCOMPARE(sha256(csv), QByteArray("1db7eb5cbb704ee70aaa12c10f0af77db2cfd6c061a46f59b5a9af11b3bf3521"));
}

void TestConversion::latin1_values_become_utf8_without_pbar() {
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("STPI2206.dbc"));
    QVERIFY(QFile::copy(fixtures_dir() + u'/' + QStringLiteral("STPI2206.dbc"), input));

    const Outcome outcome = convert(input, false);
    QCOMPARE(outcome.error, QString());
    QCOMPARE(outcome.messages.size(), 2);
    QCOMPARE(outcome.percentages, QList<int>());
    const QByteArray csv = read_file(dir.filePath(QStringLiteral("STPI2206.csv")));
    QCOMPARE(csv.count("\r\n"), 4069);
    // C2 BA is the UTF-8 form of the Latin-1 byte BA, so finding it shows that high bytes were
    // recoded and not copied through.
    QVERIFY(csv.contains("\xC2\xBA"));
    QCOMPARE(sha256(csv), QByteArray("490a80c61b6a6f8f870cc659bacca071a3214831b0153161fec3618137409c27"));
    QCOMPARE(files_in(dir.path()), QStringList{QStringLiteral("STPI2206.csv")});
}

// The table column holds the name expected between the two messages. A DBF input keeps its own
// name there, upper-case suffix included, while a DBC input gets a lower-case .dbf; the CSV suffix
// is lower-case in every row.
void TestConversion::converts_table_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QList<int>>("percentages");

    const QByteArray table = people().bytes();
    // The deleted record counts in the header, so the last percentage stays below 100.
    const QList<int> live = {25, 50, 75};
    QTest::newRow("deleted record, quoting, c-cedilla")
        << QStringLiteral("people.dbf") << table << QStringLiteral("people.dbf") << QStringLiteral("people.csv")
        << people_csv << live;
    QTest::newRow("upper-case .DBF") << QStringLiteral("PEOPLE.DBF") << table << QStringLiteral("PEOPLE.DBF")
                                     << QStringLiteral("PEOPLE.csv") << people_csv << live;
    QTest::newRow("upper-case .DBC, coded literals")
        << QStringLiteral("PEOPLE.DBC") << make_dbc(table, 1, 4) << QStringLiteral("PEOPLE.dbf")
        << QStringLiteral("PEOPLE.csv") << people_csv << live;
    DbfTable empty = people();
    empty.records.clear();
    // With no records there is no row to report, so the percentage list is empty and the CSV is
    // the header line alone.
    QTest::newRow("no records") << QStringLiteral("empty.dbf") << empty.bytes() << QStringLiteral("empty.dbf")
                                << QStringLiteral("empty.csv") << QByteArray("NOME,UF,VALOR\r\n") << QList<int>();
    QTest::newRow("no records, compressed")
        << QStringLiteral("empty.dbc") << make_dbc(empty.bytes(), 0, 5) << QStringLiteral("empty.dbf")
        << QStringLiteral("empty.csv") << QByteArray("NOME,UF,VALOR\r\n") << QList<int>();
}

void TestConversion::converts_table() {
    QFETCH(QString, input);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, table);
    QFETCH(QString, output);
    QFETCH(QByteArray, csv);
    QFETCH(QList<int>, percentages);
    QTemporaryDir dir;
    QVERIFY(write_file(dir.filePath(input), bytes));

    const Outcome outcome = convert(dir.filePath(input));
    QCOMPARE(outcome.error, QString());
    // Two messages are expected even when the input is already a table; the first then names the
    // same file on both sides.
    QCOMPARE(outcome.messages, (QStringList{converting(input, table), converting(table, output)}));
    QCOMPARE(outcome.percentages, percentages);
    QCOMPARE(files_in(dir.path()), QStringList{output});
    QCOMPARE(read_file(dir.filePath(output)), csv);
}

void TestConversion::existing_csv_is_overwritten() {
    QTemporaryDir dir;
    // The old content is far longer than the new CSV, so any tail left from it would show in the
    // comparison.
    QVERIFY(write_file(dir.filePath(QStringLiteral("people.csv")), QByteArray(10000, 'z')));
    QVERIFY(write_file(dir.filePath(QStringLiteral("people.dbf")), people().bytes()));
    QCOMPARE(convert(dir.filePath(QStringLiteral("people.dbf"))).error, QString());
    QCOMPARE(read_file(dir.filePath(QStringLiteral("people.csv"))), people_csv);
}

// The header promises 6 records, but the file ends inside the fourth: without the end marker,
// dropping 4 bytes cuts into its last field. The two live rows before it are reported as 100 / 6 =
// 16 and 200 / 6 = 33, the deleted one not at all. They stay in a .part file named in the error,
// no finished CSV appears and the input is kept.
void TestConversion::short_table_keeps_rows_written_as_part() {
    QTemporaryDir dir;
    DbfTable t = people();
    t.declared = 6;
    t.end_marker = false;
    const QString input = dir.filePath(QStringLiteral("short.dbf"));
    QVERIFY(write_file(input, t.bytes().chopped(4)));

    const Outcome outcome = convert(input);
    QVERIFY2(outcome.error.contains(QStringLiteral("short.dbf")), qPrintable(outcome.error));
    QCOMPARE(outcome.percentages, (QList<int>{16, 33}));
    QVERIFY2(outcome.error.contains(QStringLiteral("short.csv.part")), qPrintable(outcome.error));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("short.csv"))));
    // The expected text is people_csv up to the start of its last row: the header, the ANA row and
    // the c-cedilla row.
    QCOMPARE(read_file(dir.filePath(QStringLiteral("short.csv.part"))),
             people_csv.first(people_csv.lastIndexOf("\"DE")));
    QVERIFY(QFile::exists(input));
}

void TestConversion::header_that_undercounts_is_refused_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("declared");
    QTest::newRow("table declaring 2 of 4") << QStringLiteral("lie.dbf") << 2;
    QTest::newRow("table declaring 0 of 4") << QStringLiteral("lie.dbf") << 0;
    QTest::newRow("DBC declaring 2 of 4") << QStringLiteral("lie.dbc") << 2;
    QTest::newRow("DBC declaring 0 of 4") << QStringLiteral("lie.dbc") << 0;
}

// A header that counts fewer records than the table holds would cut the table short without a word: the
// conversion fails instead, naming both counts, and leaves no CSV.
void TestConversion::header_that_undercounts_is_refused() {
    QFETCH(QString, name);
    QFETCH(int, declared);
    QTemporaryDir dir;
    DbfTable t = people();
    t.declared = std::uint32_t(declared);
    const QString input = dir.filePath(name);
    QVERIFY(write_file(input, name.endsWith(QStringLiteral(".dbc")) ? make_dbc(t.bytes()) : t.bytes()));

    const Outcome outcome = convert(input);
    // The message names the table, lie.dbf, even when the input was lie.dbc. The count of 4
    // includes the deleted record.
    QVERIFY2(outcome.error.contains(
                 QStringLiteral("lie.dbf: o cabeçalho declara %1 registros, mas a tabela tem 4").arg(declared)),
             qPrintable(outcome.error));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("lie.csv"))));
}

void TestConversion::missing_decompressor_fails() {
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("DIFTBR20.dbc"));
    QVERIFY(QFile::copy(fixtures_dir() + u'/' + QStringLiteral("DIFTBR20.dbc"), input));

    // The path points into a folder that does not exist, so the process cannot start at all; the
    // input must survive that.
    const Outcome outcome = convert(input, true, dir.filePath(QStringLiteral("binary/blast-dbf")));
    QVERIFY2(outcome.error.contains(QStringLiteral("descompactar DIFTBR20.dbc")), qPrintable(outcome.error));
    QVERIFY2(outcome.error.contains(QStringLiteral("não pôde ser executado")), qPrintable(outcome.error));
    QCOMPARE(outcome.messages.size(), 2); // both said before the decompressor starts
    QCOMPARE(files_in(dir.path()), QStringList{QStringLiteral("DIFTBR20.dbc")});
}

void TestConversion::failing_decompressor_leaves_input() {
    QTemporaryDir dir;
    QByteArray damaged = read_file(fixtures_dir() + u'/' + QStringLiteral("DIFTBR20.dbc"));
    // Flipping a single bit leaves the compressed data intact and makes just the check at the end
    // fail.
    damaged[2945] = char(damaged[2945] ^ 1); // the stored CRC
    const QString input = dir.filePath(QStringLiteral("DIFTBR20.dbc"));
    QVERIFY(write_file(input, damaged));

    const Outcome outcome = convert(input);
    QVERIFY2(outcome.error.contains(QStringLiteral("descompactar DIFTBR20.dbc: blast-dbf:")),
             qPrintable(outcome.error));
    QVERIFY2(outcome.error.contains(QStringLiteral("CRC")), qPrintable(outcome.error));
    QCOMPARE(outcome.messages.size(), 2); // both said before the decompressor starts
    QCOMPARE(files_in(dir.path()), QStringList{QStringLiteral("DIFTBR20.dbc")});
}

// A decompressor that fails while a table of the same name stands beside the input: the job fails with what
// the decompressor said, and the old table is neither converted nor deleted.
void TestConversion::failed_run_never_converts_a_stale_table() {
    QTemporaryDir dir;
    const QString failing = dir.filePath(QStringLiteral("failing"));
    // Two lines go to standard error, but the expected message below ends with the first one.
    QVERIFY(write_file(failing, "#!/bin/sh\necho 'blast-dbf: fluxo quebrado' >&2\necho 'segunda linha' >&2\nexit 1\n"));
    // The script needs the execute bit to be started and the read bit so that the shell can read
    // it.
    QVERIFY(QFile::setPermissions(failing, QFile::ReadOwner | QFile::ExeOwner));
    const QString input = dir.filePath(QStringLiteral("people.dbc"));
    QVERIFY(write_file(input, make_dbc(people().bytes())));
    QVERIFY(write_file(dir.filePath(QStringLiteral("people.dbf")), people().bytes()));

    const Outcome outcome = convert(input, true, failing);
    QCOMPARE(outcome.error, QStringLiteral("Não foi possível descompactar people.dbc: blast-dbf: fluxo quebrado"));
    QCOMPARE(files_in(dir.path()),
             (QStringList{QStringLiteral("failing"), QStringLiteral("people.dbc"), QStringLiteral("people.dbf")}));
}

void TestConversion::stopped_half_way_leaves_nothing_data() {
    QTest::addColumn<QString>("fixture");
    QTest::newRow("a DBC, its decompressor still sending") << QStringLiteral("ZIKABR21.dbc");
    QTest::newRow("a table in a file, read by several threads") << QStringLiteral("expected/DIFTBR20.dbf");
}

// A conversion stopped between rows (the user cancelled, the program is closing) leaves no CSV, whole or
// in part, and no hidden file, and its decompressor is gone by the time it returns.
void TestConversion::stopped_half_way_leaves_nothing() {
    QFETCH(QString, fixture);
    QTemporaryDir dir;
    const QString input = dir.filePath(QFileInfo(fixture).fileName());
    QVERIFY(QFile::copy(fixtures_dir() + u'/' + fixture, input));
    int last = 0;
    // Throwing from the progress callback is how a caller cancels; last records where that
    // happened.
    const auto stop_half_way = [&](int percent) {
        last = percent;
        if (percent >= 50)
            throw Cancelled();
    };

    // Keeping partial rows is asked for on purpose: a cancelled conversion must leave none even
    // then.
    ConvertOptions keeping;
    keeping.partial = PartialRows::keep;
    QVERIFY_THROWS_EXCEPTION(Cancelled, convert_copy(input, dir.filePath(QStringLiteral("out.csv")),
                                                     decompressor_path(), stop_half_way, keeping));

    // Shows that the stop came in the middle of the rows, neither before the work began nor after
    // it had finished.
    QVERIFY(last >= 50 && last < 100);
    QCOMPARE(files_in(dir.path()), QStringList{QFileInfo(input).fileName()});
    QVERIFY(decompressors_on(input).isEmpty());
}

QTEST_GUILESS_MAIN(TestConversion)
#include "tst_conversion.moc"
