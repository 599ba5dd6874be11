/*
 * Turns an errno value into a short Portuguese reason, without capital or full stop, so that a
 * caller can place it inside a longer message.
 */
#include "file_error.h"

#include <cerrno>
#include <cstring>

QString system_reason(int error) {
    switch (error) {
    case ENOENT:
        return QStringLiteral("a pasta ou o arquivo não existe");
    // Codes that mean the same to the user share one text.
    case EACCES:
    case EPERM:
        return QStringLiteral("sem permissão de escrita na pasta");
    case EROFS:
        return QStringLiteral("a pasta está num disco somente leitura");
    case EISDIR:
        return QStringLiteral("é uma pasta");
    case ENOTDIR:
        return QStringLiteral("o caminho passa por algo que não é pasta");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("disco cheio");
    case EFBIG:
        return QStringLiteral("o arquivo excede o tamanho permitido");
    case ENAMETOOLONG:
        return QStringLiteral("nome longo demais");
    case EIO:
        return QStringLiteral("erro de entrada e saída no disco");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("arquivos abertos demais");
    default:
        // An unlisted code keeps its number beside the system's own text, which comes in the
        // locale's encoding and is decoded accordingly.
        return QStringLiteral("erro do sistema %1 (%2)").arg(error).arg(QString::fromLocal8Bit(std::strerror(error)));
    }
}
