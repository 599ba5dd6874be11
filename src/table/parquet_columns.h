// The columns of a Parquet file while it is written: each types the stored values of its field by the typing rule
// (column_types.h), PLAIN-encodes them into pages compressed with ZSTD, and keeps the statistics and counts of the
// row group under way. For parquet_writer.cpp alone: the Thrift structures it uses are not for other code to see.
#pragma once

#include "table/column_types.h"
#include "table/dbf_reader.h"

#include <parquet_format/parquet_types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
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

    // Compresses `body` into compressed(); throws FileError naming `file` on the compressor's failure.
    void compress(std::string_view body, const QString& file);
    std::string_view compressed() const { return {buffer_.get(), size_}; }

private:
    ZSTD_CCtx_s* context_;
    // Grown, never shrunk, and never filled first: only what the compressor wrote is read.
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

// A page as a column filled it, on its way to being encoded and compressed: its PLAIN values (booleans one byte
// each until the page is encoded), after a little room for the encoded definition levels, so that the page's body
// is mostly laid out where it lies and compressed without a copy; and its definition levels, one byte each.
struct Page {
    std::unique_ptr<char[]> buffer;
    std::size_t size = 0; // of the values
    std::vector<std::uint8_t> levels;
    std::int32_t count = 0;
};

// One column. Its values are typed and its statistics kept by the thread that writes the records; its full pages
// may be encoded and compressed into the row group's chunk by another (write_page), while the first goes on.
class Column final {
public:
    // `name` in UTF-8; `width`: the bytes of each stored value; `page_limit`: the bytes a page holds before
    // take_page() is due, for which room is made at once, so that a page never moves while it fills.
    Column(std::string name, ColumnType type, std::size_t width, std::size_t page_limit);

    // The bytes readable from any stored value's start that add_values() needs: a text's blanks are found in one
    // go, whatever its field's width up to these.
    static constexpr std::size_t readable_bytes = 64;

    // Types this column's stored values of `count` records, the first at `first` and each `stride` bytes after the
    // one before (readable_bytes from any value's start readable, past the last record too), and appends them to
    // the page under way; calls `full` whenever the page reaches its limit, which is to hand it over (take_page).
    // Returns the bytes added.
    std::size_t add_values(const char* first, std::size_t stride, std::size_t count, const std::function<void()>& full);
    // The bytes the page under way holds.
    std::size_t page_bytes() const { return std::size_t(end_ - values_of(page_)) + levels_bytes(); }
    bool page_empty() const { return page_.count == 0; }
    // Hands over the page under way and goes on in `next`: a page handed over earlier and done with, or an empty
    // one, for which room is then made.
    Page take_page(Page next);

    // Encodes and compresses `page` into the row group's chunk, `scratch` holding its levels meanwhile. Not at the
    // same time as finish_chunk(), nor as another page of this column.
    void write_page(Page& page, PageCompressor& compressor, std::string& scratch, const QString& file);
    // Writes a page of `count` nulls alone into the row group's chunk: the whole of it, for a column that no
    // record has. Not while pages are in flight.
    void write_nulls(std::int32_t count, PageCompressor& compressor, std::string& scratch, const QString& file);
    // The row group's pages, each header followed by its compressed body.
    const std::string& chunk() const { return chunk_; }
    std::int64_t chunk_uncompressed() const { return chunk_uncompressed_; }
    // The chunk's description for the footer, the chunk lying at `offset` in the file; then starts the next row
    // group's chunk. Every page of the row group must have been written.
    parquet_format::ColumnChunk finish_chunk(std::int64_t offset);

    parquet_format::SchemaElement schema() const;
    const std::string& name() const { return name_; }
    // Values of the whole file that became null because they did not parse.
    std::uint64_t unparsable() const { return unparsable_; }

private:
    // Writes a number at `end` as PLAIN has it, and moves `end` past it.
    template <typename Number> static void put_le(char*& end, Number value) {
        std::memcpy(end, &value, sizeof value); // PLAIN numbers are little-endian, as this machine's
        end += sizeof value;
    }
    // What a run of values in add_all() keeps in registers: the page's end, and the text bounds' prefixes.
    struct Run {
        char* end;
        std::uint64_t min_prefix;
        std::uint64_t max_prefix;
    };
    template <ColumnType type>
    std::size_t add_all(const char* first, std::size_t stride, std::size_t count, const std::function<void()>& full);
    template <ColumnType type> Reading add_value(const char* field, Run& here);
    // The physical value of each typed value in the statistics: integers, dates and booleans as 64-bit integers.
    void see(std::int64_t value);
    void see(double value);
    void see_text(std::string_view value, const char* first_bytes, Run& here);
    void see_text_bound(std::string_view value, std::uint64_t prefix);
    Page empty_page() const;
    char* values_of(const Page& page) const { return page.buffer.get() + levels_room_; }
    std::size_t levels_bytes() const { return optional_ ? std::size_t(page_.count) : 0; }
    void write_body(std::string_view body, std::int32_t count, PageCompressor& compressor, const QString& file);
    std::string plain(std::int64_t value) const;
    parquet_format::Statistics statistics() const;

    std::string name_;
    ColumnType type_;
    std::size_t width_;
    bool optional_;

    // The page under way, its values up to `end_`. Its room is made once, for the page limit and the largest value
    // after it, so that a value is written without a test for room; and before the values, a little for the levels.
    std::size_t page_limit_;
    std::size_t most_value_bytes_;
    std::size_t levels_room_;
    std::size_t page_room_;
    Page page_;
    char* end_ = nullptr;

    // The row group under way: what write_page() adds...
    std::string chunk_;
    std::int64_t chunk_values_ = 0;
    std::int64_t chunk_uncompressed_ = 0;
    // ... and what add() does.
    std::int64_t chunk_nulls_ = 0;
    bool seen_ = false;
    std::int64_t min_int_ = 0;
    std::int64_t max_int_ = 0;
    double min_real_ = 0;
    double max_real_ = 0;
    std::string min_text_;
    std::string max_text_;
    // Their first eight bytes, the first the most significant, zeros after a shorter text: two texts whose
    // prefixes differ are ordered by them, and only equal prefixes need the texts compared.
    // Before the first text, the minimum's is the highest and the maximum's the lowest, so that none lies between.
    std::uint64_t min_prefix_ = ~std::uint64_t(0);
    std::uint64_t max_prefix_ = 0;

    std::uint64_t unparsable_ = 0;
};

} // namespace parquet_columns
