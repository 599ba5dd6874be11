#include "conversion.h"

#include "csv_writer.h"
#include "dbf_reader.h"
#include "file_error.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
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

// What the decompressor left to say, for the message of a table that could not be opened after it ran.
QString decompressor_note(QProcess& process, const QString& decompressor) {
    if (process.error() == QProcess::FailedToStart)
        return QStringLiteral(" O descompactador %1 não pôde ser executado.").arg(decompressor);
    if (process.exitStatus() == QProcess::CrashExit)
        return QStringLiteral(" O descompactador terminou de forma anormal.");
    const QString said = QString::fromUtf8(process.readAllStandardError()).section(u'\n', 0, 0).trimmed();
    return said.isEmpty() ? QString() : QStringLiteral(" O descompactador informou: ") + said;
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
    const bool compressed = last_component(fdbc).endsWith(QStringLiteral(".dbc"), Qt::CaseInsensitive);
    const QString fdbf = compressed ? with_extension(fdbc, u".dbf") : fdbc;
    if (msg)
        msg(converting(fdbc, fdbf));

    // The run is not judged by its exit status: a run that left no table shows when the table is opened.
    QProcess process;
    if (compressed) {
        process.setProgram(decompressor);
        process.setArguments({fdbc, fdbf});
        process.start();
        if (process.waitForStarted(-1))
            process.waitForFinished(-1);
    }

    const QString fcsv = with_extension(fdbf, u".csv");
    std::optional<DbfReader> table;
    try {
        table.emplace(fdbf);
    } catch (const FileError& e) {
        if (!compressed)
            throw;
        throw FileError(QString::fromStdString(e.what()) + decompressor_note(process, decompressor));
    }
    if (msg)
        msg(converting(fdbf, fcsv));

    CsvWriter csv(fcsv);
    csv.write_row(table->field_names());
    const std::uint64_t declared = table->record_count();
    std::uint64_t rows = 0;
    std::vector<QByteArrayView> values;
    try {
        while (table->read_record(values)) {
            csv.write_row(values);
            ++rows;
            if (pbar)
                pbar(int(rows * 100 / declared));
        }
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
