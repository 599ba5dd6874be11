/*
 * Spells each format's name once, in format_name(): the file extension and the reading of a user's
 * text both build on it, so they change together.
 */
#include "table/output_format.h"

QString format_extension(OutputFormat format) {
    return u'.' + format_name(format);
}

QString format_name(OutputFormat format) {
    switch (format) {
    case OutputFormat::parquet:
        return QStringLiteral("parquet");
    case OutputFormat::csv:
        return QStringLiteral("csv");
    }
    // Reached only by a value that is no enumerator, such as one cast from an integer.
    return QStringLiteral("csv");
}

bool types_columns(OutputFormat format) {
    switch (format) {
    case OutputFormat::parquet:
        return true;
    case OutputFormat::csv:
        return false;
    }
    return false;
}

std::optional<OutputFormat> format_named(QStringView name) {
    for (const OutputFormat format : all_formats)
        if (name.compare(format_name(format), Qt::CaseInsensitive) == 0)
            return format;
    // Empty text ends here too.
    return std::nullopt;
}
