#pragma once

#include <QString>

#include <string>

// A name or reply from the server, made fit to stand in a message for the user: control characters and the
// invisible format characters (right-to-left overrides, isolates, zero-width marks) are shown as "<U+202E>",
// so that a name can neither reorder the text around it nor hide part of itself. Bytes that are not UTF-8
// become U+FFFD.
QString server_text(const std::string& text);
