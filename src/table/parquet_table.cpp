// The Parquet form (docs/parquet_form.md) as a TableWriter: the columns typed by the table's field types where the
// records lie in the reader's buffer, a run of them at a time.
#include "table/column_names.h"
#include "table/parallel_rows.h"
#include "table/parquet_writer.h"
#include "table/table_writer.h"

namespace {

class ParquetTable final : public TableWriter {
public:
    ParquetTable(const QString& output, const ParquetLimits& limits) : parquet_(output, limits) {}

    TableSummary write_table(DbfReader& table, const std::function<void(int)>& pbar) override {
        static_assert(DbfReader::readable_past_records >= ParquetWriter::read_past);
        TableSummary summary;
        const QStringList names = unique_column_names(table.field_names(), summary.renamed);
        summary.columns = std::uint32_t(names.size());
        parquet_.begin(names, table.field_types(), table.record_count());
        RowPercent percent(pbar, table.record_count());
        const char* first = nullptr;
        std::size_t count = 0;
        while (table.read_records(first, count)) {
            // Past each record's deletion flag.
            parquet_.write_records(first + 1, count, table.record_length());
            summary.records += count;
            percent.reached(rows_gone(table, summary.records));
        }
        table.check_no_more_records();
        const std::vector<std::uint64_t> counts = parquet_.unparsable();
        for (std::size_t i = 0; i < counts.size(); ++i)
            if (counts[i] > 0)
                summary.unparsable.push_back({names.value(qsizetype(i)), counts[i]});
        return summary;
    }

    void close() override { parquet_.close(); }
    QString keep_partial() noexcept override { return parquet_.keep_partial(); }

private:
    ParquetWriter parquet_;
};

} // namespace

std::unique_ptr<TableWriter> parquet_table(const QString& output, const ParquetLimits& limits) {
    return std::make_unique<ParquetTable>(output, limits);
}
