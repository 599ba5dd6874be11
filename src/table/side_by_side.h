// The scheduler of a combined table's parts, each source converted by a worker of its own. For combined_parquet.cpp
// alone.
#pragma once

#include "core/cancellation.h"
#include "core/file_error.h"
#include "core/worker_pool.h"

#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

namespace side_by_side {

// The sources converted side by side, each by a worker thread into a part: a hidden file in the table's folder,
// held by its writer (OutputFile::hold). The thread that called convert_combined appends the parts to the table in
// the sources' order as they are done, and lets each go at once; a worker starts a source only while it lies within
// a few of the one awaited, so that the disk holds the table and only a few parts besides, and memory those of the
// parts being written.
//
// A source that fails gives up the sources after it, but not those before: they go on, and the table fails with
// the first failure in the sources' order, the one that converting them one after the other would have met.
template <typename Writer> class SideBySide final {
public:
    struct Part {
        std::unique_ptr<Writer> writer;
        std::uint64_t rows = 0;
    };
    // What a source's conversion is handed: `halted`, to ask as it goes, and `progress`, to count its rows in.
    struct Turn {
        const std::function<bool()>& halted;
        std::atomic<std::uint64_t>& progress;
    };
    // Converts source `s` into a part, held.
    using Convert = std::function<Part(std::size_t s, const Turn& turn)>;
    // Appends source `s`'s part to the table.
    using Take = std::function<void(std::size_t s, Writer& part, std::uint64_t rows)>;

    SideBySide(std::size_t sources, std::uint64_t declared, const std::function<void(int)>& pbar,
               const CancelCheck& cancelled)
        : slots_(sources), declared_(declared), pbar_(pbar), cancelled_(cancelled) {}

    // A stop or a failure comes here too: every worker is told, and waited for, before the parts go.
    ~SideBySide() { halt(); }

    SideBySide(const SideBySide&) = delete;
    SideBySide& operator=(const SideBySide&) = delete;

    // Converts every source with `convert` on up to `threads` workers and appends the parts with `take`, in order;
    // returns the rows. Throws the first failing source's error in the sources' order, or what `pbar` or `take`
    // threw, or Cancelled; every part is gone by then.
    std::uint64_t run(std::size_t threads, const Convert& convert, const Take& take) {
        ahead_ = threads + 1;
        try {
            // Fewer workers do as well, if slower; none cannot.
            workers_.emplace(threads, [this, &convert] { work(convert); });
        } catch (const std::system_error& e) {
            throw FileError(
                QStringLiteral("Não foi possível iniciar a conversão: %1.").arg(QString::fromLocal8Bit(e.what())));
        }
        std::uint64_t rows = 0;
        try {
            for (std::size_t s = 0; s < slots_.size(); ++s) {
                Part part = await(s);
                take(s, *part.writer, part.rows);
                part.writer.reset();
                rows += part.rows;
                {
                    const std::lock_guard lock(mutex_);
                    taken_ = s + 1;
                    appended_ += part.rows;
                }
                changed_.notify_all();
            }
            report();
        } catch (...) {
            // The workers use `convert`, which goes with this call.
            halt();
            throw;
        }
        halt();
        return rows;
    }

private:
    enum class State { waiting, running, done, failed, given_up };

    struct Slot {
        State state = State::waiting;
        Part part;
        std::exception_ptr failure;
        // Its own cache line: workers count side by side.
        alignas(64) std::atomic<std::uint64_t> progress{0};
    };

    bool given_up(std::size_t s) const {
        return halted_.load(std::memory_order_relaxed) || s > first_failed_.load(std::memory_order_relaxed);
    }

    void work(const Convert& convert) {
        for (;;) {
            std::size_t s = 0;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock,
                              [this] { return next_ >= slots_.size() || given_up(next_) || next_ < taken_ + ahead_; });
                if (next_ >= slots_.size() || given_up(next_))
                    return;
                s = next_++;
                slots_[s].state = State::running;
            }
            const std::function<bool()> halted = [this, s] {
                return given_up(s);
            };
            Part part;
            std::exception_ptr failure;
            try {
                part = convert(s, Turn{halted, slots_[s].progress});
            } catch (...) {
                failure = std::current_exception();
            }
            {
                const std::lock_guard lock(mutex_);
                Slot& slot = slots_[s];
                if (!failure) {
                    slot.part = std::move(part);
                    slot.state = State::done;
                } else if (given_up(s)) {
                    // Whatever it ended with, the table ended first.
                    slot.state = State::given_up;
                } else {
                    slot.failure = failure;
                    slot.state = State::failed;
                    if (s < first_failed_.load(std::memory_order_relaxed))
                        first_failed_.store(s, std::memory_order_relaxed);
                }
            }
            changed_.notify_all();
        }
    }

    // Waits for source `s`'s part, telling the progress and asking for a cancel meanwhile.
    Part await(std::size_t s) {
        for (;;) {
            report();
            throw_if_cancelled(cancelled_);
            std::unique_lock lock(mutex_);
            Slot& slot = slots_[s];
            if (slot.state == State::waiting || slot.state == State::running) {
                changed_.wait_for(lock, std::chrono::milliseconds(50));
                continue;
            }
            if (slot.state == State::failed)
                std::rethrow_exception(slot.failure);
            return std::move(slot.part);
        }
    }

    // The percentage of the headers' records that the workers have read, at least the last one told.
    void report() {
        if (!pbar_)
            return;
        std::uint64_t read = 0;
        {
            const std::lock_guard lock(mutex_);
            read = appended_;
            for (std::size_t s = taken_; s < next_; ++s)
                read += slots_[s].progress.load(std::memory_order_relaxed);
        }
        const int percent = declared_ == 0 ? 100 : int(std::min<std::uint64_t>(100, read * 100 / declared_));
        shown_ = std::max(shown_, percent);
        pbar_(shown_);
    }

    void halt() noexcept {
        {
            const std::lock_guard lock(mutex_);
            halted_.store(true, std::memory_order_relaxed);
        }
        changed_.notify_all();
        // Waits for every worker: `work` keeps what a conversion threw in its slot, so nothing is lost here.
        workers_.reset();
    }

    std::vector<Slot> slots_;
    const std::uint64_t declared_;
    const std::function<void(int)>& pbar_;
    const CancelCheck& cancelled_;
    std::optional<WorkerThreads> workers_;
    std::size_t ahead_ = 1;
    int shown_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    // Under `mutex_`: the next source a worker takes, the sources appended, and their rows.
    std::size_t next_ = 0;
    std::size_t taken_ = 0;
    std::uint64_t appended_ = 0;
    // Written under `mutex_`, read by the workers after every row.
    std::atomic<bool> halted_{false};
    std::atomic<std::size_t> first_failed_{std::numeric_limits<std::size_t>::max()};
};

} // namespace side_by_side
