#include "service/schemas.h"

#include <type_traits>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using Members = Json::object_t::Container;

// Builds the document from the parser's events. The library's own builder looks each new member up by
// a linear search of its object to keep the first position of a repeated name, so an object of N members
// costs N²/2 comparisons; here each open object keeps a hash of its names, and the whole text is read
// in time proportional to its length, member order kept.
class AnswerBuilder final {
public:
    explicit AnswerBuilder(Json& root) : root(root) {}

    bool null() { return add(Json(nullptr)); }
    bool boolean(bool value) { return add(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return add(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(Json(value)); }
    bool number_float(Json::number_float_t value, const std::string&) { return add(Json(value)); }
    bool string(std::string& value) { return add(Json(std::move(value))); }
    bool binary(Json::binary_t& value) { return add(Json(std::move(value))); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(std::string& name) {
        open_frames.back().key = std::move(name);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }

    // The parser reports a number beyond the range of a double as out_of_range; it is no JSON we can read
    // either, so every error leaves as a parse_error.
    template <typename Error> bool parse_error(std::size_t, const std::string&, const Error& error) {
        if constexpr (std::is_same_v<Error, Json::parse_error>)
            throw error;
        else
            throw Json::parse_error::create(101, 0, error.what(), nullptr);
    }

private:
    struct Frame {
        Json* value;
        std::string key;
        std::unordered_map<std::string, std::size_t> positions;
    };

    bool open(Json container) {
        // The depth counts the arrays and objects that hold the one now opened.
        if (open_frames.size() >= static_cast<std::size_t>(max_answer_depth))
            throw Json::parse_error::create(
                101, 0, "mais de " + std::to_string(max_answer_depth) + " níveis de listas e objetos", nullptr);
        Json* placed = place(std::move(container));
        open_frames.push_back({placed, {}, {}});
        return true;
    }

    bool close() {
        open_frames.pop_back();
        return true;
    }

    bool add(Json value) {
        place(std::move(value));
        return true;
    }

    Json* place(Json value) {
        if (open_frames.empty()) {
            root = std::move(value);
            return &root;
        }
        Frame& parent = open_frames.back();
        if (parent.value->is_array()) {
            auto& items = parent.value->get_ref<Json::array_t&>();
            items.push_back(std::move(value));
            return &items.back();
        }
        // A repeated name keeps its first position and takes the last value, as the library does.
        auto& members = static_cast<Members&>(parent.value->get_ref<Json::object_t&>());
        const auto [at, added] = parent.positions.try_emplace(parent.key, members.size());
        if (!added) {
            members[at->second].second = std::move(value);
            return &members[at->second].second;
        }
        members.emplace_back(std::move(parent.key), std::move(value));
        return &members.back().second;
    }

    Json& root;
    // Pointers into the tree stay valid: a container is only appended to while it is the innermost open
    // one, and an appended element never moves an open container, which is the last element of its parent.
    std::vector<Frame> open_frames;
};

} // namespace

Json parse_answer(const std::string& text) {
    Json root;
    AnswerBuilder builder(root);
    Json::sax_parse(text, &builder);
    return root;
}
