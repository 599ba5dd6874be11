#include "table/conversion.h"

#include "core/file_error.h"
#include "table/dbf_reader.h"
#include "table/expanding_pipe.h"
#include "table/table_writer.h"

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

bool is_compressed(const QString& path) {
    return last_component(path).endsWith(QStringLiteral(".dbc"), Qt::CaseInsensitive);
}

// Thrown by a conversion whose rows are not worth keeping even in part: the decompressor failed, so what it
// sent cannot be trusted.
struct Unusable {
    FileError error;
};

// Runs `write` on `out`, just made; on a FileError the rows written so far stay as "<output>.part" when asked for,
// and the error (or options.kept_rows) says where.
template <typename Write> TableSummary into_file(TableWriter& out, const ConvertOptions& options, Write&& write) {
    TableSummary summary;
    try {
        summary = write();
    } catch (const Unusable& unusable) {
        throw unusable.error;
    } catch (const FileError& failure) {
        if (options.partial == PartialRows::discard)
            throw;
        const QString kept = out.keep_partial();
        if (kept.isEmpty())
            throw;
        if (options.kept_rows) {
            options.kept_rows(kept);
            throw;
        }
        throw failure.with_note(QStringLiteral(" As linhas já convertidas estão em %1.").arg(last_component(kept)));
    }
    out.close();
    return summary;
}

// Makes `output` in the format asked for and fills it with the rows of the table that `with_table` opens: it
// takes the function that writes a table's rows, and returns what that returned.
template <typename WithTable>
TableSummary convert_into(const QString& output, const ConvertOptions& options, const std::function<void(int)>& pbar,
                          WithTable&& with_table) {
    const std::unique_ptr<TableWriter> out = table_writer(output, options);
    return into_file(*out, options, [&] {
        return with_table([&](DbfReader& table) {
            if (!options.selection)
                return out->write_table(table, pbar);
            table.select(*options.selection);
            TableSummary summary = out->write_table(table, pbar);
            summary.looked_at = table.records_looked_at();
            summary.unreadable = table.selected()->unreadable();
            summary.missing = table.selected()->missing();
            summary.table_columns = table.selected()->columns();
            return summary;
        });
    });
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
    const QString fdbf = is_compressed(fdbc) ? with_extension(fdbc, u".dbf") : fdbc;
    const QString fcsv = with_extension(fdbf, u".csv");
    if (msg) {
        msg(converting(fdbc, fdbf));
        msg(converting(fdbf, fcsv));
    }
    ConvertOptions options;
    options.partial = PartialRows::keep;
    convert_copy(fdbc, fcsv, decompressor, pbar, options);
    remove_file(fdbc);
}

QString unparsable_counts(const std::vector<UnparsableValues>& columns) {
    QStringList counts;
    for (const UnparsableValues& column : columns)
        counts.append(QStringLiteral("%1 %2").arg(column.column).arg(column.count));
    return counts.join(QStringLiteral(", "));
}

QString unparsable_text(const std::vector<UnparsableValues>& columns) {
    return QStringLiteral("valores ilegíveis que ficaram nulos: %1.").arg(unparsable_counts(columns));
}

QString output_name_in(const QString& input, const QString& folder, OutputFormat format) {
    const QString name = last_component(input);
    if (!name.endsWith(QStringLiteral(".dbc"), Qt::CaseInsensitive) &&
        !name.endsWith(QStringLiteral(".dbf"), Qt::CaseInsensitive))
        return {};
    return folder + u'/' + with_extension(name, format_extension(format));
}

TableSummary convert_copy(const QString& input, const QString& output, const QString& decompressor,
                          const std::function<void(int)>& pbar, const ConvertOptions& options) {
    const QString kind = options.kind_of.isEmpty() ? input : options.kind_of;
    if (!is_compressed(kind)) {
        const int pipe = open_named_pipe(input, options.cancelled);
        const auto close_pipe = qScopeGuard([pipe] {
            if (pipe >= 0)
                ::close(pipe);
        });
        // Opened before the output is made: a table that cannot be opened leaves no output at all.
        std::optional<DbfReader> table;
        if (pipe >= 0)
            table.emplace(pipe, last_component(kind));
        else
            table.emplace(input, last_component(kind));
        return convert_into(output, options, pbar, [&](auto&& rows) { return rows(*table); });
    }
    // The table is converted as it expands; the output takes its name only once the decompressor has checked the
    // whole table against its checksum.
    ExpandingPipe expanding(decompressor, input, last_component(kind));
    return convert_into(output, options, pbar, [&](auto&& rows) {
        TableSummary summary;
        try {
            // The decompressor may itself be waiting on a named pipe.
            wait_for_table(expanding.table(), options.cancelled);
            DbfReader table(expanding.table(), with_extension(last_component(kind), u".dbf"));
            summary = rows(table);
        } catch (const FileError&) {
            try {
                expanding.explain_failure();
            } catch (const FileError& failure) {
                throw Unusable{failure};
            }
            throw;
        }
        try {
            expanding.finish();
        } catch (const FileError& failure) {
            throw Unusable{failure};
        }
        return summary;
    });
}
