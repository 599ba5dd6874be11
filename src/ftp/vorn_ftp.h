#pragma once

#include "core/cancellation.h"
#include "core/job_report.h"
#include "ftp/client/ftp_link.h"
#include "ftp/crawl/crawl_index.h"
#include "ftp/client/ftp_options.h"
#include "ftp/job/job_progress.h"
#include "ftp/job_output.h"
#include "ftp/layout/data_system.h"
#include "ftp/layout/selection.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A system of the public FTP server (data_system.h), as the download route and vorn-sinan use it: a front over
// the FTP source's concerns, each in its own folder with its contract in its main header:
//   ftp/client   one connection to the server, its waits, its retries, a file's transfer (ftp_link.h)
//   ftp/crawl    where the data files are: the walk, the listings, the index a crawl fills (crawl.h)
//   ftp/layout   what the public server's names mean: its systems, their groups and years, local names
//                (data_system.h, selection.h)
//   ftp/job      the transfers and conversions of one job, and its progress (ftp_job.h)
//   ftp/ledger   the save folder's record of what a job made (ledger.h)
// An object serves one download job, in the worker thread.
class KeshFTP final {
public:
    using Percent = std::function<void(int)>;
    using Message = std::function<void(const QString&)>;

    // Opens the crawl connection to the server of `options` and enters its root folder + the system's folder. Throws
    // FtpError when that fails. What the crawl finds goes into `crawl`, the system's own, which the caller owns and
    // which must outlive the object, as must `system`; what it holds already is listed again rather than the system's
    // folder.
    // `cancelled` is asked between blocks of the crawl and of every transfer; once it answers true the work
    // stops by throwing Cancelled. A connection that fails for a passing reason is tried again after each
    // of the options' pauses, saying so. `msg` hears the labels of the work under way; `notice`, when given, the
    // passing events a log keeps (an attempt made again, a wait for another job's folder), which otherwise go to
    // `msg` as labels too.
    KeshFTP(const DataSystem& system, FtpOptions options, CrawlIndex& crawl, Percent pbar = {}, Message msg = {},
            CancelCheck cancelled = {}, Message notice = {});
    ~KeshFTP();
    KeshFTP(const KeshFTP&) = delete;
    KeshFTP& operator=(const KeshFTP&) = delete;

    // What the crawl's connection does once the crawl is over: a window may wait minutes before a download, longer
    // than a server keeps an idle connection; a command goes on at once, and spares itself another log-in.
    enum class AfterCrawl { close, stay_open };

    // The crawl, breadth first over the index's directories. A directory the server refuses for good (5xx) is
    // skipped and remembered for download() to report; a passing failure is tried again, and throws after the
    // last attempt.
    void get_data(AfterCrawl after = AfterCrawl::close);

    // Transfers into save_dir the known files of the system that `request` selects (selection.h), several at once,
    // converting each to a table in `output`'s format as soon as it has arrived, and reports what it did. Every file
    // gets a local name of its own within the job (LocalNames), in the selection's order, before any transfer starts.
    // A file that the save folder's ledger (Ledger) records with the server's size and time, and whose table is still
    // the one the job made, is not fetched again; a table of another format is another file, with its own row. With
    // `output.one_table`, every file goes into one table instead, made once all have arrived; it is up to date, and
    // nothing is fetched, only while it was made of exactly the selected files as the server has them now. With
    // `output.partitioned`, each table goes into the folders of its state, year and month. The transferred file is a
    // hidden intermediate, removed once converted: nothing of the user's in the folder is touched but a table of the
    // same name. One job at a time writes into a folder (FolderLock): a second waits, saying so. A file's own failure
    // ends that file only (FtpJob); the report names it, why, and what was kept of it. An unknown group or state or a
    // period that is no period throws before anything is sent, and so does a request with no file at all on the
    // server: the user must not take an empty result for the whole one. Directories the crawl could not read, periods
    // without a file, preliminary files and a ledger set aside are in the report. Throws Cancelled.
    JobReport download(const FileRequest& request, const QString& save_dir, const JobOutput& output = {});
    // The files of one group for whole years: the notifiable diseases' request.
    JobReport download(const QString& group, const std::vector<int>& years, const QString& save_dir,
                       const JobOutput& output = {}) {
        return download(FileRequest{{group}, {}, years, {}}, save_dir, output);
    }

    // The columns of the first file that `request` selects, read from its first bytes alone: a DBC file begins with
    // its table's header, as a DBF file does. Throws as download() does when the request selects nothing, FtpError
    // when the bytes cannot be fetched and FileError when they are no table's header.
    struct FileColumns {
        QString file; // the file's own name, its folders left out
        QStringList columns;
    };
    FileColumns columns(const FileRequest& request);

    // Hears the job's counts (files, bytes) as download() goes, for a reader that shows them its own way.
    void set_tally_target(JobProgress::TallyTarget target) { tally_ = std::move(target); }

    // The directories that the last crawl could not read.
    const std::vector<std::string>& unreadable() const { return unreadable_; }

private:
    // What `request` selects of the crawl's files; throws FtpError, naming the request, when it selects nothing.
    Selection selected_files(const FileRequest& request) const;
    // The columns of the file at `path` on the server, from its header.
    FileColumns header_columns(const std::string& path);
    // Throws UnknownColumn when a column that `selection` names is in none of the headers of `files`, read one after
    // the other until each has been found.
    void check_named_columns(const std::vector<std::string>& files, const RowSelection& selection);
    FtpLink::Opener opener() const;
    std::unique_ptr<FtpLink> new_link() const;
    // Asked by every connection of the object: the user's cancel, or the stop of the job that the crawl's
    // connection ends up serving.
    bool stopping() const;
    void tell(const QString& text) const;

    const DataSystem& system_;
    FtpOptions options_;
    CrawlIndex& crawl_;
    std::unique_ptr<FtpLink> conn_;
    Percent pbar;
    Message msg;
    CancelCheck cancelled;
    Message notice_;
    std::vector<std::string> unreadable_;
    JobProgress::TallyTarget tally_;
    // The progress of the job under way, which the crawl's connection tells its notes to once a job thread has it.
    JobProgress* job_progress_ = nullptr;
    std::shared_ptr<std::atomic<bool>> job_stop_ = std::make_shared<std::atomic<bool>>(false);
};
