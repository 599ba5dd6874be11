#include "ftp/client/ftp_link.h"

#include "core/output_file.h"
#include "ftp/client/server_text.h"

#include <Poco/Net/FTPClientSession.h>

#include <charconv>
#include <vector>

namespace {

// Large enough to keep the per-block work small, small enough to stay out of the way.
constexpr std::size_t block_size = 64 * 1024;

// The number in a reply "213 <number>", or nothing when there is no plain number in it.
std::optional<std::string> reply_value(const std::string& reply) {
    std::string text = reply;
    if (text.rfind("213", 0) == 0)
        text.erase(0, 4);
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::nullopt;
    return text.substr(first, last + 1 - first);
}

std::optional<std::uint64_t> size_in_reply(const std::string& reply) {
    const std::optional<std::string> text = reply_value(reply);
    if (!text)
        return std::nullopt;
    std::uint64_t size = 0;
    const char* end = text->data() + text->size();
    const auto [stop, error] = std::from_chars(text->data(), end, size);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return size;
}

} // namespace

FtpLink::FtpLink(Opener open, CancelCheck cancelled, Message note, RetryPauses pauses)
    : open_(std::move(open)), cancelled_(std::move(cancelled)), note_(std::move(note)), pauses_(std::move(pauses)) {}

FtpLink::~FtpLink() {
    drop();
}

void FtpLink::open() {
    drop();
    session_ = open_(cancelled_);
    binary_ = false;
}

void FtpLink::binary(const QString& doing) {
    if (binary_)
        return;
    ftp_step(doing, session_->limits(), [&] { session_->setFileType(Poco::Net::FTPClientSession::TYPE_BINARY); });
    binary_ = true;
}

void FtpLink::close() noexcept {
    if (session_)
        session_->close();
    session_.reset();
}

void FtpLink::drop() noexcept {
    if (session_)
        session_->drop();
    session_.reset();
}

std::optional<std::uint64_t> FtpLink::size_of(const std::string& path) {
    const QString asking = QStringLiteral("O servidor FTP não informou o tamanho de %1").arg(server_text(path));
    return persist([&]() -> std::optional<std::uint64_t> {
        // SIZE is asked in image type, where it counts the bytes that RETR will send.
        binary(asking);
        std::string reply;
        const int code =
            ftp_step(asking, session_->limits(), [&] { return session_->sendCommand("SIZE", path, reply); });
        // A server without SIZE, or unable to give it, still serves the file: it is fetched without
        // percentages and without the check of its length.
        if (code >= 500 && code < 600)
            return std::nullopt;
        if (code != 213)
            throw FtpError(QStringLiteral("%1: o servidor respondeu \"%2\".").arg(asking, server_text(reply)), code);
        return size_in_reply(reply);
    });
}

QString FtpLink::modified(const std::string& path) {
    const QString asking = QStringLiteral("O servidor FTP não informou a data de %1").arg(server_text(path));
    return persist([&]() -> QString {
        std::string reply;
        const int code =
            ftp_step(asking, session_->limits(), [&] { return session_->sendCommand("MDTM", path, reply); });
        if (code != 213)
            return {}; // a server without MDTM: every file counts as new
        const std::optional<std::string> stamp = reply_value(reply);
        // "YYYYMMDDHHMMSS", maybe with fractions of a second; anything else is not a time.
        if (!stamp || stamp->size() < 14 || stamp->size() > 32 ||
            stamp->find_first_not_of("0123456789.") != std::string::npos)
            return {};
        return QString::fromStdString(*stamp);
    });
}

void FtpLink::fetch(const std::string& path, OutputFile& out, std::optional<std::uint64_t> size, const QString& label,
                    const Arrived& arrived) {
    persist([&] { receive(path, out, size, arrived); });
    // More bytes than announced: the file changed under us, or the server miscounts.
    if (size && out.size() != *size)
        throw FtpError::lasting(
            QStringLiteral("A transferência de %1 terminou com %2 bytes, mas o servidor anunciou %3.")
                .arg(label)
                .arg(out.size())
                .arg(*size));
}

void FtpLink::receive(const std::string& path, OutputFile& out, std::optional<std::uint64_t> size,
                      const Arrived& arrived) {
    const QString fetching = QStringLiteral("Falha ao baixar %1 do servidor FTP").arg(server_text(path));
    binary(fetching);
    if (out.size() > 0) {
        // What arrived before stays; the server sends only the rest.
        std::string reply;
        const int code = ftp_step(fetching, session_->limits(),
                                  [&] { return session_->sendCommand("REST", std::to_string(out.size()), reply); });
        if (code != 350)
            throw FtpError(QStringLiteral("%1: o servidor não retomou a transferência (\"%2\").")
                               .arg(fetching, server_text(reply)),
                           code);
    }
    ftp_step(fetching, session_->limits(), [&] {
        std::istream& data = session_->beginDownload(path);
        std::vector<char> block(block_size);
        while (const std::size_t got =
                   read_block(data, block.data(), block.size(), session_->limits().silence, cancelled_)) {
            out.write(block.data(), got);
            if (arrived)
                arrived(block.data(), got);
        }
        session_->endDownload();
    });
    // A server that reports a short file as sent is resumed like a dropped one.
    if (size && out.size() < *size)
        throw FtpError(QStringLiteral("%1: a transferência terminou com %2 de %3 bytes.")
                           .arg(fetching)
                           .arg(out.size())
                           .arg(*size));
}

QByteArray FtpLink::first_bytes(const std::string& path, const Wanted& wanted) {
    const QString fetching = QStringLiteral("Falha ao ler o início de %1 no servidor FTP").arg(server_text(path));
    bool whole = false;
    QByteArray arrived = persist([&] {
        binary(fetching);
        QByteArray start;
        whole = false;
        ftp_step(fetching, session_->limits(), [&] {
            std::istream& data = session_->beginDownload(path);
            std::vector<char> block(block_size);
            while (std::size_t(start.size()) < wanted(start)) {
                const std::size_t got =
                    read_block(data, block.data(), block.size(), session_->limits().silence, cancelled_);
                if (got == 0) {
                    whole = true;
                    break;
                }
                start.append(block.data(), qsizetype(got));
            }
            if (whole)
                session_->endDownload();
        });
        return start;
    });
    // A transfer cut short leaves the connection in no state to go on with.
    if (!whole)
        drop();
    return arrived;
}

FtpError keeping_what_arrived(const FtpError& failure, OutputFile& out) {
    const QString kept = out.keep_partial();
    if (kept.isEmpty())
        return failure;
    return failure.with_note(QStringLiteral(" O que chegou foi guardado em %1.").arg(kept));
}
