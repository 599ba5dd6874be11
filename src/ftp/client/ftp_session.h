#pragma once

#include "ftp/client/cancel_watch.h"
#include "core/cancellation.h"
#include "ftp/client/ftp_error.h"
#include "ftp/client/ftp_options.h"

#include <QString>

#include <Poco/Exception.h>
#include <Poco/Net/FTPClientSession.h>

#include <chrono>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>

// A control connection whose data connections always go to the host it is connected to, whatever
// host a PASV reply names: a server, or anyone on the plain-text path, could otherwise point the program
// at another machine and have that machine's bytes taken for the server's. Its `watch` cuts every wait
// for the server short once the user cancels.
class TimedSession final : public Poco::Net::FTPClientSession {
public:
    // Reads the server's greeting. `watch` already watches the control socket; `limits` bound the data
    // connections as they bound the control one.
    TimedSession(const Poco::Net::StreamSocket& control, std::unique_ptr<CancelWatch> watch, FtpTimeLimits limits);
    ~TimedSession() override;

    TimedSession(const TimedSession&) = delete;
    TimedSession& operator=(const TimedSession&) = delete;

    // Says goodbye and closes; a server that does not answer the goodbye loses nothing.
    void close() noexcept;

    // Closes the data and control sockets at once, without waiting for the end of a transfer or saying
    // goodbye: after a time-out or a cancel there is nothing left worth waiting for.
    void drop() noexcept;

    const FtpTimeLimits& limits() const { return limits_; }

protected:
    Poco::Net::StreamSocket establishDataConnection(const std::string& command, const std::string& arg) override;

private:
    Poco::UInt16 passive_port();

    std::unique_ptr<CancelWatch> watch_;
    FtpTimeLimits limits_;
    bool extended_passive_ = true;
};

// A control connection to host:port, logged in as the anonymous user and moved into `directory`,
// with passive data connections and the time limits given. Throws FtpError saying which step failed.
// Once `cancelled` answers true, any wait for the server, from the connection on, ends within a
// fraction of a second with a failure.
std::unique_ptr<TimedSession> open_ftp_session(const std::string& host, std::uint16_t port,
                                               const std::string& directory, const FtpTimeLimits& limits,
                                               const CancelCheck& cancelled = {});

// Reads what has arrived on a data connection opened by the session, up to `size` bytes; returns 0 at
// the end of the data. It waits in short slices, asking `cancelled` after each, so a cancel is seen at
// once even on a stalled connection; silence longer than `silence` throws Poco::TimeoutException.
std::size_t read_block(std::istream& data, char* buffer, std::size_t size, std::chrono::milliseconds silence,
                       const CancelCheck& cancelled = {});

// The FtpError for a Poco failure of the step described by `doing`, under `limits`.
FtpError ftp_error(const QString& doing, const Poco::Exception& failure, const FtpTimeLimits& limits);

// Runs one step of the conversation, turning Poco's failures into FtpError.
template <typename Step> decltype(auto) ftp_step(const QString& doing, const FtpTimeLimits& limits, Step&& step) {
    try {
        return step();
    } catch (const Poco::Exception& failure) {
        throw ftp_error(doing, failure, limits);
    }
}
