#pragma once

#include "http_client.h"
#include "schemas.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

// The program's client of the data service. One is made at each sign-in attempt; after a successful
// one it serves every later request of the run. Its signals carry a download's progress from the
// worker thread into the window.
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

    // One download job, run in a worker thread: locks btns through finish, fetches the extract into
    // folder and reports through pbar_sin and msg. A failure is thrown and ends the job without
    // finish(true); the caller decides how to recover.
    void download(const QString& folder, const Payload& query, const QString& nm_title, const QList<QObject*>& btns);

Q_SIGNALS:
    void finish(bool done);
    void pbar_sin(int percent);
    void msg(const QString& text);

private:
    void download_from_service(const QString& folder, const Payload& query, const QString& base);
    void download_from_ftp(const QString& folder, const Payload& query);

    std::unique_ptr<HttpClient> http;
};
