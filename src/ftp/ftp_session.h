#pragma once

#include "ftp_error.h"

#include <QString>

#include <Poco/Exception.h>

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

namespace Poco::Net {
class FTPClientSession;
}

// A control connection to host:port, logged in as the anonymous user and moved into `directory`,
// with passive data connections and time limits on connecting, on replies and on stalled data.
// Throws FtpError saying which of these steps failed.
std::unique_ptr<Poco::Net::FTPClientSession> open_ftp_session(const std::string& host, std::uint16_t port,
                                                              const std::string& directory);

// Reads the next block of a data connection opened by the session: up to `size` bytes, fewer only at
// the end of the data. Returns 0 at the end.
std::size_t read_block(std::istream& data, char* buffer, std::size_t size);

// The FtpError for a Poco failure of the step described by `doing`.
FtpError ftp_error(const QString& doing, const Poco::Exception& failure);

// Runs one step of the conversation, turning Poco's failures into FtpError.
template <typename Step> decltype(auto) ftp_step(const QString& doing, Step&& step) {
    try {
        return step();
    } catch (const Poco::Exception& failure) {
        throw ftp_error(doing, failure);
    }
}
