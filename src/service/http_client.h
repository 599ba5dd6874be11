#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

typedef void CURL;

class HttpError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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

// How long a request may wait. A dead or stalled service is found by these, never by a limit on the
// whole request, which would cut off a slow but live extract of gigabytes.
struct TimeLimits {
    std::chrono::milliseconds connect;
    std::chrono::milliseconds stall; // nothing received (nor sent) for this long
};
constexpr TimeLimits service_time_limits{std::chrono::seconds(30), std::chrono::seconds(60)};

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

    HttpClient(const std::string& user, const std::string& password, CancelCheck cancelled = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The limits of clients made from now on; service_time_limits until changed. Tests shorten them so
    // as not to wait a minute for a stall.
    static void set_default_limits(TimeLimits limits);
    static TimeLimits default_limits();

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
