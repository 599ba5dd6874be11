#include "core/folder_lock.h"

#include "core/file_error.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace {

// Short enough that a job waiting for another starts soon after it ends, and that a cancel is heard at once.
constexpr std::chrono::milliseconds wait_slice{100};

int open_folder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        throw FileError(QStringLiteral("Não foi possível abrir a pasta %1: %2.").arg(folder, system_reason(error)),
                        error);
    }
    return fd;
}

} // namespace

bool FolderLock::try_lock(const QString& folder) {
    const int fd = open_folder(folder);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        fd_ = fd;
        return true;
    }
    const int error = errno;
    ::close(fd);
    // A file system without locks cannot tell two jobs apart: the job goes on, as it did before locks.
    if (error != EWOULDBLOCK && error != EINTR) {
        fd_ = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return fd_ >= 0;
    }
    return false;
}

FolderLock::FolderLock(const QString& folder) {
    (void)try_lock(folder);
}

FolderLock::FolderLock(const QString& folder, const CancelCheck& cancelled, const std::function<void()>& waiting) {
    throw_if_cancelled(cancelled);
    if (try_lock(folder))
        return;
    if (waiting)
        waiting();
    while (!try_lock(folder)) {
        throw_if_cancelled(cancelled);
        std::this_thread::sleep_for(wait_slice);
    }
}

FolderLock::~FolderLock() {
    if (fd_ >= 0)
        ::close(fd_); // and the lock with it
}
