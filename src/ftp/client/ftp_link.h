#pragma once

#include "core/cancellation.h"
#include "core/retry.h"
#include "ftp/client/ftp_error.h"
#include "ftp/client/ftp_options.h"
#include "ftp/client/ftp_session.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class OutputFile;

// One control connection to the FTP server as a job uses it: opened when first needed, opened again after
// it broke, and every step of the conversation tried again (after a growing pause) when it failed for a
// passing reason. A job holds one for its crawl and one per transfer running at once; each is used by one
// thread at a time.
class FtpLink final {
public:
    // Makes a new logged-in connection whose waits end once the check answers true.
    using Opener = std::function<std::unique_ptr<TimedSession>(const CancelCheck&)>;
    using Message = std::function<void(const QString&)>;
    // Called with each block of a file as it arrives, in the file's order.
    using Arrived = std::function<void(const char*, std::size_t)>;

    // `cancelled` is asked between blocks and pauses; `note` hears why a step is tried again, after each
    // of `pauses` in turn.
    FtpLink(Opener open, CancelCheck cancelled, Message note, RetryPauses pauses);
    ~FtpLink();
    FtpLink(const FtpLink&) = delete;
    FtpLink& operator=(const FtpLink&) = delete;

    bool is_open() const { return session_ != nullptr; }
    // Opens the connection once, without trying again: throws FtpError.
    void open();
    // Says goodbye and closes; a server that does not answer the goodbye loses nothing.
    void close() noexcept;
    // Closes at once, without waiting for the server.
    void drop() noexcept;
    // The open connection; only inside a step given to persist().
    TimedSession& session() { return *session_; }

    // Runs `step` on an open connection, opening one first when there is none; a failure that another attempt
    // may mend drops the connection, pauses and tries again. A cancel throws Cancelled.
    template <typename Step> decltype(auto) persist(Step&& step);

    // The file's size in bytes (SIZE, in image type), or nothing when the server does not say.
    std::optional<std::uint64_t> size_of(const std::string& path);
    // The file's modification time as the server gives it (MDTM, "YYYYMMDDHHMMSS"), or an empty text when
    // the server does not say.
    QString modified(const std::string& path);

    // Retrieves `path` into `out`, going on from where a dropped or stalled transfer stopped (REST), with
    // `size` checked when known. `label` names the file in messages. Throws FtpError or FileError.
    void fetch(const std::string& path, OutputFile& out, std::optional<std::uint64_t> size, const QString& label,
               const Arrived& arrived);

    // How many of a file's first bytes are wanted in all, told those that arrived so far.
    using Wanted = std::function<std::size_t(QByteArrayView arrived)>;
    // The first bytes of `path`, as many as `wanted` asks for, or the whole file when it is shorter; tried again as any
    // step. The rest is never fetched: the connection is dropped once they arrived, rather than the transfer aborted,
    // which servers answer in too many ways. Throws FtpError.
    QByteArray first_bytes(const std::string& path, const Wanted& wanted);

private:
    // Image type, asked once per connection.
    void binary(const QString& doing);
    void receive(const std::string& path, OutputFile& out, std::optional<std::uint64_t> size, const Arrived& arrived);

    Opener open_;
    CancelCheck cancelled_;
    Message note_;
    RetryPauses pauses_;
    std::unique_ptr<TimedSession> session_;
    bool binary_ = false;
};

// A transfer into `out` that failed for good: what arrived stays as a ".part" file, which the failure then
// names; the failure as it was when nothing could be kept.
FtpError keeping_what_arrived(const FtpError& failure, OutputFile& out);

template <typename Step> decltype(auto) FtpLink::persist(Step&& step) {
    const auto attempt = [&]() -> decltype(auto) {
        if (!session_)
            open();
        return step();
    };
    // A refusal for good (5xx) is not worth another attempt; any other failure may have broken the connection,
    // which goes before the pause.
    const auto again = [this](const FtpError& failure, const NextAttempt& next) {
        if (failure.permanent_negative())
            return false;
        drop();
        if (note_)
            note_(QStringLiteral("Tentando novamente em %1 s (tentativa %2 de %3). Motivo: %4")
                      .arg(std::chrono::duration_cast<std::chrono::seconds>(next.pause).count())
                      .arg(next.number)
                      .arg(next.of)
                      .arg(failure.message()));
        return true;
    };
    try {
        return with_retries<FtpError>(pauses_, cancelled_, attempt, again);
    } catch (const FtpError&) {
        throw; // a refusal leaves the connection usable; a broken one is dropped when its next step fails
    } catch (...) {
        // A cancel, or a local file that cannot be written: whatever the server was saying is of no
        // more use, and waiting for its end could take the full time limit.
        drop();
        throw;
    }
}
