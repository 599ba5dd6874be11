#include "csv_writer.h"
#include "test_files.h"
#include "file_error.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

namespace {} // namespace

class TestCsvWriter final : public QObject {
    Q_OBJECT

private slots:
    void writes_latin1_row_data();
    void writes_latin1_row();
    void writes_text_row_as_utf8();
    void existing_file_is_replaced_when_complete();
    void long_output_survives_every_flush();
    void dropped_without_close_leaves_nothing();
    void unwritable_path_fails();

private:
    QTemporaryDir dir_;
};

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
    csv.write_row(views);
    csv.write_row(views);
    csv.close();
    QCOMPARE(read_file(path), row + row);
}

void TestCsvWriter::writes_text_row_as_utf8() {
    const QString path = dir_.filePath(QStringLiteral("header.csv"));
    CsvWriter csv(path);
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
    QCOMPARE(read_file(path), QByteArray(5000, 'z'));
    csv.close();
    QCOMPARE(read_file(path), QByteArray("A\r\n"));
}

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
        CsvWriter csv(path);
        csv.write_row(QStringList{QStringLiteral("A"), QStringLiteral("B")});
        const QByteArrayView row[] = {"1", "2"};
        csv.write_row(row);
    }
    QVERIFY(files_in(folder.path()).isEmpty());
}

void TestCsvWriter::unwritable_path_fails() {
    try {
        CsvWriter csv(dir_.filePath(QStringLiteral("missing/out.csv")));
        QFAIL("created");
    } catch (const FileError& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("out.csv")), e.what());
    }
}

QTEST_GUILESS_MAIN(TestCsvWriter)
#include "tst_csv_writer.moc"
