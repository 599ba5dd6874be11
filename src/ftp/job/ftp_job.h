#pragma once

#include "core/cancellation.h"
#include "core/job_report.h"
#include "ftp/client/ftp_link.h"
#include "table/output_format.h"
#include "table/row_selection.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class JobProgress;
class Ledger;
class OutputFile;

// One file of a job, with the identity it keeps whatever order the transfers end in.
struct JobFile {
    std::string server_path;
    QString local_name;      // the transferred file's name, which the output's is made from
    QString output_name;     // the table made of it: a CSV or a Parquet file
    std::size_t ordinal = 0; // place among the job's selected files, from 1
    std::optional<std::uint64_t> size;
    QString modified; // MDTM; empty when the server gave none
};

// The transfers and conversions of one job, as a pipeline: a few connections take the files in order from
// one queue, each transferring into a hidden file of its own in the save folder; a file that has arrived
// goes to a second, smaller pool that converts it into its table (CSV or Parquet) while the next ones still
// transfer.
//
// With one table for the job, the files that arrived wait, hidden, until every transfer has ended, and are then
// made into that table in the files' order; the files that failed are named and left out of it, and a table that
// cannot be made leaves nothing, with the files that arrived kept under their own names.
//
// A file's own failure (a transfer the server refuses or that cannot be whole, a damaged or lying table, a
// name the folder cannot hold) ends that file only: the job goes on with the others and reports it, with
// what was kept of it. A cause that every file shares (the folder gone or full, the decompressor missing,
// the server gone after the retries) stops every transfer and conversion, each within moments, retry pauses
// included; the files that arrived whole are still kept and named. A cancel stops everything too, keeps
// nothing unfinished and throws Cancelled. Whatever way it ends, no hidden file of the job is left.
class FtpJob final {
public:
    using ThreadStarter = std::function<std::jthread(std::function<void()>)>;

    struct Options {
        unsigned connections = 3; // transfers at once
        unsigned conversions = 1; // conversions at once
        QString decompressor;
        OutputFormat format = OutputFormat::csv; // of every table the job makes
        // The file name of the job's one table, made of every file that arrived once all have (the files' own
        // output_name is this name then); empty for a table per file, made as soon as the file arrives.
        QString one_table;
        // Only these rows and columns of every table; all when none.
        std::shared_ptr<const RowSelection> selection;
        RetryPauses retry_pauses = default_retry_pauses(); // of each connection
        // The job's stop, which every connection made for it must hear: the one handed to run() was made before
        // the job, so it is given this flag from the start. A new one when empty.
        std::shared_ptr<std::atomic<bool>> stop;
        // How the job starts its threads; a test makes it fail.
        ThreadStarter start_thread;
    };

    FtpJob(FtpLink::Opener open, CancelCheck cancelled, JobProgress& progress, Ledger& ledger, QString folder,
           Options options);
    ~FtpJob();
    FtpJob(const FtpJob&) = delete;
    FtpJob& operator=(const FtpJob&) = delete;

    // Fetches and converts `files`; `first` is a connection already open (may be null), which the first
    // transfer takes over. Returns what was made, what failed and why, what was kept and what was not reached;
    // `up_to_date` and the other members that only the caller knows are left for it to fill. Throws Cancelled.
    JobReport run(std::vector<JobFile> files, std::unique_ptr<FtpLink> first);

private:
    struct Arrived;

    void transfer(std::size_t worker);
    void convert();
    void convert_one(Arrived& item);
    // Makes the job's one table of what arrived; what it cannot make stays in `arrived_`, or is failed, named.
    void combine();
    std::optional<std::size_t> next_file();
    std::optional<Arrived> next_arrived();
    bool stopping() const;
    bool user_cancelled() const;
    void check_stop() const;
    // The file at `index` could not be made; `kept` names what stays of it in the folder.
    void fail_file(std::size_t index, FailureCause cause, const QString& reason, const QStringList& kept);
    // Stops the job for a cause every file shares; the first one is the job's reason.
    void stop_job(const QString& reason);
    // What arrived whole of a file the job could not convert: kept under its own name unless that is taken.
    QStringList keep_arrived(Arrived& item);
    // Removes the ".part" files that former jobs kept of a file this job has now made whole (`transferred`).
    void remove_former_parts(const JobFile& file, const QString& transferred) const;
    // Counts in the report what a selection kept of the file at `index`, `text` naming the table it went into; while
    // no other thread writes the report.
    void count_selected(std::size_t index, const QString& text, std::uint64_t looked_at, std::uint64_t kept,
                        const std::vector<UnreadableValues>& unreadable, const QStringList& missing,
                        const QStringList& columns);
    // Runs a worker's loop: anything it throws stops the job.
    template <typename Loop> void guarded(Loop&& loop);

    FtpLink::Opener open_;
    CancelCheck cancelled_;
    JobProgress& progress_;
    Ledger& ledger_;
    QString folder_;
    Options options_;
    std::vector<JobFile> files_;
    std::vector<std::unique_ptr<FtpLink>> links_; // one per transfer worker, made by it unless handed in

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;
    std::deque<Arrived> arrived_;
    unsigned transferring_ = 0;               // transfer workers still running
    std::shared_ptr<std::atomic<bool>> stop_; // read by every row of a conversion, so without the lock
    JobReport report_;
    std::vector<bool> made_;
    std::vector<std::optional<JobReport::Failed>> failed_; // by file
    std::vector<QString> unparsable_;                      // by file: the values a typed table left null
    std::vector<QString> renamed_;                         // by file: its columns renamed to be unique
    std::vector<QString> selected_;                        // by file: what a selection kept of it
    bool one_table_made_ = false;
    std::optional<JobReport::Failed> one_table_failed_;
};
