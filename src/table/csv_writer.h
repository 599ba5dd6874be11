#pragma once

#include "core/output_file.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

// The bytes of every CSV this program writes, here and nowhere else: each way of encoding a row (see csv_row) takes
// them from these, so that changing one changes them all. docs/csv_form.md describes the form they make (RFC 4180,
// in UTF-8) to users, and follows any change made here.
namespace csv_form {

inline constexpr char separator = ',';
inline constexpr char quote = '"';
inline constexpr std::string_view line_end = "\r\n";

// CR and LF both, whatever the line end: readers take either one for the end of a row.
inline constexpr auto quoting_bytes = std::to_array<char>({separator, quote, '\r', '\n'});

constexpr bool forces_quotes(char byte) {
    return std::ranges::find(quoting_bytes, byte) != quoting_bytes.end();
}

// Bytes of 0x80 and up are Latin-1 letters, widened into UTF-8: a separator or quote among them would be widened too.
static_assert(static_cast<unsigned char>(separator) < 0x80 && static_cast<unsigned char>(quote) < 0x80);
static_assert(separator != quote);
static_assert(!line_end.empty() && std::ranges::all_of(line_end, forces_quotes),
              "a field holding a byte of the line end, unquoted, would split its row");

} // namespace csv_form

// The row encoder itself, open to the tests so that each way of finding the bytes that need care runs there,
// whichever the test machine would pick.
namespace csv_row {

enum class Scan { scalar, sse2, avx2, avx512 };

// Whether this processor can run `scan`; the scalar one always can.
bool supported(Scan scan);
// The fastest this processor can run, chosen once.
Scan best_scan();

// Turns rows into CSV. A table's records all lie the same way in memory: the fields of one record follow each
// other, with the same lengths from row to row. The encoder learns that layout from one row and, while the next
// rows keep it, finds each field's place and the bytes that need care without walking the fields one by one.
class Encoder {
public:
    explicit Encoder(Scan scan = best_scan()) : scan_(scan) {}

    // Takes the row that put() writes next (the views must stay valid until then) and returns the room it may
    // take. Each byte is the Latin-1 character of the same number when `widen_latin1`, else it goes out as is.
    std::size_t prepare(std::span<const QByteArrayView> fields, bool widen_latin1);
    // As prepare() for the fields of the row before, whose bytes changed in place since (the views must still be
    // valid): a caller that copies each record into one buffer knows that the layout did not move, and a table of
    // many columns then spares the check of every field's place.
    std::size_t prepare_again() { return record_ ? record_room_ : prepare(fields_, widen_); }
    // Writes the prepared row, separators and line end included, at `out` (which has the room prepare() gave) and
    // returns its end. The bytes past the end, within that room, may have been written over.
    char* put(char* out);

private:
    struct Field {
        std::uint32_t from;
        std::uint32_t size;
        // Whether whole 16-byte blocks from the field's start, one at least, stay inside the record.
        bool blocks;
    };

    bool same_layout(std::span<const QByteArrayView> fields) const;
    void learn_layout(std::span<const QByteArrayView> fields);
    char* put_record(char* out);
    char* put_loose(char* out);
    char* put_field(char* out, const char* data, std::size_t size);
    void mark(const char* data, std::size_t size);

    Scan scan_;
    std::span<const QByteArrayView> fields_;
    bool widen_ = true;
    bool record_ = false;

    // The layout learnt; `owner_` maps each byte of the record to its field.
    std::vector<Field> layout_;
    std::vector<std::uint32_t> owner_;
    std::vector<std::uint64_t> layout_bits_;
    std::size_t record_size_ = 0;
    std::size_t record_room_ = 0;

    // One bit per byte of the scanned range, in two planes: the bytes that force quotes, and every byte that
    // needs care (those, and the ones of 0x80 and up when they are widened).
    std::vector<std::uint64_t> special_;
    std::vector<std::uint64_t> care_;
};

// `utf8_last` (UTF-8 already: a name the program gives rather than one a table stores) as one more field after a
// row's, `fields` telling whether the row has any: its separator, quotes where it needs them, and the line end.
QByteArray last_field(QByteArrayView utf8_last, bool fields);
// The bytes that `rows` rows of `fields` fields, `field_bytes` bytes in all, take at least: each byte of a field goes
// out as one byte or more, with a separator between fields and the line end after the last.
std::uint64_t least_bytes(std::uint64_t rows, std::uint64_t field_bytes, std::size_t fields);
// Writes the row prepared in `encoder` at `out`, as Encoder::put() does, with `last` (from last_field()) in place of
// its line end. `out` has the room of both. Returns the row's end.
char* put_with_last(Encoder& encoder, char* out, QByteArrayView last);

} // namespace csv_row

// Writes CSV in the form csv_form defines.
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
    // Rows already encoded, by a csv_row::Encoder of another thread.
    void write_encoded(const char* rows, std::size_t size);
    // The rows to come take at least `bytes` (csv_row::least_bytes()): room for them is reserved on the disk.
    void reserve_room(std::uint64_t bytes) noexcept { file_.reserve_room(file_.size() + used_ + bytes); }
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
    csv_row::Encoder encoder_;
};
