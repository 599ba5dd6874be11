// Reads arbitrary bytes as the catalogue answer. The validation either throws SchemaError or gives datasets
// that hold exactly what the answer said; a query built from a dataset comes back as it was sent; every value
// has a text form that reads back as the value; and the FTP marker helpers take any text.
#include "service/schemas.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

void check(bool holds) {
    if (!holds)
        std::abort();
}

void check_text_form(const Json& value) {
    const std::string text = text_form(value);
    if (value.is_string())
        check(text == value.get_ref<const std::string&>());
    else if (value.is_null())
        check(text.empty());
    else
        check(Json::parse(text) == value);
}

void check_dataset(const Dataset& dataset, const Json& entry) {
    // Compared as written: a number that does not fit must not come out as another one.
    check(std::to_string(dataset.id) == entry.at("id").dump());
    check(dataset.title == entry.at("title"));
    check(Json(dataset.columns) == entry.at("columns"));
    check(dataset.index_bq == entry.at("index_bq"));
    const Json& filters = entry.at("filters");
    check(dataset.filters.size() == filters.size());
    auto label = dataset.filters.begin();
    for (const auto& [name, fields] : filters.items()) {
        check(label->label == name && label->fields.size() == fields.size());
        auto field = label->fields.begin();
        for (const auto& [field_name, values] : fields.items()) {
            check(field->name == field_name && Json(field->values) == values);
            for (const Json& value : field->values)
                check_text_form(value);
            ++field;
        }
        ++label;
    }
}

// The query the window would build with every value of every filter chosen.
void check_query(const Dataset& dataset) {
    Payload query{dataset.index_bq, dataset.columns, {}, dataset.id};
    std::map<std::string, std::vector<std::string>> last_chosen;
    for (const FilterLabel& label : dataset.filters)
        for (const FilterField& field : label.fields) {
            std::vector<std::string> texts;
            for (const Json& value : field.values)
                texts.push_back(text_form(value));
            last_chosen[field.name] = texts;
            query.filters.emplace_back(field.name, std::move(texts));
        }
    const Json sent = Json::parse(query.to_json().dump());
    std::vector<std::string> members;
    for (const auto& [name, value] : sent.items())
        members.push_back(name);
    check(members == std::vector<std::string>{"index_bq", "filters", "columns", "limit"});
    check(sent.at("index_bq") == query.index_bq && sent.at("columns") == Json(query.columns) &&
          sent.at("limit") == dataset.id);
    const Json& chosen = sent.at("filters");
    check(chosen.size() == last_chosen.size());
    for (const auto& [name, texts] : last_chosen)
        check(chosen.at(name) == Json(texts));
}

bool has_any_of(const std::string& text, const char* characters) {
    return text.find_first_of(characters) != std::string::npos;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// The bytes as index_bq text: "host|title|index_bq" for the title's insertion, the whole for the rest.
void check_ftp_marker(const std::string& text) {
    if (const auto title = ftp_title(text))
        check(title->find('\n') == std::string::npos && text.find('[' + *title + ']') != std::string::npos);
    for (const int year : ftp_years(text))
        check(year >= 0 && year <= 9999);

    const std::size_t first_bar = text.find('|');
    const std::size_t second_bar = first_bar == std::string::npos ? first_bar : text.find('|', first_bar + 1);
    if (second_bar == std::string::npos)
        return;
    const std::string host = text.substr(0, first_bar);
    const std::string title = text.substr(first_bar + 1, second_bar - first_bar - 1);
    const std::string index_bq = text.substr(second_bar + 1);
    const std::string marked = insert_ftp_title(index_bq, host, title);
    if (host.empty() || index_bq.find(host) == std::string::npos) {
        check(marked == index_bq);
        return;
    }
    // Where the host is named once and nothing else looks like a title, the title comes back whole.
    if (occurrences(index_bq, host) == 1 && !has_any_of(host + title + index_bq, "[]\n"))
        check(ftp_title(marked) == title);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    check_ftp_marker(text);
    Json answer;
    try {
        answer = parse_answer(text);
    } catch (const Json::parse_error&) {
        return 0;
    }
    check_text_form(answer);
    ListDatasets list;
    try {
        list = ListDatasets::from_json(answer);
    } catch (const SchemaError&) {
        return 0;
    }
    const Json& entries = answer.at("datasets");
    check(list.datasets.size() == entries.size());
    for (std::size_t i = 0; i < list.datasets.size(); ++i) {
        check_dataset(list.datasets[i], entries[i]);
        check_query(list.datasets[i]);
        check(list.first_with_title(list.datasets[i].title)->title == list.datasets[i].title);
    }
    return 0;
}
