#include "table/parallel_rows.h"

#include "table/csv_writer.h"
#include "table/dbf_reader.h"
#include "core/file_error.h"
#include "support/dbf_builder.h"
#include "test_files.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <QScopeGuard>

#include <csignal>
#include <unistd.h>

#include <optional>
#include <thread>
#include <vector>

namespace {

// Rows with every byte that needs care here and there, some records deleted, a few fields wholly blank.
DbfTable varied_table(int records) {
    DbfTable t;
    t.fields = {{"ID", 7}, {"NOME", 40}, {"OBS", 23}, {"UF", 2}};
    const QByteArray pieces[] = {"SAO PAULO", "\xC7\xC3O", "a,b", "\"q\"", "x\r\ny", "", "\xE9\xE7\xE3"};
    QRandomGenerator random(17);
    for (int r = 0; r < records; ++r) {
        DbfRecord record;
        record.values = {QByteArray::number(r), pieces[random.bounded(7)] + ' ' + pieces[random.bounded(7)],
                         pieces[random.bounded(7)], r % 3 ? "SP" : "BA"};
        record.deleted = random.bounded(10) == 0;
        t.records.append(record);
    }
    return t;
}

struct Converted {
    QByteArray csv; // the CSV, or the rows kept as ".part" after a failure
    QString error;
    QList<int> percents;
};

// The percentages the conversion tells: at the first row, and at each row that takes them higher.
void tell(QList<int>& percents, std::uint64_t rows, std::uint64_t declared) {
    const int percent = int(rows * 100 / declared);
    if (rows == 1 || percent != percents.last())
        percents.append(percent);
}

// Converts `path` record after record, or in parallel with `threads` threads and stretches of `stretch` bytes; the
// table read from its file or, when `piped`, as it arrives through a pipe, as a DBC's does from its decompressor.
Converted convert(const QString& path, const QString& csv, std::optional<unsigned> threads, std::size_t stretch,
                  bool piped) {
    Converted result;
    const auto pbar = [&](int percent) {
        result.percents.append(percent);
    };
    int ends[2] = {-1, -1};
    std::jthread feeder;
    if (piped) {
        // A reader that gave up closes the pipe: the feeder is then told so, not killed.
        ::signal(SIGPIPE, SIG_IGN);
        if (::pipe(ends) != 0)
            return {{}, QStringLiteral("no pipe"), {}};
        feeder = std::jthread([bytes = read_file(path), in = ends[1]] {
            for (qsizetype at = 0; at < bytes.size();) {
                const ssize_t n = ::write(in, bytes.constData() + at, std::size_t(bytes.size() - at));
                if (n <= 0)
                    break;
                at += n;
            }
            ::close(in);
        });
    }
    const auto close_pipe = qScopeGuard([&] {
        if (piped)
            ::close(ends[0]);
    });
    std::optional<DbfReader> opened;
    if (piped)
        opened.emplace(ends[0], QStringLiteral("T.dbf"));
    else
        opened.emplace(path);
    DbfReader& table = *opened;
    CsvWriter out(csv);
    try {
        out.write_row(table.field_names());
        if (threads) {
            write_rows_in_parallel(table, out, pbar, *threads, stretch);
        } else {
            std::vector<QByteArrayView> values;
            std::uint64_t rows = 0;
            while (table.read_record(values)) {
                out.write_row(values);
                tell(result.percents, ++rows, table.record_count());
            }
        }
        out.close();
        result.csv = read_file(csv);
    } catch (const FileError& e) {
        result.error = QString::fromUtf8(e.what());
        result.csv = read_file(out.keep_partial());
    }
    return result;
}

} // namespace

// Stretches read and encoded by several threads, from a file or from a pipe, come out as the sequential conversion
// writes them: the same bytes, the same percentages in the same order, and for a table shorter than its header says,
// the same rows kept and the same error.
class TestParallelRows final : public QObject {
    Q_OBJECT

private slots:
    void same_as_one_record_after_another_data() {
        QTest::addColumn<int>("records");
        QTest::addColumn<int>("present"); // records actually in the file; fewer than declared: a short table
        QTest::addColumn<unsigned>("threads");
        QTest::addColumn<int>("stretch");
        QTest::addColumn<bool>("piped");
        for (const bool piped : {false, true}) {
            const QByteArray how = piped ? ", piped" : ", from the file";
            QTest::newRow("one thread, many stretches" + how) << 3000 << 3000 << 1u << 4096 << piped;
            QTest::newRow("two threads, many stretches" + how) << 3000 << 3000 << 2u << 4096 << piped;
            QTest::newRow("four threads, stretch of one record" + how) << 300 << 300 << 4u << 1 << piped;
            QTest::newRow("more threads than stretches" + how) << 20 << 20 << 8u << 100000 << piped;
            QTest::newRow("no records" + how) << 0 << 0 << 2u << 4096 << piped;
            QTest::newRow("short table, two threads" + how) << 3000 << 1234 << 2u << 4096 << piped;
            QTest::newRow("short table ending inside a stretch" + how) << 3000 << 2999 << 3u << 100000 << piped;
        }
    }

    void same_as_one_record_after_another() {
        QFETCH(int, records);
        QFETCH(int, present);
        QFETCH(unsigned, threads);
        QFETCH(int, stretch);
        QFETCH(bool, piped);
        DbfTable table = varied_table(present);
        table.declared = std::uint32_t(records);
        table.end_marker = present == records;
        QByteArray bytes = table.bytes();
        if (present < records)
            bytes.append("half a record"); // a record cut short is not read
        const QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("T.dbf"));
        QVERIFY(write_file(path, bytes));

        const Converted expected = convert(path, dir.filePath(QStringLiteral("one.csv")), std::nullopt, 0, piped);
        const Converted got =
            convert(path, dir.filePath(QStringLiteral("many.csv")), threads, std::size_t(stretch), piped);
        QCOMPARE(got.error, expected.error);
        QCOMPARE(present < records, !got.error.isEmpty());
        QVERIFY(expected.csv.startsWith("ID,NOME,OBS,UF\r\n"));
        QVERIFY(got.csv == expected.csv);
        QCOMPARE(got.percents, expected.percents);
    }
};

QTEST_GUILESS_MAIN(TestParallelRows)
#include "tst_parallel_rows.moc"
