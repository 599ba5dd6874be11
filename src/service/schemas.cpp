/*
 * Turns the catalogue's JSON into checked structs, writes a query back as JSON and reads FTP
 * details out of index_bq text. ListDatasets::from_json sends each entry through read_dataset,
 * whose helpers throw SchemaError at the first mismatch, so no partial list is returned. For FTP
 * data, insert_ftp_title writes the bracketed title that ftp_title later extracts, so marking has
 * to come before FtpRequest is built. The functions share no state and depend on their arguments
 * alone.
 */
#include "service/schemas.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <string_view>

namespace {

[[noreturn]] void invalid(const std::string& what) {
    throw SchemaError("Catálogo inválido: " + what);
}

// Returns a reference into the given object, so the result is valid only while that object lives.
// A member that is present but null counts as found; its kind is for the caller to check.
const Json& member(const Json& object, const char* name, const std::string& where) {
    const auto it = object.find(name);
    if (it == object.end())
        invalid(where + " sem o membro \"" + name + "\"");
    return *it;
}

std::string text_member(const Json& object, const char* name, const std::string& where) {
    const Json& value = member(object, name, where);
    if (!value.is_string())
        invalid(where + ": \"" + name + "\" não é texto");
    return value.get<std::string>();
}

std::vector<std::string> text_array(const Json& value, const std::string& where) {
    if (!value.is_array())
        invalid(where + " não é uma lista");
    std::vector<std::string> texts;
    texts.reserve(value.size());
    for (const Json& item : value) {
        if (!item.is_string())
            invalid(where + " contém um valor que não é texto");
        texts.push_back(item.get<std::string>());
    }
    return texts;
}

// Unpacks two nested levels, label to field to list of values. The values stay as Json, because a
// filter may hold numbers or null as well as texts; an empty list is accepted.
std::vector<FilterLabel> read_filters(const Json& value, const std::string& where) {
    if (!value.is_object())
        invalid(where + ": \"filters\" não é um objeto");
    std::vector<FilterLabel> labels;
    for (const auto& [label, fields] : value.items()) {
        if (!fields.is_object())
            invalid(where + ": o filtro \"" + label + "\" não é um objeto");
        FilterLabel group{label, {}};
        for (const auto& [field, values] : fields.items()) {
            if (!values.is_array())
                invalid(where + ": o campo \"" + field + "\" não é uma lista");
            group.fields.push_back({field, std::vector<Json>(values.begin(), values.end())});
        }
        labels.push_back(std::move(group));
    }
    return labels;
}

// The index counts from zero but messages count from one, so a fault in entries[0] is reported as
// "entrada 1".
Dataset read_dataset(const Json& entry, std::size_t index) {
    const std::string where = "entrada " + std::to_string(index + 1);
    if (!entry.is_object())
        invalid(where + " não é um objeto");
    const Json& id = member(entry, "id", where);
    if (!id.is_number_integer())
        invalid(where + ": \"id\" não é um número inteiro");
    // The library keeps a whole number above the signed range as unsigned; read as signed it would be another.
    if (id.is_number_unsigned() && id.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        invalid(where + ": \"id\" está fora do intervalo");
    Dataset dataset;
    dataset.id = id.get<std::int64_t>();
    dataset.title = text_member(entry, "title", where);
    dataset.columns = text_array(member(entry, "columns", where), where + ": \"columns\"");
    dataset.filters = read_filters(member(entry, "filters", where), where);
    dataset.index_bq = text_member(entry, "index_bq", where);
    return dataset;
}

} // namespace

ListDatasets ListDatasets::from_json(const Json& answer) {
    if (!answer.is_object())
        invalid("a resposta não é um objeto");
    const Json& entries = member(answer, "datasets", "a resposta");
    if (!entries.is_array())
        invalid("\"datasets\" não é uma lista");
    ListDatasets list;
    list.datasets.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        list.datasets.push_back(read_dataset(entries[i], i));
    return list;
}

// The pointer leads into the datasets vector: it is null when no title matches exactly, and it
// dangles once the list is destroyed or its vector reallocates.
const Dataset* ListDatasets::first_with_title(const std::string& title) const {
    const auto it = std::find_if(datasets.begin(), datasets.end(), [&](const Dataset& d) { return d.title == title; });
    return it == datasets.end() ? nullptr : &*it;
}

Json Payload::to_json() const {
    Json query = Json::object();
    query["index_bq"] = index_bq;
    Json chosen = Json::object();
    // Assigning by key lets a repeated field overwrite its values while keeping its first
    // position. With no filters the member is still sent, as an empty object.
    for (const auto& [field, values] : filters)
        chosen[field] = values;
    query["filters"] = std::move(chosen);
    query["columns"] = columns;
    // A missing limit goes out as an explicit null, so the member is present either way.
    query["limit"] = limit ? Json(*limit) : Json(nullptr);
    return query;
}

std::string text_form(const Json& value) {
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_null())
        return {};
    // Texts were returned above because dump would wrap them in quotes and escape them; here 5
    // becomes "5" and true becomes "true".
    return value.dump();
}

bool is_ftp_sourced(const std::string& index_bq) {
    return index_bq.starts_with("`ftp");
}

// Marks each occurrence of the host. With host "h.br" and title "Raiva", "`h.br/x`" becomes
// "`h.br.[Raiva]/x`".
std::string insert_ftp_title(const std::string& index_bq, const std::string& ftp_host, const std::string& title) {
    // An empty search text matches at every position without moving forward, so the loop below
    // would not end.
    if (ftp_host.empty())
        return index_bq;
    const std::string marked = ftp_host + ".[" + title + "]";
    std::string result;
    std::size_t from = 0;
    for (std::size_t at = index_bq.find(ftp_host); at != std::string::npos; at = index_bq.find(ftp_host, from)) {
        result.append(index_bq, from, at - from).append(marked);
        // The search resumes behind the host in the source text, not in the result, so a title
        // that itself contains the host is not marked again.
        from = at + ftp_host.size();
    }
    return result.append(index_bq, from, std::string::npos);
}

std::optional<std::string> ftp_title(const std::string& index_bq) {
    // The first "[" that has a "]" after it on its own line opens the title; the last such "]" closes it.
    for (std::size_t open = index_bq.find('['); open != std::string::npos; open = index_bq.find('[', open + 1)) {
        // Without a line break find gives npos, the largest size, and min turns it into the end of
        // the text.
        const std::size_t line_end = std::min(index_bq.find('\n', open), index_bq.size());
        const std::string_view rest(index_bq.data() + open + 1, line_end - open - 1);
        // Searching from the right keeps brackets inside a title: "[Raiva [humana]]/x" gives
        // "Raiva [humana]".
        const std::size_t close = rest.rfind(']');
        if (close != std::string_view::npos)
            return std::string(rest.substr(0, close));
    }
    return std::nullopt;
}

// Cuts runs of digits into groups of four: "2019-2020" and "20192020" both give 2019 and 2020,
// while a shorter remainder is dropped. Repeated years stay in the result, and value cannot exceed
// 9999.
std::vector<int> ftp_years(const std::string& index_bq) {
    std::vector<int> years;
    std::size_t run = 0;
    int value = 0;
    for (const char c : index_bq) {
        if (c < '0' || c > '9') {
            run = 0;
            value = 0;
            continue;
        }
        value = value * 10 + (c - '0');
        if (++run == 4) {
            years.push_back(value);
            run = 0;
            value = 0;
        }
    }
    return years;
}

std::string ftp_system(const std::string& index_bq) {
    constexpr std::string_view mark = "/publicos/";
    const std::size_t at = index_bq.find(mark);
    std::string name;
    // Without the mark the loop starts at the end of the text and does not run, which leaves the
    // name empty for the fallback. "/publicos/SINAN/x" yields "sinan", stopping at the slash.
    for (std::size_t i = at == std::string::npos ? index_bq.size() : at + mark.size(); i < index_bq.size(); ++i) {
        const char c = index_bq[i];
        // The cast matters because isalnum and tolower are undefined for negative char values,
        // which bytes of accented letters can be.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            break;
        name += char(std::tolower(static_cast<unsigned char>(c)));
    }
    return name.empty() ? std::string("sinan") : name;
}

FtpRequest FtpRequest::from_index_bq(const std::string& index_bq) {
    std::optional<std::string> title = ftp_title(index_bq);
    if (!title)
        throw SchemaError("O dataset não indica qual agravo buscar no servidor FTP.");
    // The two empty braces leave checked and columns empty; empty columns mean that all are kept.
    return {std::move(*title), ftp_years(index_bq), ftp_system(index_bq), {}, {}};
}

FtpRequest FtpRequest::from_query(const Payload& query) {
    FtpRequest request = from_index_bq(query.index_bq);
    for (const auto& [field, values] : query.filters)
        request.checked[field] = values;
    request.columns = query.columns;
    return request;
}
