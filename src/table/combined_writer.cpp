/*
 * Picks the writer of a combined table by output format, and gathers one source's selection counts
 * from its reader.
 */
#include "table/combined_writer.h"

#include "core/file_error.h"

std::unique_ptr<CombinedWriter> combined_writer(const QString& output, const ConvertOptions& options) {
    switch (options.format) {
    case OutputFormat::csv:
        return combined_csv();
    case OutputFormat::parquet:
        return combined_parquet();
    }
    // No `default` above, so a compiler can warn of an unhandled format.
    throw FileError(QStringLiteral("Formato desconhecido para %1.").arg(output));
}

// `reader` must have had select() called and its rows read.
SourceSelected selected_of(const TableSource& source, const DbfReader& reader, std::uint64_t kept) {
    return {source.origin,
            reader.records_looked_at(),
            kept,
            reader.selected()->unreadable(),
            reader.selected()->missing(),
            reader.selected()->columns()};
}
