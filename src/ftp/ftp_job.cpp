/*
 * Runs a job on two groups of threads joined by a queue: transfer workers claim files by index,
 * fetch and hash them, and conversion workers take them from the queue, write the CSV and enter it
 * in the ledger. One mutex guards the queue, the claim counter, the count of running transfers and
 * the first failure; a condition variable wakes waiting converters. Workers stop by checking an
 * atomic flag and the caller's cancel check, and leave by exceptions that a common wrapper
 * catches, so that none escapes a thread.
 */
#include "ftp/ftp_job.h"

#include "table/conversion.h"
#include "core/file_error.h"
#include "ftp/job_progress.h"
#include "ftp/ledger.h"
#include "core/output_file.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>

#include <thread>

struct FtpJob::Arrived {
    std::size_t file;
    std::unique_ptr<OutputFile> held;
    QString sha256;
};

FtpJob::FtpJob(FtpLink::Opener open, CancelCheck cancelled, JobProgress& progress, Ledger& ledger, QString folder,
               Options options)
    : open_(std::move(open)), cancelled_(std::move(cancelled)), progress_(progress), ledger_(ledger),
      folder_(std::move(folder)), options_(std::move(options)) {}

// Defined here, where Arrived and OutputFile are complete types, as destroying the queue requires.
FtpJob::~FtpJob() = default;

// Serves one job per object: the claim counter and the stop flag are not set back afterwards.
void FtpJob::run(std::vector<JobFile> files, std::unique_ptr<FtpLink> first) {
    files_ = std::move(files);
    if (files_.empty())
        return;
    const auto count = [this](unsigned wanted) {
        // No more workers than files, yet at least one: 3 wanted for 2 files gives 2, and 0 wanted
        // gives 1.
        return std::max(1u, std::min<unsigned>(wanted, unsigned(files_.size())));
    };
    // Set before any thread starts; a converter that found zero here with an empty queue would
    // take the transfers as over and leave.
    transferring_ = count(options_.connections);
    {
        std::vector<std::jthread> workers;
        for (unsigned i = 0; i < transferring_; ++i)
            workers.emplace_back([this, i, link = i == 0 ? std::move(first) : nullptr]() mutable {
                guarded([&] { transfer(i, std::move(link)); });
                const std::scoped_lock lock(mutex_);
                // Reached after a failure too, since guarded() lets nothing through. Without it
                // the converters would wait for files that no longer come.
                --transferring_;
                changed_.notify_all();
            });
        for (unsigned i = 0; i < count(options_.conversions); ++i)
            workers.emplace_back([this] { guarded([&] { convert(); }); });
    } // every worker has ended here, and with them every hidden file they held
    // A cancel takes precedence over a failure recorded meanwhile. The failure is read without the
    // lock because the workers have been joined.
    if (cancelled_ && cancelled_())
        throw Cancelled();
    if (failure_)
        std::rethrow_exception(failure_);
}

template <typename Loop> void FtpJob::guarded(Loop&& loop) {
    try {
        loop();
    } catch (const Cancelled&) {
        const std::scoped_lock lock(mutex_);
        stop_ = true;
        changed_.notify_all();
    } catch (...) {
        const std::scoped_lock lock(mutex_);
        // Once stopping, a worker's failure is most likely the stop itself (a socket shut under it).
        if (!stop_ && !failure_)
            failure_ = std::current_exception();
        stop_ = true;
        changed_.notify_all();
    }
}

bool FtpJob::stopping() const {
    // Relaxed order is enough: the flag only asks for a stop, and the data shared between workers
    // goes through the mutex.
    return stop_.load(std::memory_order_relaxed) || (cancelled_ && cancelled_());
}

void FtpJob::check_stop() const {
    if (stopping())
        throw Cancelled();
}

std::optional<std::size_t> FtpJob::next_file() {
    const std::scoped_lock lock(mutex_);
    if (stop_ || next_ >= files_.size())
        return std::nullopt;
    return next_++;
}

std::optional<FtpJob::Arrived> FtpJob::next_arrived() {
    std::unique_lock lock(mutex_);
    // Woken by a file that arrived, by the end of the transfers or by a stop; and every little while, for a
    // cancel that only the check knows of.
    while (!stop_ && arrived_.empty() && transferring_ > 0)
        if (changed_.wait_for(lock, std::chrono::milliseconds(100)) == std::cv_status::timeout && cancelled_ &&
            cancelled_())
            return std::nullopt;
    // An empty queue here means that the transfers are over. Files still queued when the last
    // transfer ends are handed out first, because the wait above ends as soon as the queue holds
    // one.
    if (stop_ || arrived_.empty())
        return std::nullopt;
    Arrived item = std::move(arrived_.front());
    arrived_.pop_front();
    return item;
}

void FtpJob::transfer(std::size_t worker, std::unique_ptr<FtpLink> link) {
    const CancelCheck stop = [this] {
        return stopping();
    };
    if (!link) {
        link = std::make_unique<FtpLink>(
            open_, stop, [this](const QString& text) { progress_.note(text); }, options_.retry_pauses);
        // A further connection that the server refuses (too many users, a refused connection) is not worth
        // a fight: the job goes on with the connections it has. The first one is tried as hard as ever.
        if (worker > 0) {
            try {
                link->open();
            } catch (const FtpError&) {
                // A stop can also make the opening fail; it then has to leave as Cancelled, not
                // pass for a refused connection.
                check_stop();
                return;
            }
        }
    }
    while (const std::optional<std::size_t> index = next_file()) {
        const JobFile& file = files_[*index];
        // The progress object is called from several threads without this job's mutex, so it must
        // bear concurrent calls.
        progress_.transfer_started(file.ordinal, file.local_name);
        auto out = std::make_unique<OutputFile>(folder_, file.local_name);
        QCryptographicHash sha(QCryptographicHash::Sha256);
        try {
            link->fetch(file.server_path, *out, file.size, file.local_name, [&](const char* data, std::size_t size) {
                // Hashed as the blocks arrive, which spares reading the file again for the ledger.
                sha.addData(QByteArrayView(data, qsizetype(size)));
                progress_.received(*index, size);
            });
            out->hold();
        } catch (const FtpError& failure) {
            check_stop();
            throw keeping_what_arrived(failure, *out);
        }
        // Held only to the end of this loop body; next_file() then locks the same mutex, which is
        // not recursive.
        const std::scoped_lock lock(mutex_);
        arrived_.push_back({*index, std::move(out), QString::fromLatin1(sha.result().toHex())});
        changed_.notify_all();
    }
    link->close();
}

void FtpJob::convert() {
    while (std::optional<Arrived> item = next_arrived())
        convert_one(*item);
    // The loop also ends on a stop, which this turns into Cancelled; after a normal end it does
    // nothing.
    check_stop();
}

void FtpJob::convert_one(Arrived& item) {
    const JobFile& file = files_[item.file];
    progress_.conversion_started(item.file, file.ordinal, file.local_name, file.csv_name);
    // Below any real percentage, so that a first report of 0 is passed on too.
    int shown = -1;
    const auto rows = [&](int percent) {
        // Comes before the comparison, so a stop is noticed even while the percentage stays the
        // same.
        check_stop();
        if (percent == shown)
            return;
        shown = percent;
        progress_.converted(item.file, percent);
    };
    const QString csv = folder_ + u'/' + file.csv_name;
    TableSummary summary;
    try {
        summary = convert_copy(item.held->temporary_path(), csv, options_.decompressor, rows,
                               {PartialRows::keep, file.local_name, [this] {
                                    return stopping();
                                }});
    } catch (const FileError& failure) {
        // An error met during a stop leaves as Cancelled, before the fetched file is given a
        // visible name.
        check_stop();
        // What took long to fetch stays for another try, under its own name unless a file of the user's
        // holds that name.
        const QString kept = item.held->commit_if_free();
        if (kept.isEmpty())
            throw;
        throw FileError(failure.message() +
                        QStringLiteral(" O arquivo baixado foi guardado em %1.").arg(QFileInfo(kept).fileName()));
    }
    // The fetched copy is let go only after the conversion has succeeded, since the handler above
    // still needs it. The ledger entry follows, so a file whose conversion failed is not entered.
    item.held.reset();
    ledger_.record({file.csv_name, QString::fromStdString(file.server_path), file.size, file.modified, item.sha256,
                    summary.records, summary.columns, std::uint64_t(QFileInfo(csv).size()),
                    QDateTime::currentDateTimeUtc().toString(Qt::ISODate)});
    progress_.file_fetched(item.file);
}
