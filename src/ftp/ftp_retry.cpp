/*
 * Keeps one list of retry pauses for the whole process, guarded by a lock, and waits out a pause
 * in short sleeps.
 */
#include "ftp_retry.h"

#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The public server's troubles come in waves of seconds to a minute.
const std::vector<std::chrono::milliseconds> default_pauses{2s, 8s, 30s};

constexpr std::chrono::milliseconds cancel_slice = 100ms;

std::mutex pauses_lock;
std::vector<std::chrono::milliseconds> pauses = default_pauses;

} // namespace

// Returns a copy, so a caller's list stays unchanged when another thread sets new pauses.
std::vector<std::chrono::milliseconds> retry_pauses() {
    const std::lock_guard lock(pauses_lock);
    return pauses;
}

void set_retry_pauses(const std::vector<std::chrono::milliseconds>& new_pauses) {
    const std::lock_guard lock(pauses_lock);
    pauses = new_pauses;
}

bool worth_retrying(const FtpError& failure) {
    return !failure.permanent_negative();
}

void pause_cancellably(std::chrono::milliseconds pause, const CancelCheck& cancelled) {
    // A fixed deadline keeps oversleeping and slow checks from adding up across slices.
    const auto until = std::chrono::steady_clock::now() + pause;
    while (true) {
        // Asked before the deadline test, so even a zero pause checks once.
        throw_if_cancelled(cancelled);
        const auto now = std::chrono::steady_clock::now();
        if (now >= until)
            return;
        // A 250 ms pause sleeps about 100, 100 and 50 ms.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, cancel_slice));
    }
}
