#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// libstdc++'s regex engine recurses once per character and overflows the stack on texts of some tens of
// thousands of bytes. No file system allows a file name or a path anywhere near these lengths, so a
// server that sends longer ones gets them ignored instead of crashing the program.
inline constexpr std::size_t longest_name = 255;
inline constexpr std::size_t longest_path = 4096;

// Cuts the bytes of a listing into lines as they arrive, without their line ends. A line longer than
// `longest` is skipped whole and never held: a server that sends endless bytes without a newline costs
// no more memory than one line.
class ListingLines final {
public:
    using Line = std::function<void(std::string_view)>;

    ListingLines(std::size_t longest, Line line) : longest_(longest), line_(std::move(line)) {}

    void feed(const char* data, std::size_t size);
    // Gives the last line when the listing did not end with a newline.
    void finish();

private:
    void give_line();

    std::size_t longest_;
    Line line_;
    std::string pending_;
    bool skipping_ = false;
};

// Whether a name from a listing may be followed by the crawl: not "." or "..", and free of separators
// ("/" and "\") and control characters, which would make a path of something else.
bool crawlable_name(std::string_view name);

// Whether a name from a listing may become a local file name as it is: letters, digits, "_", "-" and ".".
bool safe_local_name(std::string_view name);
