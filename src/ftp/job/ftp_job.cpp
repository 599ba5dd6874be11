#include "ftp/job/ftp_job.h"

#include "core/file_error.h"
#include "core/output_file.h"
#include "ftp/job/job_progress.h"
#include "ftp/ledger/ledger.h"
#include "table/column_names.h"
#include "table/combined_table.h"
#include "table/conversion.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <map>
#include <system_error>

struct FtpJob::Arrived {
    std::size_t file;
    std::unique_ptr<OutputFile> held;
    QString sha256;
};

namespace {

std::jthread start_plain_thread(std::function<void()> body) {
    return std::jthread(std::move(body));
}

// Why a file that was under way when the job stopped was not made; its own reason is the job's.
const QString interrupted = QStringLiteral("interrompido, porque o download parou antes.");
const QString not_converted = QStringLiteral("não foi convertido, porque o download parou antes.");

QString name_of(const QString& path) {
    return QFileInfo(path).fileName();
}

// The ledger's row of a server file that went into the table `file.output_name`, made now.
Ledger::Row ledger_row(const JobFile& file, const QString& sha256, std::uint64_t records, std::uint32_t columns,
                       const std::shared_ptr<const RowSelection>& selection) {
    return {file.output_name,
            QString::fromStdString(file.server_path),
            file.size,
            file.modified,
            sha256,
            records,
            columns,
            0,
            QDateTime::currentDateTimeUtc().toString(Qt::ISODate),
            {},
            selection ? selection->text() : QString()};
}

// A line of unparsable_note(): the file and its columns with values that did not parse.
QString unparsable_line(const QString& file, const std::vector<UnparsableValues>& columns) {
    return file + QStringLiteral(": ") + unparsable_counts(columns) + u'.';
}

// One line per typed table with values that did not parse; a job of hundreds of files names the first few.
QString unparsable_note(const QStringList& files) {
    constexpr qsizetype named = 10;
    QString note = QStringLiteral("Valores que não puderam ser lidos no tipo da coluna ficaram nulos:\n• ") +
                   files.first(std::min(named, files.size())).join(QStringLiteral("\n• "));
    if (files.size() > named)
        note += QStringLiteral("\n• e mais %1 arquivos.").arg(files.size() - named);
    return note;
}

} // namespace

FtpJob::FtpJob(FtpLink::Opener open, CancelCheck cancelled, JobProgress& progress, Ledger& ledger, QString folder,
               Options options)
    : open_(std::move(open)), cancelled_(std::move(cancelled)), progress_(progress), ledger_(ledger),
      folder_(std::move(folder)), options_(std::move(options)),
      stop_(options_.stop ? options_.stop : std::make_shared<std::atomic<bool>>(false)) {
    if (!options_.start_thread)
        options_.start_thread = start_plain_thread;
}

FtpJob::~FtpJob() = default;

JobReport FtpJob::run(std::vector<JobFile> files, std::unique_ptr<FtpLink> first) {
    files_ = std::move(files);
    made_.assign(files_.size(), false);
    failed_.assign(files_.size(), std::nullopt);
    unparsable_.assign(files_.size(), QString());
    renamed_.assign(files_.size(), QString());
    selected_.assign(files_.size(), QString());
    if (files_.empty())
        return {};
    const auto count = [this](unsigned wanted) {
        return std::max(1u, std::min<unsigned>(wanted, unsigned(files_.size())));
    };
    links_.resize(count(options_.connections));
    links_[0] = std::move(first);
    transferring_ = unsigned(links_.size());
    {
        std::vector<std::jthread> workers;
        try {
            for (std::size_t i = 0; i < links_.size(); ++i)
                workers.push_back(options_.start_thread([this, i] {
                    guarded([&] { transfer(i); });
                    const std::scoped_lock lock(mutex_);
                    --transferring_;
                    changed_.notify_all();
                }));
            const unsigned conversions = options_.one_table.isEmpty() ? count(options_.conversions) : 0;
            for (unsigned i = 0; i < conversions; ++i)
                workers.push_back(options_.start_thread([this] { guarded([&] { convert(); }); }));
        } catch (const std::system_error& failure) {
            // The threads already started must not fetch the whole job alone.
            stop_job(QStringLiteral("Não foi possível iniciar mais uma tarefa do download: %1.")
                         .arg(QString::fromLocal8Bit(failure.what())));
            const std::scoped_lock lock(mutex_);
            transferring_ -= unsigned(links_.size() - std::min(workers.size(), links_.size()));
        }
    } // every worker has ended here
    links_.clear();
    if (!options_.one_table.isEmpty() && !stopping())
        combine();
    if (user_cancelled()) {
        arrived_.clear(); // and their hidden files with them
        throw Cancelled();
    }
    // Files that arrived whole and were never converted: what took long to fetch stays, named.
    while (!arrived_.empty()) {
        Arrived item = std::move(arrived_.front());
        arrived_.pop_front();
        fail_file(item.file, FailureCause::interrupted, not_converted, keep_arrived(item));
    }
    for (std::size_t i = next_; i < files_.size(); ++i)
        report_.not_reached.append(files_[i].local_name);
    if (one_table_made_)
        report_.made.append(options_.one_table);
    for (std::size_t i = 0; i < files_.size() && options_.one_table.isEmpty(); ++i)
        if (made_[i])
            report_.made.append(files_[i].output_name);
    // In the files' order, whatever order the threads failed them in.
    for (std::optional<JobReport::Failed>& failed : failed_)
        if (failed)
            report_.failed.push_back(std::move(*failed));
    if (one_table_failed_)
        report_.failed.push_back(std::move(*one_table_failed_));
    QStringList nulled;
    for (const QString& text : unparsable_)
        if (!text.isEmpty())
            nulled.append(text);
    if (!nulled.isEmpty())
        report_.notes.append(unparsable_note(nulled));
    for (const QString& text : renamed_)
        if (!text.isEmpty())
            report_.notes.append(text);
    for (const QString& text : selected_)
        if (!text.isEmpty())
            report_.selected.append(text);
    return std::move(report_);
}

void FtpJob::count_selected(std::size_t index, const QString& text, std::uint64_t looked_at, std::uint64_t kept,
                            const std::vector<UnreadableValues>& unreadable, const QStringList& missing,
                            const QStringList& columns) {
    selected_[index] = text + QStringLiteral(": ") + selection_text(looked_at, kept, unreadable, missing);
    report_.rows_read += looked_at;
    report_.rows_kept += kept;
    for (const QString& column : columns)
        if (!report_.columns_seen.contains(column, Qt::CaseInsensitive))
            report_.columns_seen.append(column);
}

template <typename Loop> void FtpJob::guarded(Loop&& loop) {
    try {
        loop();
    } catch (const Cancelled&) {
        const std::scoped_lock lock(mutex_);
        *stop_ = true;
        changed_.notify_all();
    } catch (const std::exception& failure) {
        stop_job(user_reason(failure));
    } catch (...) {
        stop_job(QStringLiteral("Erro inesperado."));
    }
}

bool FtpJob::user_cancelled() const {
    return cancelled_ && cancelled_();
}

bool FtpJob::stopping() const {
    return stop_->load(std::memory_order_relaxed) || user_cancelled();
}

void FtpJob::check_stop() const {
    if (stopping())
        throw Cancelled();
}

void FtpJob::fail_file(std::size_t index, FailureCause cause, const QString& reason, const QStringList& kept) {
    progress_.file_failed(index);
    const std::scoped_lock lock(mutex_);
    failed_[index] = JobReport::Failed{files_[index].local_name, reason, kept, cause};
}

void FtpJob::stop_job(const QString& reason) {
    const std::scoped_lock lock(mutex_);
    // Once stopping, a worker's failure is most likely the stop itself (a socket shut under it).
    if (!*stop_ && !user_cancelled())
        report_.stopped = reason;
    *stop_ = true;
    changed_.notify_all();
}

std::optional<std::size_t> FtpJob::next_file() {
    const std::scoped_lock lock(mutex_);
    if (*stop_ || next_ >= files_.size())
        return std::nullopt;
    return next_++;
}

std::optional<FtpJob::Arrived> FtpJob::next_arrived() {
    std::unique_lock lock(mutex_);
    // Woken by a file that arrived, by the end of the transfers or by a stop; and every little while, for a
    // cancel that only the check knows of.
    while (!*stop_ && arrived_.empty() && transferring_ > 0)
        if (changed_.wait_for(lock, std::chrono::milliseconds(100)) == std::cv_status::timeout && user_cancelled())
            return std::nullopt;
    if (*stop_ || arrived_.empty())
        return std::nullopt;
    Arrived item = std::move(arrived_.front());
    arrived_.pop_front();
    return item;
}

void FtpJob::transfer(std::size_t worker) {
    std::unique_ptr<FtpLink>& link = links_[worker];
    if (!link) {
        link = std::make_unique<FtpLink>(
            open_, [this] { return stopping(); }, [this](const QString& text) { progress_.note(text); },
            options_.retry_pauses);
        // A further connection that the server refuses (too many users, a refused connection) is not worth
        // a fight: the job goes on with the connections it has. The first one is tried as hard as ever.
        if (worker > 0) {
            try {
                link->open();
            } catch (const FtpError&) {
                check_stop();
                return;
            }
        }
    }
    while (const std::optional<std::size_t> index = next_file()) {
        const JobFile& file = files_[*index];
        progress_.transfer_started(*index, file.ordinal, file.local_name);
        std::unique_ptr<OutputFile> out;
        QCryptographicHash sha(QCryptographicHash::Sha256);
        // What arrived of a transfer that failed stays as a ".part", named in the report.
        const auto keep_partial = [&out] {
            // Nothing that reached the disk, nothing kept (OutputFile::keep_partial).
            const QString kept = out ? out->keep_partial() : QString();
            return kept.isEmpty() ? QStringList() : QStringList{name_of(kept)};
        };
        try {
            out = std::make_unique<OutputFile>(folder_, file.local_name);
            link->fetch(file.server_path, *out, file.size, file.local_name, [&](const char* data, std::size_t size) {
                sha.addData(QByteArrayView(data, qsizetype(size)));
                progress_.received(*index, size);
            });
            out->hold();
        } catch (const Cancelled&) {
            // Stopped for another file's cause: what arrived stays, named, as for a failure.
            if (!user_cancelled())
                fail_file(*index, FailureCause::interrupted, interrupted, keep_partial());
            throw;
        } catch (const FtpError& failure) {
            // Once the job stops, a failure of the conversation is most likely the stop itself (a socket shut).
            if (user_cancelled())
                throw Cancelled();
            if (stopping()) {
                fail_file(*index, FailureCause::interrupted, interrupted, keep_partial());
                throw Cancelled();
            }
            // A refusal, or a file that cannot be had whole while the server still answers, is this file's; a
            // server that cannot even be reached again after every retry is every file's.
            const FailureCause cause =
                failure.permanent_negative() || link->is_open() ? FailureCause::own : FailureCause::server;
            fail_file(*index, cause, failure.message(), keep_partial());
            if (cause == FailureCause::own)
                continue;
            stop_job(failure.message());
            return;
        } catch (const FileError& failure) {
            // A local failure is this file's own even while the job stops: it is named, with what was kept.
            if (user_cancelled())
                throw Cancelled();
            fail_file(*index, failure.cause(), failure.message(), keep_partial());
            if (failure.cause() != FailureCause::own)
                stop_job(failure.message());
            if (stopping())
                return;
            continue;
        }
        if (!options_.one_table.isEmpty())
            progress_.file_arrived(*index);
        const std::scoped_lock lock(mutex_);
        arrived_.push_back({*index, std::move(out), QString::fromLatin1(sha.result().toHex())});
        changed_.notify_all();
    }
    link->close();
}

void FtpJob::convert() {
    while (std::optional<Arrived> item = next_arrived())
        convert_one(*item);
    check_stop();
}

QStringList FtpJob::keep_arrived(Arrived& item) {
    const QString kept = item.held ? item.held->commit_if_free() : QString();
    item.held.reset();
    return kept.isEmpty() ? QStringList() : QStringList{name_of(kept)};
}

void FtpJob::convert_one(Arrived& item) {
    const JobFile& file = files_[item.file];
    progress_.conversion_started(item.file, file.ordinal, file.local_name, file.output_name);
    int shown = -1;
    const auto rows = [&](int percent) {
        check_stop();
        if (percent == shown)
            return;
        shown = percent;
        progress_.converted(item.file, percent);
    };
    const QString output = folder_ + u'/' + file.output_name;
    QStringList kept;
    TableSummary summary;
    try {
        ConvertOptions options;
        options.partial = PartialRows::keep;
        options.kind_of = file.local_name;
        options.format = options_.format;
        options.selection = options_.selection;
        options.cancelled = [this] {
            return stopping();
        };
        options.kept_rows = [&kept](const QString& path) {
            kept.append(name_of(path));
        };
        summary = convert_copy(item.held->temporary_path(), output, options_.decompressor, rows, options);
    } catch (const Cancelled&) {
        if (user_cancelled())
            throw;
        // Stopped for another file's cause: the file that arrived whole is kept for another try.
        fail_file(item.file, FailureCause::interrupted, not_converted, keep_arrived(item));
        throw;
    } catch (const FileError& failure) {
        if (user_cancelled())
            throw Cancelled();
        // What took long to fetch stays for another try, under its own name unless a file of the user's holds it.
        kept += keep_arrived(item);
        fail_file(item.file, failure.cause(), failure.message(), kept);
        if (failure.cause() != FailureCause::own)
            stop_job(failure.message());
        return;
    }
    remove_former_parts(file, item.held->temporary_path());
    item.held.reset();
    ledger_.record(ledger_row(file, item.sha256, summary.records, summary.columns, options_.selection));
    {
        const std::scoped_lock lock(mutex_);
        made_[item.file] = true;
        if (options_.selection)
            count_selected(item.file, file.output_name, summary.looked_at, summary.records, summary.unreadable,
                           summary.missing, summary.table_columns);
        if (!summary.unparsable.empty())
            unparsable_[item.file] = unparsable_line(file.output_name, summary.unparsable);
        if (!summary.renamed.empty())
            renamed_[item.file] = file.output_name + QStringLiteral(": ") + renamed_text(summary.renamed) + u'.';
    }
    progress_.file_fetched(item.file);
}

void FtpJob::combine() {
    // In the files' order, whatever order they arrived in.
    std::vector<Arrived> items;
    while (!arrived_.empty()) {
        items.push_back(std::move(arrived_.front()));
        arrived_.pop_front();
    }
    if (items.empty())
        return; // every file failed, each named
    std::sort(items.begin(), items.end(), [](const Arrived& a, const Arrived& b) { return a.file < b.file; });
    std::vector<TableSource> sources;
    sources.reserve(items.size());
    for (const Arrived& item : items)
        sources.push_back({item.held->temporary_path(), files_[item.file].local_name, files_[item.file].local_name});
    int shown = -1;
    const auto rows = [&](int percent) {
        check_stop();
        if (percent == shown)
            return;
        shown = percent;
        progress_.combining(options_.one_table, percent);
    };
    CombinedSummary summary;
    try {
        ConvertOptions options;
        options.format = options_.format;
        options.selection = options_.selection;
        options.cancelled = [this] {
            return stopping();
        };
        rows(0);
        summary = convert_combined(sources, folder_ + u'/' + options_.one_table, options_.decompressor, rows, options);
    } catch (const Cancelled&) {
        if (user_cancelled())
            throw;
        for (Arrived& item : items)
            arrived_.push_back(std::move(item)); // kept at the end, each named
        return;
    } catch (const FileError& failure) {
        if (user_cancelled())
            throw Cancelled();
        // What took long to fetch stays for another try, under its own names.
        QStringList kept;
        for (Arrived& item : items)
            kept += keep_arrived(item);
        one_table_failed_ = JobReport::Failed{options_.one_table, failure.message(), kept, failure.cause()};
        if (failure.cause() != FailureCause::own)
            stop_job(failure.message());
        return;
    }
    std::vector<Ledger::Row> made;
    std::map<QString, std::size_t> index_of;
    for (Arrived& item : items) {
        const JobFile& file = files_[item.file];
        remove_former_parts(file, item.held->temporary_path());
        item.held.reset();
        made.push_back(ledger_row(file, item.sha256, summary.records, summary.columns, options_.selection));
        index_of[file.local_name] = item.file;
    }
    one_table_made_ = true;
    for (const SourceSelected& source : summary.selected)
        count_selected(index_of.at(source.origin), options_.one_table + QStringLiteral(", ") + source.origin,
                       source.looked_at, source.kept, source.unreadable, source.missing, source.columns);
    for (const SourceUnparsable& source : summary.unparsable)
        unparsable_[index_of.at(source.origin)] = unparsable_line(source.origin, source.columns);
    for (const SourceRenamed& source : summary.renamed)
        renamed_[index_of.at(source.origin)] = options_.one_table + QStringLiteral(", ") + source.origin +
                                               QStringLiteral(": ") + renamed_text(source.columns) + u'.';
    // CSV keeps every value as it is stored: a type that changed changes nothing there.
    if (types_columns(options_.format))
        for (const TypeChange& change : summary.type_changes)
            report_.notes.append(options_.one_table + QStringLiteral(": ") + type_change_text(change));
    try {
        ledger_.record(std::move(made));
    } catch (const FileError& failure) {
        // The table is whole; only the next job's shortcut is lost.
        report_.notes.append(failure.message());
    }
}

void FtpJob::remove_former_parts(const JobFile& file, const QString& transferred) const {
    // A ".part" is a former job's only if it holds the start of what this job has made of the same file; a file
    // of the user's that shares its name does not, and stays.
    const auto start_of = [](const QString& part, const QString& whole) {
        QFile a(part);
        QFile b(whole);
        if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.size() > b.size())
            return false;
        constexpr qint64 block = 1 << 20;
        while (!a.atEnd())
            if (a.read(block) != b.read(block))
                return false;
        return true;
    };
    const std::pair<QString, QString> made[] = {{file.local_name, transferred},
                                                {file.output_name, folder_ + u'/' + file.output_name}};
    for (const auto& [made_name, whole] : made) {
        // A table of a partition lies in its folders ("uf=SP/ano=2023/"), and so do its parts.
        const QString folder = QFileInfo(folder_ + u'/' + made_name).path();
        const QString name = made_name.section(u'/', -1);
        const QRegularExpression part(QStringLiteral("^%1(\\.[0-9]+)?\\.part$").arg(QRegularExpression::escape(name)));
        const QStringList names =
            QDir(folder).entryList({name + QStringLiteral("*.part")}, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
        for (const QString& candidate : names)
            if (part.match(candidate).hasMatch() && start_of(folder + u'/' + candidate, whole))
                QFile::remove(folder + u'/' + candidate);
    }
}
