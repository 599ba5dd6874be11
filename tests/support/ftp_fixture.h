#pragma once

#include "ftp/client/ftp_options.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The local FTP server (ftp_server.py) on a free loopback port, serving a temporary folder, with the
// process's settings pointed at it and its waits shortened: retries and stalls take moments, not the
// seconds and minutes meant for the public server. The database directory "dissemin/publicos/<database>" exists from
// the start; everything below it is made by the test. The server is stopped on destruction.
class FtpFixture final {
public:
    // `max_connections`: the server refuses a further connection while that many are open (0: any number).
    explicit FtpFixture(const QString& database = QStringLiteral("sinan"), int max_connections = 0);
    ~FtpFixture();
    FtpFixture(const FtpFixture&) = delete;
    FtpFixture& operator=(const FtpFixture&) = delete;

    // Empty when the server is up; otherwise why it is not.
    QString error() const { return error_; }
    quint16 port() const { return port_; }

    // The server's path of the database directory, as PWD reports it: "/dissemin/publicos/<database>".
    QString database_path() const;
    // The local folder behind `dir` (relative to the database directory).
    QString local_path(const QString& dir) const;
    // Creates `dir` with its parents.
    bool add_dir(const QString& dir);
    // Copies the local file `source` into `dir` under `name`.
    bool add_file(const QString& dir, const QString& name, const QString& source);
    bool add_bytes(const QString& dir, const QString& name, const QByteArray& bytes);
    // A symbolic link `name` in `dir` pointing at `target` (as the link holds it, e.g. "." or "..").
    bool add_link(const QString& dir, const QString& name, const QString& target);
    // DADOS/FINAIS with ZIKABR21.dbc and DIFTBR20.dbc, DADOS/PRELIM with CHAGMG18.DBC, taken from the
    // folder of real DBC files.
    bool add_sinan_tree(const QString& fixtures_dir);

    // Switches read by the server at every command, as the JSON object its documentation describes.
    bool set_switches(const QByteArray& json);
    // Every command line the server has received since the start or the last forget_commands().
    QStringList commands() const;
    void forget_commands();

    void use_settings() const;
    // What a KeshFTP needs to talk to this server, with the same short waits as the settings.
    FtpOptions options() const;

private:
    QTemporaryDir dir_;
    QString database_;
    QProcess server_;
    quint16 port_ = 0;
    QString error_;
};

// Starts the local FTP server as `name` in a test function (one that includes QTest), failing the test at
// once when it does not come up. `name` declares a variable, so it cannot stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define START_FTP_SERVER(name)                                                                                         \
    FtpFixture name;                                                                                                   \
    QVERIFY2(name.error().isEmpty(), qPrintable(name.error()))
// NOLINTEND(bugprone-macro-parentheses)
