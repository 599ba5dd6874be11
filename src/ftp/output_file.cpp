#include "output_file.h"

#include "file_error.h"

#include <QFile>
#include <QRandomGenerator>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Large enough that the 2 KiB pieces of a download reach the disk in few system calls.
constexpr std::size_t buffer_size = 256 * 1024;

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

} // namespace

OutputFile::OutputFile(const QString& folder, const QString& name)
    : name_(name), final_(folder + u'/' + name), buffer_(std::make_unique_for_overwrite<char[]>(buffer_size)) {
    int error = 0;
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
        temporary_ = QStringLiteral("%1/.%2.%3.tmp")
                         .arg(folder, name)
                         .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        // O_EXCL with O_CREAT fails on any existing name, a link included, instead of following it.
        fd_ = ::open(native(temporary_).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        error = errno;
        if (fd_ < 0 && error != EEXIST)
            break;
    }
    if (fd_ < 0)
        throw FileError(QStringLiteral("Não foi possível criar o arquivo %1: %2.").arg(final_, system_reason(error)));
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
    std::memcpy(buffer_.get() + used_, data, size);
    used_ += size;
}

void OutputFile::flush() {
    const std::size_t size = used_;
    used_ = 0;
    write_all(buffer_.get(), size);
}

void OutputFile::write_all(const char* data, std::size_t size) {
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
    throw FileError(QStringLiteral("Não foi possível gravar o arquivo %1: %2.").arg(final_, system_reason(error)));
}

void OutputFile::close_file() {
    const int fd = fd_;
    fd_ = -1;
    // Some file systems report a full disk only when the file is closed.
    if (::close(fd) != 0 && errno != EINTR)
        fail_write(errno);
}

QString OutputFile::commit() {
    try {
        flush();
        close_file();
        // rename() replaces the final name in one step: a reader sees the old file or the whole new one.
        if (std::rename(native(temporary_).constData(), native(final_).constData()) != 0)
            throw FileError(
                QStringLiteral("Não foi possível criar o arquivo %1: %2.").arg(final_, system_reason(errno)));
    } catch (...) {
        discard();
        throw;
    }
    temporary_.clear();
    return final_;
}

QString OutputFile::keep_partial() noexcept {
    if (temporary_.isEmpty())
        return {};
    if (fd_ >= 0) {
        try {
            flush();
        } catch (const FileError&) {
            // Whatever reached the disk is still worth keeping.
        }
        ::close(fd_);
        fd_ = -1;
    }
    if (std::rename(native(temporary_).constData(), native(partial_path()).constData()) != 0) {
        discard();
        return {};
    }
    temporary_.clear();
    return partial_path();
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
