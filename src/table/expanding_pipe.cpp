#include "table/expanding_pipe.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

extern char** environ;

namespace {

// Short enough that a stop is seen at once, long enough to cost nothing while waiting.
constexpr int wait_slice_ms = 100;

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

// Starts the decompressor with `output` and `errors` as its standard output and error. Only calls that are
// safe in a child of a threaded program run between fork and exec. Returns the child, or -1 with errno set
// (also when the program could not be executed).
pid_t start_child(char* const argv[], int output, int errors) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return -1;
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        // The decompressor dies with the thread that started it, and so with the program, however that ends
        // (SIGKILL included): no table is written on for a program that is gone. A parent gone before this
        // took effect is caught by the test after it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        // A decompressor whose reader gave up must end by SIGPIPE, which tells that apart from a failure of
        // its own, even when this program was started with SIGPIPE ignored or runs in a thread that blocks
        // it: both would pass on to the decompressor.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        // Nothing but its three streams and the report: sockets and files that other threads opened without
        // close-on-exec stay with the program.
        if (::dup2(output, STDOUT_FILENO) < 0 || ::dup2(errors, STDERR_FILENO) < 0 || ::dup2(report[1], 3) < 0 ||
            ::fcntl(3, F_SETFD, FD_CLOEXEC) < 0)
            ::_exit(127);
        ::close_range(4, ~0U, 0);
        ::execve(argv[0], argv, environ);
        const int error = errno;
        (void)!::write(3, &error, sizeof error);
        ::_exit(127);
    }
    const int fork_error = errno;
    ::close(report[1]);
    if (child < 0) {
        ::close(report[0]);
        errno = fork_error;
        return -1;
    }
    // Closed by the exec: nothing to read. Written before the child's end: the exec failed.
    int exec_error = 0;
    ssize_t got = 0;
    while ((got = ::read(report[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (got <= 0)
        return child;
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    errno = exec_error;
    return -1;
}

} // namespace

void wait_for_table(int fd, const CancelCheck& cancelled) {
    pollfd table{fd, POLLIN, 0};
    while (true) {
        throw_if_cancelled(cancelled);
        const int ready = ::poll(&table, 1, wait_slice_ms);
        if (ready > 0 || (ready < 0 && errno != EINTR))
            return; // what came, or the error, is for the reading that follows
    }
}

FileError decompressor_failure(const QString& dbc, const QString& decompressor, const DecompressorEnd& end,
                               const QString& name) {
    const QString shown = name.isEmpty() ? QFileInfo(dbc).fileName() : name;
    const QString failed = QStringLiteral("Não foi possível descompactar %1: ").arg(shown);
    if (!end.started)
        return FileError::of_every_file(
            failed + QStringLiteral("o descompactador %1 não pôde ser executado.").arg(decompressor));
    if (end.crashed)
        return FileError(failed + QStringLiteral("o descompactador terminou de forma anormal."));
    if (end.said.isEmpty())
        return FileError(failed + QStringLiteral("o descompactador terminou com o código %1.").arg(end.code));
    // The decompressor names the file by the path it was given, which may be a hidden intermediate's.
    return FileError(failed + QString(end.said).replace(dbc, shown));
}

ExpandingPipe::ExpandingPipe(const QString& decompressor, const QString& dbc, const QString& name)
    : decompressor_(decompressor), dbc_(dbc), name_(name.isEmpty() ? QFileInfo(dbc).fileName() : name) {
    const auto no_pipe = [this](int error) {
        return FileError(QStringLiteral("Não foi possível descompactar %1: %2.").arg(name_, system_reason(error)),
                         error);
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

    QByteArray program = QFile::encodeName(decompressor);
    QByteArray input = QFile::encodeName(dbc);
    char to_standard_output[] = "-";
    char* argv[] = {program.data(), input.data(), to_standard_output, nullptr};
    child_ = start_child(argv, table[1], errors[1]);
    const int spawned = child_ > 0 ? 0 : errno;
    ::close(table[1]);
    ::close(errors[1]);
    table_ = table[0];
    errors_ = errors[0];
    if (spawned != 0 || child_ < 0) {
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
        throw decompressor_failure(dbc_, decompressor_, end, name_);
}

void ExpandingPipe::explain_failure() {
    // A decompressor still writing stops at its next write.
    close_quietly(table_);
    const DecompressorEnd end = wait();
    // Ended by the pipe closed above: it was well until then, and the reader's own failure tells why.
    if (end.broken_pipe)
        return;
    if (end.crashed || end.code != 0)
        throw decompressor_failure(dbc_, decompressor_, end, name_);
}
