#include "core/output_file.h"

#include "core/file_error.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Large enough that the 2 KiB pieces of a download reach the disk in few system calls.
constexpr std::size_t buffer_size = 256 * 1024;

// A writer locks its file right after creating it; a file younger than this may be in between.
constexpr std::chrono::seconds unlocked_grace{5};

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

// ".<name>.vorn-<8 hex digits>.tmp", as the constructor names a temporary file. The mark is what tells ours from a
// user's own hidden file that merely looks alike (".notas.0badcafe.tmp"), which is never ours to delete.
bool is_temporary_name(const QString& name) {
    static const QRegularExpression form(QStringLiteral(R"(^\..+\.vorn-[0-9a-f]{8}\.tmp$)"));
    return form.match(name).hasMatch();
}

// The part of a hidden name that comes from the final name: the name itself while the hidden name fits
// the file system's limit (14 bytes more than the name), else its start and a digest of the whole, so that
// the hidden name still fits and stays the same for the same final name.
QString hidden_stem(const QString& name) {
    constexpr qsizetype hidden_extra = 19; // ".", ".vorn-<8 hex digits>", ".tmp"
    constexpr qsizetype longest = 255 - hidden_extra;
    if (native(name).size() <= longest)
        return name;
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    QString start = name.left(longest / 2);
    while (native(start).size() > longest - digest.size() - 1)
        start.chop(1);
    return start + u'~' + digest;
}

} // namespace

OutputFile::OutputFile(const QString& folder, const QString& name)
    : name_(name), final_(folder + u'/' + name), buffer_(std::make_unique_for_overwrite<char[]>(buffer_size)) {
    int error = 0;
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
        temporary_ = QStringLiteral("%1/.%2.vorn-%3.tmp")
                         .arg(folder, hidden_stem(name))
                         .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        // O_EXCL with O_CREAT fails on any existing name, a link included, instead of following it.
        fd_ = ::open(native(temporary_).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        error = errno;
        if (fd_ < 0 && error != EEXIST)
            break;
    }
    if (fd_ < 0)
        throw FileError(QStringLiteral("Não foi possível criar o arquivo %1: %2.").arg(final_, system_reason(error)),
                        error);
    // Tells remove_abandoned_files() of every process that this file is alive. A file system without locks
    // only loses that: its files are then never taken for abandoned ones.
    (void)::flock(fd_, LOCK_EX | LOCK_NB);
}

OutputFile::~OutputFile() {
    discard();
}

void OutputFile::write(const char* data, std::size_t size) {
    if (fd_ < 0)
        throw FileError(QStringLiteral("O arquivo %1 já foi fechado.").arg(final_));
    if (size == 0)
        return; // an empty piece may come with no buffer at all
    written_ += size;
    if (used_ + size > buffer_size)
        flush();
    if (size >= buffer_size) {
        // Large pieces go straight to the disk: copying them through the buffer gains nothing.
        write_all(data, size);
        return;
    }
    std::memcpy(buffer() + used_, data, size);
    used_ += size;
}

char* OutputFile::buffer() {
    if (!buffer_)
        buffer_ = std::make_unique_for_overwrite<char[]>(buffer_size);
    return buffer_.get();
}

void OutputFile::flush() {
    const std::size_t size = used_;
    used_ = 0;
    write_all(buffer_.get(), size);
}

void OutputFile::write_all(const char* data, std::size_t size) {
    if (written_ > reserved_end_)
        grow_room();
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail_write(errno);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void OutputFile::fail_write(int error) {
    throw FileError(QStringLiteral("Não foi possível gravar o arquivo %1: %2.").arg(final_, system_reason(error)),
                    error);
}

void OutputFile::close_file() {
    const int fd = fd_;
    fd_ = -1;
    // Some file systems report a full disk only when the file is closed.
    if (::close(fd) != 0 && errno != EINTR)
        fail_write(errno);
}

void OutputFile::reserve_room(std::uint64_t bytes) noexcept {
    room_goal_ = bytes;
    grow_room();
}

void OutputFile::grow_room() noexcept {
    if (fd_ < 0 || reserved_end_ >= room_goal_)
        return;
    // Never more than a step ahead of what is written: a count that the input does not back (a header's word) must
    // not take the whole disk from every other program while the rows come, nor leave it so when they stop early.
    // The step grows with the file, so a big one is reserved in few calls.
    reserved_end_ = std::min(room_goal_, written_ + std::max(written_, least_room_step));
    // Whatever the outcome: a full disk may have granted part of it.
    reserved_ = true;
    (void)::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, off_t(reserved_end_));
}

void OutputFile::release_room() noexcept {
    // Truncating the file to its own size hands back the room reserved past its end.
    struct stat info {};
    if (reserved_ && fd_ >= 0 && ::fstat(fd_, &info) == 0)
        (void)::ftruncate(fd_, info.st_size);
    reserved_ = false;
}

QString OutputFile::commit() {
    try {
        flush();
        release_room();
        close_file();
        // rename() replaces the final name in one step: a reader sees the old file or the whole new one.
        if (std::rename(native(temporary_).constData(), native(final_).constData()) != 0) {
            const int error = errno;
            throw FileError(
                QStringLiteral("Não foi possível criar o arquivo %1: %2.").arg(final_, system_reason(error)), error);
        }
    } catch (...) {
        discard();
        throw;
    }
    temporary_.clear();
    return final_;
}

QString OutputFile::commit_if_free() noexcept {
    if (temporary_.isEmpty())
        return {};
    try {
        flush();
    } catch (const FileError&) {
        return {};
    }
    release_room();
    return rename_without_replacing(final_);
}

void OutputFile::hold() {
    if (fd_ < 0)
        throw FileError(QStringLiteral("O arquivo %1 já foi fechado.").arg(final_));
    flush();
    // A held file mostly waits to be read (a job's transferred file, hundreds of which may wait for their turn to
    // convert): its buffer goes until it is written to again.
    buffer_.reset();
}

void OutputFile::append(const OutputFile& held, std::uint64_t from, std::uint64_t size) {
    if (fd_ < 0)
        throw FileError(QStringLiteral("O arquivo %1 já foi fechado.").arg(final_));
    flush();
    const int in = ::open(native(held.temporary_).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        fail_write(errno);
    const auto close_in = qScopeGuard([in] { ::close(in); });
    auto at = off64_t(from);
    bool by_kernel = true;
    for (std::uint64_t left = size; left > 0;) {
        ssize_t n = 0;
        if (by_kernel) {
            n = ::copy_file_range(in, &at, fd_, nullptr, std::size_t(left), 0);
            // Files of two file systems, or one that copies nothing for us: the bytes go through here instead.
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                by_kernel = false;
                continue;
            }
        } else {
            n = ::pread(in, buffer(), std::min<std::uint64_t>(left, buffer_size), at);
            if (n > 0) {
                write_all(buffer_.get(), std::size_t(n));
                at += n;
            }
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail_write(errno);
        if (n == 0)
            fail_write(EIO); // the part is shorter than its writer wrote: nothing of it can be trusted
        left -= std::uint64_t(n);
    }
    written_ += size;
}

QString OutputFile::keep_partial() noexcept {
    if (temporary_.isEmpty())
        return {};
    try {
        flush();
    } catch (const FileError&) {
        // Whatever reached the disk is still worth keeping.
    }
    release_room();
    // A full disk may have taken every byte: an empty ".part" would only be one more file to name and clear away.
    struct stat info {};
    if (fd_ >= 0 && ::fstat(fd_, &info) == 0 && info.st_size == 0) {
        discard();
        return {};
    }
    for (int n = 1; n < 100; ++n) {
        const QString kept =
            n == 1 ? final_ + QStringLiteral(".part") : QStringLiteral("%1.%2.part").arg(final_).arg(n);
        QString taken = rename_without_replacing(kept);
        if (!taken.isEmpty() || temporary_.isEmpty())
            return taken;
    }
    discard();
    return {};
}

// The temporary file becomes `target` unless something stands there already. Empty when it did not; the
// temporary file is then gone only if the rename failed for another reason than a taken name.
QString OutputFile::rename_without_replacing(const QString& target) noexcept {
    if (::renameat2(AT_FDCWD, native(temporary_).constData(), AT_FDCWD, native(target).constData(), RENAME_NOREPLACE) !=
        0) {
        if (errno == EEXIST)
            return {};
        // A file system without RENAME_NOREPLACE: a hard link fails just as surely on a taken name.
        if (errno != EINVAL && errno != ENOSYS) {
            discard();
            return {};
        }
        if (::link(native(temporary_).constData(), native(target).constData()) != 0) {
            if (errno != EEXIST)
                discard();
            return {};
        }
        ::unlink(native(temporary_).constData());
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    temporary_.clear();
    return target;
}

void OutputFile::discard() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporary_.isEmpty()) {
        ::unlink(native(temporary_).constData());
        temporary_.clear();
    }
}

void remove_abandoned_files(const QString& folder) noexcept {
    const QStringList names = QDir(folder).entryList({QStringLiteral(".*.tmp")},
                                                     QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    const auto now = std::chrono::system_clock::now();
    for (const QString& name : names) {
        if (!is_temporary_name(name))
            continue;
        const QByteArray path = native(folder + u'/' + name);
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat held {};
        struct stat named {};
        const bool old_enough = ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
                                now - std::chrono::system_clock::from_time_t(held.st_mtim.tv_sec) > unlocked_grace;
        // Locked by us now, so no writer holds it; and still the file that the name shows.
        if (old_enough && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.constData(), &named) == 0 &&
            named.st_ino == held.st_ino && named.st_dev == held.st_dev)
            ::unlink(path.constData());
        ::close(fd);
    }
}
