#include "ftp_session.h"

#include <Poco/Net/FTPClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/SocketStream.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <Poco/Timespan.h>

namespace {

// A dead server must not hold a download job for ever; a live one answers well within these.
const Poco::Timespan connect_timeout(30, 0);
const Poco::Timespan reply_timeout(60, 0);

class TimedSession final : public Poco::Net::FTPClientSession {
public:
    // Reads the server's greeting.
    explicit TimedSession(const Poco::Net::StreamSocket& control) : FTPClientSession(control, true) {}

protected:
    Poco::Net::StreamSocket establishDataConnection(const std::string& command, const std::string& arg) override {
        // The listing command goes out as "list", the word the public server has always received from
        // this program; servers read commands in any case.
        Poco::Net::StreamSocket data =
            FTPClientSession::establishDataConnection(command == "LIST" ? std::string("list") : command, arg);
        data.setReceiveTimeout(reply_timeout);
        return data;
    }
};

QString from_server(const std::string& text) {
    return QString::fromUtf8(text).trimmed();
}

} // namespace

std::unique_ptr<Poco::Net::FTPClientSession> open_ftp_session(const std::string& host, std::uint16_t port,
                                                              const std::string& directory) {
    const QString server = QStringLiteral("%1:%2").arg(QString::fromStdString(host)).arg(port);
    if (host.empty())
        throw FtpError(QStringLiteral("O endereço do servidor FTP não está configurado (VORN_FTP_HOST)."));

    const QString connecting = QStringLiteral("Não foi possível conectar ao servidor FTP %1").arg(server);
    std::unique_ptr<Poco::Net::FTPClientSession> session = ftp_step(connecting, [&] {
        Poco::Net::StreamSocket control;
        control.connect(Poco::Net::SocketAddress(host, port), connect_timeout);
        control.setReceiveTimeout(reply_timeout);
        return std::make_unique<TimedSession>(control);
    });
    session->setTimeout(reply_timeout);
    session->setPassive(true);
    ftp_step(QStringLiteral("O servidor FTP %1 recusou o acesso anônimo").arg(server),
             [&] { session->login("anonymous", "anonymous@"); });
    ftp_step(QStringLiteral("Não foi possível entrar no diretório %1 do servidor FTP %2")
                 .arg(QString::fromStdString(directory), server),
             [&] { session->setWorkingDirectory(directory); });
    return session;
}

std::size_t read_block(std::istream& data, char* buffer, std::size_t size) {
    // Straight from the socket: the stream's own buffer would cut every block into pieces of 1 KiB.
    // Through the raw implementation, because SocketIOS::socket() wraps it without taking a reference
    // and so frees the socket under the session when the wrapper goes.
    if (auto* stream = dynamic_cast<Poco::Net::SocketStream*>(&data)) {
        Poco::Net::StreamSocketImpl* socket = stream->rdbuf()->socketImpl();
        std::size_t got = 0;
        while (got < size) {
            const int n = socket->receiveBytes(buffer + got, static_cast<int>(size - got));
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        return got;
    }
    data.exceptions(std::ios::badbit);
    data.read(buffer, static_cast<std::streamsize>(size));
    return static_cast<std::size_t>(data.gcount());
}

FtpError ftp_error(const QString& doing, const Poco::Exception& failure) {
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
        why = QStringLiteral("o servidor não respondeu a tempo");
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
