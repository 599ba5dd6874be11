#pragma once

#include "core/cancellation.h"
#include "table/column_names.h"
#include "table/output_format.h"
#include "table/parquet_writer.h"
#include "table/row_selection.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The decompressor's folder: "binary" inside the folder of the program's own files.
QString base_path();

// The decompressor's path in base_path().
QString decompressor_path();

// Values of one column that became null in a typed file because they did not parse (see column_types.h).
struct UnparsableValues {
    QString column;
    std::uint64_t count = 0;
};

// What a conversion wrote: the rows (after the field names, in a CSV), and the columns.
struct TableSummary {
    std::uint64_t records = 0;
    std::uint32_t columns = 0;
    // For Parquet, each column with values that did not parse, in the table's order; empty for CSV, which keeps
    // every value as it is stored.
    std::vector<UnparsableValues> unparsable;
    // The columns renamed so that no two names are the same up to case (column_names.h).
    std::vector<RenamedColumn> renamed;
    // With a selection (ConvertOptions::selection): the records it looked at, of which `records` were kept; the values
    // its ranges could not read, which no row was kept for; and the columns it names that the table lacks, for which
    // the table keeps no row at all.
    std::uint64_t looked_at = 0;
    std::vector<UnreadableValues> unreadable;
    QStringList missing;
    QStringList table_columns; // the table's own, every one
};

// How the user hears of the values that became null: "valores ilegíveis que ficaram nulos: DT_NOTIFIC 3, …", of
// which unparsable_counts() is the list alone ("DT_NOTIFIC 3, NU_IDADE_N 1").
QString unparsable_text(const std::vector<UnparsableValues>& columns);
QString unparsable_counts(const std::vector<UnparsableValues>& columns);

// Turns a transferred ".dbc" file (expanded by the decompressor as it is read) or ".dbf" file into a UTF-8
// CSV file beside it, then deletes the input; no table is ever written to disk. Sends two "Convertendo"
// messages through `msg` and, when `pbar` is set, the percentage of the header's record count after each row.
// Throws FileError (a std::runtime_error) on failure, with the decompressor's own message when it fails; the
// input then stays. The CSV file appears only when complete; rows converted before a table turned out to be
// short stay in the CSV's name + ".part".
void dbc2csv(const QString& fdbc, const std::function<void(const QString&)>& msg, const std::function<void(int)>& pbar);

// The same with the decompressor given, so that a missing or failing one can be tried.
void dbc2csv(const QString& fdbc, const QString& decompressor, const std::function<void(const QString&)>& msg,
             const std::function<void(int)>& pbar);

// The name of the file in `format` that a ".dbc" or ".dbf" input converted into `folder` makes; empty when the
// input's extension is neither.
QString output_name_in(const QString& input, const QString& folder, OutputFormat format);

// What a conversion that fails leaves of its output: nothing, or the rows written so far as "<output>.part" (for
// Parquet, a file of those rows with its footer, which any reader opens).
enum class PartialRows { discard, keep };

struct ConvertOptions {
    PartialRows partial = PartialRows::discard;
    // The input's name when its own is not the one to show and to take its form from (".dbc" or ".dbf" at its
    // end), as for a job's hidden intermediates.
    QString kind_of;
    // Asked while an input that is a named pipe waits for its writer; Cancelled is thrown once it is true.
    CancelCheck cancelled;
    // Told the path of the ".part" that keeps the rows of a failed conversion, which the failure's message then
    // leaves out; without it, the message names the file.
    std::function<void(const QString&)> kept_rows;
    OutputFormat format = OutputFormat::csv;
    // How a Parquet file is cut into row groups and pages; the defaults keep memory flat.
    ParquetLimits parquet_limits{};
    // Only these rows and columns (row_selection.h); every one when none.
    std::shared_ptr<const RowSelection> selection;
};

// Converts `input` (".dbc" or ".dbf", letters in any case) into `output`, a file in `options.format`, touching
// nothing else: the input is neither changed nor deleted, and a DBC's table goes from the decompressor straight
// into the conversion. `pbar` as for dbc2csv; it may throw (a Cancelled, say) to stop the conversion, which then
// leaves no output at all. Throws FileError.
TableSummary convert_copy(const QString& input, const QString& output, const QString& decompressor,
                          const std::function<void(int)>& pbar, const ConvertOptions& options = {});
