#include "table/combined_table.h"

#include "core/file_error.h"
#include "core/worker_pool.h"
#include "table/column_types.h"
#include "table/combined_layout.h"
#include "table/csv_writer.h"
#include "table/parallel_rows.h"
#include "table/parquet_writer.h"
#include "table/side_by_side.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <span>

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
                          const CancelCheck& cancelled, const std::function<bool()>& halted,
                          std::atomic<std::uint64_t>& progress, Write&& write) {
    SourceTable table(source, decompressor, cancelled);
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
    return rows;
}

// A source's record laid out in the combined columns' order, its cells one after the other and a missing one empty
// between them: the CSV encoder takes such a row as one record, as it takes a file's own rows, instead of scanning
// it cell by cell.
class OrderedRow final {
public:
    // `fields`: for each combined column, the source's field index, or -1.
    explicit OrderedRow(const std::vector<int>& fields) : fields_(fields), views_(fields.size()) {}

    // `values` are followed by DbfReader::readable_past_records readable bytes, as a RowCoder's records are.
    std::span<const QByteArrayView> put(std::span<const QByteArrayView> values) {
        if (!learnt_)
            learn(values);
        // Sixteen bytes at a time, past a run's end too: the next run, or the spare bytes at the end, take them.
        // Runs are a few dozen bytes, and a call to memcpy for each cost more than the copying.
        for (const Run& run : runs_) {
            const char* const from = values[run.field].data();
            char* const to = bytes_.get() + run.to;
            for (std::size_t at = 0; at < run.size; at += block)
                std::memcpy(to + at, from + at, block);
        }
        return views_;
    }

private:
    static constexpr std::size_t block = 16;
    static_assert(block <= DbfReader::readable_past_records);

    struct Run {
        std::size_t field;
        std::size_t to;
        std::size_t size;
    };

    // Every record of a table has the same field widths and places: the first one shows them.
    void learn(std::span<const QByteArrayView> values) {
        std::size_t size = 0;
        std::vector<std::size_t> at(fields_.size());
        for (std::size_t c = 0; c < fields_.size(); ++c) {
            at[c] = size;
            if (fields_[c] >= 0)
                size += std::size_t(values[std::size_t(fields_[c])].size());
        }
        bytes_ = std::make_unique<char[]>(size + block);
        for (std::size_t c = 0; c < fields_.size(); ++c) {
            if (fields_[c] < 0) {
                views_[c] = QByteArrayView(bytes_.get() + at[c], 0);
                continue;
            }
            const auto f = std::size_t(fields_[c]);
            const QByteArrayView value = values[f];
            views_[c] = QByteArrayView(bytes_.get() + at[c], value.size());
            // Fields that follow each other in the record and in the row go in one copy.
            if (!runs_.empty()) {
                Run& last = runs_.back();
                const QByteArrayView before = values[last.field];
                if (last.to + last.size == at[c] && before.data() + last.size == value.data()) {
                    last.size += std::size_t(value.size());
                    continue;
                }
            }
            runs_.push_back({f, at[c], std::size_t(value.size())});
        }
        learnt_ = true;
    }

    std::vector<int> fields_;
    std::vector<QByteArrayView> views_;
    std::vector<Run> runs_;
    std::unique_ptr<char[]> bytes_;
    bool learnt_ = false;
};

// What every source's conversion shares.
struct Combining {
    const std::vector<TableSource>& sources;
    const std::vector<SourceHeader>& headers;
    const Layout& layout;
    const QString& output;
    const QString& decompressor;
    const std::function<void(int)>& pbar;
    const ConvertOptions& options;

    std::uint64_t declared() const {
        std::uint64_t declared = 0;
        for (const SourceHeader& header : headers)
            declared += header.declared;
        return declared;
    }

    // Parquet parts written side by side: each holds its pages, about 20 MiB for a table of 18 columns, so that on a
    // machine of many cores the table would take as much memory as a part per core. Three keep it under 100 MiB
    // whatever the cores (four 1-million-record files: 54, 68 and 89 MiB with two, three and four parts), and the
    // decompressors and compression run beside them on the others.
    static constexpr std::size_t most_parts_at_once = 3;
    std::size_t parts_at_once() const { return workers_for(sources.size(), most_parts_at_once); }

    // A worker waiting for a source's table stops at a cancel as at the table's own stop.
    CancelCheck cancelled(const std::function<bool()>& halted) const {
        return [this, &halted] {
            return halted() || (options.cancelled && options.cancelled());
        };
    }
};

// The sources one after the other, each written straight into the table: a CSV needs no part, as its rows need no
// row group of their own, and the threads of one source's conversion keep the cores as busy as sources side by side
// would, without a byte written twice.
CombinedSummary write_csv(const Combining& job) {
    CsvWriter csv(job.output);
    QStringList names;
    for (const CombinedColumn& column : job.layout.columns)
        names.append(column.parquet.name);
    names.append(origin_column());
    csv.write_row(names);
    const std::uint64_t declared = job.declared();
    std::uint64_t least = 0;
    for (std::size_t s = 0; s < job.sources.size(); ++s) {
        const std::uint64_t field_bytes =
            stored_bytes(job.headers[s].types) + std::uint64_t(job.sources[s].origin.toUtf8().size());
        least += csv_row::least_bytes(job.headers[s].at_most, field_bytes, std::size_t(names.size()));
    }
    csv.reserve_room(least);
    CombinedSummary summary;
    std::uint64_t before = 0; // the records that the headers of the sources done declared
    // The next source is opened while this one is written: its decompressor starts and fills its pipe meanwhile, so
    // that its rows follow this one's without a wait. A failure to open it is its own, told in its turn.
    const auto open = [&job](std::size_t s) {
        return std::make_unique<SourceTable>(job.sources[s], job.decompressor, job.options.cancelled);
    };
    std::unique_ptr<SourceTable> next;
    std::exception_ptr next_failure;
    for (std::size_t s = 0; s < job.sources.size(); ++s) {
        throw_if_cancelled(job.options.cancelled);
        if (next_failure)
            std::rethrow_exception(next_failure);
        const std::unique_ptr<SourceTable> opened = next ? std::move(next) : open(s);
        SourceTable& table = *opened;
        if (s + 1 < job.sources.size()) {
            try {
                next = open(s + 1);
            } catch (const FileError&) {
                next_failure = std::current_exception();
            }
        }
        DbfReader& reader = table.reader();
        check_unchanged(job.sources[s], job.headers[s], reader);
        const std::uint64_t own = job.headers[s].declared;
        const auto pbar = [&](int percent) {
            // Called only once a row is written: `declared` counts it.
            if (job.pbar)
                job.pbar(int((before + own * std::uint64_t(percent) / 100) * 100 / declared));
        };
        // Each thread lays the source's records out in the table's columns in a row of its own.
        const QByteArray last = csv_row::last_field(job.sources[s].origin.toUtf8(), !job.layout.columns.empty());
        const auto coder = [&reader, &fields = job.layout.fields[s], &last]() -> RowCoder {
            auto row = std::make_shared<OrderedRow>(fields);
            auto encoder = std::make_shared<csv_row::Encoder>();
            auto values = std::make_shared<std::vector<QByteArrayView>>();
            return [&reader, &last, row, encoder, values, first = true](const char* records, std::size_t count,
                                                                        EncodedRows& out) mutable {
                return each_live_record(
                    reader, records, count, *values, [&](const std::vector<QByteArrayView>& fields) {
                        const std::span<const QByteArrayView> cells = row->put(fields);
                        // Every row lies where the first did: its layout needs no second look.
                        const std::size_t room = first ? encoder->prepare(cells, true) : encoder->prepare_again();
                        first = false;
                        char* const at = out.room(room + std::size_t(last.size()));
                        out.grow_to(csv_row::put_with_last(*encoder, at, last));
                    });
            };
        };
        try {
            summary.records +=
                write_rows_in_parallel(reader, csv, pbar, conversion_threads(reader), stretch_for(reader), coder);
        } catch (const FileError&) {
            table.explain_failure();
            throw;
        }
        table.finish();
        before += own;
    }
    csv.close();
    summary.columns = std::uint32_t(names.size());
    return summary;
}

CombinedSummary write_parquet(const Combining& job) {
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
    summary.records = run.run(
        job.parts_at_once(),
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
            part.rows = read_source(job.sources[s], job.headers[s], job.decompressor, job.cancelled(turn.halted),
                                    turn.halted, turn.progress, [&](const std::vector<QByteArrayView>& values) {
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
    parquet.add_metadata(sources_key, QJsonDocument(files).toJson(QJsonDocument::Compact).toStdString());
    parquet.close();
    summary.columns = std::uint32_t(columns.size());
    return summary;
}

} // namespace

QString origin_column() {
    return QStringLiteral("ARQUIVO_ORIGEM");
}

CombinedSummary convert_combined(const std::vector<TableSource>& sources, const QString& output,
                                 const QString& decompressor, const std::function<void(int)>& pbar,
                                 const ConvertOptions& options) {
    if (sources.empty())
        throw FileError(QStringLiteral("Nenhuma tabela para juntar em %1.").arg(output));
    const std::vector<SourceHeader> headers = headers_of(sources, decompressor, options.cancelled);
    const Layout layout = layout_of(sources, headers);
    const Combining job{sources, headers, layout, output, decompressor, pbar, options};
    CombinedSummary summary = [&] {
        switch (options.format) {
        case OutputFormat::parquet:
            return write_parquet(job);
        case OutputFormat::csv:
            return write_csv(job);
        }
        throw FileError(QStringLiteral("Formato desconhecido para %1.").arg(output));
    }();
    summary.type_changes = layout.changes;
    summary.renamed = layout.renamed;
    return summary;
}

QString type_change_text(const TypeChange& change) {
    QStringList fields;
    for (const SourceField& field : change.fields)
        fields.append(
            QStringLiteral("%1 %2").arg(field.origin, QChar(char16_t(static_cast<unsigned char>(field.field.type)))));
    return QStringLiteral("a coluna %1 tem tipos diferentes nos arquivos (%2) e ficou como texto em todos.")
        .arg(change.column, fields.join(QStringLiteral(", ")));
}

QString table_name_problem(const QString& name) {
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..") || name.contains(u'/') ||
        name.contains(QChar(0)))
        return QStringLiteral("o nome da tabela deve ser um nome de arquivo, sem pasta: \"%1\".").arg(name);
    return {};
}

QString table_file_name(const QString& name, OutputFormat format) {
    const QString extension = format_extension(format);
    return name.endsWith(extension, Qt::CaseInsensitive) ? name : name + extension;
}
