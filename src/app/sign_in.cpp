#include "app/main_window.h"

#include "widgets/interface.h"
#include "app/worker.h"

#include <QSet>

#include <optional>

namespace {

// What the sign-in thread hands back: the answer, and the catalogue when it could be read.
struct SignInResult {
    HttpResponse answer;
    std::optional<ListDatasets> catalogue;
};

const QString sign_in_title = QStringLiteral("Falha no acesso");

} // namespace

void MainWindow::auth() {
    if (request_worker || !ui->btn_login->isEnabled())
        return; // Enter in a field while a sign-in is on its way, or after it succeeded
    // Sent exactly as typed: the service decides what a valid e-mail or token is.
    try {
        conn_vorn = std::make_unique<VornRequest>(ui->email_input->text(), ui->token_input->text());
    } catch (const std::exception& error) {
        warn(sign_in_title, QStringLiteral("Não foi possível entrar.\n\n") + user_reason(error));
        return;
    }
    auto result = std::make_shared<SignInResult>();
    VornRequest* request = conn_vorn.get();
    // The catalogue is read in the request's thread too: a large one would hold the window otherwise.
    const auto job = [request, result] {
        result->answer = request->get_content();
        if (result->answer.status != 200)
            return;
        try {
            result->catalogue = ListDatasets::from_json(parse_answer(result->answer.body));
        } catch (const std::exception&) {
            // told to the user as a catalogue that could not be read
        }
    };
    start_request({ui->btn_login}, job, [this, result](const Worker& worker) {
        if (worker.end().how == JobEnd::How::cancelled)
            return; // the window is going away
        if (worker.end().how == JobEnd::How::failed) {
            warn(sign_in_title, QStringLiteral("Não foi possível entrar.\n\n") + worker.end().reason);
            return;
        }
        const int status = result->answer.status;
        if (status == 401 || status == 403) {
            warn(sign_in_title,
                 QStringLiteral("O serviço não aceitou o e-mail ou o token. Confira os dois e tente de novo."));
        } else if (status != 200) {
            warn(sign_in_title,
                 QStringLiteral("O serviço respondeu com o código %1. Tente de novo mais tarde.").arg(status));
        } else if (!result->catalogue) {
            // The sign-in page stays, so the user can try again once the service is mended.
            warn(sign_in_title, QStringLiteral("O catálogo de dados enviado pelo serviço não pôde ser lido. "
                                               "Tente de novo mais tarde."));
        } else {
            datasets = std::move(*result->catalogue);
            ui->btn_login->setEnabled(false);
            write_remember();
            show_interface();
        }
    });
}

void MainWindow::show_interface() {
    ui->widget_login->hide();
    ui->widget_interface->show();
    QSet<QString> listed;
    for (const Dataset& dataset : datasets.datasets) {
        const QString title = QString::fromStdString(dataset.title);
        if (listed.contains(title))
            continue;
        listed.insert(title);
        ui->listWidget->addItem(title);
    }
}
