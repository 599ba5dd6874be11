#include "core/worker_pool.h"

#include <QScopeGuard>
#include <QTest>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <latch>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace {

constexpr std::size_t no_cap = std::numeric_limits<std::size_t>::max();

// The threads a piece of work ran on, each once.
struct Seen {
    std::mutex mutex;
    std::multiset<std::thread::id> threads;

    void here() {
        const std::scoped_lock lock(mutex);
        threads.insert(std::this_thread::get_id());
    }
    std::size_t distinct() const { return std::set(threads.begin(), threads.end()).size(); }
};

} // namespace

// The one rule for how many workers a piece of work gets, and the threads that run them.
class TestWorkerPool final : public QObject {
    Q_OBJECT

private slots:
    // The cores are those this process may run on, not all of the machine's: a container or `taskset` narrows them.
    // Then the items and the caller's cap; never none.
    void sizing_data() {
        QTest::addColumn<int>("cores");
        QTest::addColumn<qulonglong>("items");
        QTest::addColumn<qulonglong>("most");
        QTest::addColumn<qulonglong>("workers");

        QTest::newRow("one core, many items") << 1 << 8ULL << qulonglong(no_cap) << 1ULL;
        QTest::newRow("one core, no item") << 1 << 0ULL << qulonglong(no_cap) << 1ULL;
        QTest::newRow("two cores, many items") << 2 << 8ULL << qulonglong(no_cap) << 2ULL;
        QTest::newRow("two cores, one item") << 2 << 1ULL << qulonglong(no_cap) << 1ULL;
        QTest::newRow("two cores, no item") << 2 << 0ULL << qulonglong(no_cap) << 1ULL;
        QTest::newRow("two cores, cap of one") << 2 << 8ULL << 1ULL << 1ULL;
        QTest::newRow("two cores, cap above them") << 2 << 8ULL << 3ULL << 2ULL;
        QTest::newRow("two cores, cap of none") << 2 << 8ULL << 0ULL << 1ULL;
    }
    void sizing() {
        QFETCH(int, cores);
        QFETCH(qulonglong, items);
        QFETCH(qulonglong, most);
        QFETCH(qulonglong, workers);
        cpu_set_t all;
        CPU_ZERO(&all);
        QCOMPARE(::sched_getaffinity(0, sizeof all, &all), 0);
        const auto restore = qScopeGuard([&all] { ::sched_setaffinity(0, sizeof all, &all); });
        cpu_set_t narrowed;
        CPU_ZERO(&narrowed);
        int taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu) {
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &narrowed);
                ++taken;
            }
        }
        if (taken < cores)
            QSKIP("this process may not run on that many cores");
        QCOMPARE(::sched_setaffinity(0, sizeof narrowed, &narrowed), 0);
        QCOMPARE(qulonglong(workers_for(std::size_t(items), std::size_t(most))), workers);
    }

    // The work runs once on each of the threads asked for, the calling one among them, whatever the cores.
    void run_on_threads_data() {
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("runs");

        QTest::newRow("none asked") << 0 << 1;
        QTest::newRow("the caller alone") << 1 << 1;
        QTest::newRow("more than the cores") << 5 << 5;
    }
    void run_on_threads() {
        QFETCH(int, threads);
        QFETCH(int, runs);
        Seen seen;
        // Every run waits for the others, so that none can end before the last has started.
        std::latch all_started(runs);
        ::run_on_threads(std::size_t(threads), [&] {
            seen.here();
            all_started.arrive_and_wait();
        });
        QCOMPARE(seen.threads.size(), std::size_t(runs));
        QCOMPARE(seen.distinct(), std::size_t(runs));
        QVERIFY(seen.threads.contains(std::this_thread::get_id()));
    }

    // Workers for a caller that is busy meanwhile: started at once, none of them the caller, all joined by join().
    void worker_threads_beside_the_caller() {
        Seen seen;
        std::latch opened(1);
        std::atomic<int> ended{0};
        WorkerThreads workers(3, [&] {
            seen.here();
            opened.wait();
            ++ended;
        });
        QCOMPARE(workers.size(), std::size_t(3));
        QCOMPARE(ended.load(), 0);
        opened.count_down();
        workers.join();
        QCOMPARE(ended.load(), 3);
        QCOMPARE(seen.distinct(), std::size_t(3));
        QVERIFY(!seen.threads.contains(std::this_thread::get_id()));
    }

    // When the system refuses every thread (here: no stack can be as large as the default asked for), the calling
    // thread does all the work; workers that must run beside it report the refusal instead.
    void refused_threads() {
        pthread_attr_t before;
        QCOMPARE(::pthread_getattr_default_np(&before), 0);
        const auto restore = qScopeGuard([&before] {
            ::pthread_setattr_default_np(&before);
            ::pthread_attr_destroy(&before);
        });
        pthread_attr_t huge;
        ::pthread_attr_init(&huge);
        ::pthread_attr_setstacksize(&huge, std::size_t(1) << 60);
        QCOMPARE(::pthread_setattr_default_np(&huge), 0);
        ::pthread_attr_destroy(&huge);

        std::atomic<int> next{0};
        std::atomic<int> done{0};
        Seen seen;
        ::run_on_threads(4, [&] {
            seen.here();
            while (next.fetch_add(1) < 10)
                ++done;
        });
        QCOMPARE(done.load(), 10);
        QCOMPARE(seen.threads.size(), std::size_t(1));
        QVERIFY(seen.threads.contains(std::this_thread::get_id()));

        QVERIFY_THROWS_EXCEPTION(std::system_error, WorkerThreads(2, [] {}));
    }

    // What the work throws reaches the caller once every thread has returned: its own thread's first, as a caller
    // that ran the work alone would have met it.
    void failures_data() {
        QTest::addColumn<bool>("caller_throws");
        QTest::addColumn<QString>("thrown");

        QTest::newRow("on another thread") << false << QStringLiteral("other");
        QTest::newRow("on the caller's and another") << true << QStringLiteral("caller");
    }
    void failures() {
        QFETCH(bool, caller_throws);
        QFETCH(QString, thrown);
        const std::thread::id caller = std::this_thread::get_id();
        std::atomic<int> others{0};
        std::atomic<int> ended{0};
        std::latch all_started(3);
        try {
            ::run_on_threads(3, [&] {
                all_started.arrive_and_wait();
                if (std::this_thread::get_id() == caller) {
                    if (caller_throws)
                        throw std::runtime_error("caller");
                } else if (others.fetch_add(1) == 0) {
                    throw std::runtime_error("other");
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ++ended;
            });
            QFAIL("nothing thrown");
        } catch (const std::runtime_error& e) {
            QCOMPARE(QString::fromLatin1(e.what()), thrown);
        }
        QCOMPARE(ended.load(), caller_throws ? 1 : 2);
    }
};

QTEST_GUILESS_MAIN(TestWorkerPool)
#include "tst_worker_pool.moc"
