#pragma once

#include "service/schemas.h"

#include <QString>

#include <string>

// The preview answer comes from the service as it is; the window checks its shape and turns its cells
// into text with these, apart from any widget.

// The table shows the first rows of each column only.
constexpr int preview_rows = 30;

// A usable answer is an object of columns, each an object of rows (an array of rows is taken too).
bool is_table(const Json& answer);

// Only the space character is trimmed; tabs and line breaks around a value are part of it.
QString without_blanks(const std::string& text);
