#include "table/parallel_rows.h"

#include "table/csv_writer.h"
#include "table/dbf_reader.h"
#include "core/file_error.h"
#include "core/worker_pool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// Reads up to `size` bytes at `offset`; fewer only where the file ends.
std::size_t read_at(int fd, char* buffer, std::size_t size, std::uint64_t offset, const DbfReader& table) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, buffer + got, size - got, off_t(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw table.read_failure(system_reason(errno));
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    return got;
}

struct Shared {
    explicit Shared(const std::function<void(int)>& pbar, std::uint64_t declared) : percent(pbar, declared) {}
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t next = 0; // the next stretch to take
    std::uint64_t turn = 0; // the stretch whose rows go into the file now
    std::uint64_t failed_at = std::numeric_limits<std::uint64_t>::max();
    std::exception_ptr failure;
    std::uint64_t rows = 0;
    RowPercent percent; // told by the thread whose turn it is
    // Held while a stretch is read from a pipe: stretches are numbered as they are read, so in the pipe's order.
    std::mutex reading;
};

// The next records of `table`, a pipe's, read into `into`: `most` at most, fewer only where the header's count ends
// or the pipe fails. Returns how many, and the failure, if any, that stopped them.
std::pair<std::size_t, std::exception_ptr> take_records(DbfReader& table, char* into, std::size_t most) {
    std::size_t taken = 0;
    try {
        while (taken < most) {
            const std::size_t got = table.copy_records(into + taken * table.record_length(), most - taken);
            if (got == 0)
                break;
            taken += got;
        }
    } catch (const FileError&) {
        return {taken, std::current_exception()};
    }
    return {taken, nullptr};
}

// The rows of `table`'s own records: their fields in order, each byte the Latin-1 character of the same number.
RowCoder table_row_coder(const DbfReader& table) {
    return [&table, encoder = std::make_shared<csv_row::Encoder>(),
            values = std::make_shared<std::vector<QByteArrayView>>()](const char* records, std::size_t count,
                                                                      EncodedRows& out) {
        return each_live_record(table, records, count, *values, [&](const std::vector<QByteArrayView>& fields) {
            char* const at = out.room(encoder->prepare(fields, true));
            out.grow_to(encoder->put(at));
        });
    };
}

} // namespace

void RowPercent::tell() {
    const std::uint64_t percent = next_ * 100 / declared_;
    pbar_(int(percent));
    // The first row whose percentage is one more.
    next_ = std::max(next_ + 1, ((percent + 1) * declared_ + 99) / 100);
}

unsigned conversion_threads(const DbfReader& table) {
    // Beyond four, the disk is the limit; write_rows_in_parallel() takes no more than there are stretches.
    constexpr std::size_t most = 4;
    const auto threads = unsigned(workers_for(most, most));
    return table.descriptor() >= 0 ? threads : threads + 1;
}

std::size_t stretch_for(const DbfReader& table) {
    return table.descriptor() >= 0 ? stretch_bytes : stretch_bytes / 4;
}

char* EncodedRows::room(std::size_t size) {
    if (used_ + size > capacity_) {
        capacity_ = std::max(2 * capacity_, used_ + size);
        auto bigger = std::make_unique_for_overwrite<char[]>(capacity_);
        std::copy_n(bytes_.get(), used_, bigger.get());
        bytes_ = std::move(bigger);
    }
    return bytes_.get() + used_;
}

std::uint64_t write_rows_in_parallel(DbfReader& table, CsvWriter& csv, const std::function<void(int)>& pbar,
                                     unsigned threads, std::size_t stretch, const MakeRowCoder& coder) {
    const int fd = table.descriptor();
    const bool piped = fd < 0;
    const std::uint64_t declared = table.record_count();
    const std::uint64_t record = table.record_length();
    const std::uint64_t start = table.header_length();
    // Records wholly in the file; a table shorter than its header says fails after the ones it has. A pipe's are
    // known only once it is read.
    std::uint64_t present = declared;
    if (!piped) {
        struct stat info {};
        if (::fstat(fd, &info) != 0)
            throw table.read_failure(system_reason(errno));
        const std::uint64_t size = std::uint64_t(std::max<off_t>(info.st_size, 0));
        present = size > start ? std::min(declared, (size - start) / record) : 0;
    }
    const std::uint64_t per_stretch = std::max<std::uint64_t>(1, stretch / record);
    const std::uint64_t stretches = (present + per_stretch - 1) / per_stretch;

    Shared shared(pbar, declared);
    const auto work = [&] {
        // Read into before use; the bytes past the records are only ever read past a field's end, never looked at.
        const auto in = std::make_unique_for_overwrite<char[]>(per_stretch * record + DbfReader::readable_past_records);
        EncodedRows out;
        const RowCoder put = coder ? coder() : table_row_coder(table);
        for (;;) {
            std::uint64_t k = 0;
            std::unique_lock<std::mutex> reading;
            {
                if (piped)
                    reading = std::unique_lock(shared.reading);
                const std::scoped_lock lock(shared.mutex);
                k = shared.next++;
                if (k >= stretches || k > shared.failed_at)
                    return;
            }
            try {
                const std::uint64_t first = k * per_stretch;
                const std::uint64_t count = std::min(per_stretch, present - first);
                std::uint64_t whole = 0;
                std::exception_ptr cut;
                if (piped) {
                    std::tie(whole, cut) = take_records(table, in.get(), count);
                    reading.unlock();
                } else {
                    whole = read_at(fd, in.get(), count * record, start + first * record, table) / record;
                }
                out.clear();
                const std::uint64_t rows = put(in.get(), whole, out);

                std::unique_lock lock(shared.mutex);
                shared.changed.wait(lock, [&] { return shared.turn == k || shared.failed_at < k; });
                if (shared.failed_at < k)
                    return;
                lock.unlock();
                csv.write_encoded(out.data(), out.size());
                shared.rows += rows;
                shared.percent.reached(shared.rows);
                // The file shrank under us, or the pipe ended early: what it still had is written, as a sequential
                // read would have.
                if (cut)
                    std::rethrow_exception(cut);
                if (!piped && whole < count)
                    throw table.ends_before(std::uint32_t(first + whole + 1));
                lock.lock();
                ++shared.turn;
                shared.changed.notify_all();
            } catch (...) {
                const std::scoped_lock lock(shared.mutex);
                if (k < shared.failed_at) {
                    shared.failed_at = k;
                    shared.failure = std::current_exception();
                }
                shared.changed.notify_all();
                return;
            }
        }
    };

    run_on_threads(std::size_t(std::min<std::uint64_t>(std::max(threads, 1u), stretches)), work);
    if (shared.failure)
        std::rethrow_exception(shared.failure);
    if (!piped && present < declared)
        throw table.ends_before(std::uint32_t(present + 1));
    return shared.rows;
}
