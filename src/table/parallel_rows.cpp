#include "table/parallel_rows.h"

#include "table/csv_writer.h"
#include "table/dbf_reader.h"
#include "core/file_error.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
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

// A growing buffer that is never filled with zeros first: it only ever holds what the encoder wrote.
class Rows {
public:
    char* room(std::size_t size) {
        if (used_ + size > capacity_) {
            capacity_ = std::max(2 * capacity_, used_ + size);
            auto bigger = std::make_unique_for_overwrite<char[]>(capacity_);
            std::copy_n(bytes_.get(), used_, bigger.get());
            bytes_ = std::move(bigger);
        }
        return bytes_.get() + used_;
    }
    void grow_to(char* end) { used_ = std::size_t(end - bytes_.get()); }
    void clear() { used_ = 0; }
    const char* data() const { return bytes_.get(); }
    std::size_t size() const { return used_; }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
};

struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t next = 0; // the next stretch to take
    std::uint64_t turn = 0; // the stretch whose rows go into the file now
    std::uint64_t failed_at = std::numeric_limits<std::uint64_t>::max();
    std::exception_ptr failure;
    std::uint64_t rows = 0;
};

} // namespace

std::uint64_t write_rows_in_parallel(DbfReader& table, CsvWriter& csv, const std::function<void(int)>& pbar,
                                     unsigned threads, std::size_t stretch) {
    const int fd = table.descriptor();
    const std::uint64_t declared = table.record_count();
    const std::uint64_t record = table.record_length();
    const std::uint64_t start = table.header_length();
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw table.read_failure(system_reason(errno));
    const std::uint64_t size = std::uint64_t(std::max<off_t>(info.st_size, 0));
    // Records wholly in the file; a table shorter than its header says fails after the ones it has.
    const std::uint64_t present = size > start ? std::min(declared, (size - start) / record) : 0;
    const std::uint64_t per_stretch = std::max<std::uint64_t>(1, stretch / record);
    const std::uint64_t stretches = (present + per_stretch - 1) / per_stretch;

    Shared shared;
    const auto work = [&] {
        const auto in = std::make_unique_for_overwrite<char[]>(per_stretch * record); // read into before use
        Rows out;
        std::vector<QByteArrayView> values;
        csv_row::Encoder encoder;
        for (;;) {
            std::uint64_t k = 0;
            {
                const std::scoped_lock lock(shared.mutex);
                k = shared.next++;
                if (k >= stretches || k > shared.failed_at)
                    return;
            }
            try {
                const std::uint64_t first = k * per_stretch;
                const std::uint64_t count = std::min(per_stretch, present - first);
                const std::size_t got = read_at(fd, in.get(), count * record, start + first * record, table);
                const std::uint64_t whole = got / record;
                out.clear();
                std::uint64_t rows = 0;
                for (std::uint64_t i = 0; i < whole; ++i) {
                    if (!table.values_of(in.get() + i * record, values))
                        continue;
                    char* const at = out.room(encoder.prepare(values, true));
                    out.grow_to(encoder.put(at));
                    ++rows;
                }

                std::unique_lock lock(shared.mutex);
                shared.changed.wait(lock, [&] { return shared.turn == k || shared.failed_at < k; });
                if (shared.failed_at < k)
                    return;
                lock.unlock();
                csv.write_encoded(out.data(), out.size());
                if (pbar)
                    for (std::uint64_t i = 0; i < rows; ++i)
                        pbar(int((shared.rows + i + 1) * 100 / declared));
                shared.rows += rows;
                // The file shrank under us: what it still had is written, as a sequential read would have.
                if (whole < count)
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

    std::vector<std::jthread> helpers;
    for (unsigned i = 1; i < std::max(threads, 1u) && i < stretches; ++i)
        helpers.emplace_back(work);
    work();
    helpers.clear();
    if (shared.failure)
        std::rethrow_exception(shared.failure);
    if (present < declared)
        throw table.ends_before(std::uint32_t(present + 1));
    return shared.rows;
}
