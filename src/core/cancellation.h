#pragma once

#include <functional>

// Thrown by long work that the user asked to stop. It is not a failure: whoever started the work
// cleans up and shows nothing. It derives from no standard exception on purpose, so that a handler
// written for failures (catch of std::exception) can never take a cancel for one and swallow it;
// only a handler that names Cancelled, or catches everything, sees it.
class Cancelled final {
public:
    const char* what() const noexcept { return "Download cancelado pelo usuário."; }
};

// Asked between blocks of long work, by the thread doing it and by a watch beside it (so it must be safe
// to call from any thread); true once the user wants it to stop. An empty check never stops anything.
using CancelCheck = std::function<bool()>;

inline void throw_if_cancelled(const CancelCheck& cancelled) {
    if (cancelled && cancelled())
        throw Cancelled();
}
