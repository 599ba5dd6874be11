// storm_explode IN.dbc OUT.dbf: the reference for blast-dbf in the benchmarks, the same job done with
// StormLib's DCL decoder. StormLib expands only from memory into memory, so the whole DBC is read and the
// whole table is held before it is written; the checksum is not verified.

#include <StormLib.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

std::uint32_t le(const unsigned char* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

int fail(const char* what, const char* path) {
    std::fprintf(stderr, "storm_explode: %s %s\n", what, path);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: storm_explode IN.dbc OUT.dbf\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (!in)
        return fail("cannot open", argv[1]);
    std::vector<unsigned char> dbc;
    unsigned char block[1 << 16];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, in)) > 0;)
        dbc.insert(dbc.end(), block, block + n);
    std::fclose(in);
    if (dbc.size() < 36)
        return fail("too short:", argv[1]);

    const std::uint32_t header = le(&dbc[8], 2);
    const std::uint64_t records = le(&dbc[4], 4);
    const std::uint64_t record_length = le(&dbc[10], 2);
    if (dbc.size() < header + 4)
        return fail("too short:", argv[1]);
    // Room for every record, the end-of-file mark and some slack for tables whose header undercounts.
    const std::uint64_t room = records * record_length + (1 << 16);
    if (room > 0x7FFFFFFF)
        return fail("too large for StormLib:", argv[1]);

    std::vector<unsigned char> table(header + room);
    std::copy(dbc.begin(), dbc.begin() + header, table.begin());
    int out_size = int(room);
    if (!SCompExplode(table.data() + header, &out_size, dbc.data() + header + 4, int(dbc.size() - header - 4)))
        return fail("cannot expand", argv[1]);

    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out)
        return fail("cannot create", argv[2]);
    const std::size_t total = header + std::size_t(out_size);
    const bool written = std::fwrite(table.data(), 1, total, out) == total;
    if (std::fclose(out) != 0 || !written)
        return fail("cannot write", argv[2]);
    return 0;
}
