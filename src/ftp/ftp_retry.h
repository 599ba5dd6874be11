#pragma once

#include "core/cancellation.h"
#include "ftp/ftp_error.h"

#include <chrono>

// Whether another attempt may succeed: not when the server refused for good (5xx).
bool worth_retrying(const FtpError& failure);

// Waits `pause`, asking `cancelled` every little while.
void pause_cancellably(std::chrono::milliseconds pause, const CancelCheck& cancelled);
