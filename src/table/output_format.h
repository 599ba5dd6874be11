#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// The form a table is converted into: CSV (docs/csv_form.md), the default, or Parquet (docs/parquet_form.md).
enum class OutputFormat { csv, parquet };

// The extension of the files of `format`, with its dot: ".csv", ".parquet".
QString format_extension(OutputFormat format);

// The format's name as users give it (options, settings): "csv", "parquet".
QString format_name(OutputFormat format);

// The format of that name, in any letter case; nothing for any other text.
std::optional<OutputFormat> format_named(QStringView name);
