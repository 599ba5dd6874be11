#include "download_route.h"

#include "vorn_requests.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// The unit of progress: the body goes to disk and to the progress bar in pieces of this size.
constexpr std::size_t piece_size = 2048;

// The text becomes part of a file name as UTF-8, where the control characters from U+0080 to U+009F take two
// bytes (0xC2, then 0x80 to 0x9F); each of them becomes one "_" as well.
std::string safe_file_text(const std::string& text) {
    std::string safe;
    safe.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            safe += '_';
            ++i;
        } else if (byte == '/' || byte == '\\' || byte < 0x20 || byte == 0x7F) {
            safe += '_';
        } else {
            safe += text[i];
        }
    }
    return safe;
}

std::string suffix_of_type(const std::optional<std::string>& content_type) {
    static const std::pair<const char*, const char*> known[] = {
        {"application/gzip", "gz"}, {"application/x-gzip", "gz"}, {"application/zip", "zip"},
        {"text/csv", "csv"},        {"application/json", "json"}, {"text/plain", "txt"},
    };
    if (content_type) {
        const std::string type = content_type->substr(0, content_type->find(';'));
        for (const auto& [name, suffix] : known)
            if (type == name)
                return suffix;
    }
    return "bin";
}

[[noreturn]] void write_failed(const QString& path, int error) {
    throw std::runtime_error("Não foi possível gravar o arquivo " + path.toStdString() + ": " + std::strerror(error));
}

// The target file, closed on every way out so that what arrived stays on disk.
class TargetFile final {
public:
    explicit TargetFile(const QString& path) : path(path) {
        if (QFile::exists(path) && !QFile::remove(path))
            throw std::runtime_error("Não foi possível substituir o arquivo " + path.toStdString());
        file = std::fopen(QFile::encodeName(path).constData(), "wb");
        if (!file)
            write_failed(path, errno);
        std::setvbuf(file, nullptr, _IOFBF, 1 << 18);
    }
    ~TargetFile() {
        if (file)
            std::fclose(file);
    }
    TargetFile(const TargetFile&) = delete;
    TargetFile& operator=(const TargetFile&) = delete;

    void append(const char* data, std::size_t size) {
        if (std::fwrite(data, 1, size, file) != size)
            write_failed(path, errno);
    }
    void close() {
        std::FILE* closing = std::exchange(file, nullptr);
        if (std::fclose(closing) != 0) // a full disk often shows only when the buffer is flushed
            write_failed(path, errno);
    }

private:
    QString path;
    std::FILE* file = nullptr;
};

} // namespace

std::string download_suffix(const std::optional<std::string>& content_disposition,
                            const std::optional<std::string>& content_type) {
    if (!content_disposition)
        return suffix_of_type(content_type);
    const std::size_t dot = content_disposition->rfind('.');
    std::string suffix = dot == std::string::npos ? *content_disposition : content_disposition->substr(dot + 1);
    suffix.erase(std::remove(suffix.begin(), suffix.end(), '"'), suffix.end());
    return safe_file_text(suffix);
}

std::optional<long long> content_length(const std::optional<std::string>& header) {
    // Digits only: from_chars also takes a minus sign, and "-0" would pass for a length.
    if (!header || header->empty() || header->front() < '0' || header->front() > '9')
        return std::nullopt;
    long long value = 0;
    const char* end = header->data() + header->size();
    const auto [rest, error] = std::from_chars(header->data(), end, value);
    if (error != std::errc() || rest != end)
        return std::nullopt;
    return value;
}

void VornRequest::download(const QString& folder, const Payload& query, const QString& nm_title,
                           const QList<QObject*>& btns) {
    if (!QDir().mkpath(folder))
        throw std::runtime_error("Não foi possível criar a pasta " + folder.toStdString());

    // The widgets follow finish for this job only; the guard cuts the tie whichever way the job ends.
    QList<QMetaObject::Connection> locks;
    for (QObject* widget : btns)
        locks << connect(this, SIGNAL(finish(bool)), widget, SLOT(setEnabled(bool)));
    const auto unlock = qScopeGuard([&] {
        for (const auto& lock : locks)
            disconnect(lock);
    });
    Q_EMIT finish(false);

    const QString base = QString::fromStdString(safe_file_text(nm_title.toStdString()));
    if (is_ftp_sourced(query.index_bq))
        download_from_ftp(folder, query);
    else
        download_from_service(folder, query, base);
    Q_EMIT pbar_sin(0);
    Q_EMIT finish(true);
}

void VornRequest::download_from_service(const QString& folder, const Payload& query, const QString& base) {
    const std::string body = query.to_json().dump();
    std::optional<TargetFile> target;
    std::optional<long long> total;
    QString name;
    char piece[piece_size];
    std::size_t held = 0;
    long long received = 0;

    const auto deliver = [&](const char* data, std::size_t size) {
        target->append(data, size);
        received += static_cast<long long>(size);
        if (total && *total > 0) { // without a usable length the data still arrive, with no percentage
            const double percent = static_cast<double>(received) / static_cast<double>(*total) * 100.0;
            Q_EMIT pbar_sin(static_cast<int>(std::min(percent, double(std::numeric_limits<int>::max()))));
        }
    };
    const HttpClient::HeadHandler on_head = [&](const HttpHead& head) {
        if (head.status != 200)
            return false;
        total = content_length(head.header("Content-Length"));
        const std::string suffix = download_suffix(head.header("Content-Disposition"), head.header("Content-Type"));
        name = base + u'.' + QString::fromStdString(suffix);
        target.emplace(folder + u'/' + name);
        Q_EMIT msg(QStringLiteral("Baixando: ") + name);
        return true;
    };
    const HttpClient::DataHandler on_data = [&](const char* data, std::size_t size) {
        while (size > 0) {
            if (held == 0 && size >= piece_size) {
                deliver(data, piece_size);
                data += piece_size;
                size -= piece_size;
                continue;
            }
            const std::size_t taken = std::min(size, piece_size - held);
            std::memcpy(piece + held, data, taken);
            held += taken;
            data += taken;
            size -= taken;
            if (held == piece_size) {
                deliver(piece, piece_size);
                held = 0;
            }
        }
    };

    HttpHead head;
    try {
        head = http->post_stream(address_download.toStdString(), &body, on_head, on_data);
    } catch (...) {
        // Everything that arrived stays on disk, the tail short of a whole piece included.
        if (target && held > 0)
            try {
                target->append(piece, held);
            } catch (...) {
            }
        throw;
    }
    if (head.status != 200)
        return;
    if (held > 0)
        deliver(piece, held);
    Q_EMIT msg(QStringLiteral("Concluido: ") + name);
    target->close();
}
