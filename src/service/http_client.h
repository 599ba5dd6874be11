#pragma once

#include "core/vorn_error.h"
#include "service/time_limits.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef void CURL;

class HttpError final : public VornError {
public:
    using VornError::VornError;
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

// Status and headers of an answer, known before its body is read.
struct HttpHead {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;

    // Case-insensitive lookup of the last header of that name.
    std::optional<std::string> header(const std::string& name) const;
};

// A sign-in or preview answer larger than this, once decoded, is refused: a small coded body could
// otherwise expand into gigabytes of memory.
constexpr std::size_t max_answer_bytes = std::size_t(64) << 20;

// Whether the credentials may travel to this address: https anywhere, plain http only to this machine
// (127.0.0.0/8, ::1, localhost).
bool keeps_credentials_private(const std::string& url);

// One libcurl easy handle with the service's credentials, used by one thread at a time. Every request
// carries Basic credentials, also empty ones. Failures throw HttpError with a Portuguese reason.
class HttpClient final {
public:
    // Asked often from the thread running a request (also while it connects or waits); true stops the
    // request within about a second by throwing Cancelled.
    using CancelCheck = std::function<bool()>;

    HttpClient(const std::string& user, const std::string& password, CancelCheck cancelled = {},
               TimeLimits limits = service_time_limits);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // POST with a JSON body (or none when body is null); reads the whole answer, at most max_answer_bytes.
    HttpResponse post(const std::string& url, const std::string* body);

    // POST whose answer is streamed: on_head sees status and headers before any body byte and answers
    // whether the body is wanted; on_data then receives the decoded body as libcurl hands it over.
    // Returns the head. A failure of on_data (an exception) ends the transfer and is rethrown.
    using HeadHandler = std::function<bool(const HttpHead&)>;
    using DataHandler = std::function<void(const char* data, std::size_t size)>;
    HttpHead post_stream(const std::string& url, const std::string* body, const HeadHandler& on_head,
                         const DataHandler& on_data);

    // Body bytes of the running answer as they came over the wire, before any content coding is undone;
    // for on_data, where a coded answer's Content-Length is compared with them.
    std::uint64_t wire_bytes() const;

private:
    struct Transfer;
    [[noreturn]] void fail(int code) const;

    CURL* handle;
    std::string authorization; // the full header line; never logged or shown
    CancelCheck cancelled;
    TimeLimits limits;
};
