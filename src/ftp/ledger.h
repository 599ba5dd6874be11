#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

// What the FTP route made in a save folder, kept there as "vorn_arquivos.csv" (a UTF-8 CSV like the
// others, one row per CSV made): where each CSV came from, the server's size and time of the transferred
// file, its SHA-256, the table's records and columns, the CSV's size and when it was converted. A later
// job into the folder asks it whether a file is worth fetching again.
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
    };

    // Reads the ledger of `folder`, when there is one. One that cannot be read is set aside under a name of
    // its own (notice() says which) and the ledger starts empty: every file is then fetched.
    explicit Ledger(const QString& folder);

    // Whether the server's file, with this size and time, is the one a row records, and its CSV is still
    // there with the size it had. Never for a server that gives no time or no size.
    bool up_to_date(const QString& csv, const QString& server_path, std::optional<std::uint64_t> size,
                    const QString& modified) const;

    // Records `row`, replacing the row of the same CSV, and rewrites the ledger whole through a temporary
    // file, so a cancel or a crash leaves it as it was or as it is now. Any thread. Throws FileError.
    void record(const Row& row);

    // What the user should be told of the ledger itself; empty when nothing.
    QString notice() const { return notice_; }

private:
    void read(const QString& path);
    void write() const;

    QString folder_;
    QString notice_;
    std::map<QString, Row> rows_; // by CSV name, which sorts the file's rows
    mutable std::mutex mutex_;
};
