// The CSV form (docs/csv_form.md) as a TableWriter.
#include "table/column_names.h"
#include "table/csv_writer.h"
#include "table/parallel_rows.h"
#include "table/table_writer.h"

#include <vector>

namespace {

class CsvTable final : public TableWriter {
public:
    explicit CsvTable(const QString& output) : csv_(output) {}

    TableSummary write_table(DbfReader& table, const std::function<void(int)>& pbar) override {
        TableSummary summary;
        const QStringList names = unique_column_names(table.field_names(), summary.renamed);
        summary.columns = std::uint32_t(names.size());
        csv_.write_row(names);
        csv_.reserve_room(csv_row::least_bytes(table.records_at_most(), stored_bytes(table.field_types()),
                                               std::size_t(names.size())));
        // A table in a file is read by several threads at once, each at its stretch's place; one arriving through a
        // pipe record after record.
        if (table.descriptor() >= 0) {
            summary.records = write_rows_in_parallel(table, csv_, pbar, conversion_threads(table));
            table.check_no_more_records();
            return summary;
        }
        RowPercent percent(pbar, table.record_count());
        std::vector<QByteArrayView> values;
        while (table.read_record(values)) {
            csv_.write_row(values);
            percent.reached(rows_gone(table, ++summary.records));
        }
        table.check_no_more_records();
        return summary;
    }

    void close() override { csv_.close(); }
    QString keep_partial() noexcept override { return csv_.keep_partial(); }

private:
    CsvWriter csv_;
};

} // namespace

std::unique_ptr<TableWriter> csv_table(const QString& output) {
    return std::make_unique<CsvTable>(output);
}
