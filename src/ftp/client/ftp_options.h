#pragma once

#include "core/retry.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// How long the FTP source waits. A dead server must not hold a download job for ever; a live one answers
// well within these.
struct FtpTimeLimits {
    std::chrono::milliseconds connect{30'000};
    // With nothing arriving for this long, on the control or on a data connection, the step fails.
    std::chrono::milliseconds silence{60'000};
};

// The pauses of the retry policy (core/retry.h) with the FTP server. They grow, so that a server that is briefly
// overloaded gets room to recover: the public server's troubles come in waves of seconds to a minute.
inline RetryPauses default_retry_pauses() {
    using namespace std::chrono_literals;
    return {2s, 8s, 30s};
}

// Which FTP server the source talks to and how patiently. The application fills it from its own settings;
// the defaults are those of the public server of notifiable-disease records.
struct FtpOptions {
    std::string host;
    std::uint16_t port = 21;
    // The folder that holds the databases, relative to where the anonymous log-in lands.
    std::string root = "dissemin/publicos/";
    unsigned connections = 3; // transfers of a job at once; fewer than 1 counts as 1
    RetryPauses retry_pauses = default_retry_pauses();
    FtpTimeLimits limits;
};
