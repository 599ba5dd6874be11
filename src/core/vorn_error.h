#pragma once

#include <QString>

#include <exception>
#include <stdexcept>
#include <string>

// The base of the program's named errors: a failure the user is told of, whose what() is a whole sentence in
// Portuguese (UTF-8) that names what failed and why. A handler that shows failures catches this; anything else
// that reaches it (std::bad_alloc, a broken invariant) is a fault of the program, not a reason to show as one.
// A cancel is neither (see Cancelled).
class VornError : public std::runtime_error {
public:
    explicit VornError(const QString& message) : std::runtime_error(message.toStdString()) {}
    explicit VornError(const std::string& message) : std::runtime_error(message) {}
    explicit VornError(const char* message) : std::runtime_error(message) {}

    QString message() const { return QString::fromUtf8(what()); }
};

// What the user is told of a failure that ended his request: a named error's own message; a lack of memory in
// words; anything else as an unexpected error, with the text it carries.
QString user_reason(const std::exception& failure);
