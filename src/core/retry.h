#pragma once

#include "core/cancellation.h"

#include <chrono>
#include <cstddef>
#include <vector>

// The pauses before each new attempt of a step that failed for a passing reason (a dropped or stalled
// connection, a refused connection, a "try later" reply). Their number is the number of new attempts.
using RetryPauses = std::vector<std::chrono::milliseconds>;

// Waits `pause`, asking `cancelled` every little while; throws Cancelled once it answers true.
void pause_cancellably(std::chrono::milliseconds pause, const CancelCheck& cancelled);

// The attempt about to be made after a failure, as the user is told of it.
struct NextAttempt {
    std::size_t number; // from 2
    std::size_t of;     // attempts in all
    std::chrono::milliseconds pause;
};

// The one retry policy. Runs `step` and returns what it returns. When it throws a `Failure`:
// - once a cancel is asked, the failure is the cancel's doing (a cancel shuts what the step waits on), and
//   Cancelled is thrown instead;
// - while pauses remain and `again(failure, next)` answers true (it may also drop what the failure broke and
//   tell the user), the next pause is waited, a cancel still heard, and `step` runs again;
// - otherwise the failure goes on to the caller.
// Anything else that `step` throws passes straight through.
template <typename Failure, typename Step, typename Again>
decltype(auto) with_retries(const RetryPauses& pauses, const CancelCheck& cancelled, Step&& step, Again&& again) {
    for (std::size_t attempt = 0;; ++attempt) {
        try {
            return step();
        } catch (const Failure& failure) {
            throw_if_cancelled(cancelled);
            if (attempt >= pauses.size() ||
                !again(failure, NextAttempt{attempt + 2, pauses.size() + 1, pauses[attempt]}))
                throw;
        }
        pause_cancellably(pauses[attempt], cancelled);
    }
}
