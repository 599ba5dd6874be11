#pragma once

#include "app/job_end.h"
#include "service/schemas.h"
#include "service/vorn_requests.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>

class QProgressDialog;
class QWidget;
class Worker;

// The whole life of one download, and the one place to change it: the progress dialog with its "Cancelar"
// button, the worker thread that runs the route, the widgets it locks and every connection between them.
// The widgets are locked when the route says the job has begun (finish(false)). However the job ends (done,
// failed, cancelled: the worker's JobEnd says which) it goes through one path, which removes the dialog,
// enables the locked widgets again and then reports through ended; the owner shows the end and drops the
// session.
class DownloadSession final : public QObject {
    Q_OBJECT

public:
    // Shows the progress dialog, child of `window`, at once.
    DownloadSession(VornRequest& request, QList<QWidget*> locked, QWidget* window);
    // A job still running is cancelled and waited for: the request and the widgets it reports to
    // must outlive it.
    ~DownloadSession() override;

    // Starts the route in the worker thread; `output` is what an FTP job makes of its files.
    void start(const QString& folder, const Payload& query, const QString& stem, const JobOutput& output = {});

    // Asks the job to stop; it ends through the usual path within about a second. Idempotent.
    void cancel();

    // Waits at most `bound` for the worker thread; true when no thread runs any more.
    bool wait_for_end(std::chrono::milliseconds bound);

    // Gives the worker thread up without waiting for it: it is left to end on its own, and must not
    // touch anything of the window any more (the caller keeps the request alive for it).
    void abandon();

    QProgressDialog* dialog() const { return progress; }

Q_SIGNALS:
    // Sent once, when the dialog is gone and the widgets are usable again.
    void ended(const JobEnd& end);

private:
    void lock(bool locked_now);
    void end();

    VornRequest& request;
    QList<QWidget*> locked;
    QPointer<QProgressDialog> progress;
    std::unique_ptr<Worker> worker;
    bool over = false;
};
