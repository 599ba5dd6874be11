#pragma once

#include <cstddef>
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

// One libcurl easy handle with the service's credentials, used by one thread at a time. Every request
// carries Basic credentials, also empty ones, and none has a time limit.
class HttpClient final {
public:
    HttpClient(const std::string& user, const std::string& password);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // POST with a JSON body (or none when body is null); reads the whole answer.
    HttpResponse post(const std::string& url, const std::string* body);

    // POST whose answer is streamed: on_head sees status and headers before any body byte and answers
    // whether the body is wanted; on_data then receives the decoded body as libcurl hands it over.
    // Returns the head. A failure of on_data (an exception) ends the transfer and is rethrown.
    using HeadHandler = std::function<bool(const HttpHead&)>;
    using DataHandler = std::function<void(const char* data, std::size_t size)>;
    HttpHead post_stream(const std::string& url, const std::string* body, const HeadHandler& on_head,
                         const DataHandler& on_data);

private:
    struct Transfer;

    CURL* handle;
    std::string authorization; // the full header line; never logged or shown
};
