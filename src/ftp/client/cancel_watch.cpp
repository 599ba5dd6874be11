#include "ftp/client/cancel_watch.h"

#include <sys/socket.h>

#include <chrono>

namespace {

// Well within the two seconds a user waits for a cancel, and rare enough to cost nothing.
constexpr std::chrono::milliseconds watch_slice{100};

} // namespace

CancelWatch::CancelWatch(CancelCheck cancelled) : cancelled_(std::move(cancelled)) {
    if (cancelled_)
        thread_ = std::jthread([this](const std::stop_token& stopping) { run(stopping); });
}

CancelWatch::~CancelWatch() {
    stop();
}

void CancelWatch::add(int socket) {
    const std::scoped_lock lock(mutex_);
    sockets_.insert(socket);
    if (fired_)
        ::shutdown(socket, SHUT_RD);
}

void CancelWatch::remove(int socket) {
    const std::scoped_lock lock(mutex_);
    sockets_.erase(socket);
}

void CancelWatch::stop() noexcept {
    if (!thread_.joinable())
        return;
    thread_.request_stop();
    thread_.join();
}

void CancelWatch::run(const std::stop_token& stopping) {
    std::unique_lock lock(mutex_);
    while (!stopping.stop_requested()) {
        // Asked without the lock: the check is the caller's code and may take its time.
        lock.unlock();
        const bool cancelled = cancelled_();
        lock.lock();
        if (cancelled) {
            fired_ = true;
            for (const int socket : sockets_)
                ::shutdown(socket, SHUT_RD);
            return;
        }
        wake_.wait_for(lock, stopping, watch_slice, [] { return false; });
    }
}
