#include "core/folder_lock.h"

#include "core/file_error.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Qt::StringLiterals;

// One job per folder: a second lock of the folder waits for the first, or says it is busy, and hears a cancel.
class TstFolderLock final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void second_job_waits_for_the_first() {
        QTemporaryDir folder;
        auto first = std::make_unique<FolderLock>(folder.path());
        QVERIFY(!first->busy());
        QVERIFY(FolderLock(folder.path()).busy());

        std::atomic<bool> waited{false};
        std::atomic<bool> locked{false};
        std::jthread second([&] {
            const FolderLock lock(folder.path(), {}, [&] { waited = true; });
            locked = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(waited.load(), 5000);
        QTest::qWait(300);
        QVERIFY(!locked); // still waiting while the first job runs
        first.reset();
        QTRY_VERIFY_WITH_TIMEOUT(locked.load(), 5000);
        second.join();
        QVERIFY(!FolderLock(folder.path()).busy()); // and the lock went with the second job
    }

    void cancel_while_waiting() {
        QTemporaryDir folder;
        const FolderLock first(folder.path());
        std::atomic<bool> cancel{false};
        std::jthread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            cancel = true;
        });
        QVERIFY_THROWS_EXCEPTION(Cancelled, FolderLock(folder.path(), [&] { return cancel.load(); }, {}));
    }

    void folder_that_is_not_there() {
        QTemporaryDir folder;
        QVERIFY_THROWS_EXCEPTION(FileError, FolderLock(folder.filePath(u"gone"_s), {}, {}));
    }
};

QTEST_GUILESS_MAIN(TstFolderLock)
#include "tst_folder_lock.moc"
