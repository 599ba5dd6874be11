#pragma once

#include "cancellation.h"
#include "ftp_link.h"
#include "ftp_error.h"
#include "known_paths.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <unordered_set>
#include <vector>

// The share of `size` that `received` bytes make, in whole percent: rounded to one decimal and then
// truncated, so 99.95 gives 100 and 99.94 gives 99. Capped at 100; a size of 0 counts as complete.
int transfer_percent(std::uint64_t received, std::uint64_t size);

// Whether a disease pattern selects a server path: it must match from the path's first character.
bool selects(const std::regex& disease_pattern, const std::string& path);

// The public FTP server of notifiable-disease records: a crawl that learns where the data files are,
// then the transfer of one disease's files for some years, each turned into a CSV file at once.
// An object serves one download job, in the worker thread.
class KeshFTP final {
public:
    using Percent = std::function<void(int)>;
    using Message = std::function<void(const QString&)>;

    // A crawl goes no further than these, whatever the server lists: a directory that lists itself, or a
    // cycle of links, would otherwise make it run without end.
    static constexpr std::size_t max_depth = 32;                // components of a directory's path
    static constexpr std::size_t max_directories = 10'000;      // held in `paths`
    static constexpr std::size_t max_files = 1'000'000;         // held in `files`
    static constexpr std::size_t max_listing_entries = 100'000; // lines of one listing
    static constexpr std::size_t max_listing_line = 4 * 1024;   // bytes; longer lines are skipped

    // What every crawl of the process has found, in the order found. Shared by all objects and touched
    // only by the worker thread; they only grow, so a later job lists the known directories again
    // instead of the database directory.
    static KnownPaths paths;
    static KnownPaths files;

    // Forgets everything the crawls of the process have found, so the next job starts as in a fresh process.
    static void forget_crawl();

    // Opens the crawl connection to the FTP server of the settings and enters "dissemin/publicos/" +
    // database. Throws FtpError when that fails. `cancelled` is asked between blocks of the crawl and of
    // every transfer; once it answers true the work stops by throwing Cancelled. A connection that fails
    // for a passing reason is tried again (see ftp_retry.h), saying so through `msg`.
    explicit KeshFTP(const QString& database, Percent pbar = {}, Message msg = {}, CancelCheck cancelled = {});
    ~KeshFTP();
    KeshFTP(const KeshFTP&) = delete;
    KeshFTP& operator=(const KeshFTP&) = delete;

    // The crawl, breadth first over `paths`; closes the crawl connection at its end. A directory the server
    // refuses for good (5xx) is skipped and remembered for download() to report; a passing failure is
    // tried again, and throws after the last attempt.
    void get_data();

    // Transfers into save_dir the known files of the disease `agravo` for the given years, several at once,
    // converting each to CSV as soon as it has arrived, and returns their server paths in the order of
    // `files`. Every file gets a local name of its own within the job (LocalNames), in that order, before
    // any transfer starts. A file that the save folder's ledger (Ledger) records with the server's size
    // and time, and whose CSV is still as it was made, is not fetched again. The transferred file is a
    // hidden intermediate, removed once converted: nothing of the user's in the folder is touched but a
    // CSV of the same name. An unknown disease or a year that is not four digits long throws before
    // anything is sent. After transferring what it could, it throws FtpError when the crawl could not read
    // some directory or when nothing matched: the user must not take an incomplete or empty result for the
    // whole one. What else the user should know (years without a file, a ledger set aside) is in notices().
    std::vector<std::string> download(const QString& agravo, int year, const QString& save_dir);
    std::vector<std::string> download(const QString& agravo, const std::vector<int>& years, const QString& save_dir);

    // What the last download() has to tell the user though it succeeded.
    const QStringList& notices() const { return notices_; }

    // The general data-file pattern that finds a file's name in a listing line; the same for every object.
    static const std::regex& pattern();

    // The inner steps, under their own names.
    void _connect();
    void _get_dirs();
    // One line of an MS-DOS listing of the directory `root`. Names that could point elsewhere (".", "..",
    // separators, control characters), file names unfit for a local name, and paths past the bounds
    // above are skipped.
    static void _check_dir(const std::string& cont, const std::string& root);
    static std::regex _create_pattern(const QString& agravo, int year);
    static std::regex _create_pattern(const QString& agravo, const std::vector<int>& years);
    // Transfers one file into save_dir under `local_name` (by default the server's name) and returns its
    // local path. The file appears only when complete; a transfer that drops or stalls goes on from
    // where it stopped (REST) on a new connection. On failure what arrived stays as "<name>.part",
    // which the error names; on a cancel nothing stays.
    QString _write_file(const std::string& file_dbc, const QString& save_dir, const QString& local_name = {});
    void dbc2csv(const QString& fdbc);

    // The directories that the last crawl could not read.
    const std::vector<std::string>& unreadable() const { return unreadable_; }

private:
    FtpLink::Opener opener() const;
    std::unique_ptr<FtpLink> new_link() const;
    std::vector<std::string> fetch_selected(const std::regex& disease, const QString& agravo,
                                            const std::vector<int>& years, const QString& wanted,
                                            const QString& save_dir);
    // Lists the working directory; false when its listing is one that this crawl has already read, which
    // is then taken for a link back to that directory and adds nothing.
    bool list_working_directory(std::unordered_set<std::string>& listings_seen);

    QString database;
    std::unique_ptr<FtpLink> _conn;
    Percent pbar;
    Message msg;
    CancelCheck cancelled;
    std::string root;
    std::vector<std::string> unreadable_;
    QStringList notices_;
};
