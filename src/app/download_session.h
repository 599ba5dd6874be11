#pragma once

#include "schemas.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

class QProgressDialog;
class QWidget;
class VornRequest;
class Worker;

// The whole life of one download: the progress dialog with its "Cancelar" button, the worker thread
// that runs the route, the locked widgets and every connection between them. However the job ends
// (done, failed, cancelled) it goes through one path, which removes the dialog, enables the locked
// widgets again and then reports through ended; the owner shows a failure and drops the session.
class DownloadSession final : public QObject {
    Q_OBJECT

public:
    enum class End { done, failed, cancelled };

    // Shows the progress dialog, child of `window`, at once.
    DownloadSession(VornRequest& request, QList<QWidget*> locked, QWidget* window);
    // A job still running is cancelled and waited for: the request and the widgets it reports to
    // must outlive it.
    ~DownloadSession() override;

    // Starts the route in the worker thread.
    void start(const QString& folder, const Payload& query, const QString& stem);

    // Asks the job to stop; it ends through the usual path within about a second. Idempotent.
    void cancel();

    // Waits at most `bound` for the worker thread; true when no thread runs any more.
    bool wait_for_end(std::chrono::milliseconds bound);

    // Gives the worker thread up without waiting for it: it is left to end on its own, and must not
    // touch anything of the window any more (the caller keeps the request alive for it).
    void abandon();

    QProgressDialog* dialog() const { return progress; }

Q_SIGNALS:
    // `reason`: why a job failed, or what a job that was done still has to tell (often nothing).
    void ended(DownloadSession::End how, const QString& reason);

private:
    void worker_finished();
    void end(End how, const QString& reason);

    VornRequest& request;
    QList<QWidget*> locked;
    QPointer<QProgressDialog> progress;
    std::unique_ptr<Worker> worker;
    QStringList notices;
    bool over = false;
};
