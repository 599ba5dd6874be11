#include "conversion.h"

#include "csv_writer.h"
#include "dbf_reader.h"
#include "expanding_pipe.h"
#include "file_error.h"
#include "parallel_rows.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>
#include <vector>

namespace {

qsizetype last_separator(const QString& path) {
#ifdef Q_OS_WIN
    return std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
#else
    return path.lastIndexOf(u'/');
#endif
}

QString last_component(const QString& path) {
    return path.mid(last_separator(path) + 1);
}

// Only the last component has an extension: a folder called "x.dbc" keeps its name.
QString with_extension(const QString& path, QStringView extension) {
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot <= last_separator(path))
        return QString(path).append(extension);
    return path.left(dot).append(extension);
}

QString converting(const QString& from, const QString& to) {
    return QStringLiteral("Convertendo ") + last_component(from) + QStringLiteral(" -> ") + last_component(to);
}

// Runs the decompressor and waits for it. Its exit status is what tells success: a table already standing
// under the DBF name, or left by a run that failed, must never be taken for this run's result.
void expand(const QString& fdbc, const QString& fdbf, const QString& decompressor) {
    QProcess process;
    process.setProgram(decompressor);
    process.setArguments({fdbc, fdbf});
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start();
    if (process.waitForStarted(-1))
        process.waitForFinished(-1);
    DecompressorEnd end;
    end.started = process.error() != QProcess::FailedToStart;
    end.crashed = process.exitStatus() == QProcess::CrashExit;
    end.code = process.exitCode();
    if (end.started && !end.crashed && end.code == 0)
        return;
    end.said = QString::fromUtf8(process.readAllStandardError()).section(u'\n', 0, 0).trimmed();
    throw decompressor_failure(fdbc, decompressor, end);
}

bool is_compressed(const QString& path) {
    return last_component(path).endsWith(QStringLiteral(".dbc"), Qt::CaseInsensitive);
}

// Threads converting one table that lies in a file: the reading and encoding of one stretch overlaps the
// writing of the one before; beyond a few, the disk is the limit.
unsigned conversion_threads() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

// Writes the table's rows into `csv`, which the caller commits or keeps; `pbar` as for dbc2csv.
void write_rows(DbfReader& table, CsvWriter& csv, const std::function<void(int)>& pbar) {
    csv.write_row(table.field_names());
    if (table.descriptor() >= 0)
        return write_rows_in_parallel(table, csv, pbar, conversion_threads());
    const std::uint64_t declared = table.record_count();
    std::uint64_t rows = 0;
    std::vector<QByteArrayView> values;
    while (table.read_record(values)) {
        csv.write_row(values);
        ++rows;
        if (pbar)
            pbar(int(rows * 100 / declared));
    }
}

// Short enough that a stop is seen at once, long enough to cost nothing while waiting.
constexpr int wait_slice_ms = 100;

// Waits for the first bytes of a table arriving through `fd` (or for its end), asking `cancelled` every little
// while. A named pipe nobody writes into keeps a reader waiting for ever, and a blocked open() or read() cannot
// be cut short by a stop: its caller would never get the chance to ask.
void wait_for_table(int fd, const CancelCheck& cancelled) {
    pollfd table{fd, POLLIN, 0};
    while (true) {
        throw_if_cancelled(cancelled);
        const int ready = ::poll(&table, 1, wait_slice_ms);
        if (ready > 0 || (ready < 0 && errno != EINTR))
            return; // what came, or the error, is for the reading that follows
    }
}

// A named pipe is opened without waiting for a writer, and then waited on as above; -1 for any other file,
// which is opened the usual way.
int open_named_pipe(const QString& path, const CancelCheck& cancelled) {
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::stat(name.constData(), &info) != 0 || !S_ISFIFO(info.st_mode))
        return -1;
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1; // opened the usual way, the reason is told as for any file
    auto close_on_failure = qScopeGuard([fd] { ::close(fd); });
    wait_for_table(fd, cancelled);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    close_on_failure.dismiss();
    return fd;
}

void remove_file(const QString& path) {
    QFile file(path);
    if (file.remove() || !QFileInfo::exists(path))
        return;
    throw FileError(
        QStringLiteral("Não foi possível apagar o arquivo %1: %2.").arg(last_component(path), file.errorString()));
}

} // namespace

QString base_path() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/binary");
}

QString decompressor_path() {
#ifdef Q_OS_WIN
    return base_path() + QStringLiteral("/blast-dbf.exe");
#else
    return base_path() + QStringLiteral("/blast-dbf");
#endif
}

void dbc2csv(const QString& fdbc, const std::function<void(const QString&)>& msg,
             const std::function<void(int)>& pbar) {
    dbc2csv(fdbc, decompressor_path(), msg, pbar);
}

void dbc2csv(const QString& fdbc, const QString& decompressor, const std::function<void(const QString&)>& msg,
             const std::function<void(int)>& pbar) {
    const bool compressed = is_compressed(fdbc);
    const QString fdbf = compressed ? with_extension(fdbc, u".dbf") : fdbc;
    if (msg)
        msg(converting(fdbc, fdbf));
    if (compressed)
        expand(fdbc, fdbf, decompressor);

    const QString fcsv = with_extension(fdbf, u".csv");
    std::optional<DbfReader> table;
    table.emplace(fdbf);
    if (msg)
        msg(converting(fdbf, fcsv));

    CsvWriter csv(fcsv);
    try {
        write_rows(*table, csv, pbar);
    } catch (const FileError& failure) {
        // The rows converted so far stay, under a name that cannot pass for a whole CSV file.
        const QString kept = csv.keep_partial();
        if (kept.isEmpty())
            throw;
        throw FileError(QString::fromStdString(failure.what()) +
                        QStringLiteral(" As linhas já convertidas estão em %1.").arg(last_component(kept)));
    }
    csv.close();
    table.reset();

    remove_file(fdbc);
    if (fdbf != fdbc)
        remove_file(fdbf);
}

QString csv_name_in(const QString& input, const QString& folder) {
    const QString name = last_component(input);
    if (!name.endsWith(QStringLiteral(".dbc"), Qt::CaseInsensitive) &&
        !name.endsWith(QStringLiteral(".dbf"), Qt::CaseInsensitive))
        return {};
    return folder + u'/' + with_extension(name, u".csv");
}

void convert_copy(const QString& input, const QString& csv, const QString& decompressor,
                  const std::function<void(int)>& pbar, const CancelCheck& cancelled) {
    if (!is_compressed(input)) {
        const int pipe = open_named_pipe(input, cancelled);
        const auto close_pipe = qScopeGuard([pipe] {
            if (pipe >= 0)
                ::close(pipe);
        });
        std::optional<DbfReader> table;
        if (pipe >= 0)
            table.emplace(pipe, last_component(input));
        else
            table.emplace(input);
        CsvWriter out(csv);
        write_rows(*table, out, pbar);
        out.close();
        return;
    }
    // The table is converted as it expands; the CSV takes its name only once the decompressor has checked the
    // whole table against its checksum.
    ExpandingPipe expanding(decompressor, input);
    CsvWriter out(csv);
    try {
        // The decompressor may itself be waiting on a named pipe.
        wait_for_table(expanding.table(), cancelled);
        DbfReader table(expanding.table(), with_extension(last_component(input), u".dbf"));
        write_rows(table, out, pbar);
    } catch (const FileError&) {
        expanding.explain_failure();
        throw;
    }
    expanding.finish();
    out.close();
}
