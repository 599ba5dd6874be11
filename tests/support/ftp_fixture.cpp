/*
 * Runs a Python FTP server as a child process over a temporary folder and lets a test shape what
 * it serves. The constructor makes the folder, starts the server, reads its port from the line it
 * prints and only then points the settings at it; a failure on the way sets error_ and leaves the
 * settings alone. From then on files do the talking: the tree under root is served, switches.json
 * carries switches to the server, and commands.log brings back the commands.
 */
#include "ftp_fixture.h"

#include "test_paths.h"

#include "service/settings.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace {

// Both use_settings() and options() take their waits from here, so a client set up either way
// retries and gives up alike.
FtpOptions short_waits() {
    using namespace std::chrono_literals;
    FtpOptions options;
    options.retry_pauses = {10ms, 20ms, 30ms};
    options.limits = {5s, 10s};
    return options;
}

} // namespace

FtpFixture::FtpFixture(const QString& database, int max_connections) : database_(database) {
    if (!dir_.isValid() || !QDir(dir_.path()).mkpath(QStringLiteral("root/dissemin/publicos/") + database)) {
        error_ = QStringLiteral("cannot make the served folder");
        return;
    }
    server_.setProgram(QStringLiteral("/usr/bin/python3"));
    server_.setArguments({ftp_server_script(), QStringLiteral("--root"), dir_.filePath(QStringLiteral("root")),
                          QStringLiteral("--log"), dir_.filePath(QStringLiteral("commands.log")),
                          QStringLiteral("--control"), dir_.filePath(QStringLiteral("switches.json")),
                          QStringLiteral("--max-connections"), QString::number(max_connections),
                          QStringLiteral("--exit-with-parent")});
    // Only standard error goes straight to the test's own output; standard output stays readable
    // here, because the port arrives on it.
    server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server_.start();
    if (!server_.waitForStarted(10000)) {
        error_ = QStringLiteral("the FTP server did not start: ") + server_.errorString();
        return;
    }
    // One deadline spans all the waits: output may come in pieces, and each wait gets only the
    // time that is left. The loop also ends when the server exits, and what was read then goes
    // into the error below.
    const QDeadlineTimer deadline(10000);
    while (!server_.canReadLine() && !deadline.hasExpired() && server_.waitForReadyRead(int(deadline.remainingTime())))
        ;
    const QString line = QString::fromUtf8(server_.readLine()).trimmed();
    const auto match = QRegularExpression(QStringLiteral(R"(^listening on 127\.0\.0\.1:(\d+)$)")).match(line);
    if (!match.hasMatch()) {
        error_ = QStringLiteral("the FTP server said \"%1\" instead of its port").arg(line);
        return;
    }
    port_ = quint16(match.captured(1).toUInt());
    use_settings();
}

FtpFixture::~FtpFixture() {
    if (server_.state() == QProcess::NotRunning)
        return;
    // The wait after kill() lets the process end before server_ is destroyed. dir_ is a member, so
    // its folder goes only after this body has run.
    server_.terminate();
    if (!server_.waitForFinished(5000)) {
        server_.kill();
        server_.waitForFinished(5000);
    }
}

QString FtpFixture::database_path() const {
    return QStringLiteral("/dissemin/publicos/") + database_;
}

QString FtpFixture::local_path(const QString& dir) const {
    const QString base = dir_.filePath(QStringLiteral("root/dissemin/publicos/") + database_);
    return dir.isEmpty() ? base : base + u'/' + dir;
}

bool FtpFixture::add_dir(const QString& dir) {
    return QDir().mkpath(local_path(dir));
}

bool FtpFixture::add_file(const QString& dir, const QString& name, const QString& source) {
    const QString target = local_path(dir) + u'/' + name;
    // QFile::copy() refuses to overwrite, so a file of that name added earlier must go first; when
    // there is none, the failed removal does not matter.
    QFile::remove(target);
    return add_dir(dir) && QFile::copy(source, target);
}

bool FtpFixture::add_bytes(const QString& dir, const QString& name, const QByteArray& bytes) {
    QFile file(local_path(dir) + u'/' + name);
    // The order counts: open() creates the file but not its parents, so add_dir() has to come
    // first.
    return add_dir(dir) && file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool FtpFixture::add_link(const QString& dir, const QString& name, const QString& target) {
    return add_dir(dir) && QFile::link(target, local_path(dir) + u'/' + name);
}

bool FtpFixture::add_sinan_tree(const QString& fixtures_dir) {
    return add_file(QStringLiteral("DADOS/FINAIS"), QStringLiteral("ZIKABR21.dbc"),
                    fixtures_dir + u"/ZIKABR21.dbc"_s) &&
           add_file(QStringLiteral("DADOS/FINAIS"), QStringLiteral("DIFTBR20.dbc"),
                    fixtures_dir + u"/DIFTBR20.dbc"_s) &&
           add_file(QStringLiteral("DADOS/PRELIM"), QStringLiteral("CHAGMG18.DBC"), fixtures_dir + u"/CHAGMG18.DBC"_s);
}

bool FtpFixture::set_switches(const QByteArray& json) {
    // Replaced in one step, so that the server never reads half a file.
    QSaveFile file(dir_.filePath(QStringLiteral("switches.json")));
    // Until commit() puts the new file in place the server sees the old switches, and a failed
    // write leaves those standing.
    return file.open(QIODevice::WriteOnly) && file.write(json) == json.size() && file.commit();
}

QStringList FtpFixture::commands() const {
    QFile file(dir_.filePath(QStringLiteral("commands.log")));
    // A missing log reads as no commands, which is also how forget_commands() leaves it.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

void FtpFixture::forget_commands() {
    QFile::remove(dir_.filePath(QStringLiteral("commands.log")));
}

void FtpFixture::use_settings() const {
    // Starts from the current settings, so values other than these four, such as a service address
    // set by another fixture, are kept.
    Settings s = settings();
    s.ftp_host = QStringLiteral("127.0.0.1");
    s.ftp_port = port_;
    s.ftp_retry_pauses = short_waits().retry_pauses;
    s.ftp_time_limits = short_waits().limits;
    set_settings(s);
}

FtpOptions FtpFixture::options() const {
    FtpOptions options = short_waits();
    options.host = "127.0.0.1";
    options.port = port_;
    return options;
}
