#include "core/cancellation.h"
#include "core/file_error.h"
#include "core/retry.h"
#include "core/vorn_error.h"

#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

class Passing final : public VornError {
public:
    using VornError::VornError;
};

// A step that fails `failures` times, then answers 42; it counts its calls.
struct FlakyStep {
    int failures;
    int calls = 0;

    int operator()() {
        ++calls;
        if (calls <= failures)
            throw Passing(QStringLiteral("queda %1").arg(calls));
        return 42;
    }
};

} // namespace

// The one retry policy.
class TestRetry final : public QObject {
    Q_OBJECT

private slots:
    // Each pause is taken in turn and the user hears which attempt comes, of how many; once the pauses are used
    // up or the failure is declined, the last failure is what the caller gets.
    void retries_data() {
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("calls");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QStringList>("told");

        QTest::newRow("first time") << 0 << true << 1 << true << QStringList{};
        QTest::newRow("after two failures")
            << 2 << true << 3 << true
            << QStringList{QStringLiteral("2/4 1ms queda 1"), QStringLiteral("3/4 2ms queda 2")};
        QTest::newRow("pauses used up") << 9 << true << 4 << false
                                        << QStringList{QStringLiteral("2/4 1ms queda 1"),
                                                       QStringLiteral("3/4 2ms queda 2"),
                                                       QStringLiteral("4/4 3ms queda 3")};
        QTest::newRow("declined") << 9 << false << 1 << false << QStringList{QStringLiteral("2/4 1ms queda 1")};
    }

    void retries() {
        QFETCH(int, failures);
        QFETCH(bool, accepted);
        QFETCH(int, calls);
        QFETCH(bool, succeeds);
        QFETCH(QStringList, told);

        FlakyStep step{failures};
        QStringList heard;
        const auto again = [&](const Passing& failure, const NextAttempt& next) {
            heard << QStringLiteral("%1/%2 %3ms %4")
                         .arg(next.number)
                         .arg(next.of)
                         .arg(next.pause.count())
                         .arg(failure.message());
            return accepted;
        };
        const RetryPauses pauses{1ms, 2ms, 3ms};
        const auto attempt = [&] {
            return step();
        };
        try {
            QCOMPARE(with_retries<Passing>(pauses, {}, attempt, again), 42);
            QVERIFY(succeeds);
        } catch (const Passing& failure) {
            QVERIFY(!succeeds);
            QCOMPARE(failure.message(), QStringLiteral("queda %1").arg(calls));
        }
        QCOMPARE(step.calls, calls);
        QCOMPARE(heard, told);
    }

    // A failure of another kind is not the policy's to judge: it goes through at once.
    void other_failures_pass_through() {
        int calls = 0;
        const auto step = [&]() -> int {
            ++calls;
            throw FileError(QStringLiteral("disco cheio"));
        };
        QVERIFY_THROWS_EXCEPTION(
            FileError,
            with_retries<Passing>(RetryPauses{1ms}, {}, step, [](const Passing&, const NextAttempt&) { return true; }));
        QCOMPARE(calls, 1);
    }

    // Once the user has asked to stop, a failure is the stop's doing, even with no pause left; and a long pause
    // ends within a moment of the request.
    void a_cancel_ends_it() {
        std::atomic<bool> stop{true};
        const CancelCheck cancelled = [&] {
            return stop.load();
        };
        bool asked = false;
        const auto again = [&](const Passing&, const NextAttempt&) {
            asked = true;
            return true;
        };
        FlakyStep step{9};
        const auto attempt = [&] {
            return step();
        };
        QVERIFY_THROWS_EXCEPTION(Cancelled, with_retries<Passing>(RetryPauses{}, cancelled, attempt, again));
        QVERIFY(!asked);

        stop = false;
        std::thread stopper([&] {
            std::this_thread::sleep_for(200ms);
            stop = true;
        });
        QElapsedTimer clock;
        clock.start();
        FlakyStep slow{9};
        const auto slow_attempt = [&] {
            return slow();
        };
        QVERIFY_THROWS_EXCEPTION(Cancelled, with_retries<Passing>(RetryPauses{60s}, cancelled, slow_attempt, again));
        stopper.join();
        QCOMPARE(slow.calls, 1);
        QVERIFY2(clock.elapsed() < 30'000, "the pause of a minute was waited out");
    }
};

QTEST_GUILESS_MAIN(TestRetry)
#include "tst_retry.moc"
