#pragma once

#include "core/cancellation.h"
#include "ftp/ftp_link.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class JobProgress;
class Ledger;
class OutputFile;

// One file of a job, with the identity it keeps whatever order the transfers end in.
struct JobFile {
    std::string server_path;
    QString local_name; // the transferred file's name, which the CSV's is made from
    QString csv_name;
    std::size_t ordinal = 0; // place among the job's selected files, from 1
    std::optional<std::uint64_t> size;
    QString modified; // MDTM; empty when the server gave none
};

// The transfers and conversions of one job, as a pipeline: a few connections take the files in order from
// one queue, each transferring into a hidden file of its own in the save folder; a file that has arrived
// goes to a second, smaller pool that converts it into its CSV while the next ones still transfer. The
// first failure stops everything still running and is thrown once all has stopped; so is a cancel. What
// is not finished leaves nothing behind; a transfer that failed keeps what arrived as "<name>.part".
class FtpJob final {
public:
    struct Options {
        unsigned connections = 3; // transfers at once
        unsigned conversions = 1; // conversions at once
        QString decompressor;
        RetryPauses retry_pauses = default_retry_pauses(); // of each connection
    };

    FtpJob(FtpLink::Opener open, CancelCheck cancelled, JobProgress& progress, Ledger& ledger, QString folder,
           Options options);
    ~FtpJob();
    FtpJob(const FtpJob&) = delete;
    FtpJob& operator=(const FtpJob&) = delete;

    // Fetches and converts `files`; `first` is a connection already open, which the first transfer takes
    // over. Throws the first failure, or Cancelled.
    void run(std::vector<JobFile> files, std::unique_ptr<FtpLink> first);

private:
    struct Arrived;

    void transfer(std::size_t worker, std::unique_ptr<FtpLink> link);
    void convert();
    void convert_one(Arrived& item);
    std::optional<std::size_t> next_file();
    std::optional<Arrived> next_arrived();
    bool stopping() const;
    void check_stop() const;
    // Runs a worker's loop; its failure, the first of the job, stops the others.
    template <typename Loop> void guarded(Loop&& loop);

    FtpLink::Opener open_;
    CancelCheck cancelled_;
    JobProgress& progress_;
    Ledger& ledger_;
    QString folder_;
    Options options_;
    std::vector<JobFile> files_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;
    std::deque<Arrived> arrived_;
    unsigned transferring_ = 0;     // transfer workers still running
    std::atomic<bool> stop_{false}; // read by every row of a conversion, so without the lock
    std::exception_ptr failure_;
};
