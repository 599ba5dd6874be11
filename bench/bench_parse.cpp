// Time to read a preview answer of N members, with our parser and with the library's own builder:
//
//   bench_parse [largest]    (default 300000 members)
//
// The answer is one column of N rows, the worst case for a lookup inside one object. The library's builder
// looks each new member up by a linear search of its object, so it is run only up to the size where
// it still ends in seconds; its growth shows against ours.

#include "demo_data.h"
#include "service/schemas.h"

#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

template <typename Parse> double seconds(Parse&& parse, const std::string& text, std::size_t& members) {
    QElapsedTimer timer;
    timer.start();
    const Json answer = parse(text);
    const double elapsed = timer.nsecsElapsed() / 1e9;
    members = answer.size();
    for (const auto& column : answer)
        members += column.size();
    return elapsed;
}

} // namespace

// A benchmark that fails may end with the library's own report of the exception.
int main(int argc, char* argv[]) { // NOLINT(bugprone-exception-escape)
    const int largest = argc > 1 ? std::atoi(argv[1]) : 300000;
    std::printf("%10s %10s %14s %16s\n", "members", "MB", "ours (s)", "library's (s)");
    double previous_ours = 0, previous_library = 0;
    int previous_size = 0;
    for (const int size : {10000, 25000, 50000, 100000, 300000}) {
        if (size > largest)
            break;
        const std::string text = large_preview_answer(1, size);
        std::size_t counted = 0;
        const double ours = seconds([](const std::string& t) { return parse_answer(t); }, text, counted);
        double library = -1;
        std::size_t library_counted = 0;
        if (size <= 50000)
            library = seconds([](const std::string& t) { return Json::parse(t); }, text, library_counted);
        std::printf("%10zu %10.1f %14.3f", counted, text.size() / 1e6, ours);
        if (library >= 0)
            std::printf(" %16.3f", library);
        else
            std::printf(" %16s", "(skipped)");
        if (previous_size > 0) {
            std::printf("   growth for x%.1f members: ours x%.1f", double(size) / previous_size, ours / previous_ours);
            if (library >= 0 && previous_library > 0)
                std::printf(", library's x%.1f", library / previous_library);
        }
        std::printf("\n");
        previous_ours = ours;
        previous_library = library;
        previous_size = size;
    }
    return 0;
}
