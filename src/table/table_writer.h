// A table being written in one of the formats (output_format.h). The conversion of a table takes one from
// table_writer(), the one place where the format chooses the writer, and asks it nothing about the format: each format
// is a file of its own (csv_table.cpp, parquet_table.cpp), listed in table_writer.cpp.
#pragma once

#include "table/conversion.h"
#include "table/dbf_reader.h"

#include <QString>

#include <functional>
#include <memory>

class TableWriter {
public:
    virtual ~TableWriter() = default;

    // Writes the field names (made unique, column_names.h) and then every live record of `table`, telling `pbar` the
    // percentage of the header's count as the rows go; checks that nothing follows the declared records. Returns what
    // was written. Throws FileError, and whatever `pbar` throws.
    virtual TableSummary write_table(DbfReader& table, const std::function<void(int)>& pbar) = 0;
    // The file under its final name, whole.
    virtual void close() = 0;
    // The rows written so far under the name + ".part" (OutputFile::keep_partial()); its path, or empty.
    virtual QString keep_partial() noexcept = 0;
};

// A writer of `options.format` for the file `output`, which appears only once closed.
std::unique_ptr<TableWriter> table_writer(const QString& output, const ConvertOptions& options);

// The writers of each format, for table_writer() alone.
std::unique_ptr<TableWriter> csv_table(const QString& output);
std::unique_ptr<TableWriter> parquet_table(const QString& output, const ParquetLimits& limits);
