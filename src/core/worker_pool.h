// The threads that share out a piece of work, and how many of them it gets. Every place that starts workers of its
// own sizes them here and starts them here, so that one rule decides how busy the program makes the machine and one
// place knows what to do when the system refuses a thread.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

// The threads for `items` pieces of work that each keep a core busy: one per core that this process may run on (its
// affinity, which a container or `taskset` narrows, not every core of the machine: a thread past those only waits for
// its turn on one of them and adds switching, memory and, for a table, a stretch or part more in flight), no more than
// the items (a thread without one has nothing to do) and no more than `most`, the cap of a caller for whom more
// threads cost more than they bring, such as memory or a disk that is already the limit. At least one.
std::size_t workers_for(std::size_t items, std::size_t most = std::numeric_limits<std::size_t>::max());

// Threads that each run one function, for a caller that does something else meanwhile, and that are joined before
// they go. The function is written to take items from a shared queue until none is left, so that fewer threads than
// asked for do the same work, only later.
class WorkerThreads final {
public:
    // Starts `count` threads, each running a copy of `work`. A thread that the system refuses (std::system_error) is
    // not tried again and the ones started do its share; the std::system_error is thrown only when not one starts.
    WorkerThreads(std::size_t count, const std::function<void()>& work);
    // Joins what join() did not; what `work` threw is lost then, as a destructor cannot throw it.
    ~WorkerThreads();

    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // The threads started.
    std::size_t size() const { return threads_.size(); }

    // Waits until `work` has returned on every thread, then throws the first thing it threw on any, if it threw.
    void join();

private:
    // Joins every thread; the first thing `work` threw stays in `failure_`.
    void join_all() noexcept;

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::exception_ptr failure_;
};

// Runs `work` on `threads` threads, the calling one among them, and returns once it has returned on every one. A
// thread that cannot be started leaves its share to the others and to the calling one, which always runs `work`:
// nothing is refused for want of threads. Once all have returned, throws what `work` threw on the calling thread,
// or else the first thing it threw on another.
void run_on_threads(std::size_t threads, const std::function<void()>& work);
