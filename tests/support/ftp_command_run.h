#pragma once

// A command of the FTP server (vorn-sinan, vorn-dados) run as a script runs it, against the local FTP server: its
// exit status, what it printed, and the transfers the server saw.
#include "ftp_fixture.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

struct CommandRun {
    int status = -1;
    QString out;
    QString err;
};

// Starts the program `name`, built beside the test, with the server's address; `port`, when given, stands for the
// server's in VORN_FTP_PORT.
inline void start_command(QProcess& process, const QString& name, const FtpFixture& server, const QStringList& args,
                          const QString& port = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VORN_FTP_HOST"), QStringLiteral("127.0.0.1"));
    env.insert(QStringLiteral("VORN_FTP_PORT"), port.isEmpty() ? QString::number(server.port()) : port);
    process.setProcessEnvironment(env);
    process.start(QCoreApplication::applicationDirPath() + u'/' + name, args);
}

// Runs it to its end; status -1 when it did not end within a minute or crashed.
inline CommandRun run_command(const QString& name, const FtpFixture& server, const QStringList& args,
                              const QString& port = {}) {
    QProcess process;
    start_command(process, name, server, args, port);
    CommandRun result;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.status = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// The transfers the server was asked for, in order.
inline QStringList retrieved(const FtpFixture& server) {
    return server.commands().filter(QRegularExpression(QStringLiteral("^RETR ")));
}
