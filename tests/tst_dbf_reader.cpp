/*
 * Checks DbfReader against small tables built in memory, damaged variants of them and real DBC
 * fixtures expanded in-process. Tables are written as files in a temporary folder and read back,
 * often through read_all(), whose rows are compared with people_rows. Several tests alter one
 * property of the people() table first, such as its declared count or a few header bytes, so that
 * a failure points at that property. Reading record by record and reading runs of adjacent records
 * are held to the same rows. Refusals are recognised by the Portuguese text of the FileError.
 */
#include "table/dbf_reader.h"
#include "test_files.h"
#include "core/file_error.h"
#include "support/dbf_builder.h"
#include "support/dcl_encoder.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Every live record's fields, read a record at a time or (`runs`) a run of records at a time.
QList<QByteArrayList> read_all(DbfReader& reader, bool runs = false) {
    QList<QByteArrayList> rows;
    // The views own no bytes, so add() copies them into a row before the reader is asked for more.
    std::vector<QByteArrayView> values;
    // A deleted record inside a run becomes a marker row that matches no expected row, so the
    // caller's comparison fails instead of missing it.
    const auto add = [&rows, &values](bool live) {
        QByteArrayList row;
        for (QByteArrayView v : values)
            row.append(v.toByteArray());
        rows.append(live ? row : QByteArrayList{"a deleted record in a run"});
    };
    if (!runs) {
        while (reader.read_record(values))
            add(true);
        return rows;
    }
    const char* first = nullptr;
    std::size_t count = 0;
    // Records of a run lie record_length() bytes apart, flag byte included: with records of 14
    // bytes, the third starts at first + 28.
    while (reader.read_records(first, count))
        for (std::size_t r = 0; r < count; ++r)
            add(reader.values_of(first + r * reader.record_length(), values));
    return rows;
}

// The expanded table of a DBC fixture, made in-process so that these tests do not depend on the program.
QByteArray expand_fixture(const QString& name) {
    return expand_dbc(read_file(fixtures_dir() + u'/' + name));
}

// Fields of 6, 2 and 5 bytes make 13, or 14 with the deletion flag. BIA is marked deleted, so the
// header counts four records and a reader yields three. The \xE7 byte, the empty value, the
// leading blanks, the comma and the quote check that values come back as raw bytes.
DbfTable people() {
    DbfTable t;
    t.fields = {{"NOME", 6}, {"UF", 2}, {"VALOR", 5}};
    t.records = {{{"ANA", "SP", "1"}}, {{"BIA", "RJ", "2"}, true}, {{"\xE7", "", "  3"}}, {{"DE,F", "\"x", "12345"}}};
    return t;
}

// Values are expected with the blanks that fill their field: "  3" in a field of 5 bytes comes
// back as "  3  ". Nothing is trimmed or decoded, and the deleted BIA is absent.
const QList<QByteArrayList> people_rows = {
    {"ANA   ", "SP", "1    "}, {"\xE7     ", "  ", "  3  "}, {"DE,F  ", "\"x", "12345"}};

} // namespace

// Qt Test runs the private slots in order. A slot with a partner ending in _data is run once for
// each row that the partner adds.
class TestDbfReader final : public QObject {
    Q_OBJECT

private slots:
    void reads_names_and_live_records();
    void header_variants_data();
    void header_variants();
    void field_name_ends_at_first_nul_and_is_latin1();
    void reads_no_more_than_the_declared_count();
    void short_table_fails_while_reading();
    void records_cross_buffer_refills();
    void bad_table_fails_to_open_data();
    void bad_table_fails_to_open();
    void records_at_most_what_the_file_holds();
    void real_table_data();
    void real_table();

private:
    // The folder lasts for the whole run, so the tests that use it choose distinct file names, and
    // the rows of a data-driven test overwrite the file of the row before.
    QTemporaryDir dir_;
};

void TestDbfReader::reads_names_and_live_records() {
    const QString path = dir_.filePath(QStringLiteral("people.dbf"));
    QVERIFY(write_file(path, people().bytes()));
    DbfReader reader(path);
    QCOMPARE(reader.field_names(),
             (QStringList{QStringLiteral("NOME"), QStringLiteral("UF"), QStringLiteral("VALOR")}));
    // The count is the one in the header, so it includes the deleted record that read_all() does
    // not return.
    QCOMPARE(reader.record_count(), 4u);
    QCOMPARE(read_all(reader), people_rows);
}

void TestDbfReader::header_variants_data() {
    // An empty optional stands for no terminator byte at all, which is a different case from a
    // terminator of 0x00.
    QTest::addColumn<std::optional<char>>("terminator");
    QTest::addColumn<int>("pad");
    QTest::newRow("0x0D right before the records") << std::optional<char>('\x0D') << 0;
    QTest::newRow("0x0D, then a pad byte") << std::optional<char>('\x0D') << 1;
    QTest::newRow("0x00 instead of 0x0D") << std::optional<char>('\0') << 1;
    QTest::newRow("descriptors fill the header") << std::optional<char>() << 0;
    // Seven bytes after the last descriptor are too few for another one, which takes 32, so the
    // reader must still find three fields.
    QTest::newRow("no terminator, short filler") << std::optional<char>() << 7;
}

void TestDbfReader::header_variants() {
    QFETCH(std::optional<char>, terminator);
    QFETCH(int, pad);
    DbfTable t = people();
    t.terminator = terminator;
    t.pad = pad;
    const QString path = dir_.filePath(QStringLiteral("variant.dbf"));
    QVERIFY(write_file(path, t.bytes()));
    DbfReader reader(path);
    // A terminator or filler taken for a descriptor would change this count; a wrong start of the
    // records would shift the values compared next.
    QCOMPARE(reader.field_names().size(), 3);
    QCOMPARE(read_all(reader), people_rows);
}

void TestDbfReader::field_name_ends_at_first_nul_and_is_latin1() {
    DbfTable t;
    // A name has 11 bytes in its descriptor. The first ends at its NUL, so the X and Y after it
    // must not appear; the length 7 is given because a plain literal would stop there too. The
    // second fills the 11 bytes and has no NUL to end it.
    t.fields = {{QByteArray("A\xC7\xC3O\0XY", 7), 1}, {"ABCDEFGHIJK", 1}};
    t.records = {{{"1", "2"}}};
    const QString path = dir_.filePath(QStringLiteral("names.dbf"));
    QVERIFY(write_file(path, t.bytes()));
    DbfReader reader(path);
    QCOMPARE(reader.field_names(), (QStringList{QStringLiteral("AÇÃO"), QStringLiteral("ABCDEFGHIJK")}));
}

void TestDbfReader::reads_no_more_than_the_declared_count() {
    for (const bool runs : {false, true}) {
        for (std::uint32_t declared : {0u, 2u}) {
            DbfTable t = people();
            // Without the deleted record the expected rows are the first ones of people_rows. With
            // it, a declared count of 2 would cover ANA and BIA and give a single row.
            t.records.removeAt(1);
            // Three records are in the file, so the declared count has to stop the reader before
            // the data runs out.
            t.declared = declared;
            const QString path = dir_.filePath(QStringLiteral("declared.dbf"));
            QVERIFY(write_file(path, t.bytes()));
            DbfReader reader(path);
            QCOMPARE(read_all(reader, runs), people_rows.first(declared));
        }
    }
}

void TestDbfReader::short_table_fails_while_reading() {
    DbfTable t = people();
    // Six records are declared and four are written. Cutting 4 bytes leaves 4 * 14 - 4 = 52, which
    // is three whole records and 10 bytes of the fourth, hence "registro 4 dos 6" below. The end
    // marker is left out so that the cut falls on record data.
    t.declared = 6;
    t.end_marker = false;
    const QString path = dir_.filePath(QStringLiteral("short.dbf"));
    QVERIFY(write_file(path, t.bytes().chopped(4)));
    for (const bool runs : {false, true}) {
        DbfReader reader(path);
        QList<QByteArrayList> rows;
        try {
            rows = read_all(reader, runs);
            QFAIL("a cut record was read");
        } catch (const FileError& e) {
            const QString message = QString::fromUtf8(e.what());
            QVERIFY2(message.contains(QStringLiteral("short.dbf")) &&
                         message.contains(QStringLiteral("registro 4 dos 6")),
                     e.what());
        }
        // Before it, the records whole, the deleted one passed over.
        DbfReader again(path);
        std::vector<QByteArrayView> values;
        if (!runs) {
            QVERIFY(again.read_record(values));
            QCOMPARE(values.front(), QByteArrayView("ANA   "));
            QVERIFY(again.read_record(values));
            QCOMPARE(values.front(), QByteArrayView("\xE7     "));
            continue;
        }
        const char* first = nullptr;
        std::size_t count = 0;
        // The deleted BIA splits the live records: ANA makes a run of one, and the third record
        // starts the next run.
        QVERIFY(again.read_records(first, count));
        QCOMPARE(count, std::size_t(1));
        // A run starts at the flag byte of its first record, so the 6 bytes of NOME begin one byte
        // further on.
        QCOMPARE(QByteArrayView(first + 1, 6), QByteArrayView("ANA   "));
        QVERIFY(again.read_records(first, count));
        QCOMPARE(count, std::size_t(1));
        QCOMPARE(QByteArrayView(first + 1, 6), QByteArrayView("\xE7     "));
    }
}

void TestDbfReader::records_cross_buffer_refills() {
    DbfTable t;
    t.fields = {{"N", 29}, {"M", 7}}; // 37 bytes, so records straddle every buffer boundary
    const int count = 30000;
    // The values derive from the index, so a lost, repeated or shifted record shows up. Records
    // 999, 1999 and so on up to 29999 are deleted.
    for (int i = 0; i < count; ++i)
        t.records.append({{QByteArray::number(i), QByteArray::number(i % 97)}, i % 1000 == 999});
    const QString path = dir_.filePath(QStringLiteral("big.dbf"));
    QVERIFY(write_file(path, t.bytes()));
    DbfReader reader(path);
    std::vector<QByteArrayView> values;
    int expected = 0;
    int rows = 0;
    while (reader.read_record(values)) {
        // The reader passes over deleted records, so the expected index must do the same: after
        // 998 comes 1000. One step is enough, as no two deleted records are adjacent.
        if (expected % 1000 == 999)
            ++expected;
        QCOMPARE(values[0].trimmed(), QByteArrayView(QByteArray::number(expected)));
        QCOMPARE(values[1].trimmed(), QByteArrayView(QByteArray::number(expected % 97)));
        ++expected;
        ++rows;
    }
    // 30000 records less 30 deleted ones leave 29970.
    QCOMPARE(rows, count - count / 1000);
    // Each way of reading gets a new reader, which starts at the first record.
    DbfReader by_records(path);
    DbfReader by_runs(path);
    QCOMPARE(read_all(by_runs, true), read_all(by_records));
}

void TestDbfReader::bad_table_fails_to_open_data() {
    QTest::addColumn<QByteArray>("bytes"); // null: no file; empty with `folder`: a folder of that name
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("reason"); // what the message must say besides the table's name
    const QByteArray good = people().bytes();
    QByteArray low_header = good;
    // Bytes 8 and 9 hold the header length, low byte first. A length of 32 covers the fixed part
    // alone, with no room for a descriptor.
    low_header[8] = 32;
    low_header[9] = 0;
    QByteArray narrow_record = good;
    narrow_record[10] = 10; // the fields take 13 bytes with the flag
    QByteArray wide_record = good;
    // Byte 10 is the low byte of the record length. 20 less the flag byte gives the 19 in the
    // message, as 10 above gives 9.
    wide_record[10] = 20;
    // The third descriptor starts within the header but does not end there: read as two fields, every record would
    // be shifted by the rest of the descriptor.
    QByteArray cut_descriptor = good;
    // 32 for the fixed part, 64 for two descriptors and 20 bytes of the third make 116. The two
    // whole descriptors account for 6 + 2 = 8 bytes, against the 13 that the record holds.
    cut_descriptor[8] = char(32 + 32 * 2 + 20);
    DbfTable unnamed = people();
    // Messages count fields from one, so index 1 is reported as "campo 2", and index 2 below as
    // "campo 3".
    unnamed.fields[1].name = "";
    DbfTable blank_name = people();
    blank_name.fields[2].name = "   ";
    DbfTable no_fields;
    no_fields.records = {{{}}, {{}}};
    QTest::newRow("missing file") << QByteArray() << false << u"não existe"_s;
    QTest::newRow("folder") << QByteArray() << true << u"é uma pasta"_s;
    // An array made from an empty literal is not null, so the test writes a file of no bytes
    // instead of leaving the file out.
    QTest::newRow("empty file") << QByteArray("") << false << u"cabeçalho incompleto"_s;
    // 70 bytes end inside the second descriptor: 32 + 32 + 6.
    QTest::newRow("cut in the header") << good.left(70) << false << u"cabeçalho incompleto"_s;
    QTest::newRow("header length below a descriptor") << low_header << false << u"cabeçalho inválido"_s;
    QTest::newRow("fields wider than the record")
        << narrow_record << false << u"os 3 campos declarados ocupam 13 bytes, mas cada registro tem 9"_s;
    QTest::newRow("record wider than the fields")
        << wide_record << false << u"os 3 campos declarados ocupam 13 bytes, mas cada registro tem 19"_s;
    QTest::newRow("header cuts off a descriptor")
        << cut_descriptor << false << u"os 2 campos declarados ocupam 8 bytes, mas cada registro tem 13"_s;
    QTest::newRow("a field without a name") << unnamed.bytes() << false << u"o campo 2 não tem nome"_s;
    QTest::newRow("a field named by blanks") << blank_name.bytes() << false << u"o campo 3 não tem nome"_s;
    QTest::newRow("no fields") << no_fields.bytes() << false << u"não declara nenhum campo"_s;
}

void TestDbfReader::bad_table_fails_to_open() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, folder);
    QFETCH(QString, reason);
    // A new folder for each row keeps the file or folder of an earlier row from standing where
    // this row needs nothing or something else.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bad.dbf"));
    if (folder)
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("bad.dbf")));
    else if (!bytes.isNull())
        QVERIFY(write_file(path, bytes));
    try {
        DbfReader reader(path);
        // QFAIL leaves the test function, so a table that opens by mistake cannot pass for a
        // refusal.
        QFAIL("opened");
    } catch (const FileError& e) {
        const QString message = QString::fromUtf8(e.what());
        QVERIFY2(message.contains(QStringLiteral("tabela bad.dbf")) && message.contains(reason), e.what());
    }
}

// Room is set aside for the records a file can hold, whatever its header claims; a pipe has no size to hold it to.
void TestDbfReader::records_at_most_what_the_file_holds() {
    DbfTable claims = people();
    claims.declared = 4294967295u;
    const QString path = dir_.filePath(QStringLiteral("claims.dbf"));
    QVERIFY(write_file(path, claims.bytes()));
    const DbfReader file(path);
    QCOMPARE(file.record_count(), 4294967295u);
    // The data has room for the four records written, so the bound is 4 although the header claims
    // over four billion.
    QCOMPARE(file.records_at_most(), std::uint64_t(claims.records.size()));

    DbfTable honest = people();
    QVERIFY(write_file(path, honest.bytes()));
    QCOMPARE(DbfReader(path).records_at_most(), std::uint64_t(honest.records.size()));

    int ends[2];
    QCOMPARE(::pipe(ends), 0);
    const QByteArray bytes = claims.bytes();
    // The small table fits in the pipe's buffer, so the write returns although nobody is reading
    // yet. The write end is closed next, which lets a reader meet the end of the data.
    QCOMPARE(::write(ends[1], bytes.constData(), std::size_t(bytes.size())), ssize_t(bytes.size()));
    ::close(ends[1]);
    {
        // The inner scope destroys the reader before the test closes the read end itself.
        const DbfReader piped(ends[0], QStringLiteral("claims.dbf"));
        QCOMPARE(piped.records_at_most(), std::uint64_t(4294967295u));
    }
    ::close(ends[0]);
}

void TestDbfReader::real_table_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("fields");
    QTest::addColumn<QString>("first_name");
    QTest::newRow("CHAGMG18, pad byte after the terminator")
        << QStringLiteral("CHAGMG18.DBC") << 99 << QStringLiteral("TP_NOT");
    QTest::newRow("STPI2206, terminator 0x00") << QStringLiteral("STPI2206.dbc") << 208 << QStringLiteral("CNES");
    QTest::newRow("COLEBR15, no records") << QStringLiteral("COLEBR15.dbc") << 81 << QStringLiteral("TP_NOT");
}

// Every record comes back whole: its values laid end to end are the stored record after the flag.
void TestDbfReader::real_table() {
    QFETCH(QString, file);
    QFETCH(int, fields);
    QFETCH(QString, first_name);
    const QByteArray table = expand_fixture(file);
    QVERIFY(!table.isEmpty());
    // Lengths are stored low byte first. The casts matter where char is signed: a low byte of 0x82
    // would become -126, while 0x82 and 0x0C must give 130 + 3072 = 3202.
    const qsizetype h = uchar(table[8]) | uchar(table[9]) << 8;
    const qsizetype length = uchar(table[10]) | uchar(table[11]) << 8;
    const QString path = dir_.filePath(QStringLiteral("real.dbf"));
    QVERIFY(write_file(path, table));

    DbfReader reader(path);
    QCOMPARE(reader.field_names().size(), fields);
    QCOMPARE(reader.field_names().front(), first_name);
    std::vector<QByteArrayView> values;
    std::uint32_t n = 0;
    while (reader.read_record(values)) {
        QByteArray joined;
        for (QByteArrayView v : values)
            joined.append(v);
        // Record n starts at h + n * length; the 1 skips its flag byte. This holds only while no
        // record is deleted, since n counts the records returned.
        QCOMPARE(joined, table.mid(h + n * length + 1, length - 1));
        ++n;
    }
    // Confirms that no record was passed over. In the table without records the loop does not run
    // and both counts must be 0.
    QCOMPARE(n, reader.record_count());
}

// The reader needs no windows, so the tests run under a QCoreApplication.
QTEST_GUILESS_MAIN(TestDbfReader)
#include "tst_dbf_reader.moc"
