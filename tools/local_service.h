#pragma once

#include "demo_data.h"

#include <httplib.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The gzip form of a text, as the service sends extracts and coded answers.
std::string gzip(const std::string& text);

// What the service saw of one request, for tests to check what the client really sent.
struct ReceivedRequest {
    std::string method;
    std::string path;
    std::string authorization;
    std::string content_type;
    std::string body;
};

// A local stand-in for the data service on loopback: the three POST routes behind Basic credentials,
// answering from demo data. Tests may replace the answer of any route.
class LocalService final {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    LocalService(const std::string& email, const std::string& token, DemoData data);
    ~LocalService();
    LocalService(const LocalService&) = delete;
    LocalService& operator=(const LocalService&) = delete;

    // Starts listening on host:port (0 picks a free port) in a thread of its own; returns the port.
    int start(const std::string& host = "127.0.0.1", int port = 0);
    void stop();
    // Blocks the calling thread until the server stops.
    void wait();

    std::string base_url() const;
    void set_handler(const std::string& path, Handler handler);
    std::vector<ReceivedRequest> received() const;

private:
    void route(const std::string& path, const Handler& demo);
    void answer_catalogue(httplib::Response& response) const;
    void answer_preview(const httplib::Request& request, httplib::Response& response) const;
    void answer_download(const httplib::Request& request, httplib::Response& response) const;

    std::string expected_authorization;
    DemoData data;
    httplib::Server server;
    std::thread thread;
    std::string host;
    int port = 0;
    mutable std::mutex mutex;
    std::map<std::string, Handler> overrides;
    std::vector<ReceivedRequest> requests;
};
