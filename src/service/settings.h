#pragma once

#include "ftp/client/ftp_options.h"
#include "service/time_limits.h"

#include <QString>

// The three addresses of the program. They have no fixed value: the build gives defaults and the
// environment of the process overrides each of them once, at start.
struct Settings {
    QString service_url; // scheme, host and port of the data service, without a trailing "/"
    QString site_url;    // the service's web site
    QString ftp_host;    // public FTP server; also the marker looked for in index_bq
    quint16 ftp_port = 21;
    unsigned ftp_connections = 3; // transfers of an FTP job at once; 1 fetches one file after another
    // How patient the service client and the FTP source are. Not read from the environment: the defaults
    // suit the real servers, and tests shorten them so that a stall or a retry shows in moments.
    TimeLimits service_time_limits = ::service_time_limits;
    RetryPauses ftp_retry_pauses = default_retry_pauses();
    FtpTimeLimits ftp_time_limits;
    // Why a value of the environment could not be taken, naming the variable; empty when every one could. The
    // value's default stands meanwhile, but nothing that would use it should run on it unnoticed: a wrong port
    // would only show as a server that never answers.
    QString problem;

    static Settings from_environment();
};

// The settings of this process, read from the environment on first use.
const Settings& settings();

// The FTP source's options from the settings: the window's route and the commands ask the same server alike.
FtpOptions ftp_options(const Settings& settings);

// Replaces the settings of this process; for programs that embed the client and for tests.
void set_settings(const Settings& replacement);
