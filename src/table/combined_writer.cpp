#include "table/combined_writer.h"

#include "core/file_error.h"

std::unique_ptr<CombinedWriter> combined_writer(const QString& output, const ConvertOptions& options) {
    switch (options.format) {
    case OutputFormat::csv:
        return combined_csv();
    case OutputFormat::parquet:
        return combined_parquet();
    }
    throw FileError(QStringLiteral("Formato desconhecido para %1.").arg(output));
}
