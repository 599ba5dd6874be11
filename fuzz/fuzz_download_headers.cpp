// Reads arbitrary bytes as the headers of a download answer. The suffix that the file name takes from them
// never holds a separator or a control character, as bytes or as the text the file name is made of; the
// length is a count only when the header is one.
#include "service/download_route.h"

#include <QString>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

namespace {

void check(bool holds) {
    if (!holds)
        std::abort();
}

void check_suffix(const std::string& suffix) {
    for (const char c : suffix) {
        const auto byte = static_cast<unsigned char>(c);
        check(c != '/' && c != '\\' && c != '"' && byte >= 0x20 && byte != 0x7F);
    }
    for (const QChar c : QString::fromStdString(suffix))
        check(c != u'/' && c != u'\\' && c.category() != QChar::Other_Control);
}

// Content-Length is one or more digits and nothing else.
std::optional<long long> expected_length(const std::string& header) {
    if (header.empty() || header.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    long long value = 0;
    for (const char c : header) {
        if (value > (std::numeric_limits<long long>::max() - (c - '0')) / 10)
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

// The first byte says which headers are present; the rest is Content-Disposition, then after the first line
// break Content-Type. The whole rest is also read as Content-Length.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t present = data[0];
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t line_end = rest.find('\n');
    std::optional<std::string> disposition;
    std::optional<std::string> type;
    if (present & 1)
        disposition = rest.substr(0, line_end);
    if (present & 2)
        type = line_end == std::string::npos ? std::string() : rest.substr(line_end + 1);

    const std::string suffix = download_suffix(disposition, type);
    check_suffix(suffix);
    if (disposition)
        check(suffix.find('.') == std::string::npos);
    else
        check(suffix == "gz" || suffix == "zip" || suffix == "csv" || suffix == "json" || suffix == "txt" ||
              suffix == "bin");

    check(content_length(rest) == expected_length(rest));
    check(!content_length(std::nullopt));
    return 0;
}
