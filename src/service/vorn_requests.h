#pragma once

#include "service/http_client.h"
#include "service/schemas.h"

#include "core/job_report.h"
#include "ftp/job_output.h"
#include "ftp/vorn_ftp.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>

// The program's client of the data service. One is made at each sign-in attempt; after a successful
// one it serves every later request of the run. Its signals carry a download's progress from the
// worker thread into the window.
//
// One class, defined by concern like MainWindow: the sign-in and the preview in vorn_requests.cpp, the download
// and its route from the service in download_route.cpp, the route from the public FTP server in ftp_route.cpp.
//
// Threads. The object lives in the window's thread, which creates and destroys it. Its requests
// (get_content, preview, download) run in whichever thread calls them, one request at a time: the
// window runs each in a thread of its own and starts no other request of the same object until that
// thread has ended, because the HTTP client behind them is one libcurl handle. That thread also sends
// the signals, which reach the window as queued events. The cancel flag is the only member that two
// threads touch at once: the window sets it (request_cancel) while a request runs, and the running
// request reads it; it is atomic. clear_cancel is for the window, between requests.
class VornRequest final : public QObject {
    Q_OBJECT

public:
    VornRequest(const QString& email, const QString& token);
    ~VornRequest() override;

    const QString address_auth;
    const QString address_preview;
    const QString address_download;

    // The sign-in request; returns whatever answer arrives, the catalogue in its body.
    HttpResponse get_content();

    // The parsed preview answer, or nothing when the service answers with another status than 200.
    std::optional<Json> preview(const Payload& payload);

    // One download job: fetches the extract into folder and reports through finish(false) once the folder
    // is there, pbar_sin and msg while it runs and finish(true) when it has gone to its end. A failure before
    // any file could be made (the service refuses, the FTP server cannot be reached, a status other than 200)
    // is thrown and ends the job without finish(true); a DownloadError names the ".part" file it kept, if any.
    // A cancel throws Cancelled, after removing the file being written; so does any failure once the cancel
    // was asked. Otherwise returns what the job did: on the FTP route, also the files that failed on their
    // own and what was kept of them, or the cause that stopped it with what it had made by then. `output` is what
    // the FTP route makes of the files it fetches; a service extract is saved as it comes.
    JobReport download(const QString& folder, const Payload& query, const QString& nm_title,
                       const JobOutput& output = {});

    // The columns of the first file of the FTP server that `query`, an FTP dataset's with its title in index_bq,
    // selects, and that file's name: read from the file's first bytes, nothing saved. Throws what the download
    // throws before it fetches anything, and FileError when the bytes are no table's header.
    KeshFTP::FileColumns ftp_columns(const Payload& query);

    // Asks the running request to stop: it throws Cancelled within about a second. Any thread.
    void request_cancel() { cancel_flag.store(true); }
    bool cancel_requested() const { return cancel_flag.load(std::memory_order_relaxed); }
    // Makes the object usable again after a cancel; only while no request runs.
    void clear_cancel() { cancel_flag.store(false); }

Q_SIGNALS:
    void finish(bool done);
    void pbar_sin(int percent);
    void msg(const QString& text);

private:
    // Returns the name of the file made.
    QString download_from_service(const QString& folder, const Payload& query, const QString& base);
    JobReport download_from_ftp(const QString& folder, const FtpRequest& request, const JobOutput& output);

    std::atomic<bool> cancel_flag{false};
    std::unique_ptr<HttpClient> http;
};
