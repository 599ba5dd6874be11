#pragma once

#include "cancellation.h"

#include <QString>

#include <functional>

// The decompressor's folder: "binary" inside the folder of the program's own files.
QString base_path();

// The decompressor's path in base_path().
QString decompressor_path();

// Turns a transferred ".dbc" file (expanded first by blast-dbf) or ".dbf" file into a UTF-8 CSV file beside
// it, then deletes the input and the table. Sends two "Convertendo" messages through `msg` and, when `pbar`
// is set, the percentage of the header's record count after each row. Throws FileError (a
// std::runtime_error) on failure, with the decompressor's own message when it fails. The CSV file appears only
// when complete; rows converted before a table turned out to be short stay in the CSV's name + ".part".
void dbc2csv(const QString& fdbc, const std::function<void(const QString&)>& msg, const std::function<void(int)>& pbar);

// The same with the decompressor given, so that a missing or failing one can be tried.
void dbc2csv(const QString& fdbc, const QString& decompressor, const std::function<void(const QString&)>& msg,
             const std::function<void(int)>& pbar);

// The CSV name of a ".dbc" or ".dbf" input converted into `folder`; empty when the input's extension is
// neither.
QString csv_name_in(const QString& input, const QString& folder);

// Converts `input` (".dbc" or ".dbf", letters in any case) into `csv`, touching nothing else: the input is
// neither changed nor deleted, a DBC is expanded into a hidden table in the CSV's folder that is removed
// afterwards, and nothing is left behind on failure (no partial CSV). `pbar` as for dbc2csv. Throws FileError.
// An input that is a named pipe may wait for its writer: `cancelled` is asked meanwhile, and Cancelled thrown
// once it is true.
void convert_copy(const QString& input, const QString& csv, const QString& decompressor,
                  const std::function<void(int)>& pbar, const CancelCheck& cancelled = {});
