#pragma once

#include <cstddef>
#include <cstdint>

namespace dcl {

// The CRC-32 of zlib (reflected polynomial 0xEDB88320). Start with 0 and pass the previous result back in
// to continue over the next piece. Uses carry-less multiplication, on 512-bit registers where the processor has
// it.
std::uint32_t crc32(std::uint32_t crc, const void* data, std::size_t size);

// The ways, open to the tests: the table method runs everywhere and is the reference.
std::uint32_t crc32_table(std::uint32_t crc, const void* data, std::size_t size);
// Only where clmul_supported(); otherwise the table method.
std::uint32_t crc32_clmul(std::uint32_t crc, const void* data, std::size_t size);
bool clmul_supported();
// 512-bit registers, only where wide_clmul_supported(); otherwise crc32_clmul.
std::uint32_t crc32_wide_clmul(std::uint32_t crc, const void* data, std::size_t size);
bool wide_clmul_supported();

} // namespace dcl
