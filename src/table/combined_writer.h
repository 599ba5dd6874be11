// One table of several sources (combined_table.h) being written in one of the formats (output_format.h).
// convert_combined() reads the headers and matches the columns (combined_layout.h), then takes a writer from
// combined_writer(), the one place where the format chooses it, and asks it nothing about the format: each format is
// a file of its own (combined_csv.cpp, combined_parquet.cpp), listed in combined_writer.cpp. For the files of the one
// table alone.
#pragma once

#include "table/combined_layout.h"
#include "table/combined_table.h"
#include "table/conversion.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// What every source's conversion shares.
struct Combining {
    const std::vector<TableSource>& sources;
    const std::vector<combined_layout::SourceHeader>& headers;
    const combined_layout::Layout& layout;
    const QString& output;
    const QString& decompressor;
    const std::function<void(int)>& pbar;
    const ConvertOptions& options;

    // The records that every source's header declares: what `pbar`'s percentages are of.
    std::uint64_t declared() const {
        std::uint64_t declared = 0;
        for (const combined_layout::SourceHeader& header : headers)
            declared += header.declared;
        return declared;
    }
};

class CombinedWriter {
public:
    virtual ~CombinedWriter() = default;

    // Writes `job`'s table into `job.output`, whole under its name once this returns, as convert_combined() says:
    // the columns of `job.layout` and origin_column(), then every source's rows in the sources' order. Returns the
    // records, the columns and, where the format types its columns, the values that did not parse; the layout's type
    // changes and renamed columns are the caller's to add. Throws FileError, Cancelled or what `job.pbar` throws,
    // leaving no output and no part of one.
    virtual CombinedSummary write(const Combining& job) = 0;
};

// What the reader of `source` says its selection did, after `kept` rows.
SourceSelected selected_of(const TableSource& source, const DbfReader& reader, std::uint64_t kept);

// A writer of `options.format` for the table `output`.
std::unique_ptr<CombinedWriter> combined_writer(const QString& output, const ConvertOptions& options);

// The writers of each format, for combined_writer() alone.
std::unique_ptr<CombinedWriter> combined_csv();
std::unique_ptr<CombinedWriter> combined_parquet();
