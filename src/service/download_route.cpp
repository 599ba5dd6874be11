#include "service/download_route.h"

#include "service/download_error.h"
#include "service/vorn_requests.h"

#include "core/cancellation.h"
#include "core/file_error.h"
#include "core/output_file.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <charconv>
#include <cstring>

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

std::string refused_download(long status) {
    const std::string code = std::to_string(status);
    if (status == 401 || status == 403)
        return "O serviço recusou o acesso ao arquivo (código " + code + "): o e-mail ou o token não foi aceito.";
    return "O serviço respondeu com o código " + code + " em vez do arquivo.";
}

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

JobReport VornRequest::download(const QString& folder, const Payload& query, const QString& nm_title,
                                const JobOutput& output) {
    try {
        if (!QDir().mkpath(folder))
            throw FileError(QStringLiteral("Não foi possível criar a pasta %1.").arg(folder));
        Q_EMIT finish(false);

        const QString base = QString::fromStdString(safe_file_text(nm_title.toStdString()));
        JobReport report;
        if (is_ftp_sourced(query.index_bq))
            report = download_from_ftp(folder, FtpRequest::from_query(query), output);
        else
            report.made.append(download_from_service(folder, query, base));
        Q_EMIT pbar_sin(0);
        Q_EMIT finish(true);
        return report;
    } catch (...) {
        // A transfer cut short by the cancel may fail in its own way before it sees the flag (a socket shut
        // under it, a decompressor ended with the job): once the user has asked to stop, that is what ended it.
        if (cancel_requested())
            throw Cancelled();
        throw;
    }
}

QString VornRequest::download_from_service(const QString& folder, const Payload& query, const QString& base) {
    const std::string body = query.to_json().dump();
    std::optional<OutputFile> target;
    std::optional<long long> total;
    bool coded = false;
    QString name;
    char piece[piece_size];
    std::size_t held = 0;
    long long received = 0;
    int shown = -1;

    const auto deliver = [&](const char* data, std::size_t size) {
        target->write(data, size);
        received += static_cast<long long>(size);
        if (total && *total > 0) { // without a usable length the data still arrive, with no percentage
            // Content-Length counts the bytes of a coded body, so those are what it is compared with.
            const double count = coded ? static_cast<double>(http->wire_bytes()) : static_cast<double>(received);
            shown = static_cast<int>(std::min(count / static_cast<double>(*total) * 100.0, 100.0));
            Q_EMIT pbar_sin(shown);
        }
    };
    const HttpClient::HeadHandler on_head = [&](const HttpHead& head) {
        if (head.status != 200)
            return false;
        total = content_length(head.header("Content-Length"));
        const auto coding = head.header("Content-Encoding");
        coded = coding && !coding->empty() && *coding != "identity";
        const std::string suffix = download_suffix(head.header("Content-Disposition"), head.header("Content-Type"));
        name = base + u'.' + QString::fromStdString(suffix);
        target.emplace(folder, name);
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
        if (head.status != 200)
            throw DownloadError(refused_download(head.status));
        if (held > 0)
            deliver(piece, held);
        Q_EMIT msg(QStringLiteral("Concluido: ") + name);
        return QFileInfo(target->commit()).fileName();
    } catch (const std::exception& error) {
        // A cancel passes by this handler, and a failure after one is a cancel too (see download): either
        // way the file being written goes with `target`.
        if (!target || cancel_requested())
            throw;
        // What arrived stays, the tail short of a whole piece included, under a name that says it is
        // incomplete; the complete name is never given to it.
        if (held > 0)
            try {
                target->write(piece, held);
            } catch (...) {
            }
        const QString kept = target->keep_partial();
        if (kept.isEmpty())
            throw;
        throw DownloadError(error.what(), kept);
    }
}
