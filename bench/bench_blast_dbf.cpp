// Throughput and peak memory of the decompressor and of the table to CSV conversion.
//
//   bench_blast_dbf [records [repeats]]   a synthetic table of `records` rows (default 1000000), each run
//                                          `repeats` times (default 5), medians reported
//   bench_blast_dbf --make FOLDER RECORDS [YEAR]   only the synthetic table, FOLDER/synthetic[_YEAR].dbf and .dbc
//   bench_blast_dbf --make FOLDER RECORDS pa       only a DBC in the layout of SIA's outpatient production
//                                                  tables, FOLDER/pa.dbc (bench/bench_big_table.sh)
//
// The synthetic table and its DBC form are made once and kept in the system's temporary folder. The programs
// each run as a child process so that their peak memory is their own, and so do their references: StormLib's
// decoder (storm_explode, built when StormLib is installed), GDAL's ogr2ogr and cp. The machine is shared and
// its clock noisy, so every figure is the median of its runs and each ratio is one of medians.

#include "blast_dbf/crc32.h"
#include "blast_dbf/explode.h"
#include "support/dcl_encoder.h"
#include "support/test_files.h"
#include "pa_table.h"
#include "child_runs.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <functional>
#include <tuple>
#include <utility>
#include <vector>

namespace {

void write_or_exit(const QString& path, const QByteArray& bytes) {
    if (!write_file(path, bytes)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// Rows shaped like the public registers: codes, dates, padded names with Latin-1 letters, a few commas. A `year`
// above 0 names the last field after it, as the years of one register differ by a column or two.
QByteArray synthetic_table(int records, int year = 0) {
    struct Field {
        const char* name;
        int length;
    };
    const QByteArray last = year > 0 ? "OBS_" + QByteArray::number(year) : QByteArray("OBSERVACAO");
    const Field fields[] = {{"TP_NOT", 1},     {"ID_AGRAVO", 5},      {"DT_NOTIFIC", 8},  {"SEM_NOT", 6},
                            {"NU_ANO", 4},     {"SG_UF_NOT", 2},      {"ID_MUNICIP", 6},  {"ID_UNIDADE", 7},
                            {"DT_SIN_PRI", 8}, {"NM_PACIENT", 70},    {"NM_MAE_PAC", 70}, {"NM_LOGRADO", 60},
                            {"NU_NUMERO", 6},  {"NM_BAIRRO", 60},     {"CS_SEXO", 1},     {"CS_RACA", 1},
                            {"NU_IDADE_N", 4}, {last.constData(), 30}};
    int record_length = 1;
    for (const Field& f : fields)
        record_length += f.length;
    const int header_length = 32 + 32 * int(std::size(fields)) + 2;

    QByteArray table(header_length, '\0');
    table[0] = 0x03;
    for (int i = 0; i < 4; ++i)
        table[4 + i] = char(unsigned(records) >> (8 * i));
    table[8] = char(header_length & 0xFF);
    table[9] = char(header_length >> 8);
    table[10] = char(record_length & 0xFF);
    table[11] = char(record_length >> 8);
    for (std::size_t f = 0; f < std::size(fields); ++f) {
        char* d = table.data() + 32 + 32 * f;
        std::memcpy(d, fields[f].name, std::strlen(fields[f].name));
        d[11] = 'C';
        d[16] = char(fields[f].length);
    }
    table[header_length - 2] = 0x0D;

    const char* const names[] = {"MARIA", "JOSE",  "ANA",      "JOÃO",      "FRANCISCA", "ANTÔNIO",   "CONCEIÇÃO",
                                 "PEDRO", "LUCIA", "RAIMUNDO", "SEBASTIÃO", "JULIANA",   "GONÇALVES", "ASSUNÇÃO"};
    const char* const surnames[] = {"DA SILVA", "DOS SANTOS", "PEREIRA", "DE SOUZA", "ARAÚJO", "CONCEIÇÃO", "LIMA"};
    QRandomGenerator random(2021);
    table.reserve(table.size() + qsizetype(records) * record_length + 1);
    const auto latin1 = [](const char* utf8) {
        return QString::fromUtf8(utf8).toLatin1();
    };
    const auto pad = [&](const QByteArray& v, int n) {
        table.append(v.leftJustified(n, ' ', true));
    };
    for (int r = 0; r < records; ++r) {
        table.append(random.bounded(50) == 0 ? '*' : ' ');
        pad(QByteArray::number(2), 1);
        pad("A90", 5);
        const QByteArray date = QByteArray::number(20210101 + random.bounded(12) * 100 + random.bounded(28));
        pad(date, 8);
        pad("2021" + QByteArray::number(10 + random.bounded(42)), 6);
        pad("2021", 4);
        pad(QByteArray::number(11 + random.bounded(43)), 2);
        pad(QByteArray::number(110000 + random.bounded(420000)), 6);
        pad(QByteArray::number(2000000 + random.bounded(8000000)), 7);
        pad(date, 8);
        pad(latin1(names[random.bounded(14)]) + ' ' + latin1(surnames[random.bounded(7)]), 70);
        pad(latin1(names[random.bounded(14)]) + ' ' + latin1(surnames[random.bounded(7)]), 70);
        pad("RUA " + latin1(surnames[random.bounded(7)]), 60);
        pad(QByteArray::number(random.bounded(3000)), 6);
        pad(random.bounded(3) ? QByteArray("CENTRO") : latin1("SÃO JOSÉ, JARDIM"), 60);
        pad(random.bounded(2) ? "M" : "F", 1);
        pad(QByteArray::number(1 + random.bounded(5)), 1);
        pad(QByteArray::number(4000 + random.bounded(90)), 4);
        pad(random.bounded(20) ? QByteArray() : QByteArray("\"IGNORADO\""), 30);
    }
    table.append(char(0x1A));
    return table;
}

double mb_per_s(double bytes, double seconds) {
    return bytes / seconds / 1e6;
}

// Expands a DBC held in memory, checksum included, as the program does.
std::uint64_t expand_in_memory(const QByteArray& dbc) {
    const qsizetype h = uchar(dbc[8]) | uchar(dbc[9]) << 8;
    std::uint32_t crc = dcl::crc32(0, dbc.constData(), std::size_t(h));
    qsizetype at = h + 4;
    const std::uint64_t n = dcl::explode(
        [&](unsigned char* buffer, std::size_t capacity) {
            const auto take = std::min(qsizetype(capacity), dbc.size() - at);
            std::memcpy(buffer, dbc.constData() + at, std::size_t(take));
            at += take;
            return std::size_t(take);
        },
        [&](const unsigned char* data, std::size_t size) { crc = dcl::crc32(crc, data, size); });
    return std::uint64_t(h) + n + (crc == 0 ? 1 : 0);
}

void bench_decoder(const char* label, const QByteArray& dbc, int repeats) {
    double best = 1e9;
    std::uint64_t size = 0;
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer timer;
        timer.start();
        size = expand_in_memory(dbc);
        best = std::min(best, double(timer.nsecsElapsed()) / 1e9);
    }
    std::printf("decode %-28s %10.1f MB out  %8.1f MB/s (best of %d, in memory)\n", label, double(size) / 1e6,
                mb_per_s(double(size), best), repeats);
}

int make_mode(const QString& work, int records, int year) {
    std::printf("making a synthetic table of %d records in %s ...\n", records, qPrintable(work));
    std::fflush(stdout);
    const QByteArray table = synthetic_table(records, year);
    const QString name = year > 0 ? QStringLiteral("/synthetic_%1").arg(year) : QStringLiteral("/synthetic");
    write_or_exit(work + name + QStringLiteral(".dbf"), table);
    write_or_exit(work + name + QStringLiteral(".dbc"), make_dbc(table));
    return 0;
}

int make_pa(const QString& work, std::uint32_t records) {
    QElapsedTimer timer;
    timer.start();
    QDir().mkpath(work);
    const QString path = work + QStringLiteral("/pa.dbc");
    const std::optional<MadeDbc> made = write_pa_dbc(path, records);
    if (!made) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    std::printf("made       %s: %u records, table %.1f MB, DBC %.1f MB (%.1f to 1), in %.1f s\n", qPrintable(path),
                records, double(made->table_bytes) / 1e6, double(made->dbc_bytes) / 1e6,
                double(made->table_bytes) / double(made->dbc_bytes), double(timer.nsecsElapsed()) / 1e9);
    return 0;
}

void report(const char* what, const char* input, double bytes, const ChildRun& run, int repeats) {
    std::printf("%-10s %-20s %10.1f MB  %8.1f MB/s  peak %ld KiB  status %d  (median of %d)\n", what, input,
                bytes / 1e6, mb_per_s(bytes, run.seconds), run.peak_kib, run.status, repeats);
}

// A ratio of medians against its target, for the summary of scripts/bench.
void ratio(const char* what, double value, const char* target) {
    std::printf("ratio      %-44s %6.2fx  (target: %s)\n", what, value, target);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // --make FOLDER RECORDS [YEAR]: the synthetic table alone, or that of a year (synthetic_YEAR.dbc).
    if (args.size() == 5 && args[1] == QStringLiteral("--make") && args[4] == QStringLiteral("pa"))
        return make_pa(args[2], args[3].toUInt());
    if ((args.size() == 4 || args.size() == 5) && args[1] == QStringLiteral("--make"))
        return make_mode(args[2], args[3].toInt(), args.size() == 5 ? args[4].toInt() : 0);
    const int records = args.size() > 1 ? args[1].toInt() : 1000000;
    const int repeats = args.size() > 2 ? std::max(1, args[2].toInt()) : 5;

    const QString work = QDir::tempPath() + QStringLiteral("/vorn_bench_%1").arg(records);
    QDir().mkpath(work);
    const QString table_path = work + QStringLiteral("/synthetic.dbf");
    const QString dbc_path = work + QStringLiteral("/synthetic.dbc");
    // Linux counts a child's peak memory from the size of its parent at the start, so the parent stays small
    // until the children have run: the tables are made by children too.
    if (!QFile::exists(dbc_path) || !QFile::exists(table_path))
        run_child({QCoreApplication::applicationFilePath(), QStringLiteral("--make"), work, QString::number(records)});
    // Eight files of a quarter of the records each, for the command's parallel run.
    const QString eighth = work + QStringLiteral("/part");
    QDir().mkpath(eighth);
    if (!QFile::exists(eighth + QStringLiteral("/synthetic.dbc")))
        run_child(
            {QCoreApplication::applicationFilePath(), QStringLiteral("--make"), eighth, QString::number(records / 4)});
    QStringList parts;
    for (int i = 0; i < 8; ++i) {
        parts.append(eighth + QStringLiteral("/p%1.dbc").arg(i));
        if (!QFile::exists(parts.last()))
            QFile::link(eighth + QStringLiteral("/synthetic.dbc"), parts.last());
    }
    const double table_bytes = double(QFileInfo(table_path).size());
    std::printf("floor      /bin/true                                          peak %ld KiB\n",
                run_child({QStringLiteral("/bin/true")}).peak_kib);

    const QString bin = QCoreApplication::applicationDirPath();
    const QString program = bin + QStringLiteral("/binary/blast-dbf");
    const QString command = bin + QStringLiteral("/vorn-dbc2csv");
    const QString out = work + QStringLiteral("/expanded.dbf");
    const ChildRun blast = median_run({program, dbc_path, out}, repeats);
    report("blast-dbf", "synthetic", table_bytes, blast, repeats);

    const QString storm = bin + QStringLiteral("/storm_explode");
    if (QFile::exists(storm)) {
        const QString storm_out = work + QStringLiteral("/storm.dbf");
        const ChildRun run = median_run({storm, dbc_path, storm_out}, repeats);
        // A reference that expands to other bytes would measure nothing worth comparing. cmp compares them
        // so that this process stays small for the children after it.
        const bool same = run.status == 0 &&
                          run_child({QStringLiteral("/usr/bin/cmp"), QStringLiteral("-s"), storm_out, out}).status == 0;
        report("StormLib", same ? "synthetic" : "OTHER TABLE", table_bytes, run, repeats);
        ratio("blast-dbf speed over StormLib", run.seconds / blast.seconds, "at least 3x");
        QFile::remove(storm_out);
    } else {
        std::printf("StormLib   not built (scripts/install-deps --bench)\n");
    }

    const QString copy = work + QStringLiteral("/copy.dbf");
    const QString csv_dir = work + QStringLiteral("/csv");
    // Into an empty folder, as cp's copy goes: replacing the last run's CSV would add the freeing of its pages.
    const auto no_csv = [&] {
        QFile::remove(csv_dir + QStringLiteral("/synthetic.csv"));
    };
    // cp and the two conversions take turns, round after round, so that a change in the machine's state (cp's
    // speed alone varies by half from one minute to the next) falls on all three alike.
    const std::vector<ChildRun> turns =
        alternating_runs({{{QStringLiteral("/bin/cp"), table_path, copy},
                           [&] {
                               QFile::remove(copy);
                           }},
                          {{command, table_path, QStringLiteral("-o"), csv_dir}, no_csv},
                          {{command, dbc_path, QStringLiteral("-o"), csv_dir}, no_csv}},
                         repeats);
    const ChildRun& cp = turns[0];
    const ChildRun& dbf = turns[1];
    const ChildRun& dbc = turns[2];
    QFile::remove(copy);
    report("cp", "synthetic table", table_bytes, cp, repeats);
    report("dbf2csv", "synthetic table", table_bytes, dbf, repeats);
    report("dbc2csv", "synthetic DBC", table_bytes, dbc, repeats);
    ratio("DBF to CSV time over cp of the DBF", dbf.seconds / cp.seconds, "within 2.5x");
    ratio("DBC to CSV (vorn-dbc2csv) time over cp", dbc.seconds / cp.seconds, "within 4x");
    std::printf("memory     vorn-dbc2csv, one file: peak %ld KiB (target: under 32 MiB)\n", dbc.peak_kib);

    QStringList together = QStringList{command} + parts;
    together << QStringLiteral("-o") << csv_dir;
    const auto no_csvs = [&] {
        QDir(csv_dir).removeRecursively();
    };
    const ChildRun all = median_run(together, repeats, no_csvs);
    std::vector<std::pair<double, double>> one_by_one; // wall, CPU
    for (int r = 0; r < repeats; ++r) {
        no_csvs();
        std::pair<double, double> total;
        for (const QString& part : parts) {
            const ChildRun run = run_child({command, part, QStringLiteral("-o"), csv_dir});
            total.first += run.seconds;
            total.second += run.cpu_seconds;
        }
        one_by_one.push_back(total);
    }
    std::sort(one_by_one.begin(), one_by_one.end());
    const auto [sequential, sequential_cpu] = one_by_one[one_by_one.size() / 2];
    std::printf("eight      %d records each: at once %.2f s, one after another %.2f s  status %d  peak %ld KiB\n",
                records / 4, all.seconds, sequential, all.status, all.peak_kib);
    // Both runs do the same work, so the ratio is bounded by how many cores one file leaves idle: a file
    // that alone keeps c of n cores busy allows about n / c, plus what the process starts saved are worth.
    std::printf("eight      cores busy: one file alone %.2f, eight at once %.2f, of %d\n", sequential_cpu / sequential,
                all.cpu_seconds / all.seconds, QThread::idealThreadCount());
    ratio("eight files at once over one after another", sequential / all.seconds, "at least 1.7x on two cores");

    const QString ogr2ogr = QStandardPaths::findExecutable(QStringLiteral("ogr2ogr"));
    if (!ogr2ogr.isEmpty()) {
        const QString ogr_out = work + QStringLiteral("/ogr2ogr.csv");
        const ChildRun run = median_run({ogr2ogr, QStringLiteral("-f"), QStringLiteral("CSV"), ogr_out, table_path},
                                        std::min(repeats, 3), [&] { QFile::remove(ogr_out); });
        report("ogr2ogr", "synthetic table", table_bytes, run, std::min(repeats, 3));
        QFile::remove(ogr_out);
    } else {
        std::printf("ogr2ogr    not found (scripts/install-deps --bench)\n");
    }
    QFile::remove(out);
    QDir(csv_dir).removeRecursively();

    bench_decoder("ZIKABR21", read_file(fixtures_dir() + QStringLiteral("/ZIKABR21.dbc")), 20);
    bench_decoder("synthetic", read_file(dbc_path), 3);
    return 0;
}
