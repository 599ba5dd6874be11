// The table layout and the quirks of real files: docs/dbc_format.md.
#pragma once

#include "core/file_error.h"
#include "table/row_selection.h"

#include <QByteArrayView>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// A field as its descriptor declares it: the dBase type letter ('C', 'N', 'D', ...), the width in bytes and the
// decimal places.
struct DbfFieldType {
    char type;
    std::size_t width;
    unsigned decimals;
};

// The bytes of a record's fields, its deletion flag aside.
std::uint64_t stored_bytes(const std::vector<DbfFieldType>& fields);

// Reads a dBase table one record at a time, giving each field's stored bytes as they are: no type is
// interpreted and nothing is trimmed. Only a bounded buffer is held, whatever the size of the table.
class DbfReader final {
public:
    // Opens the table and reads its header and field descriptors; throws FileError. `name` is the table's
    // name in messages when it is not the file's own (a hidden intermediate's, say).
    explicit DbfReader(const QString& path, const QString& name = {});
    // The same for a table arriving through `descriptor` (a pipe, read once from start to end), which
    // stays open; `name` is the table's name in messages.
    DbfReader(int descriptor, const QString& name);

    // The names of the fields of the table whose header `header` starts with, as opening the table would read them,
    // for a look at a table's columns before it is fetched: a DBC file starts with the header of its table too.
    // Throws FileError as opening the table would, naming it `name`.
    static QStringList field_names_in(QByteArrayView header, const QString& name);
    // The length of the header that `start` begins, from its first header_start bytes; 0 when they are fewer or no
    // table's.
    static std::size_t header_length_in(QByteArrayView start);
    static constexpr std::size_t header_start = 32;

    DbfReader(const DbfReader&) = delete;
    DbfReader& operator=(const DbfReader&) = delete;

    // From here on, gives only the records that `selection` keeps and only its columns, in its order: the names, the
    // types, the record length and every record given are the selection's, laid out as records of a table of those
    // fields alone. The table is then read from its start to its end, never at a record's place (descriptor() is -1).
    // `selection` must outlive the reader; selected() tells what it found.
    void select(const RowSelection& selection);
    // The selection made, or nothing.
    const SelectionOnFields* selected() const { return selection_.get(); }
    // The records read so far, those marked deleted and those a selection left out included: how far the table has
    // come.
    std::uint32_t records_consumed() const { return consumed_; }
    // The records not marked deleted that a selection looked at.
    std::uint64_t records_looked_at() const { return looked_at_; }

    // Names in descriptor order, read as Latin-1.
    const QStringList& field_names() const { return names_; }
    // Types in descriptor order.
    const std::vector<DbfFieldType>& field_types() const { return types_; }
    // The count the header declares, deleted records included.
    std::uint32_t record_count() const { return count_; }
    // That count, or fewer where the table is a file too short to hold it: what room may be set aside for, rather
    // than the header's word alone. A table arriving through a pipe has no size to hold it to.
    std::uint64_t records_at_most() const;

    // Fills `values` with the next record not marked deleted, one view per field into a buffer that the next
    // call reuses. Returns false once the header's count is used up; throws FileError when the file ends first.
    bool read_record(std::vector<QByteArrayView>& values);

    // The next records not marked deleted that follow each other in a buffer that the next call reuses: `count` of
    // them from `first`, one at least, each record_length() bytes, its deletion flag first. Returns false once the
    // header's count is used up; throws FileError when the file ends first. The buffer's readable_past_records bytes
    // after the last record are readable (they are no record's).
    bool read_records(const char*& first, std::size_t& count);
    static constexpr std::size_t readable_past_records = 64;
    // Copies the next records as they stand, deleted ones included, into `into`: `most` at most, fewer only where
    // the header's count is used up or the file ends. What the buffer does not hold is read straight into `into`, so
    // that a reader that wants the records in its own memory spares a copy. Returns how many; throws FileError when
    // the file ends before the first of them.
    std::size_t copy_records(char* into, std::size_t most);

    // Throws FileError, naming both counts, when whole records follow those the header declares: a header that
    // counts fewer records than the table holds would otherwise cut it short without a word. To call once the
    // declared records are read; for a table arriving through a pipe it reads the pipe to its end.
    void check_no_more_records();

    // For readers that take the records by their place in the file, several at once, instead of through
    // read_record(): the file's descriptor (-1 for a table arriving through a pipe), where the records begin
    // and the length of each.
    int descriptor() const;
    std::size_t header_length() const { return header_length_; }
    std::size_t record_length() const { return given_length_; }
    // Fills `values` with the fields of the record that starts at `record`, as read_record() would; false when
    // the record is marked deleted.
    bool values_of(const char* record, std::vector<QByteArrayView>& values) const;
    // The error for a file that ends before the record numbered `record` (from 1).
    FileError ends_before(std::uint32_t record) const;
    // The error for a table that cannot be read, for the reason given.
    FileError read_failure(const QString& why) const;

private:
    struct Field {
        std::size_t offset;
        std::size_t length;
    };

    // A reader of no table, only for its messages and the header it is given.
    struct HeaderOnly {};
    DbfReader(HeaderOnly, QString name) : name_(std::move(name)) {}
    void read_header();
    void take_header(const unsigned char* header, std::size_t length);
    // read_records() of the stored records.
    bool read_stored_records(const char*& first, std::size_t& count);
    // The selection's record made of the record at `record` in `into`: a blank deletion flag and the given fields.
    void give(const char* record, char* into) const;
    // Compacts the live records that the selection keeps of the `count` stored records at `records` into `into`;
    // returns how many.
    std::size_t keep_selected(const char* records, std::size_t count, char* into);
    // Moves what is left of the buffer to its start and reads until it holds `wanted` bytes (a record at least, the
    // buffer's capacity at most) or the file ends; false when not even a record is there.
    bool fill(std::size_t wanted);

    QString name_;
    QFile file_;
    QStringList names_;
    std::vector<DbfFieldType> types_;
    std::vector<Field> fields_;
    std::uint32_t count_ = 0;
    std::uint32_t consumed_ = 0;
    std::size_t header_length_ = 0;
    std::size_t record_length_ = 0; // as stored
    // The fields and the record length given: the stored ones, or a selection's.
    std::vector<Field> given_fields_;
    std::size_t given_length_ = 0;
    std::unique_ptr<SelectionOnFields> selection_;
    std::vector<Field> stored_fields_; // of a selection: the stored fields it gives, in its order
    std::uint64_t looked_at_ = 0;
    // Where a selection's records are laid out for read_records().
    std::unique_ptr<char[]> selected_;
    // Never filled with zeros first: only what was read is ever looked at, and the pages a small table never
    // reaches then cost nothing.
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};
