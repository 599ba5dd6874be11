/*
 * Guards the filling of the preview table against answers of another shape, and trims its headers
 * and cells.
 */
#include "app/preview_answer.h"

#include <algorithm>

bool is_table(const Json& answer) {
    if (!answer.is_object())
        return false;
    // An object with no columns passes too.
    return std::all_of(answer.begin(), answer.end(),
                       [](const Json& rows) { return rows.is_object() || rows.is_array(); });
}

QString without_blanks(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    // For "  ab ", first is 2 and the last non-space is 3, so 2 characters are taken.
    return QString::fromStdString(text.substr(first, text.find_last_not_of(' ') - first + 1));
}
