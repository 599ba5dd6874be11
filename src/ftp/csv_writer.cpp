#include "csv_writer.h"

#include "file_error.h"

#include <QFileInfo>

#include <array>
#include <cstring>

namespace {

constexpr std::size_t buffer_size = 512 * 1024;

enum ByteKind : unsigned char { plain = 0, high = 1, special = 2 };

constexpr std::array<unsigned char, 256> make_kinds() {
    std::array<unsigned char, 256> kinds{};
    for (unsigned b = 0x80; b < 256; ++b)
        kinds[b] = high;
    for (unsigned char b : {',', '"', '\r', '\n'})
        kinds[b] = special;
    return kinds;
}

constexpr std::array<unsigned char, 256> kinds = make_kinds();

// Writes one field and returns the end; `out` must have room for 2 * size + 2 bytes (every byte doubled or
// widened, plus the quotes).
char* put_field(char* out, const unsigned char* data, std::size_t size, bool widen_latin1) {
    unsigned seen = 0;
    for (std::size_t i = 0; i < size; ++i)
        seen |= kinds[data[i]];
    if (!widen_latin1)
        seen &= special;
    if (seen == plain) {
        std::memcpy(out, data, size);
        return out + size;
    }
    const bool quoted = seen & special;
    if (quoted)
        *out++ = '"';
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char b = data[i];
        if (b == '"') {
            *out++ = '"';
            *out++ = '"';
        } else if (b >= 0x80 && widen_latin1) {
            *out++ = char(0xC0 | b >> 6);
            *out++ = char(0x80 | (b & 0x3F));
        } else {
            *out++ = char(b);
        }
    }
    if (quoted)
        *out++ = '"';
    return out;
}

} // namespace

CsvWriter::CsvWriter(const QString& path)
    : file_(QFileInfo(path).path(), QFileInfo(path).fileName()), buffer_(std::make_unique<char[]>(buffer_size)),
      capacity_(buffer_size) {}

void CsvWriter::write_row(const QStringList& fields) {
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const QByteArray utf8 = fields[i].toUtf8();
        put(i == 0, utf8.constData(), std::size_t(utf8.size()), false);
    }
    end_row();
}

void CsvWriter::write_row(std::span<const QByteArrayView> latin1_fields) {
    for (std::size_t i = 0; i < latin1_fields.size(); ++i)
        put(i == 0, latin1_fields[i].data(), std::size_t(latin1_fields[i].size()), true);
    end_row();
}

void CsvWriter::put(bool first, const char* data, std::size_t size, bool widen_latin1) {
    char* out = reserve(2 * size + 3);
    if (!first)
        *out++ = ',';
    used_ = put_field(out, reinterpret_cast<const unsigned char*>(data), size, widen_latin1) - buffer_.get();
}

void CsvWriter::end_row() {
    std::memcpy(reserve(2), "\r\n", 2);
    used_ += 2;
}

void CsvWriter::close() {
    flush();
    file_.commit();
}

QString CsvWriter::keep_partial() noexcept {
    try {
        flush();
    } catch (const FileError&) {
        // What reached the disk is kept all the same.
    }
    return file_.keep_partial();
}

// Returns where `size` more bytes may go, flushing or growing the buffer to make room.
char* CsvWriter::reserve(std::size_t size) {
    if (used_ + size > capacity_) {
        flush();
        if (size > capacity_) {
            buffer_ = std::make_unique<char[]>(size);
            capacity_ = size;
        }
    }
    return buffer_.get() + used_;
}

void CsvWriter::flush() {
    file_.write(buffer_.get(), used_);
    used_ = 0;
}
