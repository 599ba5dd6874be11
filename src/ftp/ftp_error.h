#pragma once

#include <QString>

#include <stdexcept>

// A failure of the public FTP source. `code()` is the server's reply code when the server refused
// something, 0 when the failure was not a reply (no connection, time out, lost connection).
class FtpError final : public std::runtime_error {
public:
    explicit FtpError(const QString& message, int code = 0) : std::runtime_error(message.toStdString()), code_(code) {}

    int code() const { return code_; }
    bool permanent_negative() const { return code_ >= 500 && code_ < 600; }

private:
    int code_;
};
