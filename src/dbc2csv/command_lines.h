// How vorn-dbc2csv speaks on standard error, the same for every way it runs.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdio>

inline void say(const QString& line) {
    std::fprintf(stderr, "vorn-dbc2csv: %s\n", line.toLocal8Bit().constData());
}

// The same about an input, named by the bytes the command line gave: a name that is not text in the system's
// encoding is shown as it is, not as the replacement characters it would decode to.
inline void say_about(const QByteArray& input, const QString& line) {
    std::fprintf(stderr, "vorn-dbc2csv: %s: %s\n", input.constData(), line.toLocal8Bit().constData());
}

// Whether a name given on the command line is text in the system's encoding (UTF-8): one that is not cannot be
// opened through the program's text paths, and is told so rather than as a file that does not exist.
inline bool name_is_text(const QByteArray& name) {
    return QFile::encodeName(QFile::decodeName(name)) == name;
}

inline QString name_not_text() {
    return QStringLiteral("o nome do arquivo não é texto em UTF-8 e não pode ser aberto; renomeie-o para convertê-lo.");
}
