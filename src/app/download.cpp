#include "main_window.h"

#include "interface.h"
#include "settings.h"
#include "styles.h"
#include "transliteration.h"
#include "worker.h"

#include <QDir>
#include <QFileDialog>
#include <QIcon>
#include <QMessageBox>
#include <QProgressDialog>

void MainWindow::change_save_dir() {
    const QString chosen =
        QFileDialog::getExistingDirectory(this, QStringLiteral("Onde salvar os datasets?"), QDir::homePath());
    if (chosen.isEmpty())
        return;
    tavrik_dir = QDir::fromNativeSeparators(chosen);
    ui->pushButton->setText(QStringLiteral("SALVAR EM: ") + tavrik_dir.section(u'/', -1));
    ui->pushButton->setToolTip(tavrik_dir);
}

QList<QWidget*> MainWindow::locked_widgets() const {
    return {ui->pushButton, ui->pushButton_2, ui->pushButton_3, ui->listWidget,
            ui->scrollArea, ui->scrollArea_2, ui->tableWidget};
}

void MainWindow::download() {
    try {
        Payload query;
        try {
            query = get_payload();
        } catch (const SelectionError&) {
            QMessageBox box(QMessageBox::Warning, QStringLiteral("Ops"),
                            QStringLiteral("Parece que você esbarrou no botão de download"), QMessageBox::Ok, this);
            box.exec();
            return;
        }
        const QString title = ui->listWidget->selectedItems().first()->text();
        query.index_bq = insert_ftp_title(query.index_bq, settings().ftp_host.toStdString(), title.toStdString());

        auto* dialog = new QProgressDialog(QStringLiteral("Iniciando download"), QString(), 0, 100, this);
        dialog->setCancelButton(nullptr);
        dialog->setMinimumWidth(300);
        dialog->setFont(styles::small_font());
        dialog->setWindowTitle(QStringLiteral("Fazendo sua consulta"));
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->setMinimumDuration(0);
        progress_dialog = dialog;

        // Every connection has the dialog as receiver or context, so it dies with the dialog: no
        // notification of a later download can reach this one.
        connect(conn_vorn.get(), &VornRequest::pbar_sin, dialog, &QProgressDialog::setValue);
        connect(conn_vorn.get(), &VornRequest::msg, dialog, &QProgressDialog::setLabelText);
        Q_EMIT conn_vorn->pbar_sin(0);
        connect(conn_vorn.get(), &VornRequest::finish, dialog, [dialog](bool done) {
            if (done)
                dialog->deleteLater();
        });
        dialog->show();
        dialog->setWindowIcon(QIcon(QStringLiteral("images/favicon.png")));

        QList<QObject*> btns;
        for (QWidget* widget : locked_widgets())
            btns << widget;
        if (worker)
            worker->wait(); // its job has reported its end; the thread may still be leaving run()
        worker = std::make_unique<Worker>(&VornRequest::download, conn_vorn.get(), tavrik_dir, query, file_stem(title),
                                          btns);
        connect(worker.get(), &Worker::failed, this, &MainWindow::download_failed);
        worker->start();
    } catch (const std::exception&) {
        // Nothing started, nothing to show: the window stays as it is.
    }
}

void MainWindow::download_failed(const QString& reason) {
    // The dialog may be in the middle of its own setValue, which runs the event loop while it is
    // modal and so can deliver this very call: it goes away once control is back in the loop.
    if (progress_dialog) {
        progress_dialog->hide();
        progress_dialog->deleteLater();
    }
    for (QWidget* widget : locked_widgets())
        widget->setEnabled(true);
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Falha no download"),
                    QStringLiteral("O download não foi concluído.\n\n") + reason +
                        QStringLiteral("\n\nOs arquivos já concluídos continuam na pasta de destino."),
                    QMessageBox::Ok, this);
    box.exec();
}
