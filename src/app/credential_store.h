#pragma once

#include "core/vorn_error.h"

#include <QString>

#include <optional>

// Raised when the desktop's credential store cannot be reached or refuses an operation. The message
// names the operation, never the secret.
class CredentialStoreError final : public VornError {
public:
    using VornError::VornError;
};

// The desktop's credential store (Secret Service, Credential Manager or Keychain), holding one token
// per e-mail address under our service name. Every call blocks until the store has answered, so that
// the window's handlers stay in step with what the user sees.
class CredentialStore final {
public:
    explicit CredentialStore(QString service = QStringLiteral("vorn_desktop"));

    // Replaces whatever token was kept for this address.
    void store(const QString& email, const QString& token) const;
    // Nothing when the store keeps no token for this address.
    std::optional<QString> read(const QString& email) const;
    // Removing a token that is not there is no failure.
    void remove(const QString& email) const;

private:
    QString service;
};
