// The columns of a combined table: each source's header, read before any record, and how the sources' fields are
// matched into the table's columns. For the files of the one table alone (combined_*.cpp).
#pragma once

#include "core/cancellation.h"
#include "table/combined_table.h"
#include "table/dbf_reader.h"
#include "table/expanding_pipe.h"
#include "table/parquet_writer.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace combined_layout {

// The name the user knows `source` by: its `kind_of`'s, or else its input's, without the folder.
QString shown_name(const TableSource& source);

// One source's table open for reading: a DBF from its file, or a DBC's table as the decompressor expands it.
class SourceTable final {
public:
    // With a selection, the reader gives only its rows and columns (DbfReader::select()).
    SourceTable(const TableSource& source, const QString& decompressor, const CancelCheck& cancelled,
                const RowSelection* selection = nullptr);

    DbfReader& reader() { return *reader_; }

    // Once the records are read: nothing follows them, and a DBC's decompressor checked the whole table.
    void finish();

    // When reading failed: the decompressor's own reason, if it failed, says more than a table cut short.
    void explain_failure();

private:
    // Declared first, so that the reader goes before the decompressor it reads from is stopped.
    std::optional<ExpandingPipe> pipe_;
    std::optional<DbfReader> reader_;
};

struct SourceHeader {
    QStringList names;
    std::vector<DbfFieldType> types;
    std::uint32_t declared = 0;
    // The records there is room to set aside for (DbfReader::records_at_most()).
    std::uint64_t at_most = 0;
};

// Every source's header, read side by side: a DBC's costs its decompressor's start. Throws the first failure in the
// sources' order.
std::vector<SourceHeader> headers_of(const std::vector<TableSource>& sources, const QString& decompressor,
                                     const CancelCheck& cancelled, const RowSelection* selection = nullptr);

// A column of the combined table, and where each source has it.
struct CombinedColumn {
    ParquetColumn parquet;
    // The value is taken without the blanks around it: the column is text where a source's field is not.
    bool trimmed = false;
};

struct Layout {
    std::vector<CombinedColumn> columns;
    // For each source, for each column, the source's field index, or -1 where it has none.
    std::vector<std::vector<int>> fields;
    std::vector<TypeChange> changes;
    std::vector<SourceRenamed> renamed;
};

// The table's columns, origin_column() aside, made of the sources' `headers` as convert_combined() says.
Layout layout_of(const std::vector<TableSource>& sources, const std::vector<SourceHeader>& headers);

// Throws FileError when `reader`'s fields are no longer those of the source's `header`, read first.
void check_unchanged(const TableSource& source, const SourceHeader& header, const DbfReader& reader);

} // namespace combined_layout
