#pragma once

#include <cerrno>

// What an errno value means, in Portuguese, for the usual causes of a file that cannot be opened, read or
// written; nullptr for any other, which the caller words with the system's own text. Shared by blast-dbf and
// the program, so that the decompressor's messages read like the rest of the window's.
inline const char* errno_text(int error) {
    switch (error) {
    case ENOENT:
        return "a pasta ou o arquivo não existe";
    case EACCES:
    case EPERM:
        return "permissão negada";
    case EROFS:
        return "o disco é somente leitura";
    case EISDIR:
        return "é uma pasta";
    case ENOTDIR:
        return "o caminho passa por algo que não é pasta";
    case ENOSPC:
    case EDQUOT:
        return "disco cheio";
    case EFBIG:
        return "o arquivo excede o tamanho permitido";
    case ENAMETOOLONG:
        return "nome longo demais";
    case EIO:
        return "erro de entrada e saída no disco";
    case EMFILE:
    case ENFILE:
        return "arquivos abertos demais";
    default:
        return nullptr;
    }
}
