#pragma once

#include "table/column_types.h"
#include "table/dbf_reader.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

// How much of a table a Parquet file holds in memory while it is written. A row group is written out once its
// values reach `row_group_bytes` (before compression) or `row_group_rows` rows; a column's page is compressed
// once it reaches `page_bytes`, or less when the columns are many, so that all pages together stay within a row
// group. Memory stays flat whatever the table's size: about one row group.
struct ParquetLimits {
    std::size_t row_group_bytes = 32 * 1024 * 1024;
    std::uint64_t row_group_rows = 1024 * 1024;
    std::size_t page_bytes = 256 * 1024;
};

// A column of the file as the writer is given it: its name, its type, the bytes of each stored value, and the field
// the metadata describes it by (for a table's own column, its field; for a combined table's, what the files share).
struct ParquetColumn {
    QString name;
    ColumnType type;
    std::size_t width;
    DbfFieldType described;
    // Null in every record, its field never read: a column of a combined table that one part's file lacks. It
    // must be of a type that can be null (not raw_text).
    bool always_null = false;
};

// Writes a dBase table's records as a Parquet file, each column typed by the typing rule (column_types.h). The
// form of the file, and the key-value metadata it carries, are described to users in docs/parquet_form.md.
class ParquetWriter final {
public:
    // Starts the file; it appears under `path`, replacing any file there, only when close() succeeds (see
    // OutputFile). Throws FileError.
    explicit ParquetWriter(const QString& path, ParquetLimits limits = {});
    // A writer dropped without close() or keep_partial() leaves nothing behind.
    ~ParquetWriter();

    ParquetWriter(const ParquetWriter&) = delete;
    ParquetWriter& operator=(const ParquetWriter&) = delete;

    // The table's columns, once, before the first record: names and types in descriptor order. `expected_rows`,
    // the records the table's header declares (0: not known), sizes the pages of a small table.
    void begin(const QStringList& names, const std::vector<DbfFieldType>& types, std::uint64_t expected_rows = 0);
    // The same with each column's type and width given, for a table that is no single file's (combined_table.h).
    void begin(const std::vector<ParquetColumn>& columns, std::uint64_t expected_rows = 0);
    // One more entry of the key-value metadata, beside the fields' (the value a JSON text); before close().
    void add_metadata(const std::string& key, const std::string& value);
    // One record: each field's stored bytes, in descriptor order (a field shorter than its width is taken as
    // padded with blanks, an empty one is blank). Records are gathered and typed a batch at a time. Throws FileError.
    void write_record(std::span<const QByteArrayView> fields);
    // Records of the table itself, as begun with begin(names, types): `count` of them from `first`, each `stride`
    // bytes after the one before, their fields one after the other in descriptor order; none of them deleted, and
    // read_past bytes readable after the last. They are typed where they lie, not gathered first. Throws FileError.
    void write_records(const char* first, std::size_t count, std::size_t stride);
    // What write_records() reads past the records it is given: a value's text is looked at that far in one go.
    static constexpr std::size_t read_past = 64;
    // For each column, the values of the records so far that became null because they did not parse.
    std::vector<std::uint64_t> unparsable();

    // Ends a part of a table made side by side: the row groups go to the disk, without a footer, and stay there
    // hidden and locked, never named (OutputFile::hold), until another writer has appended them; the memory of the
    // rows is let go, unparsable() still answers. The writer lets the file go with itself. Throws FileError.
    void hold();
    // Appends the rows of `part`, a writer begun with the same columns and held (hold()) for this writer's own file,
    // after the rows so far: its row groups are copied byte for byte and described at their new place, and its
    // unparsable values count as this writer's. Throws FileError.
    void append(const ParquetWriter& part);

    // Writes what is held and the footer, and gives the file its name. Throws FileError.
    void close();
    // Ends the file with the records written so far and keeps it under the name + ".part" (see OutputFile):
    // a readable Parquet file of those rows. Returns that path, or an empty text when nothing could be kept.
    QString keep_partial() noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
