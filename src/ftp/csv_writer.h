#pragma once

#include "output_file.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <memory>
#include <span>

// Writes CSV in the form of RFC 4180 into UTF-8: comma separated, a field quoted only when it holds a comma,
// a double quote, CR or LF (its double quotes then doubled), and CR LF after every row.
class CsvWriter final {
public:
    // Starts the file; it appears under `path`, replacing any file there, only when close() succeeds (see
    // OutputFile). Throws FileError.
    explicit CsvWriter(const QString& path);
    // A writer dropped without close() leaves nothing behind: a table that failed half way is not a CSV.
    ~CsvWriter() = default;

    CsvWriter(const CsvWriter&) = delete;
    CsvWriter& operator=(const CsvWriter&) = delete;

    void write_row(const QStringList& fields);
    // Each byte is the Latin-1 character of the same number.
    void write_row(std::span<const QByteArrayView> latin1_fields);
    void close();
    // Keeps the rows written so far under the name + ".part" (see OutputFile); returns that path, or an
    // empty text when nothing could be kept.
    QString keep_partial() noexcept;

private:
    // Appends one field, with the comma before it unless it is the row's first.
    void put(bool first, const char* data, std::size_t size, bool widen_latin1);
    void end_row();
    char* reserve(std::size_t size);
    void flush();

    OutputFile file_;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_;
    std::size_t used_ = 0;
};
