#pragma once

#include "demo_data.h"

#include <httplib.h>

#include <atomic>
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

// Ways the local service can misbehave on one route, as a real service or network does at times.
enum class Fault {
    never_answer,        // takes the request and sends nothing, until the service stops
    one_byte_per_second, // a 200 answer whose body trickles in
    status_500,
    status_401,
    status_403,
    cut_short,    // a 200 answer that announces 1 MiB and breaks off after 3000 bytes of 'q'
    gzip_bomb,    // 1 GiB of blanks sent as about 1 MiB of gzip content coding
    huge_preview, // a preview answer of 300,000 members: three columns of 100,000 rows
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
    void set_fault(const std::string& path, Fault fault);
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
    std::atomic<bool> stopping{false};
    std::string host;
    int port = 0;
    mutable std::mutex mutex;
    std::map<std::string, Handler> overrides;
    std::vector<ReceivedRequest> requests;
};
