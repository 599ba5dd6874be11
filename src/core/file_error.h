#pragma once

#include <QString>

#include <stdexcept>

// A local file that cannot be read, written or removed; the message names the file and says why.
class FileError final : public std::runtime_error {
public:
    explicit FileError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// What an errno value means, in Portuguese, for a message shown to the user: the common causes in words,
// any other with the system's own text in parentheses.
QString system_reason(int error);
