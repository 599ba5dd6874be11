#pragma once

#include <QString>

#include <stdexcept>

// A local file that cannot be read, written or removed; the message names the file and says why.
class FileError final : public std::runtime_error {
public:
    explicit FileError(const QString& message) : std::runtime_error(message.toStdString()) {}
};
