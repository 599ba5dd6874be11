// The stream format and the quirks of real files: docs/dbc_format.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>

namespace dcl {

// A compressed stream that is damaged, cut short or of an unknown kind.
class StreamError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Puts up to `capacity` bytes into `buffer` and returns how many; 0 means the input has ended.
using ReadFn = std::function<std::size_t(unsigned char* buffer, std::size_t capacity)>;
// Takes the next `size` expanded bytes; they stay valid only during the call.
using WriteFn = std::function<void(const unsigned char* data, std::size_t size)>;

// Expands one PKWare DCL "implode" stream, from its two header bytes to its end code, and returns the number
// of bytes it wrote. Input is pulled and output pushed through fixed buffers, so memory does not grow with
// the stream; input after the end code may be pulled but is ignored. Throws StreamError on damage and lets
// whatever `read` or `write` throw pass through.
std::uint64_t explode(const ReadFn& read, const WriteFn& write);

} // namespace dcl
