// One table made of several: the years of a register, whose layouts differ, in one CSV or Parquet file. The form
// is that of the per-file outputs (docs/csv_form.md, docs/parquet_form.md), with the columns of every file matched
// by name and one more that names each row's file.
#pragma once

#include "table/column_names.h"
#include "table/conversion.h"
#include "table/dbf_reader.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

// The last column of a combined table: each row's `TableSource::origin`. Longer than a dBase field name can be, so
// that no table's own column takes it.
QString origin_column();

// Whether `name` may name a table: a plain file name, no folder in it; else why not, for the user.
QString table_name_problem(const QString& name);

// The file of the table `name` in `format`: the format's extension added, unless the name ends in it already.
QString table_file_name(const QString& name, OutputFormat format);

// One table to combine: a ".dbc" (expanded by the decompressor as it is read) or a ".dbf", letters in any case.
struct TableSource {
    QString input;
    // As ConvertOptions::kind_of: the name to show and to take the form from, when the input's own is not it.
    QString kind_of;
    // What the rows of this table hold in origin_column().
    QString origin;
};

// A field of one source: which file, and the field as its header declares it.
struct SourceField {
    QString origin;
    DbfFieldType field;
};

// A column whose dBase type is not the same in every file that has it (N and F count as one): in Parquet it is
// text for all of them. Each file that has the column, in the files' order, with its field.
struct TypeChange {
    QString column;
    std::vector<SourceField> fields;
};

// How the user hears of it: "a coluna X tem tipos diferentes nos arquivos (A.dbc D, B.dbc C) e ficou como texto…".
QString type_change_text(const TypeChange& change);

// The values of one source that became null in a Parquet table because they did not parse.
struct SourceUnparsable {
    QString origin;
    std::vector<UnparsableValues> columns;
};

// The columns of one source renamed so that no two of its names are the same up to case.
struct SourceRenamed {
    QString origin;
    std::vector<RenamedColumn> columns;
};

// What a selection did of one source of the table.
struct SourceSelected {
    QString origin;
    std::uint64_t looked_at = 0; // records it looked at
    std::uint64_t kept = 0;
    std::vector<UnreadableValues> unreadable;
    QStringList missing; // the columns it names that the source lacks: then none of its rows is kept
    QStringList columns; // the source's own, every one
};

struct CombinedSummary {
    // Rows of every source together (after the field names, in a CSV).
    std::uint64_t records = 0;
    // The columns, origin_column() included.
    std::uint32_t columns = 0;
    // For Parquet, each source with values that did not parse, in the sources' order; empty for CSV.
    std::vector<SourceUnparsable> unparsable;
    // The same whatever the format; only Parquet types its columns by them.
    std::vector<TypeChange> type_changes;
    std::vector<SourceRenamed> renamed;
    // With a selection (ConvertOptions::selection), what it did of each source, in the sources' order.
    std::vector<SourceSelected> selected;
};

// Converts `sources` into one file `output` in `options.format`: the columns in the order they first appear across
// the sources, in the sources' order, matched by name without regard to case, after each source's names are made
// unique (unique_column_names(): a repeated name's second field becomes NAME_2, matched as such), then
// origin_column(). A column a source lacks is empty (CSV) or null (Parquet) in its rows.
// CSV cells are the bytes each source's own CSV holds. Parquet columns are typed by the rule of column_types.h for
// the widest field of their type among the sources; a column whose type differs between sources (see TypeChange),
// or of a type the rule leaves alone that not every source has at one width, is text, each value as its own CSV
// shows it without the blanks around it, null when blank.
//
// Each source is read twice, its header first and then its records, so that memory stays flat whatever their
// number and size; a named pipe, which could be read only once, is refused. A DBC's decompressor is stopped once
// its header is read, and waited for. A CSV table takes the sources one after the other, each one's records encoded
// by several threads and written straight into it (write_rows_in_parallel). A Parquet table's sources are converted
// side by side, one per core, each into a hidden part in the output's folder (a held OutputFile), and the parts
// appended to the output in the sources' order as they are done, each removed once appended: the folder holds,
// besides the output, only the parts of the few sources under way. Its row groups end where each source's rows end.
//
// `pbar` gets the percentage of all the headers' records read so far, every little while, from one thread at a
// time (in Parquet, the calling one); it may throw (a Cancelled, say), and `options.cancelled` is asked meanwhile
// and while a table is awaited (from the threads that convert, too). `options.partial` and `options.kept_rows` are
// not used: any failure or stop stops every source's conversion and its decompressor, and leaves no output and no
// part of one (see OutputFile).
// Throws FileError, whose message names the source that failed: of several that fail, the first in the sources'
// order, as converting them one after the other would; or Cancelled.
CombinedSummary convert_combined(const std::vector<TableSource>& sources, const QString& output,
                                 const QString& decompressor, const std::function<void(int)>& pbar,
                                 const ConvertOptions& options = {});
