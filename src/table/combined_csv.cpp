// The one table in the CSV form (docs/csv_form.md) as a CombinedWriter.
#include "core/cancellation.h"
#include "core/file_error.h"
#include "table/combined_writer.h"
#include "table/csv_writer.h"
#include "table/parallel_rows.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <span>
#include <vector>

namespace {

using namespace combined_layout;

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

// The sources one after the other, each written straight into the table: a CSV needs no part, as its rows need no
// row group of their own, and the threads of one source's conversion keep the cores as busy as sources side by side
// would, without a byte written twice.
class CombinedCsv final : public CombinedWriter {
public:
    CombinedSummary write(const Combining& job) override;
};

CombinedSummary CombinedCsv::write(const Combining& job) {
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
        return std::make_unique<SourceTable>(job.sources[s], job.decompressor, job.options.cancelled,
                                             job.options.selection.get());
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
        std::uint64_t rows = 0;
        try {
            rows = write_rows_in_parallel(reader, csv, pbar, conversion_threads(reader), stretch_for(reader), coder);
        } catch (const FileError&) {
            table.explain_failure();
            throw;
        }
        table.finish();
        summary.records += rows;
        if (reader.selected())
            summary.selected.push_back(selected_of(job.sources[s], reader, rows));
        before += own;
    }
    csv.close();
    summary.columns = std::uint32_t(names.size());
    return summary;
}

} // namespace

std::unique_ptr<CombinedWriter> combined_csv() {
    return std::make_unique<CombinedCsv>();
}
