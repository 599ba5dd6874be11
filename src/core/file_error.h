#pragma once

#include "core/failure_cause.h"
#include "core/vorn_error.h"

#include <QString>

// A local file that cannot be read, written or removed; the message names the file and says why.
class FileError final : public VornError {
public:
    // `system_error`: the errno value behind the failure, 0 when the failure lies in the file's contents.
    explicit FileError(const QString& message, int system_error = 0)
        : VornError(message), system_error_(system_error) {}

    // A failure that no file of a job can escape, though no system call failed: a decompressor that
    // cannot be run, say.
    static FileError of_every_file(const QString& message) {
        FileError failure(message);
        failure.every_file_ = true;
        return failure;
    }

    // The same failure with `more` added to its message.
    FileError with_note(const QString& more) const {
        FileError failure(message() + more, system_error_);
        failure.every_file_ = every_file_;
        return failure;
    }

    int system_error() const { return system_error_; }

    // FailureCause::local when the cause lies in what every file of a job shares (the folder, the disk, the
    // decompressor): a job then stops, for its next file would fail the same way. A table that is damaged or lies,
    // or a name the folder cannot hold, is the file's own (FailureCause::own).
    FailureCause cause() const;

private:
    int system_error_ = 0;
    bool every_file_ = false;
};

// What an errno value means, in Portuguese, for a message shown to the user: the common causes in words,
// any other with the system's own text in parentheses.
QString system_reason(int error);
