// The bit-level encodings of a Parquet data page that are not Thrift: definition levels and booleans.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace parquet_levels {

// Appends the `count` levels at `levels` (each 0 or 1: the maximum definition level of a flat optional column is 1)
// in the format's RLE / bit-packed hybrid encoding with a bit width of 1, without the length that precedes it in a
// page. Runs of eight equal levels or more go as one RLE run; what lies between them goes bit-packed, eight levels
// to a byte. A bit-packed run holds whole groups of eight: the last group of the page is padded with zeros, which a
// reader drops because the page header gives the number of values.
void append_hybrid(std::string& out, const std::uint8_t* levels, std::size_t count);

// Appends `count` levels all equal to `level` as one RLE run.
void append_run(std::string& out, std::size_t count, std::uint8_t level);

// Packs the `count` bytes at `values` (each 0 or 1) in place as PLAIN booleans, one bit each, the first in the
// lowest bit of a byte, and returns the bytes they take.
std::size_t pack_bits(char* values, std::size_t count);

} // namespace parquet_levels
