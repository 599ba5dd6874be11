// Reads arbitrary bytes as the preview answer and, when the window would take it as a table, turns its
// column names and its first rows into cell texts as the window does: never a crash, and every text is the
// value's own text without the spaces around it.
#include "app/preview_answer.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool holds) {
    if (!holds)
        std::abort();
}

void check_cell(const std::string& text) {
    const QString cell = without_blanks(text);
    check(!cell.startsWith(u' ') && !cell.endsWith(u' '));
    check(cell.isEmpty() == (text.find_first_not_of(' ') == std::string::npos));
    check(text.find(cell.toStdString()) != std::string::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Json answer;
    try {
        answer = parse_answer(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const Json::parse_error&) {
        return 0;
    }
    if (!is_table(answer))
        return 0;
    for (const auto& [name, rows] : answer.items()) {
        check_cell(name);
        int row = 0;
        for (const Json& value : rows) {
            if (row++ == preview_rows)
                break;
            check_cell(text_form(value));
        }
    }
    return 0;
}
