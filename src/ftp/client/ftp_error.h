#pragma once

#include "core/vorn_error.h"

#include <QString>

// A failure of the public FTP source. `code()` is the server's reply code when the server refused
// something, 0 when the failure was not a reply (no connection, time out, lost connection, or a limit of
// ours that the server's answer passed).
class FtpError final : public VornError {
public:
    explicit FtpError(const QString& message, int code = 0) : VornError(message), code_(code) {}

    // A failure that another attempt cannot mend, though the server sent no refusal.
    static FtpError lasting(const QString& message) {
        FtpError failure(message);
        failure.lasting_ = true;
        return failure;
    }

    // The same failure with `more` added to its message.
    FtpError with_note(const QString& more) const {
        FtpError failure(message() + more, code_);
        failure.lasting_ = lasting_;
        return failure;
    }

    int code() const { return code_; }
    bool permanent_negative() const { return lasting_ || (code_ >= 500 && code_ < 600); }

private:
    int code_;
    bool lasting_ = false;
};
