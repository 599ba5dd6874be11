#include "app/credential_store.h"

#include <QEventLoop>

#include <qt6keychain/keychain.h>

#include <string>
#include <utility>

namespace {

// Runs a job to its end: the store answers asynchronously, but its callers need the answer now.
void run(QKeychain::Job& job) {
    job.setAutoDelete(false);
    // A token must never land in a plain file when no store is there.
    job.setInsecureFallback(false);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    job.start();
    // Some back ends report at once from start(); a loop entered after that would never be quit.
    // Like the sign-in request, the store is waited for with the window deaf to input: the user cannot
    // press "Entrar" again in the middle. Input is held back, not lost.
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
}

[[noreturn]] void fail(const char* operation, const QKeychain::Job& job, const QString& secret = {}) {
    // The back end's explanation helps whoever reads the message; it is dropped should it ever quote
    // the secret.
    QString reason = job.errorString();
    if (!secret.isEmpty() && reason.contains(secret))
        reason.clear();
    throw CredentialStoreError(std::string("Não foi possível ") + operation + " no cofre de senhas do sistema. " +
                               reason.toStdString());
}

} // namespace

CredentialStore::CredentialStore(QString service) : service(std::move(service)) {}

void CredentialStore::store(const QString& email, const QString& token) const {
    QKeychain::WritePasswordJob job(service);
    job.setKey(email);
    job.setTextData(token);
    run(job);
    if (job.error() != QKeychain::NoError)
        fail("guardar o token", job, token);
}

std::optional<QString> CredentialStore::read(const QString& email) const {
    QKeychain::ReadPasswordJob job(service);
    job.setKey(email);
    run(job);
    if (job.error() == QKeychain::EntryNotFound)
        return std::nullopt;
    if (job.error() != QKeychain::NoError)
        fail("ler o token", job);
    return job.textData();
}

void CredentialStore::remove(const QString& email) const {
    QKeychain::DeletePasswordJob job(service);
    job.setKey(email);
    run(job);
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound)
        fail("apagar o token", job);
}
