#include "table/parquet_writer.h"

#include "core/file_error.h"
#include "core/output_file.h"
#include "table/parquet_columns.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <string_view>

namespace {

namespace format = parquet_format;
using parquet_columns::Column;

// Every Parquet file starts and ends with these four bytes.
constexpr std::string_view magic = "PAR1";

// The key of the key-value metadata that describes the table's fields (docs/parquet_form.md).
constexpr auto fields_key = "vorn.dbf_fields";

std::string created_by() {
    return std::string("vorn-desktop version ") + VORN_VERSION;
}

std::string fields_metadata(const std::vector<Column>& columns) {
    QJsonArray fields;
    for (const Column& column : columns) {
        const DbfFieldType& field = column.field();
        fields.append(QJsonObject{
            {QStringLiteral("name"), QString::fromStdString(column.name())},
            {QStringLiteral("type"), QString(QChar(char16_t(static_cast<unsigned char>(field.type))))},
            {QStringLiteral("width"), qint64(field.width)},
            {QStringLiteral("decimals"), qint64(field.decimals)},
            {QStringLiteral("unparsable"), qint64(column.unparsable())},
        });
    }
    return QJsonDocument(fields).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace

struct ParquetWriter::Impl {
    Impl(const QString& path, ParquetLimits limits)
        : file(QFileInfo(path).path(), QFileInfo(path).fileName()), limits(limits) {}

    void write(std::string_view bytes) {
        file.write(bytes.data(), bytes.size());
        offset += std::int64_t(bytes.size());
    }

    void close_page(Column& column) { column.close_page(compressor, body, file.final_path()); }

    // Writes the row group under way, each column's chunk after the other, and keeps its description.
    void flush_row_group() {
        if (group_rows == 0)
            return;
        format::RowGroup group;
        group.__set_file_offset(offset);
        std::int64_t uncompressed = 0;
        std::vector<format::ColumnChunk> chunks;
        chunks.reserve(columns.size());
        for (Column& column : columns) {
            close_page(column);
            const std::int64_t at = offset;
            write(column.chunk());
            uncompressed += column.chunk_uncompressed();
            chunks.push_back(column.finish_chunk(at));
        }
        group.__set_columns(chunks);
        group.__set_total_byte_size(uncompressed);
        group.__set_num_rows(std::int64_t(group_rows));
        group.__set_total_compressed_size(offset - group.file_offset);
        if (row_groups.size() <= std::size_t(INT16_MAX))
            group.__set_ordinal(std::int16_t(row_groups.size()));
        row_groups.push_back(std::move(group));
        group_rows = 0;
        group_bytes = 0;
    }

    void finish() {
        flush_row_group();
        format::FileMetaData footer;
        footer.__set_version(1);
        std::vector<format::SchemaElement> schema;
        format::SchemaElement root;
        root.__set_name("schema");
        root.__set_num_children(std::int32_t(columns.size()));
        schema.push_back(root);
        std::vector<format::ColumnOrder> orders;
        for (const Column& column : columns) {
            schema.push_back(column.schema());
            // Statistics are ordered by each type's own order: signed numbers, text as unsigned bytes.
            format::ColumnOrder order;
            order.__set_TYPE_ORDER({});
            orders.push_back(order);
        }
        footer.__set_schema(schema);
        footer.__set_num_rows(rows);
        footer.__set_row_groups(row_groups);
        format::KeyValue fields;
        fields.__set_key(fields_key);
        fields.__set_value(fields_metadata(columns));
        footer.__set_key_value_metadata({fields});
        footer.__set_created_by(created_by());
        footer.__set_column_orders(orders);

        std::string tail;
        parquet_columns::append_compact(tail, footer);
        const auto length = std::uint32_t(tail.size());
        for (int i = 0; i < 4; ++i)
            tail.push_back(char(length >> (8 * i)));
        tail.append(magic);
        write(tail);
    }

    OutputFile file;
    ParquetLimits limits;
    std::vector<Column> columns;
    parquet_columns::PageCompressor compressor;
    std::string body;
    std::vector<format::RowGroup> row_groups;
    std::uint64_t group_rows = 0;
    std::size_t group_bytes = 0;
    std::int64_t rows = 0;
    std::int64_t offset = 0;
};

ParquetWriter::ParquetWriter(const QString& path, ParquetLimits limits) : impl_(std::make_unique<Impl>(path, limits)) {
    impl_->write(magic);
}

ParquetWriter::~ParquetWriter() = default;

void ParquetWriter::begin(const QStringList& names, const std::vector<DbfFieldType>& types) {
    impl_->columns.clear();
    impl_->columns.reserve(types.size());
    for (std::size_t i = 0; i < types.size(); ++i)
        impl_->columns.emplace_back(names.value(qsizetype(i)).toStdString(), types[i]);
}

void ParquetWriter::write_record(std::span<const QByteArrayView> fields) {
    Impl& w = *impl_;
    const std::size_t count = std::min(fields.size(), w.columns.size());
    for (std::size_t i = 0; i < count; ++i) {
        Column& column = w.columns[i];
        w.group_bytes += column.add(fields[i]);
        if (column.page_bytes() >= w.limits.page_bytes)
            w.close_page(column);
    }
    ++w.rows;
    if (++w.group_rows >= w.limits.row_group_rows || w.group_bytes >= w.limits.row_group_bytes)
        w.flush_row_group();
}

std::vector<std::uint64_t> ParquetWriter::unparsable() const {
    std::vector<std::uint64_t> counts;
    counts.reserve(impl_->columns.size());
    for (const Column& column : impl_->columns)
        counts.push_back(column.unparsable());
    return counts;
}

void ParquetWriter::close() {
    impl_->finish();
    impl_->file.commit();
}

QString ParquetWriter::keep_partial() noexcept {
    try {
        impl_->finish();
    } catch (...) {
        // A file without its footer is no Parquet file: nothing is worth keeping.
        impl_->file.discard();
        return {};
    }
    return impl_->file.keep_partial();
}
