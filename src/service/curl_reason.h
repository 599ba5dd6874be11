#pragma once

#include <string>

// What a libcurl result code means, in Portuguese, for a message shown to the user; codes without a
// text of their own give libcurl's text in parentheses.
std::string curl_reason(int code);
