#pragma once

#include <chrono>

// How long a request to the data service may wait. A dead or stalled service is found by these, never by a
// limit on the whole request, which would cut off a slow but live extract of gigabytes.
struct TimeLimits {
    std::chrono::milliseconds connect;
    std::chrono::milliseconds stall; // nothing received (nor sent) for this long
};
constexpr TimeLimits service_time_limits{std::chrono::seconds(30), std::chrono::seconds(60)};
