#include "core/worker_pool.h"

#include <sched.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

namespace {

// The cores this process may run on: those of the calling thread's affinity, which its threads inherit.
std::size_t usable_cores() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (::sched_getaffinity(0, sizeof cores, &cores) == 0)
        return std::size_t(CPU_COUNT(&cores));
    // A machine of more cores than the set holds: all of them, then.
    return std::thread::hardware_concurrency();
}

} // namespace

std::size_t workers_for(std::size_t items, std::size_t most) {
    return std::max<std::size_t>(1, std::min({usable_cores(), items, most}));
}

WorkerThreads::WorkerThreads(std::size_t count, const std::function<void()>& work) {
    // Reserved first, so that nothing but a refused thread can throw once one runs.
    threads_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        try {
            threads_.emplace_back([this, work] {
                try {
                    work();
                } catch (...) {
                    const std::lock_guard lock(mutex_);
                    if (!failure_)
                        failure_ = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            if (threads_.empty())
                throw;
            break;
        }
    }
}

WorkerThreads::~WorkerThreads() {
    join_all();
}

void WorkerThreads::join_all() noexcept {
    for (std::thread& thread : threads_)
        if (thread.joinable())
            thread.join();
}

void WorkerThreads::join() {
    join_all();
    const std::lock_guard lock(mutex_);
    if (failure_)
        std::rethrow_exception(std::exchange(failure_, nullptr));
}

void run_on_threads(std::size_t threads, const std::function<void()>& work) {
    std::optional<WorkerThreads> helpers;
    if (threads > 1) {
        try {
            helpers.emplace(threads - 1, work);
        } catch (const std::system_error&) {
            // Not one more thread: this one does all the work.
        }
    }
    std::exception_ptr own;
    try {
        work();
    } catch (...) {
        own = std::current_exception();
    }
    if (helpers) {
        try {
            helpers->join();
        } catch (...) {
            if (!own)
                throw;
        }
    }
    if (own)
        std::rethrow_exception(own);
}
