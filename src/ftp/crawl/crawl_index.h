#pragma once

#include "ftp/crawl/known_paths.h"

#include <cstddef>

// What crawls of one server have found, in the order found: the directories to list and the data files in
// them. It only grows, so an owner that keeps it from job to job has the later jobs list the known
// directories again rather than start over from the database directory. One job uses it at a time.
struct CrawlIndex {
    // A crawl holds no more than these, whatever the server lists.
    static constexpr std::size_t max_directories = 10'000;
    static constexpr std::size_t max_files = 1'000'000;

    KnownPaths paths{max_directories};
    KnownPaths files{max_files};

    // Forgets everything, so that the next job starts as in a fresh process.
    void clear() {
        paths.clear();
        files.clear();
    }
};
