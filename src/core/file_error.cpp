#include "core/file_error.h"

#include "core/errno_text.h"

#include <cerrno>
#include <cstring>

FailureCause FileError::cause() const {
    if (every_file_)
        return FailureCause::local;
    switch (system_error_) {
    case ENOSPC:
    case EFBIG: // a limit of the process or of the file system, which the next file meets as well
    case EDQUOT:
    case EROFS:
    case EIO:
    case ENOENT:  // the folder went away
    case ENOTDIR: // and something else took its name
    case EACCES:
    case EPERM:
    case EMFILE:
    case ENFILE:
    case ENOMEM:
        return FailureCause::local;
    default:
        return FailureCause::own;
    }
}

QString system_reason(int error) {
    // Only creating a file is ever refused (reads and pipes use descriptors already open): the folder is
    // what the user must change.
    if (error == EACCES || error == EPERM)
        return QStringLiteral("sem permissão de escrita na pasta");
    if (const char* text = errno_text(error))
        return QString::fromUtf8(text);
    return QStringLiteral("erro do sistema %1 (%2)").arg(error).arg(QString::fromLocal8Bit(std::strerror(error)));
}
