#pragma once

#include <QString>

#include <cstdint>
#include <functional>

// The decompressor's folder: "binary" inside the folder of the program's own files.
QString base_path();

// The decompressor's path in base_path().
QString decompressor_path();

// What a conversion wrote: the rows after the field names, and the columns.
struct TableSummary {
    std::uint64_t records = 0;
    std::uint32_t columns = 0;
};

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

// The CSV name of a ".dbc" or ".dbf" input converted into `folder`; empty when the input's extension is
// neither.
QString csv_name_in(const QString& input, const QString& folder);

// What a conversion that fails leaves of the CSV: nothing, or the rows written so far as "<csv>.part".
enum class PartialRows { discard, keep };

// Converts `input` into `csv`, touching nothing else: the input is neither changed nor deleted, and a DBC's
// table goes from the decompressor straight into the conversion. `pbar` as for dbc2csv; it may throw (a
// Cancelled, say) to stop the conversion, which then leaves no CSV at all. `kind_of` names the input's form
// when its own name does not (".dbc" or ".dbf" at its end), as for a job's hidden intermediates.
// Throws FileError.
TableSummary convert_copy(const QString& input, const QString& csv, const QString& decompressor,
                          const std::function<void(int)>& pbar, PartialRows partial = PartialRows::discard,
                          const QString& kind_of = {});
