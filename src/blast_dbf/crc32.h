#pragma once

#include <cstddef>
#include <cstdint>

namespace dcl {

// The CRC-32 of zlib (reflected polynomial 0xEDB88320). Start with 0 and pass the previous result back in
// to continue over the next piece.
std::uint32_t crc32(std::uint32_t crc, const void* data, std::size_t size);

} // namespace dcl
