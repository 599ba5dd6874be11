#pragma once

#include <functional>
#include <stdexcept>

// Thrown by long work that the user asked to stop. It is not a failure: whoever started the work
// cleans up and shows nothing.
class Cancelled final : public std::runtime_error {
public:
    Cancelled() : std::runtime_error("Download cancelado pelo usuário.") {}
};

// Asked between blocks of long work, by the thread doing it and by a watch beside it (so it must be safe
// to call from any thread); true once the user wants it to stop. An empty check never stops anything.
using CancelCheck = std::function<bool()>;

inline void throw_if_cancelled(const CancelCheck& cancelled) {
    if (cancelled && cancelled())
        throw Cancelled();
}
