#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

// What the FTP route made in a save folder, kept there as "vorn_arquivos.csv" (a UTF-8 CSV like the
// others, one row per server file a table was made of: one for a table per file, one per year for the job's one
// table): where each table came from, the server's size and time of the transferred
// file, its SHA-256, the table's records and columns, the CSV's size and when it was converted, and the
// CSV's identity in the folder (inode and change time), which any change to the file alters. A later job
// into the folder asks it whether a file is worth fetching again.
//
// The ledger trusts only a regular file of the folder: a link of its name is not followed, and a link, a
// folder or anything else of its name is left as it is; the job then keeps no ledger (notice() says so).
class Ledger final {
public:
    static constexpr const char* file_name = "vorn_arquivos.csv";

    struct Row {
        QString csv; // the CSV's name in the folder
        QString server_path;
        std::optional<std::uint64_t> server_size;
        QString server_modified; // MDTM's "YYYYMMDDHHMMSS"; empty when the server gave none
        QString sha256;          // of the transferred file, in hex
        std::uint64_t records = 0;
        std::uint32_t columns = 0;
        std::uint64_t csv_size = 0;
        QString converted_at; // ISO 8601, UTC
        QString csv_identity; // "<inode>:<change time in ns>", as record() found the CSV; empty: never trusted
        QString selection;    // the rows and columns kept (RowSelection::text()); empty for all of them
    };

    // Reads the ledger of `folder`, when there is one. One that cannot be read is set aside under a name of
    // its own (notice() says which) and the ledger starts empty: every file is then fetched.
    explicit Ledger(const QString& folder);

    // A server file as the job found it.
    struct Source {
        QString server_path;
        std::optional<std::uint64_t> size;
        QString modified;
    };

    // Whether the table `csv` was made of exactly these server files, each with this size and time, keeping the rows
    // and columns of `selection` (RowSelection::text(); empty for every one), and is still the file the job made: a
    // regular file with the size, inode and change time it had once made. Never for a server that gives no time or
    // no size.
    bool up_to_date(const QString& csv, const std::vector<Source>& sources, const QString& selection = {}) const;
    // The same for a table made of one server file, of every row.
    bool up_to_date(const QString& csv, const QString& server_path, std::optional<std::uint64_t> size,
                    const QString& modified) const {
        return up_to_date(csv, {Source{server_path, size, modified}});
    }

    // Records the rows of one table (all of the same `csv`, one per server file it was made of), replacing every
    // row of that table, with the table's size and identity as they are now, and rewrites the ledger whole
    // through a temporary file, so a cancel or a crash leaves it as it was or as it is now. Rows that another
    // ledger of the folder wrote meanwhile are kept. Nothing when the folder's ledger is not ours to write. Any
    // thread. Throws FileError.
    void record(std::vector<Row> rows);
    void record(Row row) { record(std::vector<Row>{std::move(row)}); }

    // Whether record() writes: false when the ledger's name is taken by a link or something not a file.
    bool kept() const { return kept_; }

    // What the user should be told of the ledger itself; empty when nothing.
    QString notice() const { return notice_; }

private:
    // The rows of the ledger at `path`; nothing when it cannot be read.
    using Tables = std::map<QString, std::vector<Row>>; // by table name, which sorts the file's rows

    static std::optional<Tables> read(const QString& path);
    void set_aside(const QString& path);
    void write() const;

    QString folder_;
    QString notice_;
    bool kept_ = true;
    Tables rows_;
    std::set<QString> written_; // the tables this ledger recorded
    mutable std::mutex mutex_;
};
