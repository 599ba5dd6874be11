// A synthetic table laid out as SIA's outpatient production files (the "PA" tables, PAUFYYMM.dbc), the largest
// tables the public health server publishes: for the benchmark of one big file.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

struct MadeDbc {
    std::int64_t table_bytes; // the dBase table the DBC expands to
    std::int64_t dbc_bytes;
};

// Writes a DBC of `records` records in PA's layout at `path`. The records are compressed as they are made, so
// that tens of millions of them never sit in memory; the file appears at `path` only once it is whole. Nothing
// when it cannot be written.
std::optional<MadeDbc> write_pa_dbc(const QString& path, std::uint32_t records);
