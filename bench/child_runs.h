// Runs of a program as a child process, timed, with its own peak memory: what the benchmarks that compare
// programs share.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <tuple>
#include <utility>
#include <vector>

extern char** environ;

struct ChildRun {
    double seconds;
    long peak_kib;
    int status;
    double cpu_seconds = 0; // user and system, the child's own children included
};

inline double seconds_of(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

inline ChildRun run_child(const QStringList& command) {
    std::vector<QByteArray> args;
    args.reserve(command.size());
    for (const QString& a : command)
        args.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Every run starts with nothing waiting to be written back: the tables made for the bench and the CSVs of
    // earlier runs would otherwise be flushed meanwhile, at the cost of whichever run was timed then. That
    // made the same conversion measure 15 % slower from one run of the bench to the next.
    ::sync();
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return {double(timer.nsecsElapsed()) / 1e9, usage.ru_maxrss, status,
            seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime)};
}

struct Turn {
    QStringList command;
    std::function<void()> before; // not timed
};

// Runs the commands in turn, `repeats` rounds; for each, the median time with its CPU time, the largest peak and
// the last status.
inline std::vector<ChildRun> alternating_runs(const std::vector<Turn>& turns, int repeats) {
    std::vector<std::vector<std::pair<double, double>>> seconds(turns.size()); // wall, CPU
    std::vector<ChildRun> results(turns.size(), ChildRun{0, 0, 0});
    for (int round = 0; round < repeats; ++round) {
        for (std::size_t t = 0; t < turns.size(); ++t) {
            if (turns[t].before)
                turns[t].before();
            const ChildRun run = run_child(turns[t].command);
            seconds[t].emplace_back(run.seconds, run.cpu_seconds);
            results[t].peak_kib = std::max(results[t].peak_kib, run.peak_kib);
            results[t].status = run.status;
        }
    }
    for (std::size_t t = 0; t < turns.size(); ++t) {
        std::sort(seconds[t].begin(), seconds[t].end());
        std::tie(results[t].seconds, results[t].cpu_seconds) = seconds[t][seconds[t].size() / 2];
    }
    return results;
}

// Runs `command` `repeats` times, with `before` ahead of each run (not timed).
inline ChildRun median_run(const QStringList& command, int repeats, const std::function<void()>& before = {}) {
    return alternating_runs({{command, before}}, repeats).front();
}
