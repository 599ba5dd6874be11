#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

class CsvWriter;
class DbfReader;

// The stretch of records that one thread reads and encodes at a time: large enough that handing stretches
// over costs nothing, small enough that a few of them in flight stay far below the memory of a table.
constexpr std::size_t stretch_bytes = 1024 * 1024;

// Writes the records of a table that lies in a file (not arriving through a pipe) into `csv`, after the row
// of field names that the caller wrote, byte for byte as reading it record after record would. `threads`
// threads each read a stretch of records from its place in the file and encode it; the stretches go into
// `csv` in their order, so that on two cores one thread writes while another reads and encodes. `pbar`
// gets the percentage of the header's count after each row, in order; what it throws stops the conversion
// and is thrown on. Returns the rows written. Throws FileError; every row before the failure is in `csv` by
// then, as a sequential conversion would have left it.
std::uint64_t write_rows_in_parallel(DbfReader& table, CsvWriter& csv, const std::function<void(int)>& pbar,
                                     unsigned threads, std::size_t stretch = stretch_bytes);
