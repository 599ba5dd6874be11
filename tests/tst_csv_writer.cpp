/*
 * Checks CSV encoding at two levels: csv_row::Encoder, run in every instruction-set variant the
 * processor supports, and CsvWriter, which puts rows into a file. Encoder output is compared with
 * reference_row, a plain byte-by-byte version of the quoting rules, so a fault shared by all the
 * variants still shows. The writer tests read the file back and also cover when it appears: the
 * finished name changes at close, and a writer dropped earlier leaves nothing.
 */
#include "table/csv_writer.h"
#include "test_files.h"
#include "core/file_error.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdint>
#include <vector>

namespace {

using csv_form::quote;
using csv_form::separator;
using csv_row::Scan;

// The rules spelled out byte by byte, as the reference every path must match. It takes the form's bytes from
// csv_form but decides quoting on its own.
QByteArray reference_row(const QByteArrayList& fields) {
    QByteArray row;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const QByteArray& f = fields[i];
        // Quoting is decided on the raw Latin-1 bytes. Recoding cannot change the answer, because
        // UTF-8 writes the high characters with bytes of 0x80 and above alone. As an example, a"b
        // becomes "a""b".
        const bool quoted = f.contains(separator) || f.contains(quote) || f.contains('\r') || f.contains('\n');
        QByteArray value = QString::fromLatin1(f).toUtf8();
        value.replace(QByteArray(1, quote), QByteArray(2, quote));
        if (i > 0)
            row += separator;
        row += quoted ? quote + value + quote : value;
    }
    return row + QByteArray(csv_form::line_end.data(), qsizetype(csv_form::line_end.size()));
}

// The calls go in a fixed order: prepare takes the fields and gives the size to reserve, then put
// writes the row and returns its end. Truncating there drops whatever part of the reserve was not
// used.
QByteArray encode(std::span<const QByteArrayView> fields, Scan scan) {
    csv_row::Encoder encoder(scan);
    QByteArray out(qsizetype(encoder.prepare(fields, true)), '\0');
    char* end = encoder.put(out.data());
    out.truncate(end - out.data());
    return out;
}

} // namespace

class TestCsvWriter final : public QObject {
    Q_OBJECT

private slots:
    void every_path_marks_every_position_data();
    void every_path_marks_every_position();
    void one_encoder_follows_changing_rows_data();
    void one_encoder_follows_changing_rows();
    void writes_latin1_row_data();
    void writes_latin1_row();
    void writes_text_row_as_utf8();
    void existing_file_is_replaced_when_complete();
    void long_output_survives_every_flush();
    void dropped_without_close_leaves_nothing();
    void unwritable_path_fails();

private:
    // Shared by the tests that name files in it, so each uses a file name of its own.
    QTemporaryDir dir_;
};

void TestCsvWriter::every_path_marks_every_position_data() {
    QTest::addColumn<Scan>("scan");
    QTest::newRow("scalar") << Scan::scalar;
    QTest::newRow("sse2") << Scan::sse2;
    QTest::newRow("avx2") << Scan::avx2;
    QTest::newRow("avx512") << Scan::avx512;
}

// Each byte that needs care, at every position of a record whose fields start and end on both sides of 16- and
// 32-byte blocks and 64-bit mark words, one field spanning three words; and the same fields lying apart. Then
// every byte value filling the whole record: a path that takes some other byte for a quoting one, in any lane,
// quotes a field the reference leaves bare.
void TestCsvWriter::every_path_marks_every_position() {
    QFETCH(Scan, scan);
    if (!csv_row::supported(scan))
        QSKIP("this processor lacks the instructions");
    // The lengths add up to 356, the size of the record built below, so both must change together.
    // The field of 130 starts at 178 and ends at 308, which makes it touch the 64-byte words
    // starting at 128, 192 and 256.
    const int lengths[] = {1, 5, 16, 17, 0, 32, 33, 3, 64, 7, 130, 15, 31, 2};
    // The fields are encoded twice: as views into one buffer, side by side, and then from the
    // copies made by mid, each in its own memory. Both must give the same row.
    const auto check = [&](const QByteArray& bytes) {
        QByteArrayList fields;
        std::vector<QByteArrayView> views;
        qsizetype offset = 0;
        for (const int length : lengths) {
            fields.append(bytes.mid(offset, length));
            views.emplace_back(bytes.constData() + offset, length);
            offset += length;
        }
        const QByteArray expected = reference_row(fields);
        QCOMPARE(encode(views, scan), expected);
        const std::vector<QByteArrayView> apart(fields.begin(), fields.end());
        QCOMPARE(encode(apart, scan), expected);
    };
    QByteArray record;
    for (int i = 0; record.size() < 356; ++i)
        record += char('a' + i % 26);
    // The first four force quotes. 80, E7 and FF grow to two bytes without quoting, and 7F is the
    // highest byte that stays single.
    const char care[] = {separator, quote, '\r', '\n', '\x80', '\xE7', '\xFF', '\x7F'};
    for (const char byte : care) {
        for (qsizetype at = 0; at < record.size(); ++at) {
            QByteArray bytes = record;
            bytes[at] = byte;
            check(bytes);
            // A failed comparison inside check returns from the lambda alone, so the loop has to
            // look for the failure itself; it then prints the byte and position.
            if (QTest::currentTestFailed()) {
                qInfo("byte %d at %d", int(uchar(byte)), int(at));
                return;
            }
        }
    }
    for (int byte = 0; byte < 256; ++byte) {
        check(QByteArray(record.size(), char(byte)));
        if (QTest::currentTestFailed()) {
            qInfo("byte %d throughout", byte);
            return;
        }
    }
}

void TestCsvWriter::one_encoder_follows_changing_rows_data() {
    every_path_marks_every_position_data();
}

// One encoder, as a table's writer has, over rows that keep a layout (fields across mark words, plain records
// next to ones with care at field ends), change their field lengths or count, lie apart, and come back.
void TestCsvWriter::one_encoder_follows_changing_rows() {
    QFETCH(Scan, scan);
    if (!csv_row::supported(scan))
        QSKIP("this processor lacks the instructions");
    const std::vector<std::vector<int>> layouts = {
        {3, 61, 1, 70, 0, 64, 129, 2}, {3, 61, 1, 70, 0, 64, 128, 3}, {5, 9}, {3, 61, 1, 70, 0, 64, 129}, {40}};
    const char alphabet[] = "abcdefgh ,\"\r\n\xE7\xC3\x80\xFF";
    std::uint32_t seed = 7;
    // A fixed seed makes every run see the same rows. The upper bits are used because the low bits
    // of such a generator repeat after short cycles.
    const auto random = [&seed](std::uint32_t below) {
        seed = seed * 1103515245 + 12345;
        return (seed >> 16) % below;
    };
    // Records lie one after another in a shared buffer, as a table's reader hands them out.
    QByteArray records(4 * 400, 'x');
    csv_row::Encoder encoder(scan);
    for (int row = 0; row < 400; ++row) {
        // Rows alternate in blocks of 40: rows 0 to 39 keep the first layout, rows 40 to 79 go
        // through all five in turn, and so on.
        const std::vector<int>& lengths = layouts[std::size_t(row / 40 % 2 ? row % 5 : 0)];
        char* const record = records.data() + 400 * (row % 4);
        // One row in three plain; care in the others falls anywhere, ends of fields and words included.
        const bool plain = row % 3 == 0;
        // The first 8 characters are plain letters. In a row with care, about one draw in eight
        // picks from the whole alphabet instead; the - 1 leaves out the terminating zero.
        for (int i = 0; i < 400; ++i)
            record[i] = alphabet[random(plain || random(8) ? 8 : sizeof alphabet - 1)];
        std::vector<QByteArrayView> views;
        QByteArrayList fields;
        int offset = 0;
        for (const int length : lengths) {
            views.emplace_back(record + offset, length);
            fields.append(QByteArray(record + offset, length));
            // Every seventh row leaves a byte between fields, so they no longer touch. The longest
            // layout, 330 bytes in 8 fields, then takes 338 and still fits its 400-byte slot.
            offset += length + (row % 7 == 6 ? 1 : 0);
        }
        QByteArray out(qsizetype(encoder.prepare(views, true)), '\0');
        out.truncate(encoder.put(out.data()) - out.data());
        QCOMPARE(out, reference_row(fields));
    }
}

void TestCsvWriter::writes_latin1_row_data() {
    QTest::addColumn<QByteArrayList>("fields");
    QTest::addColumn<QByteArray>("row");
    QTest::newRow("bare values keep their blanks") << QByteArrayList{"  a ", "b", " "} << QByteArray("  a ,b, \r\n");
    QTest::newRow("empty fields") << QByteArrayList{"", "", ""} << QByteArray(",,\r\n");
    QTest::newRow("comma") << QByteArrayList{"a,b", "c"} << QByteArray("\"a,b\",c\r\n");
    QTest::newRow("double quotes doubled") << QByteArrayList{"say \"hi\""} << QByteArray("\"say \"\"hi\"\"\"\r\n");
    QTest::newRow("lone double quote") << QByteArrayList{"\""} << QByteArray("\"\"\"\"\r\n");
    QTest::newRow("CR") << QByteArrayList{"a\rb"} << QByteArray("\"a\rb\"\r\n");
    QTest::newRow("LF") << QByteArrayList{"a\nb"} << QByteArray("\"a\nb\"\r\n");
    QTest::newRow("semicolon, tab and apostrophe stay bare")
        << QByteArrayList{"a;b\t'c'"} << QByteArray("a;b\t'c'\r\n");
    QTest::newRow("byte 231 becomes c-cedilla") << QByteArrayList{"A\xE7\xC3O"} << QByteArray("A\xC3\xA7\xC3\x83O\r\n");
    QTest::newRow("first and last high bytes") << QByteArrayList{"\x80\xFF"} << QByteArray("\xC2\x80\xC3\xBF\r\n");
    QTest::newRow("high bytes with a quote")
        << QByteArrayList{"\xBA\"\xAA,"} << QByteArray("\"\xC2\xBA\"\"\xC2\xAA,\"\r\n");
}

void TestCsvWriter::writes_latin1_row() {
    QFETCH(QByteArrayList, fields);
    QFETCH(QByteArray, row);
    const QString path = dir_.filePath(QStringLiteral("row.csv"));
    CsvWriter csv(path);
    std::vector<QByteArrayView> views(fields.begin(), fields.end());
    // Writing the row twice shows that nothing from the first carries over into the second.
    csv.write_row(views);
    csv.write_row(views);
    csv.close();
    QCOMPARE(read_file(path), row + row);
}

void TestCsvWriter::writes_text_row_as_utf8() {
    const QString path = dir_.filePath(QStringLiteral("header.csv"));
    CsvWriter csv(path);
    // The header overload takes Unicode text instead of Latin-1 bytes. The null string at the end
    // must still give an empty field after its comma.
    csv.write_row(QStringList{QStringLiteral("AÇÃO"), QStringLiteral("a,b"), QStringLiteral("x\"y"), QString()});
    csv.close();
    QCOMPARE(read_file(path), QByteArray("A\xC3\x87\xC3\x83O,\"a,b\",\"x\"\"y\",\r\n"));
}

void TestCsvWriter::existing_file_is_replaced_when_complete() {
    const QString path = dir_.filePath(QStringLiteral("old.csv"));
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(5000, 'z'));
    }
    CsvWriter csv(path);
    csv.write_row(QStringList{QStringLiteral("A")});
    // Until close, a reader of the path still sees the complete old file.
    QCOMPARE(read_file(path), QByteArray(5000, 'z'));
    csv.close();
    QCOMPARE(read_file(path), QByteArray("A\r\n"));
}

// The rows add up to about 31 MB, with lengths that keep changing, so buffer ends fall at many
// different places within a row. The E7 bytes double in size on the way out.
void TestCsvWriter::long_output_survives_every_flush() {
    const QString path = dir_.filePath(QStringLiteral("long.csv"));
    QByteArray expected;
    CsvWriter csv(path);
    for (int i = 0; i < 100000; ++i) {
        const QByteArray number = QByteArray::number(i);
        const QByteArray wide(i % 300, '\xE7');
        const QByteArrayView row[] = {number, "x,y", wide};
        csv.write_row(row);
        expected += number + ",\"x,y\"," + QByteArray("\xC3\xA7").repeated(i % 300) + "\r\n";
    }
    csv.close();
    QVERIFY(read_file(path) == expected);
}

void TestCsvWriter::dropped_without_close_leaves_nothing() {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("dropped.csv"));
    {
        // The inner scope destroys the writer before close is called; the folder must then hold
        // neither the CSV nor a temporary file.
        CsvWriter csv(path);
        csv.write_row(QStringList{QStringLiteral("A"), QStringLiteral("B")});
        const QByteArrayView row[] = {"1", "2"};
        csv.write_row(row);
    }
    QVERIFY(files_in(folder.path()).isEmpty());
}

void TestCsvWriter::unwritable_path_fails() {
    try {
        // The parent folder does not exist, so the constructor itself has to throw, before any row
        // is written.
        CsvWriter csv(dir_.filePath(QStringLiteral("missing/out.csv")));
        QFAIL("created");
    } catch (const FileError& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("out.csv")), e.what());
    }
}

QTEST_GUILESS_MAIN(TestCsvWriter)
#include "tst_csv_writer.moc"
