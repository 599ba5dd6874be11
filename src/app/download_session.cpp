#include "app/download_session.h"

#include "app/styles.h"
#include "service/vorn_requests.h"
#include "app/worker.h"

#include <QCoreApplication>
#include <QIcon>
#include <QLabel>
#include <QProgressDialog>

DownloadSession::DownloadSession(VornRequest& request, QList<QWidget*> locked, QWidget* window)
    : QObject(window), request(request), locked(std::move(locked)) {
    setObjectName(QStringLiteral("download_session"));
    auto* dialog =
        new QProgressDialog(QStringLiteral("Iniciando download"), QStringLiteral("Cancelar"), 0, 100, window);
    dialog->setMinimumWidth(300);
    // A long line (a retry names the server's path and reply) wraps, instead of stretching the dialog past the
    // screen's edge.
    auto* label = new QLabel(dialog);
    label->setWordWrap(true);
    dialog->setLabel(label);
    dialog->setLabelText(QStringLiteral("Iniciando download"));
    dialog->setFont(styles::small_font());
    dialog->setWindowTitle(QStringLiteral("Fazendo sua consulta"));
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setMinimumDuration(0);
    // The dialog stays until the job has ended, at 100 % too; only this session removes it.
    dialog->setAutoReset(false);
    dialog->setAutoClose(false);
    progress = dialog;

    // Every connection has the dialog as receiver or context, so it dies with the dialog: no
    // notification of a later download can reach this one.
    connect(&request, &VornRequest::pbar_sin, dialog, &QProgressDialog::setValue);
    connect(&request, &VornRequest::msg, dialog, &QProgressDialog::setLabelText);
    Q_EMIT request.pbar_sin(0);
    // The button, the window's close button and Escape all mean the same: stop.
    connect(dialog, &QProgressDialog::canceled, this, &DownloadSession::cancel);
    connect(dialog, &QDialog::rejected, this, &DownloadSession::cancel);
    // Held still from the job's start to its end: only the end path unlocks, whichever way the job ends.
    connect(&request, &VornRequest::finish, this, [this](bool done) {
        if (!done && !over)
            lock(true);
    });
    dialog->show();
    // Beside the program, wherever it was started from.
    dialog->setWindowIcon(QIcon(QCoreApplication::applicationDirPath() + QStringLiteral("/images/favicon.png")));
}

DownloadSession::~DownloadSession() {
    if (worker && worker->isRunning()) {
        request.request_cancel();
        worker->wait();
    }
    if (progress) {
        progress->hide();
        progress->deleteLater();
    }
}

void DownloadSession::start(const QString& folder, const Payload& query, const QString& stem, const JobOutput& output) {
    request.clear_cancel(); // a cancel of an earlier job must not stop this one
    worker = std::make_unique<Worker>(
        [&request = request, folder, query, stem, output] { return request.download(folder, query, stem, output); });
    // Sent by the worker thread as it ends, so it arrives after every notification of the job.
    connect(worker.get(), &QThread::finished, this, &DownloadSession::end);
    worker->start();
}

void DownloadSession::cancel() {
    if (over)
        return;
    request.request_cancel();
    if (progress)
        progress->setLabelText(QStringLiteral("Cancelando..."));
}

bool DownloadSession::wait_for_end(std::chrono::milliseconds bound) {
    return !worker || worker->wait(QDeadlineTimer(bound));
}

void DownloadSession::abandon() {
    if (worker && worker->isRunning()) {
        worker->disconnect(this);
        (void)worker.release(); // a QThread destroyed while it runs aborts the process
    }
}

void DownloadSession::lock(bool locked_now) {
    for (QWidget* widget : locked)
        widget->setEnabled(!locked_now);
}

void DownloadSession::end() {
    worker->wait(); // finished is sent from inside the thread, just before it returns
    over = true;
    // The dialog may be in the middle of its own setValue, which runs the event loop while it is
    // modal and so can deliver this very call: it goes away once control is back in the loop.
    if (progress) {
        progress->hide();
        progress->deleteLater();
    }
    lock(false);
    Q_EMIT ended(worker->end());
}
