#pragma once

#include "output_file.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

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
    void put_row(std::span<const QByteArrayView> fields, bool widen_latin1);
    char* reserve(std::size_t size);
    void flush();

    OutputFile file_;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_;
    std::size_t used_ = 0;
    std::vector<std::uint64_t> scratch_;
};

// The row encoder itself, open to the tests so that each way of finding the bytes that need care runs there,
// whichever the test machine would pick.
namespace csv_row {

enum class Scan { scalar, sse2, avx2 };

// Whether this processor can run `scan`; the scalar one always can.
bool supported(Scan scan);
// The fastest this processor can run, chosen once.
Scan best_scan();

// The room one row may take: every byte doubled or widened, quotes, commas and the CR LF.
std::size_t room(std::span<const QByteArrayView> fields);

// Writes the row, commas and CR LF included, at `out` (which has room(fields) bytes) and returns its end.
// Fields that lie one after another in memory, as a table's record does, are scanned in one pass; `scratch`
// holds that pass's marks between rows.
char* put(char* out, std::span<const QByteArrayView> fields, bool widen_latin1, Scan scan,
          std::vector<std::uint64_t>& scratch);

} // namespace csv_row
