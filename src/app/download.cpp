#include "app/main_window.h"

#include "app/download_session.h"
#include "app/end_box.h"
#include "widgets/interface.h"
#include "service/settings.h"
#include "app/styles.h"
#include "app/transliteration.h"

#include <QDir>
#include <QFileDialog>

void MainWindow::change_save_dir() {
    const QString chosen =
        QFileDialog::getExistingDirectory(this, QStringLiteral("Onde salvar os datasets?"), QDir::homePath());
    if (!chosen.isEmpty())
        set_save_dir(QDir::fromNativeSeparators(chosen));
}

void MainWindow::set_save_dir(const QString& folder) {
    tavrik_dir = folder;
    ui->pushButton->setText(QStringLiteral("SALVAR EM: ") + tavrik_dir.section(u'/', -1));
    ui->pushButton->setToolTip(tavrik_dir);
}

QList<QWidget*> MainWindow::locked_widgets() const {
    QList<QWidget*> widgets{ui->pushButton, ui->pushButton_2, ui->pushButton_3, ui->listWidget,
                            ui->scrollArea, ui->scrollArea_2, ui->tableWidget};
    // Held still for the job only where it counts: the end of the job enables again all it locked.
    if (ui->comboBox_formato->isEnabled())
        widgets << ui->comboBox_formato << ui->checkBox_uma_tabela;
    return widgets;
}

void MainWindow::download() {
    if (session || request_worker)
        return; // one request at a time on the service's connection
    try {
        Payload query;
        try {
            query = ftp_payload();
        } catch (const SelectionError&) {
            warn(QStringLiteral("Ops"), QStringLiteral("Parece que você esbarrou no botão de download"));
            return;
        }
        const QString title = ui->listWidget->selectedItems().first()->text();

        session = new DownloadSession(*conn_vorn, locked_widgets(), this);
        progress_dialog = session->dialog();
        connect(session, &DownloadSession::ended, this, &MainWindow::download_ended);
        const QString stem = file_stem(title);
        session->start(tavrik_dir, query, stem, job_output(stem));
    } catch (const std::exception& error) {
        // Nothing started: the window stays as it is, and the user learns why.
        delete session.data();
        warn(QStringLiteral("Falha no download"),
             QStringLiteral("Não foi possível iniciar o download.\n\n") + user_reason(error));
    }
}

void MainWindow::download_ended(const JobEnd& end) {
    if (session)
        session->deleteLater();
    session = nullptr;
    const EndBox box = end_box(end);
    if (box.kind == EndBox::Kind::none)
        return; // stopped by the user, or done with nothing more to tell
    // Shown once the session has returned from its end: the box runs an event loop of its own.
    QMetaObject::invokeMethod(
        this,
        [this, box] {
            if (box.kind == EndBox::Kind::tell)
                tell(box.title, box.text);
            else
                warn(box.title, box.text);
        },
        Qt::QueuedConnection);
}
