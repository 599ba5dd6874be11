#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// The form a table is converted into: CSV (docs/csv_form.md), the default, or Parquet (docs/parquet_form.md).
// What differs between them is decided by a switch over this type with no default, wherever it is decided, so that a
// format added here is a compile error in each place until it is given its own case.
enum class OutputFormat { csv, parquet };

// Every format, in the order they are offered: the one list a new format is added to.
inline constexpr OutputFormat all_formats[] = {OutputFormat::csv, OutputFormat::parquet};

// Whether the format types its columns (Parquet): a value that does not parse in its field's type becomes null and is
// counted, and a column whose type changes between the files of one table becomes text. A format that keeps every
// value as it is stored (CSV) has neither to tell.
bool types_columns(OutputFormat format);

// The extension of the files of `format`, with its dot: ".csv", ".parquet".
QString format_extension(OutputFormat format);

// The format's name as users give it (options, settings): "csv", "parquet".
QString format_name(OutputFormat format);

// The format of that name, in any letter case; nothing for any other text.
std::optional<OutputFormat> format_named(QStringView name);
