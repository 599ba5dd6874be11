#pragma once

#include "cancellation.h"
#include "ftp_error.h"

#include <chrono>
#include <vector>

// The pauses before each new attempt of a step that failed for a passing reason (a dropped or stalled
// connection, a refused connection, a "try later" reply). Their number is the number of new attempts.
// They grow, so that a server that is briefly overloaded gets room to recover. Tests shorten them.
std::vector<std::chrono::milliseconds> retry_pauses();
void set_retry_pauses(const std::vector<std::chrono::milliseconds>& pauses);

// Whether another attempt may succeed: not when the server refused for good (5xx).
bool worth_retrying(const FtpError& failure);

// Waits `pause`, asking `cancelled` every little while.
void pause_cancellably(std::chrono::milliseconds pause, const CancelCheck& cancelled);
