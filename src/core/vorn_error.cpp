/*
 * Picks the user's text by the failure's dynamic type, so a VornError caught as std::exception
 * still gives its own message.
 */
#include "core/vorn_error.h"

#include <new>

QString user_reason(const std::exception& failure) {
    if (const auto* named = dynamic_cast<const VornError*>(&failure))
        return named->message();
    if (dynamic_cast<const std::bad_alloc*>(&failure) != nullptr)
        return QStringLiteral("Não há memória suficiente para concluir a operação.");
    return QStringLiteral("Erro inesperado: %1").arg(QString::fromUtf8(failure.what()));
}
