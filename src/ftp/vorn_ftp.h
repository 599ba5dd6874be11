#pragma once

#include "cancellation.h"
#include "ftp_error.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace Poco::Net {
class FTPClientSession;
}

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

    // What every crawl of the process has found, in the order found. Shared by all objects and touched
    // only by the worker thread; they only grow, so a later job lists the known directories again
    // instead of the database directory. Tests empty them to start from a fresh process.
    static std::vector<std::string> paths;
    static std::vector<std::string> files;

    // Opens the crawl connection to the FTP server of the settings and enters "dissemin/publicos/" +
    // database. Throws FtpError when that fails. `cancelled` is asked between blocks of the crawl and of
    // every transfer; once it answers true the work stops by throwing Cancelled.
    explicit KeshFTP(const QString& database, Percent pbar = {}, Message msg = {}, CancelCheck cancelled = {});
    ~KeshFTP();
    KeshFTP(const KeshFTP&) = delete;
    KeshFTP& operator=(const KeshFTP&) = delete;

    // The crawl, breadth first over `paths`; closes the crawl connection at its end. A permanent
    // negative reply (5xx) ends it quietly with what was found so far; any other failure throws.
    void get_data();

    // Transfers into save_dir the known files of the disease `agravo` for the given years, converting
    // each to CSV before the next transfer, and returns their server paths in the order of `files`.
    // An unknown disease or a year that is not four digits long throws before anything is sent.
    std::vector<std::string> download(const QString& agravo, int year, const QString& save_dir);
    std::vector<std::string> download(const QString& agravo, const std::vector<int>& years, const QString& save_dir);

    // The general data-file pattern that finds a file's name in a listing line; the same for every object.
    static const std::regex& pattern();

    // The inner steps, under their own names.
    void _connect();
    void _get_dirs();
    // One line of an MS-DOS listing of the directory `root`.
    static void _check_dir(const std::string& cont, const std::string& root);
    static std::regex _create_pattern(const QString& agravo, int year);
    static std::regex _create_pattern(const QString& agravo, const std::vector<int>& years);
    void _write_file(const std::string& file_dbc, const QString& save_dir);
    void dbc2csv(const QString& fdbc);

private:
    std::unique_ptr<Poco::Net::FTPClientSession> open_connection() const;
    std::vector<std::string> fetch_selected(const std::regex& disease, const QString& save_dir);
    void list_working_directory();
    std::optional<std::uint64_t> remote_size(const std::string& path);

    QString database;
    std::unique_ptr<Poco::Net::FTPClientSession> _conn;
    Percent pbar;
    Message msg;
    CancelCheck cancelled;
    std::string root;
    std::uint64_t _rcv = 0;
};
