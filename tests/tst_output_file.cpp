#include "output_file.h"

#include "file_error.h"
#include "test_files.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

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
