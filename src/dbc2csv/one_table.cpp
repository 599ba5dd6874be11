#include "dbc2csv/one_table.h"

#include "core/cancellation.h"
#include "core/output_file.h"
#include "core/stop_signals.h"
#include "command_line/command.h"
#include "core/vorn_error.h"
#include "table/column_names.h"
#include "table/combined_table.h"
#include "table/conversion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <map>
#include <utility>

namespace {

bool stopping() {
    return stop_requested();
}

bool is_table(const QString& file) {
    const QString name = QFileInfo(file).fileName();
    return name.endsWith(QStringLiteral(".dbc"), Qt::CaseInsensitive) ||
           name.endsWith(QStringLiteral(".dbf"), Qt::CaseInsensitive);
}

// Why `file` cannot go into the table, known before anything is read; empty when it can. `taken` holds the inputs
// accepted so far by device and inode, so that one file reached by two paths is not put in twice.
QString input_problem(const QString& file, const QString& output, std::map<std::pair<dev_t, ino_t>, QString>& taken) {
    if (!is_table(file))
        return QStringLiteral("não é um arquivo .dbc nem .dbf.");
    const QFileInfo info(file);
    if (!info.exists())
        return QStringLiteral("o arquivo não existe.");
    if (info.isDir())
        return QStringLiteral("é uma pasta.");
    struct stat status {};
    if (::stat(QFile::encodeName(file).constData(), &status) == 0) {
        const auto [earlier, added] = taken.emplace(std::pair(status.st_dev, status.st_ino), file);
        if (!added)
            return QStringLiteral("é o mesmo arquivo que %1, outro da lista.")
                .arg(QDir::toNativeSeparators(earlier->second));
    }
    if (info.canonicalFilePath() == QFileInfo(output).canonicalFilePath())
        return QStringLiteral("é a própria tabela %1.").arg(QDir::toNativeSeparators(output));
    return {};
}

// The folder of every input when they share one; the current folder when they do not, as no input's is more the
// table's than another's.
QString default_folder(const QStringList& files) {
    const QString first = QFileInfo(files.first()).absolutePath();
    for (const QString& file : files)
        if (QFileInfo(file).absolutePath() != first)
            return QStringLiteral(".");
    return QFileInfo(files.first()).path();
}

// Each input's file name; the path as given for those whose name another input shares, so that they stay apart.
std::vector<TableSource> sources_of(const QStringList& files) {
    QHash<QString, int> names;
    for (const QString& file : files)
        ++names[QFileInfo(file).fileName()];
    std::vector<TableSource> sources;
    for (const QString& file : files) {
        const QString name = QFileInfo(file).fileName();
        sources.push_back({file, {}, names.value(name) > 1 ? QDir::toNativeSeparators(file) : name});
    }
    return sources;
}

} // namespace

int write_one_table(const Command& command, const QString& name, const QStringList& files, const QString& folder,
                    OutputFormat format, const std::shared_ptr<const RowSelection>& selection) {
    const QString output = (folder.isEmpty() ? default_folder(files) : folder) + u'/' + table_file_name(name, format);

    std::map<std::pair<dev_t, ino_t>, QString> taken;
    int status = 0;
    for (const QString& file : files) {
        if (const QString problem = input_problem(file, output, taken); !problem.isEmpty()) {
            command.say(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(file), problem));
            status = 1;
        }
    }
    if (status != 0) {
        command.say(QStringLiteral("nenhuma tabela foi gravada."));
        return status;
    }

    // What a run of ours killed outright left in the folder.
    remove_abandoned_files(QFileInfo(output).path());
    stop_on_signals();
    const std::vector<TableSource> sources = sources_of(files);
    std::atomic<int> percent{0};
    CombinedSummary summary;
    QString error;
    ProgressLine line(command);
    run_showing(
        [&] {
            try {
                ConvertOptions options;
                options.format = format;
                options.selection = selection;
                // Asked while a table is awaited: a signal comes to whichever thread the system picks.
                options.cancelled = stopping;
                summary = convert_combined(
                    sources, output, decompressor_path(),
                    [&percent](int reached) {
                        if (stopping())
                            throw Cancelled();
                        percent.store(reached, std::memory_order_relaxed);
                    },
                    options);
            } catch (const Cancelled&) {
                error = QStringLiteral("conversão interrompida.");
            } catch (const std::exception& e) {
                // A Ctrl-C also ends the decompressor, and the table then seems cut short: the stop's doing.
                error = stopping() ? QStringLiteral("conversão interrompida.") : user_reason(e);
            }
        },
        [&] { return QStringLiteral("Convertendo em %1: %2%").arg(QFileInfo(output).fileName()).arg(percent.load()); },
        line, std::chrono::milliseconds(100));

    if (!error.isEmpty()) {
        command.say(QStringLiteral("%1 não foi gravada: %2").arg(QDir::toNativeSeparators(output), error));
        if (stopping())
            end_by_stop_signal();
        return 1;
    }
    for (const SourceSelected& source : summary.selected)
        command.say(QStringLiteral("%1: %2").arg(
            source.origin, selection_text(source.looked_at, source.kept, source.unreadable, source.missing)));
    for (const SourceRenamed& source : summary.renamed)
        command.say(QStringLiteral("%1: %2.").arg(source.origin, renamed_text(source.columns)));
    if (types_columns(format)) {
        for (const TypeChange& change : summary.type_changes)
            command.say(type_change_text(change));
        for (const SourceUnparsable& source : summary.unparsable)
            command.say(QStringLiteral("%1: %2").arg(source.origin, unparsable_text(source.columns)));
    }
    return 0;
}
