#pragma once

#include "core/cancellation.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_set>

// Poco waits for an FTP reply, and for a connection to be accepted, in one blocking call that lasts up
// to the whole time limit; no cancel check runs meanwhile. A watch asks the cancel check from a thread of
// its own every little while and, once the user has cancelled, shuts the watched sockets down for
// reading: a blocked call then returns at once and fails, and its caller finds the cancel. Sending still
// works on such a socket, so nothing raises SIGPIPE.
class CancelWatch final {
public:
    // With an empty check nothing is watched and no thread is started.
    explicit CancelWatch(CancelCheck cancelled);
    ~CancelWatch();

    CancelWatch(const CancelWatch&) = delete;
    CancelWatch& operator=(const CancelWatch&) = delete;

    // A socket to shut down on a cancel (at once, if the cancel has already come). It must be left out
    // again, or the watch stopped, before the socket is closed: a closed descriptor's number is soon
    // another file's.
    void add(int socket);
    void remove(int socket);

    // Ends the watch; once it returns no socket is touched any more.
    void stop() noexcept;

private:
    void run(const std::stop_token& stopping);

    CancelCheck cancelled_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::unordered_set<int> sockets_;
    bool fired_ = false;
    std::jthread thread_;
};

// Watches one socket for as long as it lives.
class WatchedSocket final {
public:
    WatchedSocket(CancelWatch& watch, int socket) : watch_(watch), socket_(socket) { watch_.add(socket_); }
    ~WatchedSocket() { watch_.remove(socket_); }

    WatchedSocket(const WatchedSocket&) = delete;
    WatchedSocket& operator=(const WatchedSocket&) = delete;

private:
    CancelWatch& watch_;
    int socket_;
};
