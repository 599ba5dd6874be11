// The one table in the Parquet form (docs/parquet_form.md) as a CombinedWriter: the sources converted side by side
// (side_by_side.h), each into a part of its own, appended to the table in the sources' order.
#include "core/cancellation.h"
#include "core/file_error.h"
#include "core/worker_pool.h"
#include "table/column_types.h"
#include "table/combined_writer.h"
#include "table/parquet_writer.h"
#include "table/side_by_side.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace combined_layout;
using side_by_side::SideBySide;

// The key of the Parquet metadata that keeps each source's own fields (docs/parquet_form.md).
constexpr auto sources_key = "vorn.source_files";

QByteArrayView without_leading_blanks(QByteArrayView value) {
    qsizetype begin = 0;
    while (begin < value.size() && (value[begin] == ' ' || value[begin] == '\0'))
        ++begin;
    return value.sliced(begin);
}

QJsonObject field_json(const QString& name, const DbfFieldType& field) {
    return {{QStringLiteral("name"), name},
            {QStringLiteral("type"), QString(QChar(char16_t(static_cast<unsigned char>(field.type))))},
            {QStringLiteral("width"), qint64(field.width)},
            {QStringLiteral("decimals"), qint64(field.decimals)}};
}

// Thrown within a source's conversion that is given up: the table is stopped, or an earlier source failed.
struct Halted {};

// Reads the records of `source`, whose header was `header`, calling `write(values)` for each with the field views of
// the record. Every row counts in `progress` (now and then, and all of them at the end); `halted` is asked after
// each. Returns the rows.
template <typename Write>
std::uint64_t read_source(const TableSource& source, const SourceHeader& header, const QString& decompressor,
                          const CancelCheck& cancelled, const RowSelection* selection, SourceSelected& selected,
                          const std::function<bool()>& halted, std::atomic<std::uint64_t>& progress, Write&& write) {
    SourceTable table(source, decompressor, cancelled, selection);
    DbfReader& reader = table.reader();
    check_unchanged(source, header, reader);
    std::vector<QByteArrayView> values;
    std::uint64_t rows = 0;
    try {
        while (reader.read_record(values)) {
            if (halted())
                throw Halted();
            write(values);
            // Not after every row: the counters of sources side by side share the processor's cache lines.
            if (++rows % 1024 == 0)
                progress.store(rows, std::memory_order_relaxed);
        }
    } catch (const FileError&) {
        table.explain_failure();
        throw;
    }
    table.finish();
    progress.store(rows, std::memory_order_relaxed);
    if (reader.selected())
        selected = selected_of(source, reader, rows);
    return rows;
}

class CombinedParquet final : public CombinedWriter {
public:
    CombinedSummary write(const Combining& job) override;

private:
    // Parquet parts written side by side: each holds its pages, about 20 MiB for a table of 18 columns, so that on a
    // machine of many cores the table would take as much memory as a part per core. Three keep it under 100 MiB
    // whatever the cores (four 1-million-record files: 54, 68 and 89 MiB with two, three and four parts), and the
    // decompressors and compression run beside them on the others.
    static constexpr std::size_t most_parts_at_once = 3;

    // A worker waiting for a source's table stops at a cancel as at the table's own stop.
    static CancelCheck cancelled(const Combining& job, const std::function<bool()>& halted) {
        return [&job, &halted] {
            return halted() || (job.options.cancelled && job.options.cancelled());
        };
    }
};

CombinedSummary CombinedParquet::write(const Combining& job) {
    ParquetWriter parquet(job.output, job.options.parquet_limits);
    std::vector<ParquetColumn> columns;
    for (const CombinedColumn& column : job.layout.columns)
        columns.push_back(column.parquet);
    std::size_t origin_width = 1;
    for (const TableSource& source : job.sources)
        origin_width = std::max<std::size_t>(origin_width, std::size_t(source.origin.toUtf8().size()));
    columns.push_back({origin_column(), ColumnType::utf8_text, origin_width, {'C', origin_width, 0}});
    parquet.begin(columns);

    using Run = SideBySide<ParquetWriter>;
    Run run(job.sources.size(), job.declared(), job.pbar, job.options.cancelled);
    CombinedSummary summary;
    QJsonArray files;
    std::vector<SourceSelected> selected(job.sources.size()); // each written by its source's thread alone
    summary.records = run.run(
        workers_for(job.sources.size(), most_parts_at_once),
        [&](std::size_t s, const Run::Turn& turn) {
            const std::vector<int>& fields = job.layout.fields[s];
            std::vector<ParquetColumn> own = columns;
            // Where the source has a column: the field, and whether its value is taken without leading blanks.
            struct Cell {
                std::size_t column;
                std::size_t field;
                bool trimmed;
            };
            std::vector<Cell> cells;
            for (std::size_t c = 0; c < fields.size(); ++c) {
                own[c].always_null = fields[c] < 0;
                if (fields[c] >= 0)
                    cells.push_back({c, std::size_t(fields[c]), job.layout.columns[c].trimmed});
            }
            Run::Part part{std::make_unique<ParquetWriter>(job.output, job.options.parquet_limits), 0};
            part.writer->begin(own, job.headers[s].declared);
            const QByteArray origin = job.sources[s].origin.toUtf8();
            std::vector<QByteArrayView> row(own.size());
            row.back() = origin;
            part.rows = read_source(job.sources[s], job.headers[s], job.decompressor, cancelled(job, turn.halted),
                                    job.options.selection.get(), selected[s], turn.halted, turn.progress,
                                    [&](const std::vector<QByteArrayView>& values) {
                                        for (const Cell& cell : cells)
                                            row[cell.column] = cell.trimmed ? without_leading_blanks(values[cell.field])
                                                                            : values[cell.field];
                                        part.writer->write_record(row);
                                    });
            part.writer->hold();
            return part;
        },
        [&](std::size_t s, ParquetWriter& part, std::uint64_t rows) {
            const std::vector<std::uint64_t> counts = part.unparsable();
            SourceUnparsable nulled{job.sources[s].origin, {}};
            for (std::size_t c = 0; c < counts.size(); ++c)
                if (counts[c] > 0)
                    nulled.columns.push_back({columns[c].name, counts[c]});
            if (!nulled.columns.empty())
                summary.unparsable.push_back(std::move(nulled));
            parquet.append(part);
            const SourceHeader& header = job.headers[s];
            QJsonArray fields;
            for (qsizetype f = 0; f < header.names.size(); ++f)
                fields.append(field_json(header.names[f], header.types[std::size_t(f)]));
            files.append(QJsonObject{{QStringLiteral("origin"), job.sources[s].origin},
                                     {QStringLiteral("records"), qint64(rows)},
                                     {QStringLiteral("fields"), fields}});
        });
    if (job.options.selection)
        summary.selected = std::move(selected);
    parquet.add_metadata(sources_key, QJsonDocument(files).toJson(QJsonDocument::Compact).toStdString());
    parquet.close();
    summary.columns = std::uint32_t(columns.size());
    return summary;
}

} // namespace

std::unique_ptr<CombinedWriter> combined_parquet() {
    return std::make_unique<CombinedParquet>();
}
