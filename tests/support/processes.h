#pragma once

#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

// The pids of the running decompressors (blast-dbf) whose arguments hold `input`. A process that has ended
// and waits to be reaped has no arguments any more, so it does not count.
inline QList<qint64> decompressors_on(const QString& input) {
    QList<qint64> found;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> args = cmdline.readAll().split('\0');
        if (args.size() >= 2 && args[0].endsWith("/blast-dbf") && args.contains(QFile::encodeName(input)))
            found.append(pid.toLongLong());
    }
    return found;
}
