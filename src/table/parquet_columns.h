// The columns of a Parquet file while it is written: each types the stored values of its field by the typing rule
// (column_types.h), PLAIN-encodes them into pages compressed with ZSTD, and keeps the statistics and counts of the
// row group under way. For parquet_writer.cpp alone: the Thrift structures it uses are not for other code to see.
#pragma once

#include "table/column_types.h"
#include "table/dbf_reader.h"

#include <parquet_format/parquet_types.h>

#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ZSTD_CCtx_s;

namespace parquet_columns {

// Appends the Thrift compact form of a page header or of the footer.
void append_compact(std::string& out, const parquet_format::PageHeader& header);
void append_compact(std::string& out, const parquet_format::FileMetaData& footer);

// What every column uses to close a page: the compressor and the buffer a compressed page passes through.
class PageCompressor final {
public:
    PageCompressor();
    ~PageCompressor();
    PageCompressor(const PageCompressor&) = delete;
    PageCompressor& operator=(const PageCompressor&) = delete;

    // Compresses `body` into `compressed()`; throws FileError naming `file` on the compressor's failure.
    void compress(const std::string& body, const QString& file);
    const std::string& compressed() const { return compressed_; }

private:
    ZSTD_CCtx_s* context_;
    std::string compressed_;
};

class Column final {
public:
    // `name` in UTF-8.
    Column(std::string name, const DbfFieldType& field);

    // Types one stored value and appends it to the page under way; returns the bytes it added.
    std::size_t add(QByteArrayView raw);
    // The bytes the page under way holds.
    std::size_t page_bytes() const { return values_.size() + levels_.size(); }
    // Encodes and compresses the page under way, if it holds a value, into the row group's chunk.
    void close_page(PageCompressor& compressor, std::string& body, const QString& file);

    // The row group's pages, each header followed by its compressed body.
    const std::string& chunk() const { return chunk_; }
    // The chunk's description for the footer, the chunk lying at `offset` in the file; then starts the next row
    // group's chunk. The page under way must have been closed.
    parquet_format::ColumnChunk finish_chunk(std::int64_t offset);
    std::int64_t chunk_uncompressed() const { return chunk_uncompressed_; }

    parquet_format::SchemaElement schema() const;
    const std::string& name() const { return name_; }
    const DbfFieldType& field() const { return field_; }
    // Values of the whole file that became null because they did not parse.
    std::uint64_t unparsable() const { return unparsable_; }

private:
    // The physical value of each typed value in the statistics: integers, dates and booleans as 64-bit integers.
    void see(std::int64_t value);
    void see(double value);
    void see_text(std::size_t from);
    std::string plain(std::int64_t value) const;
    parquet_format::Statistics statistics() const;

    std::string name_;
    DbfFieldType field_;
    ColumnType type_;
    bool optional_;

    // The page under way: PLAIN values (booleans one byte each until the page is encoded) and definition levels.
    std::string values_;
    std::vector<std::uint8_t> levels_;
    std::int32_t page_values_ = 0;

    // The row group under way.
    std::string chunk_;
    std::int64_t chunk_values_ = 0;
    std::int64_t chunk_nulls_ = 0;
    std::int64_t chunk_uncompressed_ = 0;
    bool seen_ = false;
    std::int64_t min_int_ = 0;
    std::int64_t max_int_ = 0;
    double min_real_ = 0;
    double max_real_ = 0;
    std::string min_text_;
    std::string max_text_;

    std::uint64_t unparsable_ = 0;
};

} // namespace parquet_columns
