#pragma once

// What the route throws when a download fails.
#include "service/download_error.h"

#include <optional>
#include <string>

// The file suffix that the service's answer names: the text of Content-Disposition after its last
// ".", without double quotes. It comes from the network, so nothing in it may lead the file out of
// the save folder: separators and control characters become "_". Without the header, the media type
// gives a usual suffix.
std::string download_suffix(const std::optional<std::string>& content_disposition,
                            const std::optional<std::string>& content_type);

// Content-Length as a byte count; nothing when it is missing or not a whole number.
std::optional<long long> content_length(const std::optional<std::string>& header);
