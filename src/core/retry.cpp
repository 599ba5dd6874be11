/*
 * Sleeps in short slices and asks about a cancel before each slice and once more at the end, so
 * even a zero pause asks once.
 */
#include "core/retry.h"

#include <algorithm>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The longest stretch slept before a cancel is asked about again.
constexpr std::chrono::milliseconds cancel_slice = 100ms;

} // namespace

void pause_cancellably(std::chrono::milliseconds pause, const CancelCheck& cancelled) {
    const auto until = std::chrono::steady_clock::now() + pause;
    while (true) {
        throw_if_cancelled(cancelled);
        const auto now = std::chrono::steady_clock::now();
        if (now >= until)
            return;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, cancel_slice));
    }
}
