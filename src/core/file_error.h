#pragma once

#include "core/vorn_error.h"

#include <QString>

// A local file that cannot be read, written or removed; the message names the file and says why.
class FileError final : public VornError {
public:
    using VornError::VornError;
};

// What an errno value means, in Portuguese, for a message shown to the user: the common causes in words,
// any other with the system's own text in parentheses.
QString system_reason(int error);
