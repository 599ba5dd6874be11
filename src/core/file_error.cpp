#include "core/file_error.h"

#include "core/errno_text.h"

#include <cerrno>
#include <cstring>

QString system_reason(int error) {
    // Only creating a file is ever refused (reads and pipes use descriptors already open): the folder is
    // what the user must change.
    if (error == EACCES || error == EPERM)
        return QStringLiteral("sem permissão de escrita na pasta");
    if (const char* text = errno_text(error))
        return QString::fromUtf8(text);
    return QStringLiteral("erro do sistema %1 (%2)").arg(error).arg(QString::fromLocal8Bit(std::strerror(error)));
}
