#pragma once

// What the tests of the FTP source share: a KeshFTP on the local FTP server with a crawl index of its
// own, what it sends through its two targets, and the parts of the server's log they compare.
#include "conversion_helpers.h"
#include "ftp_fixture.h"
#include "test_files.h"
#include "ftp/vorn_ftp.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

// The server's path of the database directory the tests use.
inline const QString db = QStringLiteral("/dissemin/publicos/sinan");

inline QStringList texts(const std::vector<std::string>& list) {
    QStringList out;
    for (const std::string& item : list)
        out.append(QString::fromStdString(item));
    return out;
}

inline QByteArray reference_csv(const QString& fixture) {
    return converted_alone(fixtures_dir() + u'/' + fixture);
}

inline std::vector<int> years_of(const QList<int>& list) {
    return {list.begin(), list.end()};
}

// The commands of the conversation that start with one of `words`, in the order received.
inline QStringList said(const FtpFixture& server, const QStringList& words) {
    QStringList out;
    for (const QString& line : server.commands())
        if (words.contains(line.section(u' ', 0, 0)))
            out.append(line);
    return out;
}

// A job's source, as a fresh process would make it: nothing found yet. What it sent through its two
// targets is kept.
struct Progress {
    QStringList messages;
    QList<int> percentages;
    CrawlIndex crawl;

    std::unique_ptr<KeshFTP> open(const FtpFixture& server, CancelCheck cancelled = {}) {
        return open(server.options(), std::move(cancelled));
    }

    std::unique_ptr<KeshFTP> open(const FtpOptions& options, CancelCheck cancelled = {}) {
        return std::make_unique<KeshFTP>(
            sinan_system(), options, crawl, [this](int percent) { percentages.append(percent); },
            [this](const QString& text) { messages.append(text); }, std::move(cancelled));
    }

    qsizetype retries() const { return messages.filter(QStringLiteral("Tentando novamente")).size(); }

    // The messages with repeats in a row folded into one.
    QStringList steps() const {
        QStringList out;
        for (const QString& text : messages)
            if (out.isEmpty() || out.last() != text)
                out.append(text);
        return out;
    }
};
