/*
 * Tests a CRC-32 function and a DCL stream decoder by direct calls, then the blast-dbf program as
 * a child process. The in-process tests build bytes, encode them with the support encoder or
 * writer, decode the stream and compare. The program tests place fixtures, or files built by
 * make_dbc, in a temporary folder, run the executable through blast_dbf() and judge it by exit
 * code, printed text and what is left in the folder. They need the fixtures folder and an
 * executable at binary/blast-dbf below the test's own directory.
 */
#include "blast_dbf/crc32.h"
#include "test_files.h"
#include "blast_dbf/explode.h"
#include "support/dcl_encoder.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <vector>

namespace {

// The seed fixes the sequence, so a failing row fails again with the same bytes.
QByteArray random_bytes(qsizetype size, quint32 seed) {
    QRandomGenerator random(seed);
    QByteArray bytes(size, '\0');
    for (char& b : bytes)
        b = char(random.bounded(256));
    return bytes;
}

// Rows like those of a real table: fixed widths, blanks, digits and repeated words.
QByteArray table_like(int rows) {
    // The longest word has 14 characters, so padding to 20 gives the column one width. A row takes
    // 1 + 8 + 20 + 8 bytes, then 0 to 29 blanks and one digit: 38 to 67 bytes in all.
    const char* const words[] = {"SAO PAULO", "RIO DE JANEIRO", "BELO HORIZONTE", "MANAUS", "RECIFE", "PORTO ALEGRE"};
    // A fixed seed makes every call with the same row count return the same table.
    QRandomGenerator random(7);
    QByteArray out;
    for (int i = 0; i < rows; ++i) {
        out.append(' ');
        out.append(QByteArray::number(20210101 + random.bounded(365)));
        out.append(QByteArray(words[random.bounded(6)]).leftJustified(20, ' '));
        out.append(QByteArray::number(random.bounded(100000)).rightJustified(8, '0'));
        out.append(QByteArray(random.bounded(30), ' '));
        out.append(random.bounded(2) ? "1" : "2");
    }
    return out;
}

// One step of a hand-written stream. For a copy, the distance counts back from the end of the
// output so far, so 1 means the last byte written, and it must not exceed the bytes already there.
struct Token {
    unsigned length; // 0 for a literal
    unsigned distance_or_byte;
};

// Writes the tokens as a stream and plays them into the bytes they stand for, one byte at a time.
QPair<QByteArray, QByteArray> play(const std::vector<Token>& tokens, int mode, int dict) {
    DclWriter writer(mode, dict);
    QByteArray expected;
    for (const Token& t : tokens) {
        if (t.length == 0) {
            writer.literal(static_cast<unsigned char>(t.distance_or_byte));
            expected.append(char(t.distance_or_byte));
        } else {
            writer.copy(t.length, t.distance_or_byte);
            // The size is read again for every byte because a copy may be longer than its distance
            // and then reads bytes it has just written. After the literal x, a copy of length 4 at
            // distance 1 gives xxxxx.
            for (unsigned i = 0; i < t.length; ++i)
                expected.append(expected.at(expected.size() - t.distance_or_byte));
        }
    }
    return {writer.finish(), expected};
}

struct Run {
    // Stays -1 when the program did not start, crashed or ran out of time. That value fails both
    // the tests that want 0 and those that want a code above 0, so a crash cannot pass for an
    // orderly refusal.
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
};

Run blast_dbf(const QStringList& arguments) {
    QProcess process;
    process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/binary/blast-dbf"), arguments);
    // A program that fails to start also makes waitForFinished() return false, so it ends here
    // too. The limit is 60 seconds per run; on a timeout the QProcess destructor kills the child.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

} // namespace

// Qt Test runs the private slots as tests and pairs them by name: a slot with a _data partner runs
// once for each row the partner adds. Renaming one of a pair without the other breaks that link.
// The column names given in the partner must match the names and types in QFETCH.
class TestExplode final : public QObject {
    Q_OBJECT

private slots:
    void crc32_matches_zlib_data();
    void crc32_matches_zlib();
    void crc32_continues_across_pieces();

    void round_trip_data();
    void round_trip();
    void every_length_and_distance_code_data();
    void every_length_and_distance_code();
    void bytes_after_the_end_code_are_ignored();
    void damaged_stream_is_rejected_data();
    void damaged_stream_is_rejected();
    void every_cut_is_reported_truncated();

    void fixture_expands_to_its_table_data();
    void fixture_expands_to_its_table();
    void program_expands_every_mode_data();
    void program_expands_every_mode();
    void damaged_file_leaves_no_output_data();
    void damaged_file_leaves_no_output();
    void declared_size_bounds_the_table_data();
    void declared_size_bounds_the_table();
    void failed_run_leaves_an_existing_output_alone_data();
    void failed_run_leaves_an_existing_output_alone();
    void wrong_arguments_print_usage();
    void refuses_to_write_over_its_input();
};

void TestExplode::crc32_matches_zlib_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<quint32>("crc");
    QTest::newRow("empty") << QByteArray() << 0u;
    // 0xCBF43926 is the well-known check value of CRC-32 for these nine digits, so this row ties
    // the function to the standard and not just to itself.
    QTest::newRow("check string") << QByteArray("123456789") << 0xCBF43926u;
    QTest::newRow("sentence") << QByteArray("The quick brown fox jumps over the lazy dog") << 0x414FA339u;
    QTest::newRow("zeros") << QByteArray(32, '\0') << 0x190A55ADu;
}

void TestExplode::crc32_matches_zlib() {
    QFETCH(QByteArray, data);
    QFETCH(quint32, crc);
    QCOMPARE(dcl::crc32(0, data.constData(), std::size_t(data.size())), crc);
}

void TestExplode::crc32_continues_across_pieces() {
    const QByteArray data = random_bytes(1000, 1);
    const std::uint32_t whole = dcl::crc32(0, data.constData(), std::size_t(data.size()));
    // The first call's result is the starting value of the second, so a long input can be summed
    // in pieces. The cuts leave very short pieces at either end and fall on both sides of an
    // eight-byte boundary.
    for (qsizetype cut : {1, 3, 7, 8, 9, 500, 999}) {
        std::uint32_t crc = dcl::crc32(0, data.constData(), std::size_t(cut));
        crc = dcl::crc32(crc, data.constData() + cut, std::size_t(data.size() - cut));
        QCOMPARE(crc, whole);
    }
}

void TestExplode::round_trip_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("dict");
    // Three kinds of repetition: one byte over and over (distance 1), a period of three, and
    // blanks. They make 5302 bytes, more than the largest window of 4096.
    const QByteArray runs = QByteArray(2000, 'a') + QByteArray("abc").repeated(700) + QByteArray(1200, ' ') + "xy";
    const struct {
        const char* name;
        QByteArray data;
    } contents[] = {
        {"empty", QByteArray()},
        {"one byte", QByteArray("\xE7")},
        {"random bytes", random_bytes(70000, 2)},
        {"runs and short periods", runs},
        // Far larger than any dictionary and than the decoder's output buffer.
        {"table rows", table_like(7000)},
    };
    // Five contents, two modes and three dictionary sizes give 30 rows.
    for (const auto& c : contents)
        for (int mode : {0, 1})
            for (int dict : {4, 5, 6})
                QTest::addRow("%s, mode %d, dict %d", c.name, mode, dict) << c.data << mode << dict;
}

void TestExplode::round_trip() {
    QFETCH(QByteArray, data);
    QFETCH(int, mode);
    QFETCH(int, dict);
    const QByteArray stream = dcl_implode(data, mode, dict);
    // The stream opens with its two parameters, the mode byte and then the dictionary byte; the
    // compressed codes follow.
    QCOMPARE(stream.left(2), QByteArray().append(char(mode)).append(char(dict)));
    QCOMPARE(dcl_explode(stream), data);
    // Input arriving a byte at a time crosses every refill boundary.
    QCOMPARE(dcl_explode(stream, 1), data);
    // Compressed as it arrives, in pieces shorter and longer than a copy and a window, it makes the same stream.
    for (qsizetype piece : {7, 521, 4099}) {
        DclImploder imploder(mode, dict);
        QByteArray pieces;
        for (qsizetype at = 0; at < data.size(); at += piece)
            pieces += imploder.add(QByteArrayView(data).sliced(at, std::min(piece, data.size() - at)));
        QCOMPARE(pieces + imploder.finish(), stream);
    }
}

void TestExplode::every_length_and_distance_code_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("dict");
    for (int mode : {0, 1})
        for (int dict : {4, 5, 6})
            QTest::addRow("mode %d, dict %d", mode, dict) << mode << dict;
}

void TestExplode::every_length_and_distance_code() {
    QFETCH(int, mode);
    QFETCH(int, dict);
    std::vector<Token> tokens;
    // Copies reaching exactly to the start, overlapping their own output.
    tokens.push_back({0, 'x'});
    // After x this makes five bytes, and y makes six. The next copy, at distance 6, therefore
    // starts at the very first byte, the furthest a valid copy can reach at that point.
    tokens.push_back({4, 1});
    tokens.push_back({0, 'y'});
    tokens.push_back({3, 6});
    // These literals bring the output to 4509 bytes, more than the longest distance of 4096, so
    // every copy below has enough bytes behind it. As 97 is odd, any 256 literals in a row take
    // each byte value once.
    for (unsigned i = 0; i < 4500; ++i)
        tokens.push_back({0, (i * 97 + 13) % 256});
    // The window size in bytes: 1024, 2048 or 4096 for dict 4, 5 or 6. It is also the longest
    // distance for copies of three bytes or more.
    const unsigned reach = 64u << dict;
    for (unsigned length = 2; length <= 518; ++length) {
        // A two-byte copy carries only two low distance bits below the 64 high values, so it
        // reaches 64 * 4 = 256 bytes whatever the dictionary. The remainder plus 1 keeps the
        // distance between 1 and the limit; length 2 gives 1 + 15838 % 256 = 223.
        const unsigned limit = length == 2 ? 256 : reach;
        tokens.push_back({length, 1 + (length * 7919) % limit});
    }
    // Takes each of the 64 high parts of a distance with its lowest and highest low bits. With
    // dict 4, high 63 and low 15 give 1008 + 15 + 1 = 1024, exactly the window. The same is done
    // for pairs with two low bits, ending at 252 + 3 + 1 = 256.
    for (unsigned high = 0; high < 64; ++high) {
        for (unsigned low : {0u, (1u << dict) - 1})
            tokens.push_back({3, (high << dict) + low + 1});
        for (unsigned low : {0u, 3u})
            tokens.push_back({2, (high << 2) + low + 1});
    }
    const auto [stream, expected] = play(tokens, mode, dict);
    QCOMPARE(dcl_explode(stream), expected);
}

void TestExplode::bytes_after_the_end_code_are_ignored() {
    const QByteArray data = table_like(50);
    // The count of 10 is needed because the third byte is zero; without it the QByteArray would
    // end after two bytes.
    const QByteArray stream = dcl_implode(data, 0, 6) + QByteArray("\x0A\xFF\x00garbage", 10);
    QCOMPARE(dcl_explode(stream), data);
}

void TestExplode::damaged_stream_is_rejected_data() {
    QTest::addColumn<QByteArray>("stream");
    // A fragment of the decoder's Portuguese message. It shows that the stream was refused for the
    // intended cause, so rewording a message means changing these rows as well.
    QTest::addColumn<QString>("reason");
    // The valid stream without its two header bytes, so that a row can put a bad header before
    // codes that are otherwise sound.
    const QByteArray body = dcl_implode("some bytes", 0, 6).mid(2);
    QTest::newRow("empty") << QByteArray() << QStringLiteral("truncado");
    QTest::newRow("one header byte") << QByteArray(1, '\0') << QStringLiteral("truncado");
    QTest::newRow("literal mode 2") << QByteArray("\x02\x06") + body << QStringLiteral("modo");
    // The explicit length keeps the leading zero byte, which would otherwise end the string at
    // once.
    QTest::newRow("dictionary of 3 bits") << QByteArray("\x00\x03", 2) + body << QStringLiteral("dicionário");
    QTest::newRow("dictionary of 7 bits") << QByteArray("\x00\x07", 2) + body << QStringLiteral("dicionário");

    DclWriter first(0, 6);
    first.copy(3, 1);
    QTest::newRow("copy before any output") << first.finish() << QStringLiteral("distância");
    DclWriter past(1, 4);
    // Three bytes of output and a copy at distance 4: the smallest distance that is out of bounds.
    for (char c : {'a', 'b', 'c'})
        past.literal(static_cast<unsigned char>(c));
    past.copy(5, 4);
    QTest::newRow("copy one byte past the output") << past.finish() << QStringLiteral("distância");
    // Pairs have their own distance layout, so the bounds are tested for them too: one byte of
    // output, distance 2.
    DclWriter pair(0, 5);
    pair.literal('a');
    pair.copy(2, 2);
    QTest::newRow("pair copy past the output") << pair.finish() << QStringLiteral("distância");
}

void TestExplode::damaged_stream_is_rejected() {
    QFETCH(QByteArray, stream);
    QFETCH(QString, reason);
    try {
        dcl_explode(stream);
        // Reached only if decoding returned normally. An exception of any type other than
        // StreamError is not caught here.
        QFAIL("no error");
    } catch (const dcl::StreamError& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(reason), e.what());
    }
}

void TestExplode::every_cut_is_reported_truncated() {
    const QByteArray stream = dcl_implode(table_like(40), 1, 4);
    // Runs from an empty stream to one that lacks only its last byte. Each prefix must raise the
    // truncation error, even where the bytes so far would decode to sensible output.
    for (qsizetype cut = 0; cut < stream.size(); ++cut) {
        try {
            dcl_explode(stream.left(cut));
            QFAIL(qPrintable(QStringLiteral("cut at %1 of %2 expanded").arg(cut).arg(stream.size())));
        } catch (const dcl::StreamError& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("truncado")), e.what());
        }
    }
}

void TestExplode::fixture_expands_to_its_table_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QByteArray>("sha256");
    QTest::newRow("ZIKABR21, stray byte after the stream")
        << QStringLiteral("ZIKABR21.dbc") << qint64(2979290)
        << QByteArray("defd44182470280375cc281386e22d55b054aaf8750ae55c7c83302e96f0f729");
    QTest::newRow("STPI2206, terminator 0x00")
        << QStringLiteral("STPI2206.dbc") << qint64(2036622)
        << QByteArray("4bbe220b3265b2f593ef81c478265659b1ff6ab0e6dac0f5f0cb1047d9c799ab");
    QTest::newRow("CHAGMG18, upper-case name")
        << QStringLiteral("CHAGMG18.DBC") << qint64(105851)
        << QByteArray("1bf6d6a5cf058183fd3ca732332181bc13838858aa4cf5c737f486e043b3db63");
    QTest::newRow("COLEBR15, no records")
        << QStringLiteral("COLEBR15.dbc") << qint64(2626)
        << QByteArray("49592a6c96d7c2585e9780c2447c911adcd570efc67f5ad4c3bec0319bf056f3");
    QTest::newRow("DIFTBR20") << QStringLiteral("DIFTBR20.dbc") << qint64(11985)
                              << QByteArray("015ad63e2c6c98c26166d362a325800c1843550132e03e557fa4dc93f7dd3946");
}

void TestExplode::fixture_expands_to_its_table() {
    QFETCH(QString, file);
    QFETCH(qint64, size);
    QFETCH(QByteArray, sha256);
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("table.dbf"));
    const Run run = blast_dbf({fixtures_dir() + u'/' + file, out});
    QCOMPARE(run.exit_code, 0);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.out, QByteArray());
    const QByteArray table = read_file(out);
    // The size is compared before the hash, since a wrong length says more about a failure than
    // two differing digests.
    QCOMPARE(table.size(), size);
    QCOMPARE(QCryptographicHash::hash(table, QCryptographicHash::Sha256).toHex(), sha256);
    // completeBaseName() drops only the last extension, so CHAGMG18.DBC is looked up as
    // CHAGMG18.dbf. The byte comparison is an extra for fixtures that have an expected table; the
    // hash covers the others.
    const QString expected = fixtures_dir() + u'/' + QStringLiteral("expected/") + QFileInfo(file).completeBaseName() +
                             QStringLiteral(".dbf");
    if (QFile::exists(expected))
        QVERIFY(table == read_file(expected));
    // Hidden files are listed too, so a temporary file left beside the finished table would fail
    // the test.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("table.dbf")});
}

void TestExplode::program_expands_every_mode_data() {
    QTest::addColumn<QByteArray>("dbc");
    QTest::addColumn<QByteArray>("table");
    const QByteArray table = read_file(fixtures_dir() + u'/' + QStringLiteral("expected/DIFTBR20.dbf"));
    for (int mode : {0, 1})
        for (int dict : {4, 5, 6})
            QTest::addRow("mode %d, dict %d", mode, dict) << make_dbc(table, mode, dict) << table;
    // The last argument replaces the stored checksum with zero, which the program takes as no
    // checksum to compare.
    QTest::newRow("stored CRC zero is not checked") << make_dbc(table, 1, 5, 0) << table;
}

void TestExplode::program_expands_every_mode() {
    QFETCH(QByteArray, dbc);
    QFETCH(QByteArray, table);
    // Guards against a fixture that could not be read: an empty table would otherwise be compared
    // with an empty result.
    QVERIFY(!table.isEmpty());
    QTemporaryDir dir;
    QVERIFY(write_file(dir.filePath(QStringLiteral("in.dbc")), dbc));
    const Run run = blast_dbf({dir.filePath(QStringLiteral("in.dbc")), dir.filePath(QStringLiteral("out.dbf"))});
    QCOMPARE(run.exit_code, 0);
    QCOMPARE(run.err, QByteArray());
    QVERIFY(read_file(dir.filePath(QStringLiteral("out.dbf"))) == table);
    // The same table on standard output, for a reader that converts it while it expands.
    const Run piped = blast_dbf({dir.filePath(QStringLiteral("in.dbc")), QStringLiteral("-")});
    QCOMPARE(piped.exit_code, 0);
    QVERIFY(piped.out == table);
}

void TestExplode::damaged_file_leaves_no_output_data() {
    QTest::addColumn<QByteArray>("input"); // null: no input file at all
    QTest::addColumn<bool>("input_is_folder");
    QTest::addColumn<bool>("output_folder_exists");
    QTest::addColumn<QString>("reason");

    const QByteArray good = read_file(fixtures_dir() + u'/' + QStringLiteral("DIFTBR20.dbc"));
    // Where the header of DIFTBR20.dbc ends. The four checksum bytes start here, the mode byte is
    // at h + 4, the dictionary byte at h + 5 and the codes after that. The offsets below hold for
    // this fixture only.
    const qsizetype h = 2945;
    const auto changed = [&](qsizetype at, char value) {
        QByteArray bytes = good;
        bytes[at] = value;
        return bytes;
    };
    const auto flipped = [&](qsizetype at, int mask) {
        return changed(at, char(good.at(at) ^ mask));
    };
    // Stores a header length in bytes 8 and 9, low byte first: 40000 is 0x9C40, so byte 8 gets
    // 0x40 and byte 9 gets 0x9C. Inside the lambda, h is its parameter and not the offset above.
    const auto header_length = [&](unsigned h) {
        QByteArray bytes = changed(8, char(h & 0xFF));
        bytes[9] = char(h >> 8);
        return bytes;
    };

    QTest::newRow("cut in the header") << good.left(100) << false << true << QStringLiteral("cabeçalho");
    QTest::newRow("cut in the checksum") << good.left(h + 2) << false << true << QStringLiteral("cabeçalho");
    QTest::newRow("cut in the stream") << good.left(h + 1000) << false << true << QStringLiteral("truncado");
    QTest::newRow("cut before the end code")
        << good.left(good.size() - 1) << false << true << QStringLiteral("truncado");
    QTest::newRow("shorter than a header") << good.left(9) << false << true << QStringLiteral("curto");
    QTest::newRow("header length beyond the file")
        << header_length(40000) << false << true << QStringLiteral("cabeçalho");
    QTest::newRow("header length too small") << header_length(20) << false << true << QStringLiteral("cabeçalho");
    QTest::newRow("bad literal mode byte") << changed(h + 4, '\x07') << false << true << QStringLiteral("modo");
    QTest::newRow("bad dictionary byte") << changed(h + 5, '\x09') << false << true << QStringLiteral("dicionário");
    QTest::newRow("checksum flipped") << flipped(h, 0x01) << false << true << QStringLiteral("CRC");
    // An empty reason is contained in every message, so this row accepts whichever error the
    // flipped bit leads to.
    QTest::newRow("one bit flipped in the stream") << flipped(h + 1500, 0x08) << false << true << QString();

    DclWriter writer(0, 6);
    writer.literal('a');
    writer.copy(3, 2);
    // The four zero bytes are a stored checksum of zero, so the error has to come from the stream:
    // a copy at distance 2 after a single byte of output.
    QTest::newRow("distance beyond the output")
        << good.left(h) + QByteArray(4, '\0') + writer.finish() << false << true << QStringLiteral("distância");

    QTest::newRow("missing input") << QByteArray() << false << true << QStringLiteral("abrir");
    // The bytes are null here as well, but the flag makes the test create a folder named in.dbc.
    // The expected message is about reading, unlike that of the missing input.
    QTest::newRow("input is a folder") << QByteArray() << true << true << QStringLiteral("leitura");
    QTest::newRow("output folder missing") << good << false << false << QStringLiteral("criar");
}

void TestExplode::damaged_file_leaves_no_output() {
    QFETCH(QByteArray, input);
    QFETCH(bool, input_is_folder);
    QFETCH(bool, output_folder_exists);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.dbc"));
    // Null and empty differ here: a null input writes nothing, so in.dbc does not exist when the
    // program runs.
    if (input_is_folder)
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("in.dbc")));
    else if (!input.isNull())
        QVERIFY(write_file(in, input));
    const QString out_folder = dir.filePath(QStringLiteral("out"));
    if (output_folder_exists)
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("out")));
    const QString out = out_folder + QStringLiteral("/table.dbf");

    const Run run = blast_dbf({in, out});
    QVERIFY(run.exit_code > 0);
    // Exactly one line of error text is expected, ended by a newline.
    QCOMPARE(run.err.count('\n'), 1);
    QVERIFY(run.err.endsWith('\n'));
    QVERIFY2(QString::fromUtf8(run.err).contains(reason), run.err.constData());
    QVERIFY(!QFile::exists(out));
    // The output has a folder to itself, so anything found in it came from the failed run. When
    // the folder was never created the list is empty as well.
    QCOMPARE(QDir(out_folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

namespace {

// A table whose header declares `records` records, followed by `body` in place of the real ones.
QByteArray table_declaring(quint32 records, const QByteArray& body) {
    QByteArray table = read_file(fixtures_dir() + u'/' + QStringLiteral("expected/DIFTBR20.dbf"));
    // The header length is stored low byte first: 0x81 and 0x0B give 0x0B81 = 2945. The quint8
    // casts matter because a plain char may be signed, and 0x81 would then spread ones over the
    // higher bits.
    const qsizetype header = quint8(table.at(8)) | quint8(table.at(9)) << 8;
    table.truncate(header);
    // Bytes 4 to 7 hold the record count, low byte first, so 2 becomes 02 00 00 00. The rest of
    // the header, with its record length, stays as in the fixture.
    for (int i = 0; i < 4; ++i)
        table[4 + i] = char(records >> (8 * i) & 0xFF);
    return table + body;
}

} // namespace

void TestExplode::declared_size_bounds_the_table_data() {
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<bool>("accepted");
    const int record = 393; // DIFTBR20's record length
    // Two blank records and the end mark make 2 * 393 + 1 = 787 bytes after the header. The rows
    // below fix the tolerance at exactly 512 bytes more: 1299 are accepted and 1300 refused.
    const QByteArray records = QByteArray(2 * record, ' ') + '\x1A';
    QTest::newRow("as declared") << table_declaring(2, records) << true;
    QTest::newRow("512 stray bytes after the table") << table_declaring(2, records + QByteArray(512, 'x')) << true;
    QTest::newRow("513 stray bytes after the table") << table_declaring(2, records + QByteArray(513, 'x')) << false;
    QTest::newRow("no records declared, 1 MiB of them") << table_declaring(0, QByteArray(1 << 20, ' ')) << false;
}

// Expanding stops once the output passes what the header declares, even with the checksum turned off.
void TestExplode::declared_size_bounds_the_table() {
    QFETCH(QByteArray, table);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out.dbf"));
    // With a stored checksum of zero, a refusal here can only be due to the size, which the
    // message check below confirms.
    QVERIFY(write_file(dir.filePath(QStringLiteral("in.dbc")), make_dbc(table, 0, 6, 0)));
    const Run run = blast_dbf({dir.filePath(QStringLiteral("in.dbc")), out});
    if (accepted) {
        QCOMPARE(run.exit_code, 0);
        QVERIFY(read_file(out) == table);
        return;
    }
    QVERIFY(run.exit_code > 0);
    QVERIFY2(run.err.contains("o cabeçalho declara"), run.err.constData());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("in.dbc")});
}

void TestExplode::failed_run_leaves_an_existing_output_alone_data() {
    QTest::addColumn<QByteArray>("input");
    const QByteArray good = read_file(fixtures_dir() + u'/' + QStringLiteral("DIFTBR20.dbc"));
    // The cut at 4000 lies beyond the header, checksum and first codes, so this run fails partway
    // through the stream, while the next row has no usable header at all.
    QTest::newRow("cut short") << good.left(4000);
    QTest::newRow("not a DBC at all") << QByteArray("user's notes");
    QTest::newRow("expands past its declared size") << make_dbc(table_declaring(0, QByteArray(100000, ' ')), 0, 6, 0);
}

// A file that stood at OUT before a failed run is the user's, not an old result: it is left as it was.
void TestExplode::failed_run_leaves_an_existing_output_alone() {
    QFETCH(QByteArray, input);
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.dbc"));
    const QString out = dir.filePath(QStringLiteral("USER.dbf"));
    QVERIFY(write_file(in, input));
    QVERIFY(write_file(out, QByteArray("the user's own table")));
    QVERIFY(blast_dbf({in, out}).exit_code > 0);
    QCOMPARE(read_file(out), QByteArray("the user's own table"));
    // QDir sorts by name without regard to case by default, which puts in.dbc before USER.dbf. The
    // parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{QStringLiteral("in.dbc"), QStringLiteral("USER.dbf")}));
}

void TestExplode::wrong_arguments_print_usage() {
    // None, one and three arguments: the program wants exactly two, the input and the output.
    for (const QStringList& arguments : {QStringList(), QStringList{QStringLiteral("only.dbc")},
                                         QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}}) {
        const Run run = blast_dbf(arguments);
        QVERIFY(run.exit_code > 0);
        QVERIFY2(run.err.startsWith("uso: blast-dbf "), run.err.constData());
        QCOMPARE(run.err.count('\n'), 1);
    }
}

void TestExplode::refuses_to_write_over_its_input() {
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.dbc"));
    const QByteArray good = read_file(fixtures_dir() + u'/' + QStringLiteral("DIFTBR20.dbc"));
    QVERIFY(write_file(in, good));
    // Opening the output for writing first would empty the input, so the program must refuse
    // before it touches the file. The comparison below checks that the bytes are intact.
    QVERIFY(blast_dbf({in, in}).exit_code > 0);
    QVERIFY(read_file(in) == good);
}

// Creates a QCoreApplication without a GUI, which blast_dbf() needs for applicationDirPath(). The
// moc output is included at the end because the Q_OBJECT class is defined in this source file and
// must be complete before it.
QTEST_GUILESS_MAIN(TestExplode)
#include "tst_explode.moc"
