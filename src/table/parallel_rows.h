#pragma once

#include "table/dbf_reader.h"

#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CsvWriter;

// The stretch of records that one thread reads and encodes at a time: large enough that handing stretches
// over costs nothing, small enough that a few of them in flight stay far below the memory of a table.
constexpr std::size_t stretch_bytes = 1024 * 1024;

// Tells a conversion's `pbar` the percentage of a table's declared records that its rows reach: at the first row,
// and again at each row that takes it higher, so that a table of millions of rows costs a hundred calls at most.
class RowPercent final {
public:
    RowPercent(const std::function<void(int)>& pbar, std::uint64_t declared) : pbar_(pbar), declared_(declared) {}
    // `rows` are written: each percentage reached since the last call is told, in order. What `pbar` throws is
    // thrown on.
    void reached(std::uint64_t rows) {
        while (rows >= next_ && pbar_)
            tell();
    }

private:
    void tell();

    const std::function<void(int)>& pbar_;
    std::uint64_t declared_;
    std::uint64_t next_ = 1; // the row that reaches the next percentage
};

// How far a conversion of `table` has come, for RowPercent, once `written` rows are written: those rows, or, where a
// selection leaves records out, the records read.
inline std::uint64_t rows_gone(const DbfReader& table, std::uint64_t written) {
    return table.selected() ? table.records_consumed() : written;
}

// Threads converting `table` into CSV, as workers_for() sizes them: the reading and encoding of one stretch overlaps
// the writing of the one before; beyond a few, the disk is the limit. A table arriving through a
// pipe gets one more, as one of them mostly waits for the decompressor.
unsigned conversion_threads(const DbfReader& table);
// The stretch for `table`: a pipe's is read in smaller bites, so that it is drained often and the decompressor, which
// can run ahead only by what the pipe holds, seldom waits; the stretches of its threads then stay in the caches too.
std::size_t stretch_for(const DbfReader& table);

// CSV rows encoded by one thread, waiting for their turn to go into the file. A growing buffer that is never
// filled with zeros first: it only ever holds what the encoder wrote.
class EncodedRows final {
public:
    // Room for `size` more bytes after those kept; grow_to() then keeps what was written there.
    char* room(std::size_t size);
    void grow_to(char* end) { used_ = std::size_t(end - bytes_.get()); }
    void clear() { used_ = 0; }
    const char* data() const { return bytes_.get(); }
    std::size_t size() const { return used_; }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
};

// Appends the CSV rows of `count` records that follow each other at `records` to `out`, passing over those marked
// deleted; returns the rows. DbfReader::readable_past_records bytes after the last record are readable.
using RowCoder = std::function<std::uint64_t(const char* records, std::size_t count, EncodedRows& out)>;
// Makes a thread's own RowCoder, which that thread alone then uses.
using MakeRowCoder = std::function<RowCoder()>;

// What a RowCoder does with each of its records: `row(values)` for every one not marked deleted, `values` holding its
// fields' views. Returns the rows.
template <typename Row>
std::uint64_t each_live_record(const DbfReader& table, const char* records, std::size_t count,
                               std::vector<QByteArrayView>& values, Row&& row) {
    std::uint64_t rows = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!table.values_of(records + i * table.record_length(), values))
            continue;
        row(values);
        ++rows;
    }
    return rows;
}

// Writes the records of `table` into `csv`, after the row of field names that the caller wrote, byte for byte as
// reading them record after record would. `threads` threads, this one among them and no more than there are stretches
// (run_on_threads()), each take a stretch of records and encode it with a coder of their own (`coder`, a table's own
// rows when it is empty); the stretches go into `csv` in their order, so that on two cores one thread writes while
// another reads and encodes. A table in a file is read at each stretch's place; one arriving through a pipe is read in
// turn, stretch after stretch. `pbar` gets the percentage of the header's count as the rows reach it, in order, from
// one thread at a time; what it throws stops the conversion and is thrown on. Returns the rows written. Throws
// FileError; every row before the failure is in `csv` by then, as a sequential conversion would have left it.
std::uint64_t write_rows_in_parallel(DbfReader& table, CsvWriter& csv, const std::function<void(int)>& pbar,
                                     unsigned threads, std::size_t stretch = stretch_bytes,
                                     const MakeRowCoder& coder = {});
