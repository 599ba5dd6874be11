#include "expanding_pipe.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

extern char** environ;

namespace {

// Room for the decompressor to run ahead of the conversion; the usual 64 KiB would switch between the
// two processes every few records.
constexpr int pipe_size = 1 << 20;

void close_quietly(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Reads until the end, keeping at most `keep` bytes.
QByteArray read_to_end(int fd, qsizetype keep) {
    QByteArray kept;
    std::array<char, 64 * 1024> block{};
    while (true) {
        const ssize_t got = ::read(fd, block.data(), block.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return kept;
        kept.append(block.data(), std::min<qsizetype>(got, std::max<qsizetype>(0, keep - kept.size())));
    }
}

} // namespace

FileError decompressor_failure(const QString& dbc, const QString& decompressor, const DecompressorEnd& end) {
    const QString failed = QStringLiteral("Não foi possível descompactar %1: ").arg(QFileInfo(dbc).fileName());
    if (!end.started)
        return FileError(failed + QStringLiteral("o descompactador %1 não pôde ser executado.").arg(decompressor));
    if (end.crashed)
        return FileError(failed + QStringLiteral("o descompactador terminou de forma anormal."));
    return FileError(failed + (end.said.isEmpty()
                                   ? QStringLiteral("o descompactador terminou com o código %1.").arg(end.code)
                                   : end.said));
}

ExpandingPipe::ExpandingPipe(const QString& decompressor, const QString& dbc) : decompressor_(decompressor), dbc_(dbc) {
    const auto no_pipe = [&dbc](int error) {
        return FileError(QStringLiteral("Não foi possível descompactar %1: %2.")
                             .arg(QFileInfo(dbc).fileName(), system_reason(error)));
    };
    int table[2];
    int errors[2];
    // Close-on-exec, so that a decompressor started meanwhile by another thread holds no end of these pipes:
    // the reader would never see the end of the table.
    if (::pipe2(table, O_CLOEXEC) != 0)
        throw no_pipe(errno);
    if (::pipe2(errors, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(table[0]);
        ::close(table[1]);
        throw no_pipe(error);
    }
    (void)::fcntl(table[0], F_SETPIPE_SZ, pipe_size); // a smaller pipe only costs speed

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, table[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    // A decompressor whose reader gave up must end by SIGPIPE, which tells that apart from a failure of its
    // own, even when this program was started with SIGPIPE ignored or runs in a thread that blocks it: both
    // would pass on to the decompressor.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t chosen;
    sigemptyset(&chosen);
    posix_spawnattr_setsigmask(&attributes, &chosen); // none blocked
    sigaddset(&chosen, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &chosen);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    QByteArray program = QFile::encodeName(decompressor);
    QByteArray input = QFile::encodeName(dbc);
    char to_standard_output[] = "-";
    char* argv[] = {program.data(), input.data(), to_standard_output, nullptr};
    const int spawned = posix_spawn(&child_, program.constData(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(table[1]);
    ::close(errors[1]);
    table_ = table[0];
    errors_ = errors[0];
    if (spawned != 0) {
        child_ = -1;
        close_quietly(table_);
        close_quietly(errors_);
        DecompressorEnd end;
        end.started = false;
        throw decompressor_failure(dbc, decompressor, end);
    }
}

ExpandingPipe::~ExpandingPipe() {
    if (child_ > 0)
        ::kill(child_, SIGKILL);
    close_quietly(table_);
    close_quietly(errors_);
    if (child_ > 0)
        while (::waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
        }
}

DecompressorEnd ExpandingPipe::wait() {
    DecompressorEnd end;
    if (child_ < 0)
        return end; // already waited for, and what it said already told

    end.said = QString::fromUtf8(read_to_end(errors_, 4096)).section(u'\n', 0, 0).trimmed();
    close_quietly(errors_);
    int status = 0;
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
    child_ = -1;
    end.crashed = !WIFEXITED(status);
    end.broken_pipe = WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE;
    end.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return end;
}

void ExpandingPipe::finish() {
    // The end-of-file byte, and the few stray bytes a table may carry after it.
    (void)read_to_end(table_, 0);
    close_quietly(table_);
    const DecompressorEnd end = wait();
    if (end.crashed || end.code != 0)
        throw decompressor_failure(dbc_, decompressor_, end);
}

void ExpandingPipe::explain_failure() {
    // A decompressor still writing stops at its next write.
    close_quietly(table_);
    const DecompressorEnd end = wait();
    // Ended by the pipe closed above: it was well until then, and the reader's own failure tells why.
    if (end.broken_pipe)
        return;
    if (end.crashed || end.code != 0)
        throw decompressor_failure(dbc_, decompressor_, end);
}
