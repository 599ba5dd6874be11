// DBC to Parquet against DBC to CSV, both through vorn-dbc2csv, taking turns: time, size and peak memory.
//
//   bench_parquet [records [repeats]]   the synthetic table of bench_blast_dbf, `records` rows (default 1000000),
//                                       and a real file; each run `repeats` times (default 5), medians reported;
//                                       the peak memory of a Parquet conversion at `records` and at four times as
//                                       many
//
// The synthetic tables are bench_blast_dbf's own (made by it, kept in the system's temporary folder and shared
// with it). The conversions run as child processes, so that their peak memory is their own. The synthetic
// table's fields are all text (C), as bench_blast_dbf made them; the real file has dates and numbers too.

#include "child_runs.h"
#include "support/test_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

struct Paths {
    QString command;
    QString maker;
};

// The folder of bench_blast_dbf's synthetic table of `records` rows, made there when missing.
QString synthetic(const Paths& paths, int records) {
    QString work = QDir::tempPath() + QStringLiteral("/vorn_bench_%1").arg(records);
    QDir().mkpath(work);
    if (!QFile::exists(work + QStringLiteral("/synthetic.dbc")) ||
        !QFile::exists(work + QStringLiteral("/synthetic.dbf")))
        run_child({paths.maker, QStringLiteral("--make"), work, QString::number(records)});
    return work;
}

struct Pair {
    ChildRun csv;
    ChildRun parquet;
    qint64 csv_bytes = 0;
    qint64 parquet_bytes = 0;
};

// vorn-dbc2csv on `dbc` into CSV and into Parquet, in turns, each into an empty folder.
Pair both_formats(const Paths& paths, const QString& dbc, const QString& out, int repeats) {
    const QString base = QFileInfo(dbc).completeBaseName();
    const QString csv = out + u'/' + base + QStringLiteral(".csv");
    const QString parquet = out + u'/' + base + QStringLiteral(".parquet");
    const auto clear = [&] {
        QFile::remove(csv);
        QFile::remove(parquet);
    };
    const std::vector<ChildRun> runs = alternating_runs(
        {{{paths.command, dbc, QStringLiteral("-o"), out}, clear},
         {{paths.command, QStringLiteral("--formato"), QStringLiteral("parquet"), dbc, QStringLiteral("-o"), out},
          clear}},
        repeats);
    Pair pair{runs[0], runs[1]};
    // The last round's files: each turn clears only before itself.
    run_child({paths.command, dbc, QStringLiteral("-o"), out});
    pair.csv_bytes = QFileInfo(csv).size();
    pair.parquet_bytes = QFileInfo(parquet).size();
    clear();
    return pair;
}

void report(const char* what, const char* input, double table_bytes, const ChildRun& run, qint64 output, int repeats) {
    std::printf("%-8s %-18s %8.2f s  %8.1f MB/s of table  output %10.1f MB  peak %7ld KiB  status %d  (median of %d)\n",
                what, input, run.seconds, table_bytes / run.seconds / 1e6, double(output) / 1e6, run.peak_kib,
                run.status, repeats);
}

void ratio(const char* what, double value, const char* target) {
    std::printf("ratio    %-52s %6.3fx  (target: %s)\n", what, value, target);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int records = args.size() > 1 ? args[1].toInt() : 1000000;
    const int repeats = args.size() > 2 ? std::max(1, args[2].toInt()) : 5;
    const QString bin = QCoreApplication::applicationDirPath();
    const Paths paths{bin + QStringLiteral("/vorn-dbc2csv"), bin + QStringLiteral("/bench_blast_dbf")};

    const QString work = synthetic(paths, records);
    const QString out = work + QStringLiteral("/formats");
    QDir().mkpath(out);
    const QString dbc = work + QStringLiteral("/synthetic.dbc");
    const double table = double(QFileInfo(work + QStringLiteral("/synthetic.dbf")).size());
    const Pair big = both_formats(paths, dbc, out, repeats);
    report("csv", "synthetic DBC", table, big.csv, big.csv_bytes, repeats);
    report("parquet", "synthetic DBC", table, big.parquet, big.parquet_bytes, repeats);

    const QString real = fixtures_dir() + QStringLiteral("/ZIKABR21.dbc");
    const QString real_copy = out + QStringLiteral("/ZIKABR21.dbc");
    QFile::remove(real_copy);
    QFile::copy(real, real_copy);
    const int real_repeats = repeats * 4; // a small file: more runs for a steady median
    const double real_table = 2979290;    // ZIKABR21's table, expanded (tests/data/dbc/README.md)
    const Pair small = both_formats(paths, real_copy, out, real_repeats);
    QFile::remove(real_copy);
    report("csv", "ZIKABR21.dbc", real_table, small.csv, small.csv_bytes, real_repeats);
    report("parquet", "ZIKABR21.dbc", real_table, small.parquet, small.parquet_bytes, real_repeats);

    // Memory at four times the records: the same peak if memory is flat.
    const int more = records * 4;
    const QString work4 = synthetic(paths, more);
    const QString dbc4 = work4 + QStringLiteral("/synthetic.dbc");
    const QString parquet4 = out + QStringLiteral("/synthetic.parquet");
    const ChildRun large = median_run(
        {paths.command, QStringLiteral("--formato"), QStringLiteral("parquet"), dbc4, QStringLiteral("-o"), out}, 1,
        [&] { QFile::remove(parquet4); });
    report("parquet", "synthetic DBC x4", double(QFileInfo(work4 + QStringLiteral("/synthetic.dbf")).size()), large,
           QFileInfo(parquet4).size(), 1);
    QFile::remove(parquet4);

    ratio("DBC to Parquet time over DBC to CSV, synthetic", big.parquet.seconds / big.csv.seconds, "within 1.3x");
    ratio("DBC to Parquet time over DBC to CSV, ZIKABR21", small.parquet.seconds / small.csv.seconds, "within 1.3x");
    ratio("Parquet size over CSV size, ZIKABR21", double(small.parquet_bytes) / double(small.csv_bytes),
          "at most 0.15");
    ratio("Parquet size over CSV size, synthetic", double(big.parquet_bytes) / double(big.csv_bytes), "none");
    std::printf("memory   vorn-dbc2csv --formato parquet: peak %ld KiB at %d records, %ld KiB at %d (target: flat, "
                "under 100 MiB)\n",
                big.parquet.peak_kib, records, large.peak_kib, more);
    return 0;
}
