/*
 * Serves the catalogue, previews and downloads over HTTP from tables held in memory, on a thread
 * of its own. The constructor wraps each route so that a request is recorded, its credentials are
 * checked, and then the built-in answer or a replacement set for that path runs. Preview and
 * download share select() and differ in form: nested JSON cut at 30 rows, or the whole selection
 * as gzipped CSV. The mutex guards the recorded requests and the replacements; the demo data does
 * not change after construction and is read without it.
 */
#include "local_service.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

// `bits` is the number of bits not yet written, minus six. For "M" (77) it reaches 2, so 77 >> 2 =
// 19 gives T; the two bits left over, shifted up, give 16 or Q, and padding makes it TQ==.
std::string base64(const std::string& in) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned value = 0;
    int bits = -6;
    for (const unsigned char c : in) {
        value = (value << 8) + c;
        bits += 8;
        for (; bits >= 0; bits -= 6)
            out.push_back(alphabet[(value >> bits) & 0x3F]);
    }
    if (bits > -6)
        out.push_back(alphabet[((value << 8) >> (bits + 8)) & 0x3F]);
    while (out.size() % 4)
        out.push_back('=');
    return out;
}

// Quotes inside a quoted field are doubled: a"b becomes "a""b".
std::string csv_field(const std::string& value) {
    if (value.find_first_of(",\"\r\n") == std::string::npos)
        return value;
    std::string quoted = "\"";
    for (const char c : value) {
        quoted.push_back(c);
        if (c == '"')
            quoted.push_back('"');
    }
    return quoted + '"';
}

// dump() would keep a string's quotes, so strings are taken raw. A number 99 in a query becomes
// the text 99 and can match such a cell.
std::string as_text(const Json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// The rows of a table that a query selects, reduced to its chosen columns (all when none is chosen).
struct Selection {
    std::vector<std::size_t> columns;
    // Pointers into the table's own rows, so the table must outlive the selection.
    std::vector<const std::vector<std::string>*> rows;
};

// The query must be a JSON object, which both callers check first. Columns keep the order of the
// query, and unknown names are skipped.
Selection select(const DemoTable& table, const Json& query) {
    Selection selection;
    for (const Json& name : query.value("columns", Json::array())) {
        const auto it = std::find(table.columns.begin(), table.columns.end(), as_text(name));
        if (it != table.columns.end())
            selection.columns.push_back(static_cast<std::size_t>(it - table.columns.begin()));
    }
    // Also reached when none of the requested names exists in the table.
    if (selection.columns.empty())
        for (std::size_t i = 0; i < table.columns.size(); ++i)
            selection.columns.push_back(i);

    // A named copy, because items() refers to the object it walks and would outlive a temporary.
    const Json filters = query.value("filters", Json::object());
    for (const auto& row : table.rows) {
        bool kept = true;
        for (const auto& [field, chosen] : filters.items()) {
            const auto column = std::find(table.columns.begin(), table.columns.end(), field);
            // A filter on an unknown column, or one that is not a list, leaves the row in.
            if (column == table.columns.end() || !chosen.is_array())
                continue;
            const std::string& value = row[static_cast<std::size_t>(column - table.columns.begin())];
            // Values of one filter are alternatives, while separate filters must all match. An
            // empty list matches no row.
            kept = std::any_of(chosen.begin(), chosen.end(), [&](const Json& v) { return as_text(v) == value; });
            if (!kept)
                break;
        }
        if (kept)
            selection.rows.push_back(&row);
    }
    return selection;
}

} // namespace

LocalService::LocalService(const std::string& email, const std::string& token, DemoData demo)
    : expected_authorization("Basic " + base64(email + ':' + token)), data(std::move(demo)) {
    route("/get_dataset_by_user", [this](const httplib::Request&, httplib::Response& r) { answer_catalogue(r); });
    route("/preview", [this](const httplib::Request& q, httplib::Response& r) { answer_preview(q, r); });
    route("/download", [this](const httplib::Request& q, httplib::Response& r) { answer_download(q, r); });
}

// The server thread and its handlers use the members, so it must be joined before they are
// destroyed.
LocalService::~LocalService() {
    stop();
}

void LocalService::route(const std::string& path, const Handler& demo) {
    server.Post(path, [this, path, demo](const httplib::Request& request, httplib::Response& response) {
        Handler chosen = demo;
        {
            // Recorded before the credentials are checked, so refused requests show up in
            // received() too.
            std::lock_guard lock(mutex);
            requests.push_back({request.method, request.path, request.get_header_value("Authorization"),
                                request.get_header_value("Content-Type"), request.body});
            if (const auto it = overrides.find(path); it != overrides.end())
                chosen = it->second;
        }
        if (request.get_header_value("Authorization") != expected_authorization) {
            response.status = 401;
            response.set_content(R"({"detail":"Credenciais inválidas"})", "application/json");
            return;
        }
        // Called on a copy, outside the lock: a handler that waits would otherwise block
        // set_handler(), received() and other requests.
        chosen(request, response);
    });
}

int LocalService::start(const std::string& listen_host, int listen_port) {
    host = listen_host;
    // Binding happens here, before the thread starts, so the port is known and a failure reaches
    // the caller. Both ways of binding end in -1 when they fail.
    port =
        listen_port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, listen_port) ? listen_port : -1);
    if (port <= 0)
        throw std::runtime_error("could not listen on " + host);
    thread = std::thread([this] { server.listen_after_bind(); });
    // Stopping before the accept loop runs would be lost, and a later join would wait for ever.
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port;
}

void LocalService::stop() {
    stopping = true; // handlers that hold a request back let it go
    server.stop();
    // False after an earlier join, so the destructor can follow an explicit stop().
    if (thread.joinable())
        thread.join();
}

void LocalService::wait() {
    if (thread.joinable())
        thread.join();
}

std::string LocalService::base_url() const {
    return "http://" + host + ':' + std::to_string(port);
}

// Looked up at each request, so a replacement also takes effect while the server runs.
void LocalService::set_handler(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex);
    overrides[path] = std::move(handler);
}

std::vector<ReceivedRequest> LocalService::received() const {
    std::lock_guard lock(mutex);
    return requests;
}

void LocalService::answer_catalogue(httplib::Response& response) const {
    response.set_content(data.catalogue.dump(), "application/json");
}

void LocalService::answer_preview(const httplib::Request& request, httplib::Response& response) const {
    // Malformed JSON gives a discarded value instead of an exception; it is no object and ends in
    // the 404.
    const Json query = Json::parse(request.body, nullptr, false);
    const auto table = query.is_object() ? data.tables.find(query.value("index_bq", "")) : data.tables.end();
    if (table == data.tables.end()) {
        response.status = 404;
        response.set_content(R"({"detail":"Sem pré-visualização"})", "application/json");
        return;
    }
    const Selection selection = select(table->second, query);
    Json answer = Json::object();
    for (const std::size_t column : selection.columns) {
        // Ordered JSON keeps insertion order, so "10" follows "9" and not "1". With no matching
        // rows each column holds an empty object.
        Json rows = Json::object();
        for (std::size_t r = 0; r < selection.rows.size() && r < 30; ++r)
            rows[std::to_string(r)] = (*selection.rows[r])[column];
        answer[table->second.columns[column]] = std::move(rows);
    }
    response.set_content(answer.dump(), "application/json");
}

void LocalService::answer_download(const httplib::Request& request, httplib::Response& response) const {
    const Json query = Json::parse(request.body, nullptr, false);
    const auto table = query.is_object() ? data.tables.find(query.value("index_bq", "")) : data.tables.end();
    if (table == data.tables.end()) {
        response.status = 404;
        return;
    }
    const Selection selection = select(table->second, query);
    std::string csv;
    // The header line goes out even when no row matches.
    for (std::size_t i = 0; i < selection.columns.size(); ++i)
        csv += (i ? "," : "") + csv_field(table->second.columns[selection.columns[i]]);
    csv += "\r\n";
    for (const auto* row : selection.rows) {
        for (std::size_t i = 0; i < selection.columns.size(); ++i)
            csv += (i ? "," : "") + csv_field((*row)[selection.columns[i]]);
        csv += "\r\n";
    }
    response.set_header("Content-Disposition", "attachment; filename=\"extract.csv.gz\"");
    response.set_content(gzip(csv), "application/gzip");
}

std::string gzip(const std::string& text) {
    z_stream stream{};
    // 15 is the largest window; adding 16 asks zlib for a gzip wrapper.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // Room for the worst case, so that a single deflate() call can finish the stream.
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}
