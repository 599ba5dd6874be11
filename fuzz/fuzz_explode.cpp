// Feeds arbitrary bytes to the decoder, whole and a few bytes at a time: both must agree, byte for byte or on
// the error, and neither may touch memory it does not own.
#include "blast_dbf/explode.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Result {
    std::string out;
    std::string error;
};

Result run(const std::uint8_t* data, std::size_t size, std::size_t chunk) {
    Result result;
    std::size_t at = 0;
    try {
        dcl::explode(
            [&](unsigned char* buffer, std::size_t capacity) {
                const std::size_t n = std::min({chunk, capacity, size - at});
                std::memcpy(buffer, data + at, n);
                at += n;
                return n;
            },
            [&](const unsigned char* bytes, std::size_t n) {
                result.out.append(reinterpret_cast<const char*>(bytes), n);
            });
    } catch (const dcl::StreamError& e) {
        result.error = e.what();
    }
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Result whole = run(data, size, size + 1);
    const Result pieces = run(data, size, 3);
    if (whole.out != pieces.out || whole.error != pieces.error)
        std::abort();
    return 0;
}
