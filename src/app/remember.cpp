#include "app/main_window.h"

#include "app/credential_store.h"
#include "core/vorn_error.h"
#include "widgets/interface.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QSaveFile>
#include <QTimer>

#include <optional>
#include <string>

// Only the address and the switch live in the file: the token is a secret and goes to the desktop's
// credential store, filed under the address.

namespace {

class RememberFileError final : public VornError {
public:
    using VornError::VornError;
};

QString remember_path() {
    return QDir::homePath() + QStringLiteral("/.vorn_tavrik.json");
}

// ASCII only ("\u" escapes), so that the file reads the same whatever encoding a system assumes; the
// layout (four spaces, no final line break) is the one the file has always had.
QByteArray remember_document(const QString& email) {
    Json document = Json::object();
    document["value"] = true;
    document["email"] = email.toStdString();
    return QByteArray::fromStdString(document.dump(4, ' ', true));
}

void write_remember_file(const QString& email) {
    // Written aside and renamed over the old file, so that a failure never leaves half a file behind.
    QSaveFile file(remember_path());
    const QByteArray bytes = remember_document(email);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw RememberFileError("Não foi possível gravar o arquivo de acesso lembrado: " +
                                file.errorString().toStdString());
}

void remove_remember_file() {
    QFile file(remember_path());
    if (!file.remove())
        throw RememberFileError("Não foi possível apagar o arquivo de acesso lembrado: " +
                                file.errorString().toStdString());
}

// A member of another type than the one written counts as missing.
std::optional<QString> string_member(const Json& document, const char* name) {
    const auto member = document.find(name);
    if (member == document.end() || !member->is_string())
        return std::nullopt;
    return QString::fromStdString(member->get<std::string>());
}

// What the remember file holds; a missing or unreadable file, or one that is not a JSON object, holds nothing.
Json read_remember_file() {
    QFile file(remember_path());
    if (!file.open(QIODevice::ReadOnly))
        return Json::object();
    Json document = Json::parse(file.readAll().toStdString(), nullptr, false);
    return document.is_object() ? document : Json::object();
}

} // namespace

void MainWindow::read_remember() {
    try {
        const Json document = read_remember_file();
        const std::optional<QString> email = string_member(document, "email");
        if (email)
            ui->email_input->setText(*email);

        // A file from an earlier release still carries the token itself; the store is then not asked.
        std::optional<QString> token = string_member(document, "token");
        if (!token && email) {
            try {
                token = CredentialStore().read(*email);
            } catch (const CredentialStoreError&) {
                // Without the store the user types the token again; the address is still filled in.
            }
        }
        if (token)
            ui->token_input->setText(*token);

        const auto value = document.find("value");
        if (value != document.end() && value->is_boolean())
            ui->checkBox_2->setChecked(value->get<bool>());
    } catch (const std::exception&) {
        // A start-up must never fail over a convenience: whatever was applied stays, the rest is left.
    }
}

void MainWindow::write_remember() {
    const bool remember = ui->checkBox_2->isChecked();
    const QString email = ui->email_input->text();
    try {
        if (remember) {
            write_remember_file(email);
            CredentialStore().store(email, ui->token_input->text());
        } else {
            const bool had_file = QFile::exists(remember_path());
            // The token was filed under the address in the file, which may not be the one typed now.
            QStringList addresses{email};
            if (const auto remembered = string_member(read_remember_file(), "email");
                remembered && *remembered != email)
                addresses << *remembered;
            if (had_file)
                remove_remember_file();
            try {
                for (const QString& address : addresses)
                    CredentialStore().remove(address);
            } catch (const CredentialStoreError&) {
                // Without a remember file the program never looks the token up, so a store that cannot
                // be reached leaves nothing behind worth a warning; a desktop without a store would
                // otherwise warn at every sign-in.
                if (had_file)
                    throw;
            }
        }
    } catch (const std::exception&) {
        // The sign-in itself succeeded: the user goes on to the work page and learns that the next
        // start will not find the access as he asked. The box opens once the page has switched.
        const QString text = remember ? QStringLiteral("Não foi possível lembrar o acesso neste computador.")
                                      : QStringLiteral("Não foi possível esquecer o acesso lembrado neste computador.");
        QTimer::singleShot(0, this, [this, text] {
            QMessageBox box(QMessageBox::Warning, QStringLiteral("Lembre-me"), text, QMessageBox::Ok, this);
            box.exec();
        });
    }
}
