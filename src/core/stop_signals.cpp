#include "core/stop_signals.h"

#include <signal.h>

#include <atomic>
#include <csignal>

namespace {

// The signal that asked to stop, or 0. The handler only stores it.
std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "stored from a signal handler");

void ask_to_stop(int signal) {
    stop_signal.store(signal);
}

} // namespace

void stop_on_signals() {
    struct sigaction action {};
    action.sa_handler = ask_to_stop;
    // The first signal stops cleanly; a second one ends the command at once, for a user who will not wait.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
            sigaction(signal, &action, nullptr);
    }
}

bool stop_requested() {
    return stop_signal.load(std::memory_order_relaxed) != 0;
}

void end_by_stop_signal() {
    const int signal = stop_signal.load();
    if (signal == 0)
        return;
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}
