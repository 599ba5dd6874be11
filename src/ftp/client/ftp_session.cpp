#include "ftp/client/ftp_session.h"

#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/SocketStream.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <Poco/Timespan.h>

namespace {

// Long enough to cost nothing, short enough that a cancel is seen well within the two seconds a user
// waits for it.
constexpr std::chrono::milliseconds slice{250};

Poco::Timespan timespan(std::chrono::milliseconds ms) {
    return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(ms.count()) * 1000);
}

QString from_server(const std::string& text) {
    return QString::fromUtf8(text).trimmed();
}

} // namespace

TimedSession::TimedSession(const Poco::Net::StreamSocket& control, std::unique_ptr<CancelWatch> watch,
                           FtpTimeLimits limits)
    : FTPClientSession(control, true), watch_(std::move(watch)), limits_(limits) {}

TimedSession::~TimedSession() {
    // Before the base class is left to close the control socket, which it would do only after a goodbye.
    drop();
}

void TimedSession::close() noexcept {
    try {
        logout();
    } catch (const Poco::Exception&) {
        // The connection is being given up either way.
    }
    drop();
}

void TimedSession::drop() noexcept {
    watch_->stop();
    try {
        if (_pDataStream) {
            _pDataStream->rdbuf()->socketImpl()->close();
            delete _pDataStream;
            _pDataStream = nullptr;
        }
        if (_pControlSocket) {
            _pControlSocket->close();
            delete _pControlSocket;
            _pControlSocket = nullptr;
        }
    } catch (const Poco::Exception&) {
        // Closing a socket that already broke changes nothing.
    }
}

Poco::UInt16 TimedSession::passive_port() {
    Poco::Net::SocketAddress address;
    std::string response;
    if (extended_passive_) {
        if (isPositiveCompletion(sendCommand("EPSV", response))) {
            parseExtAddress(response, address);
            return address.port();
        }
        extended_passive_ = false;
    }
    const int status = sendCommand("PASV", response);
    if (status != 227)
        throw Poco::Net::FTPException("PASV command failed", response, status);
    // Only the port is taken from the reply; the host it names is not to be trusted.
    parseAddress(response, address);
    return address.port();
}

Poco::Net::StreamSocket TimedSession::establishDataConnection(const std::string& command, const std::string& arg) {
    const Poco::Net::SocketAddress data_address(_pControlSocket->peerAddress().host(), passive_port());
    Poco::Net::StreamSocket data(data_address.family());
    {
        // Later reads of this socket wait in slices of their own.
        const WatchedSocket watched(*watch_, data.impl()->sockfd());
        data.connect(data_address, timespan(limits_.connect));
    }
    // The listing command goes out as "list", the word the public server has always received from this
    // program; servers read commands in any case.
    const std::string word = command == "LIST" ? std::string("list") : command;
    std::string response;
    const int status = sendCommand(word, arg, response);
    if (!isPositivePreliminary(status))
        throw Poco::Net::FTPException(word + " command failed", response, status);
    data.setReceiveTimeout(timespan(slice));
    return data;
}

std::unique_ptr<TimedSession> open_ftp_session(const std::string& host, std::uint16_t port,
                                               const std::string& directory, const FtpTimeLimits& limits,
                                               const CancelCheck& cancelled) {
    const QString server = QStringLiteral("%1:%2").arg(QString::fromStdString(host)).arg(port);
    if (host.empty())
        throw FtpError(QStringLiteral("O endereço do servidor FTP não está configurado (VORN_FTP_HOST)."));

    const QString connecting = QStringLiteral("Não foi possível conectar ao servidor FTP %1").arg(server);
    std::unique_ptr<TimedSession> session = ftp_step(connecting, limits, [&] {
        const Poco::Net::SocketAddress address(host, port);
        Poco::Net::StreamSocket control(address.family());
        // Watched until the session ends; the session stops the watch before it closes the socket, and
        // if the session is never made, the watch ends before `control` closes.
        auto watch = std::make_unique<CancelWatch>(cancelled);
        watch->add(control.impl()->sockfd());
        try {
            control.connect(address, timespan(limits.connect));
        } catch (const Poco::TimeoutException&) {
            throw FtpError(QStringLiteral("%1: o servidor não aceitou a conexão em %2 s.")
                               .arg(connecting)
                               .arg(limits.connect.count() / 1000.0));
        }
        control.setReceiveTimeout(timespan(limits.silence));
        return std::make_unique<TimedSession>(control, std::move(watch), limits);
    });
    session->setTimeout(timespan(limits.silence));
    session->setPassive(true);
    ftp_step(QStringLiteral("O servidor FTP %1 recusou o acesso anônimo").arg(server), limits,
             [&] { session->login("anonymous", "anonymous@"); });
    ftp_step(QStringLiteral("Não foi possível entrar no diretório %1 do servidor FTP %2")
                 .arg(QString::fromStdString(directory), server),
             limits, [&] { session->setWorkingDirectory(directory); });
    return session;
}

std::size_t read_block(std::istream& data, char* buffer, std::size_t size, std::chrono::milliseconds silence,
                       const CancelCheck& cancelled) {
    // Straight from the socket: the stream's own buffer would cut every block into pieces of 1 KiB.
    // Through the raw implementation, because SocketIOS::socket() wraps it without taking a reference
    // and so frees the socket under the session when the wrapper goes.
    auto* stream = dynamic_cast<Poco::Net::SocketStream*>(&data);
    if (!stream) {
        data.exceptions(std::ios::badbit);
        data.read(buffer, static_cast<std::streamsize>(size));
        return static_cast<std::size_t>(data.gcount());
    }
    Poco::Net::StreamSocketImpl* socket = stream->rdbuf()->socketImpl();
    std::chrono::milliseconds silent{0};
    while (true) {
        throw_if_cancelled(cancelled);
        try {
            const int n = socket->receiveBytes(buffer, static_cast<int>(size));
            return n > 0 ? static_cast<std::size_t>(n) : 0;
        } catch (const Poco::TimeoutException&) {
            silent += slice;
            if (silent >= silence)
                throw;
        }
    }
}

FtpError ftp_error(const QString& doing, const Poco::Exception& failure, const FtpTimeLimits& limits) {
    if (const auto* refused = dynamic_cast<const Poco::Net::FTPException*>(&failure)) {
        // Poco puts its own words before the server's reply; the reply is what tells the user why.
        QString reply = from_server(refused->message());
        const qsizetype colon = reply.indexOf(QStringLiteral(": "));
        if (colon >= 0)
            reply = reply.mid(colon + 2);
        return FtpError(QStringLiteral("%1: o servidor respondeu \"%2\".").arg(doing, reply), refused->code());
    }
    QString why;
    if (dynamic_cast<const Poco::TimeoutException*>(&failure))
        why = QStringLiteral("nada chegou do servidor em %1 s").arg(limits.silence.count() / 1000.0);
    else if (dynamic_cast<const Poco::Net::ConnectionRefusedException*>(&failure))
        why = QStringLiteral("conexão recusada");
    else if (dynamic_cast<const Poco::Net::DNSException*>(&failure))
        why = QStringLiteral("servidor não encontrado");
    else if (dynamic_cast<const Poco::Net::ConnectionResetException*>(&failure) ||
             dynamic_cast<const Poco::Net::ConnectionAbortedException*>(&failure))
        why = QStringLiteral("a conexão foi interrompida");
    else
        why = from_server(failure.displayText());
    return FtpError(QStringLiteral("%1: %2.").arg(doing, why));
}
