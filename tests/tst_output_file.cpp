#include "core/output_file.h"
#include "file_size_limit.h"

#include "core/file_error.h"
#include "test_files.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <utime.h>

#include <ctime>

// A file appears under its final name only when complete, never through a link, and what a failed
// write leaves is named as incomplete.
class TestOutputFile final : public QObject {
    Q_OBJECT

private slots:
    void init() { QVERIFY(folder.emplace().isValid()); }

    void commit_replaces_the_old_file_only_then() {
        const QString path = folder->filePath(QStringLiteral("data.gz"));
        QVERIFY(write_file(path, "old"));
        OutputFile file(folder->path(), QStringLiteral("data.gz"));
        const QByteArray body(700 * 1024, 'x'); // past the buffer, so both ways of writing are taken
        file.write("ab", 2);
        file.write(body.constData(), std::size_t(body.size()));
        QCOMPARE(read_file(path), QByteArray("old"));
        QCOMPARE(file.commit(), path);
        QCOMPARE(read_file(path), "ab" + body);
        QCOMPARE(files_in(folder->path()), QStringList{QStringLiteral("data.gz")});
    }

    void link_at_the_final_name_is_replaced_not_followed() {
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath(QStringLiteral("victim"));
        const QString path = folder->filePath(QStringLiteral("data.gz"));
        QVERIFY(QFile::link(target, path)); // dangling: the target does not exist yet
        OutputFile file(folder->path(), QStringLiteral("data.gz"));
        file.write("new", 3);
        file.commit();
        QVERIFY(!QFileInfo::exists(target));
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(read_file(path), QByteArray("new"));
    }

    void dropped_file_leaves_nothing() {
        {
            OutputFile file(folder->path(), QStringLiteral("data.gz"));
            file.write("abc", 3);
        }
        QVERIFY(files_in(folder->path()).isEmpty());
    }

    void partial_bytes_are_kept_under_a_name_that_says_so() {
        OutputFile file(folder->path(), QStringLiteral("data.gz"));
        file.write("abc", 3);
        const QString kept = file.keep_partial();
        QCOMPARE(kept, folder->filePath(QStringLiteral("data.gz.part")));
        QCOMPARE(read_file(kept), QByteArray("abc"));
        QCOMPARE(files_in(folder->path()), QStringList{QStringLiteral("data.gz.part")});

        // A disk that took none of the bytes leaves no empty ".part" to be named.
        OutputFile none(folder->path(), QStringLiteral("other.gz"));
        none.write("abc", 3);
        {
            const FileSizeLimit full(0);
            QVERIFY(full.set);
            QCOMPARE(none.keep_partial(), QString());
        }
        QCOMPARE(files_in(folder->path()), QStringList{QStringLiteral("data.gz.part")});
    }

    // Room reserved ahead for what a file will hold is only a hint: the file committed or kept holds what was
    // written, and the disk gets back whatever was reserved past it.
    void reserved_room_is_handed_back_data() {
        QTest::addColumn<bool>("kept");
        QTest::newRow("committed") << false;
        QTest::newRow("kept in part") << true;
    }

    void reserved_room_is_handed_back() {
        QFETCH(bool, kept);
        const QByteArray body(700 * 1024, 'x');
        OutputFile file(folder->path(), QStringLiteral("data.csv"));
        file.reserve_room(64 * 1024 * 1024);
        file.write(body.constData(), std::size_t(body.size()));
        const QString path = kept ? file.keep_partial() : file.commit();
        QCOMPARE(read_file(path), body);
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QVERIFY2(std::uint64_t(info.st_blocks) * 512 < 2 * 1024 * 1024,
                 qPrintable(QStringLiteral("%1 bytes still taken").arg(std::uint64_t(info.st_blocks) * 512)));
    }

    // Nothing of the user's is replaced by what the program keeps: an older ".part", or a file at the name of
    // an intermediate kept for another try.
    void kept_files_never_replace_existing_ones() {
        QVERIFY(write_file(folder->filePath(QStringLiteral("data.gz.part")), "user's"));
        QVERIFY(write_file(folder->filePath(QStringLiteral("table.dbc")), "user's table"));
        OutputFile part(folder->path(), QStringLiteral("data.gz"));
        part.write("abc", 3);
        QCOMPARE(part.keep_partial(), folder->filePath(QStringLiteral("data.gz.2.part")));
        OutputFile held(folder->path(), QStringLiteral("table.dbc"));
        held.write("fetched", 7);
        held.hold();
        QCOMPARE(read_file(held.temporary_path()), QByteArray("fetched"));
        QCOMPARE(held.commit_if_free(), QString());
        QCOMPARE(read_file(folder->filePath(QStringLiteral("data.gz.part"))), QByteArray("user's"));
        QCOMPARE(read_file(folder->filePath(QStringLiteral("table.dbc"))), QByteArray("user's table"));
    }

    // The hidden files that a killed run left are cleared; a file still being written, a file made moments
    // ago and a hidden file of the user's stay.
    void abandoned_files_are_removed_and_no_other() {
        const auto old = [](const QString& path) {
            const time_t hour_ago = time(nullptr) - 3600;
            const utimbuf times{hour_ago, hour_ago};
            return ::utime(QFile::encodeName(path).constData(), &times) == 0;
        };
        const QString abandoned = folder->filePath(QStringLiteral(".data.gz.vorn-0123abcd.tmp"));
        const QString users = folder->filePath(QStringLiteral(".notes.tmp"));
        // A user's own name that has the form of ours but not its mark.
        const QString alike = folder->filePath(QStringLiteral(".minhas-notas.0badcafe.tmp"));
        const QString fresh = folder->filePath(QStringLiteral(".fresh.csv.vorn-89abcdef.tmp"));
        QVERIFY(write_file(abandoned, "x") && write_file(users, "x") && write_file(alike, "x") &&
                write_file(fresh, "x"));
        QVERIFY(old(abandoned) && old(users) && old(alike));
        {
            // The program's own names are the ones it clears.
            const OutputFile ours(folder->path(), QStringLiteral("data.gz"));
            QVERIFY2(QFileInfo(ours.temporary_path()).fileName().startsWith(QStringLiteral(".data.gz.vorn-")),
                     qPrintable(ours.temporary_path()));
        }
        OutputFile alive(folder->path(), QStringLiteral("alive.csv"));
        alive.write("y", 1);
        alive.hold();
        QVERIFY(old(alive.temporary_path()));

        remove_abandoned_files(folder->path());

        QStringList left = {QStringLiteral(".notes.tmp"), QStringLiteral(".minhas-notas.0badcafe.tmp"),
                            QStringLiteral(".fresh.csv.vorn-89abcdef.tmp"),
                            QFileInfo(alive.temporary_path()).fileName()};
        left.sort();
        QCOMPARE(files_in(folder->path()), left);
    }

    // A promise of more bytes than arrive holds at most a step of the disk ahead of what is written, however large
    // it is; the room then grows with the file, and what is left over goes back at the end.
    void reserved_room_stays_near_what_is_written() {
        const auto allocated = [](const QString& path) {
            struct stat info {};
            return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? std::uint64_t(info.st_blocks) * 512 : 0;
        };
        OutputFile file(folder->path(), QStringLiteral("table.csv"));
        file.reserve_room(std::uint64_t(1) << 50); // a petabyte: a header's word
        const std::uint64_t step = OutputFile::least_room_step;
        const std::uint64_t first = allocated(file.temporary_path());
        if (first == 0)
            QSKIP("this file system reserves no room ahead");
        QVERIFY2(first <= step, qPrintable(QString::number(first)));
        const QByteArray piece(1 << 20, 'x');
        for (std::uint64_t written = 0; written < step + (8 << 20); written += std::uint64_t(piece.size()))
            file.write(piece.constData(), std::size_t(piece.size()));
        const std::uint64_t grown = allocated(file.temporary_path());
        QVERIFY2(grown > step && grown <= 3 * step, qPrintable(QString::number(grown)));
        const QString path = file.commit();
        QVERIFY(allocated(path) < step + (16 << 20));
    }

    void missing_folder_fails_naming_the_file() {
        try {
            OutputFile file(folder->filePath(QStringLiteral("missing")), QStringLiteral("data.gz"));
            QFAIL("created");
        } catch (const FileError& e) {
            const QString message = QString::fromUtf8(e.what());
            QVERIFY2(message.contains(QStringLiteral("data.gz")) && message.contains(QStringLiteral("não existe")),
                     e.what());
        }
    }

private:
    std::optional<QTemporaryDir> folder;
};

QTEST_GUILESS_MAIN(TestOutputFile)
#include "tst_output_file.moc"
