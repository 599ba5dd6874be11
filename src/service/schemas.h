#pragma once

#include "core/vorn_error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Objects keep their members in text order: the filter labels, the preview's columns and rows and
// the members of the query all depend on it.
using Json = nlohmann::ordered_json;

// The library copies, compares and writes a document one stack frame per level, so an answer of the service
// that nests deeper than any real one could exhaust the stack; it is refused as text that is not JSON is.
constexpr int max_answer_depth = 64;

// Reads a JSON answer of the service. Throws Json::parse_error.
Json parse_answer(const std::string& text);

class SchemaError final : public VornError {
public:
    using VornError::VornError;
};

struct FilterField {
    std::string name;
    std::vector<Json> values; // any JSON kind, in catalogue order
};

struct FilterLabel {
    std::string label;
    std::vector<FilterField> fields; // normally exactly one
};

struct Dataset {
    std::int64_t id = 0;
    std::string title;
    std::vector<std::string> columns;
    std::vector<FilterLabel> filters;
    std::string index_bq;
};

struct ListDatasets {
    std::vector<Dataset> datasets;

    // Validates the whole catalogue answer: one bad entry fails it all, members beyond the known
    // ones are dropped. Throws SchemaError.
    static ListDatasets from_json(const Json& answer);

    // Titles repeat; the window always works with the first dataset that bears one.
    const Dataset* first_with_title(const std::string& title) const;
};

struct Payload {
    std::string index_bq;
    std::vector<std::string> columns;
    // One entry per filter group; a later entry of the same field replaces the earlier one when sent.
    std::vector<std::pair<std::string, std::vector<std::string>>> filters;
    std::optional<std::int64_t> limit;

    // The query as sent: exactly "index_bq", "filters", "columns", "limit", in this order.
    Json to_json() const;
};

// How a catalogue or preview value of any JSON kind is shown and sent as text: texts as they are,
// numbers as written, true and false, null as nothing, arrays and objects as compact JSON.
std::string text_form(const Json& value);

// Datasets whose data live on the public FTP server carry a marker in index_bq, and the window puts
// the disease title into it before a download so that the route can read title and years back.
bool is_ftp_sourced(const std::string& index_bq);
std::string insert_ftp_title(const std::string& index_bq, const std::string& ftp_host, const std::string& title);
std::optional<std::string> ftp_title(const std::string& index_bq);
std::vector<int> ftp_years(const std::string& index_bq);
// The system's folder that the address names after "publicos/", in lower case; "sinan" when it names none.
std::string ftp_system(const std::string& index_bq);

// What an FTP-sourced query asks of the public FTP server: the disease's title and the years, in the order in
// which they stand in index_bq. The download route reads it once, from the index_bq the window marked, and
// hands it on whole.
struct FtpRequest {
    std::string title;
    std::vector<int> years;
    // The server's system, by the folder the address names after "publicos/" ("sinan"); the notifiable-disease
    // records when it names none, as the catalogue's first entries do.
    std::string system;

    // The values checked in the entry's filter groups, by field ("uf", "grupo", "ano", "mes"); a later group of the
    // same field replaces an earlier one, as in the query sent.
    std::map<std::string, std::vector<std::string>> checked;
    // The columns checked, to keep of every file in this order; all of them when none.
    std::vector<std::string> columns;

    // Throws SchemaError when index_bq holds no title, before anything is sent anywhere.
    static FtpRequest from_index_bq(const std::string& index_bq);
    // The same, with the values the query's filters check.
    static FtpRequest from_query(const Payload& query);
};
