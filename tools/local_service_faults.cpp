/*
 * Builds the handlers that make a route misbehave and installs them through set_handler(), so they
 * run only after the usual recording and credential check. Handlers that wait do so through
 * pause(), which watches the flag set by stop(); without that, stopping the service would hang on
 * them. The costly bodies are made once per process and shared by later uses.
 */
#include "local_service.h"

#include <zlib.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Sleeps for `period` in short steps; false when the service stops meanwhile.
bool pause(const std::atomic<bool>& stopping, std::chrono::milliseconds period) {
    // Steps of 10 ms bound how long a stop has to wait for a sleeping handler; one second takes
    // 100 of them.
    for (auto slept = 0ms; slept < period; slept += 10ms) {
        if (stopping)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    // Catches a stop that came during the last step.
    return !stopping;
}

// gzip of `size` blanks, made by streaming so that the blanks never exist whole; once per process.
const std::string& gzip_of_blanks(std::size_t size) {
    // Initialised by the first call, whose size then holds for the rest of the process; a later
    // call with another size gets the same bytes. The returned reference stays valid after
    // set_fault() ends.
    static const std::string coded = [size] {
        z_stream stream{};
        if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("deflateInit2 failed");
        // One block of 1 MiB serves as input for each round, so 1 GiB takes 1024 rounds.
        const std::string blanks(1 << 20, ' ');
        std::string out;
        char buffer[1 << 16];
        for (std::size_t left = size;;) {
            const std::size_t now = std::min(left, blanks.size());
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(blanks.data()));
            stream.avail_in = static_cast<uInt>(now);
            left -= now;
            // Only the last round may finish the stream, which writes the gzip trailer.
            const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
            // A completely filled buffer means more output may be waiting. Once space is left
            // over, the input is used up and next_in can be set again.
            do {
                stream.next_out = reinterpret_cast<Bytef*>(buffer);
                stream.avail_out = sizeof buffer;
                deflate(&stream, flush);
                out.append(buffer, sizeof buffer - stream.avail_out);
            } while (stream.avail_out == 0);
            if (left == 0)
                break;
        }
        deflateEnd(&stream);
        return out;
    }();
    return coded;
}

} // namespace

void LocalService::set_fault(const std::string& path, Fault fault) {
    const bool download = path == "/download";
    // The same header as a real extract carries, so the fault lies in the body alone.
    const auto extract_head = [](httplib::Response& response) {
        response.set_header("Content-Disposition", R"(attachment; filename="extract.csv.gz")");
    };
    Handler handler;
    switch (fault) {
    case Fault::never_answer:
        handler = [this](const httplib::Request&, httplib::Response& response) {
            // Ends early on a stop; otherwise the client gets the 503 after ten minutes.
            pause(stopping, 10min);
            response.status = 503;
        };
        break;
    case Fault::one_byte_per_second:
        handler = [this, download, extract_head](const httplib::Request&, httplib::Response& response) {
            if (download)
                extract_head(response);
            // Announces 3600 bytes, so at one byte a second the whole body would take an hour.
            response.set_content_provider(3600, download ? "application/gzip" : "application/octet-stream",
                                          [this](size_t, size_t, httplib::DataSink& sink) {
                                              // Returning false ends the answer. The writable
                                              // check frees the server thread when the client has
                                              // hung up.
                                              if (!pause(stopping, 1s) || !sink.is_writable())
                                                  return false;
                                              sink.write(" ", 1);
                                              return true;
                                          });
        };
        break;
    case Fault::status_500:
    case Fault::status_401:
    // The braces give `status` its own scope, since later case labels may not jump past its
    // initialisation.
    case Fault::status_403: {
        const int status = fault == Fault::status_500 ? 500 : fault == Fault::status_401 ? 401 : 403;
        handler = [status](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            response.set_content(R"({"detail":"recusado"})", "application/json");
        };
        break;
    }
    case Fault::cut_short:
        handler = [extract_head](const httplib::Request&, httplib::Response& response) {
            extract_head(response);
            // The first call, at offset 0, sends 3000 of the 1,048,576 announced bytes; the next
            // comes with offset 3000 and gives up, leaving 1,045,576 missing.
            response.set_content_provider(1 << 20, "application/gzip",
                                          [](size_t offset, size_t, httplib::DataSink& sink) {
                                              if (offset > 0)
                                                  return false; // gone in the middle of the body
                                              const std::string first(3000, 'q');
                                              sink.write(first.data(), first.size());
                                              return true;
                                          });
        };
        break;
    case Fault::gzip_bomb: {
        // Made now: made while the client waits, it would look like a stalled service.
        const std::string& coded = gzip_of_blanks(std::size_t(1) << 30);
        // The reference is to the static string, so it outlives this call.
        handler = [&coded](const httplib::Request&, httplib::Response& response) {
            response.set_header("Content-Encoding", "gzip");
            // A type the server never codes itself, so the body goes out coded once.
            response.set_content(coded, "application/octet-stream");
        };
        break;
    }
    case Fault::huge_preview:
        handler = [](const httplib::Request&, httplib::Response& response) {
            // Built on the first request and kept for later ones.
            static const std::string answer = large_preview_answer(3, 100000);
            // Not a JSON type, which the server would compress with brotli first, at a cost of seconds.
            response.set_content(answer, "application/octet-stream");
        };
        break;
    }
    // The lock is taken only in here, so building the gzip body above does not hold up running
    // requests.
    set_handler(path, std::move(handler));
}
