#pragma once

#include <sys/resource.h>

#include <csignal>

// Stands in for a full disk for as long as it lives: files of this process, and of the programs it starts
// meanwhile (which inherit both settings), cannot grow past `bytes`; a write past it fails with EFBIG, as one
// fails on a full disk, instead of ending the process with SIGXFSZ. Programs started before are spared.
class FileSizeLimit final {
public:
    explicit FileSizeLimit(rlim_t bytes) : handler(std::signal(SIGXFSZ, SIG_IGN)) {
        getrlimit(RLIMIT_FSIZE, &before);
        rlimit small = before;
        small.rlim_cur = bytes;
        set = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool set = false;

private:
    rlimit before{};
    void (*handler)(int);
};
