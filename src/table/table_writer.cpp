/*
 * Turns the chosen output format into the writer that produces it.
 */
#include "table/table_writer.h"

#include "core/file_error.h"

std::unique_ptr<TableWriter> table_writer(const QString& output, const ConvertOptions& options) {
    switch (options.format) {
    case OutputFormat::csv:
        return csv_table(output);
    case OutputFormat::parquet:
        return parquet_table(output, options.parquet_limits);
    }
    // Reached only when the format's value matches no case above.
    throw FileError(QStringLiteral("Formato desconhecido para %1.").arg(output));
}
