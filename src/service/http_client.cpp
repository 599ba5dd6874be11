#include "service/http_client.h"

#include "core/cancellation.h"
#include "service/curl_reason.h"

#include <QByteArray>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <exception>

namespace {

// The answer of a client that outgrew its bound; told apart from the other failures of on_data.
class AnswerTooLarge final : public std::exception {};

bool same_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::string trimmed(std::string text) {
    const auto blank = [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    };
    while (!text.empty() && blank(static_cast<unsigned char>(text.back())))
        text.pop_back();
    const auto first = std::find_if_not(text.begin(), text.end(), blank);
    return std::string(first, text.end());
}

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    void add(const std::string& line) {
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (!grown)
            throw HttpError("Sem memória para montar a requisição");
        list = grown;
    }
};

} // namespace

std::optional<std::string> HttpHead::header(const std::string& name) const {
    for (auto it = headers.rbegin(); it != headers.rend(); ++it)
        if (same_name(it->first, name))
            return it->second;
    return std::nullopt;
}

bool keeps_credentials_private(const std::string& url) {
    const QUrl address(QString::fromStdString(url));
    const QString scheme = address.scheme().toLower();
    if (scheme == QStringLiteral("https"))
        return true;
    if (scheme != QStringLiteral("http"))
        return false;
    const QString host = address.host().toLower();
    if (host == QStringLiteral("localhost") || host == QStringLiteral("::1"))
        return true;
    // QUrl gives an IPv4 literal in its four-number form, whatever shorthand the text used.
    const QStringList parts = host.split(u'.');
    bool numeric = parts.size() == 4;
    for (const QString& part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok);
        numeric = numeric && ok && value >= 0 && value <= 255;
    }
    return numeric && parts[0] == QStringLiteral("127");
}

struct HttpClient::Transfer {
    CURL* handle = nullptr;
    const CancelCheck* cancelled = nullptr;
    bool cancel_seen = false;
    HttpHead head;
    bool head_delivered = false;
    bool body_wanted = true;
    const HeadHandler* on_head = nullptr;
    const DataHandler* on_data = nullptr;
    std::exception_ptr failure;

    void deliver_head() {
        if (head_delivered)
            return;
        head_delivered = true;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &head.status);
        body_wanted = (*on_head)(head);
    }

    static size_t on_header_line(char* data, size_t size, size_t count, void* self) {
        auto* transfer = static_cast<Transfer*>(self);
        const std::string line(data, size * count);
        if (line.starts_with("HTTP/")) {
            transfer->head.headers.clear(); // a new answer starts (after 100 Continue, for one)
        } else if (const auto colon = line.find(':'); colon != std::string::npos) {
            transfer->head.headers.emplace_back(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
        } else if (trimmed(line).empty()) {
            // The head is complete: its owner hears of it now, not when the first body byte arrives.
            long status = 0;
            curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
            if (status >= 200) {
                try {
                    transfer->deliver_head();
                } catch (...) {
                    transfer->failure = std::current_exception();
                    return 0;
                }
                if (!transfer->body_wanted)
                    return 0; // the body is not read at all
            }
        }
        return size * count;
    }

    // libcurl calls this many times a second during a transfer and about once a second while it waits,
    // so a cancel is seen within a second whatever the service does.
    static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* transfer = static_cast<Transfer*>(self);
        if (*transfer->cancelled && (*transfer->cancelled)()) {
            transfer->cancel_seen = true;
            return 1;
        }
        return 0;
    }

    static size_t on_body(char* data, size_t size, size_t count, void* self) {
        auto* transfer = static_cast<Transfer*>(self);
        try {
            transfer->deliver_head();
            if (!transfer->body_wanted)
                return CURL_WRITEFUNC_ERROR;
            (*transfer->on_data)(data, size * count);
            return size * count;
        } catch (...) {
            transfer->failure = std::current_exception();
            return CURL_WRITEFUNC_ERROR;
        }
    }
};

HttpClient::HttpClient(const std::string& user, const std::string& password, CancelCheck cancel_check,
                       TimeLimits time_limits)
    : handle(curl_easy_init()), cancelled(std::move(cancel_check)), limits(time_limits) {
    if (!handle)
        throw HttpError("Não foi possível iniciar o cliente HTTP");
    // Built by hand so that empty credentials still go out as "Basic Og==".
    const QByteArray credentials = QByteArray::fromStdString(user + ':' + password).toBase64();
    authorization = "Authorization: Basic " + credentials.toStdString();
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 0L);
    // A stall is less than one byte a second over the whole period; a slow but live transfer goes on.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                     std::max(1L, static_cast<long>((limits.stall.count() + 999) / 1000)));
    // Only these two: a redirect or a stray address must not take the credentials anywhere else.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
    // Large receive buffers: an extract of gigabytes arrives in fewer, larger hand-overs.
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 512L * 1024);
}

HttpClient::~HttpClient() {
    curl_easy_cleanup(handle);
}

HttpHead HttpClient::post_stream(const std::string& url, const std::string* body, const HeadHandler& on_head,
                                 const DataHandler& on_data) {
    Transfer transfer;
    transfer.on_head = &on_head;
    transfer.on_data = &on_data;
    HeaderList headers;
    headers.add(authorization);
    // An empty value removes the header libcurl would add: no form type, no 100-continue round trip.
    headers.add(body ? "Content-Type: application/json" : "Content-Type:");
    headers.add("Expect:");

    if (!keeps_credentials_private(url))
        throw HttpError("O endereço do serviço (VORN_SERVICE_URL) usa http sem criptografia para um servidor que "
                        "não é este computador; o token não é enviado assim. Use um endereço https.");
    transfer.handle = handle;
    transfer.cancelled = &cancelled;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body ? body->data() : "");
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Transfer::on_header_line);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);

    const CURLcode code = curl_easy_perform(handle);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    if (transfer.cancel_seen)
        throw Cancelled();
    if (transfer.failure)
        std::rethrow_exception(transfer.failure);
    if (code == CURLE_WRITE_ERROR && !transfer.body_wanted)
        return transfer.head; // we declined the body ourselves
    if (code != CURLE_OK)
        fail(code);
    transfer.deliver_head(); // an answer without body
    return transfer.head;
}

void HttpClient::fail(int code) const {
    std::string reason;
    if (code == CURLE_OPERATION_TIMEDOUT) {
        // Zero until the connection (new or reused) is ready for the request.
        curl_off_t connected = 0;
        curl_easy_getinfo(handle, CURLINFO_PRETRANSFER_TIME_T, &connected);
        const auto seconds = [](std::chrono::milliseconds limit) {
            return std::to_string((limit.count() + 999) / 1000);
        };
        reason = connected == 0 ? "o serviço não aceitou a conexão em " + seconds(limits.connect) + " s"
                                : "nada chegou do serviço em " + seconds(limits.stall) + " s; a transferência parou";
    } else {
        reason = curl_reason(code);
    }
    throw HttpError("Falha na comunicação com o serviço: " + reason + ".");
}

std::uint64_t HttpClient::wire_bytes() const {
    curl_off_t received = 0;
    curl_easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &received);
    return static_cast<std::uint64_t>(received);
}

HttpResponse HttpClient::post(const std::string& url, const std::string* body) {
    HttpResponse response;
    const HeadHandler want_all = [](const HttpHead&) {
        return true;
    };
    const DataHandler collect = [&](const char* data, std::size_t size) {
        if (size > max_answer_bytes - response.body.size())
            throw AnswerTooLarge();
        response.body.append(data, size);
    };
    try {
        response.status = post_stream(url, body, want_all, collect).status;
    } catch (const AnswerTooLarge&) {
        throw HttpError("A resposta do serviço passa de " + std::to_string(max_answer_bytes >> 20) +
                        " MiB e não foi lida.");
    }
    return response;
}
