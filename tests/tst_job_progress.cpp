#include "ftp/job/job_progress.h"

#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <thread>
#include <vector>

// The dialog hears of a whole job at a human rate, and its bar never goes back, whatever the order in which
// the transfers and conversions running at once report.
class TestJobProgress final : public QObject {
    Q_OBJECT

private slots:
    void a_burst_of_events_reaches_the_dialog_at_a_human_rate() {
        QList<int> percents;
        QStringList labels;
        const std::chrono::milliseconds interval(50);
        JobProgress progress([&](int p) { percents.append(p); }, [&](const QString& t) { labels.append(t); },
                             {1'000'000, 3'000'000, 0}, 5, interval);
        progress.files_up_to_date(2);
        QElapsedTimer clock;
        clock.start();
        // Three files, each on a thread of its own as in a job: its blocks arriving, then its rows converted.
        std::vector<std::thread> threads;
        for (std::size_t file = 0; file < 3; ++file)
            threads.emplace_back([&progress, file] {
                for (std::uint64_t at = 0; at < 3'000'000; at += 1000)
                    progress.received(file, 1000);
                for (int percent = 0; percent <= 100; ++percent)
                    progress.converted(file, percent);
                progress.file_fetched(file);
            });
        for (std::thread& thread : threads)
            thread.join();
        const qint64 elapsed = clock.elapsed();
        progress.flush();

        // At most one value per interval, and the last one sent by the flush.
        QVERIFY2(percents.size() <= elapsed / interval.count() + 2, qPrintable(QString::number(percents.size())));
        QVERIFY(std::is_sorted(percents.begin(), percents.end()));
        QCOMPARE(percents.last(), 100);
        QCOMPARE(labels.last(), QStringLiteral("Baixados: 3 · já atualizados: 2"));
    }

    // Half the bar is the bytes, half the rows; a file of unknown size still counts.
    void bytes_and_rows_make_the_percentage() {
        QList<int> percents;
        JobProgress progress([&](int p) { percents.append(p); }, {}, {300, 100}, 2, std::chrono::milliseconds(0));
        progress.received(0, 300);
        QCOMPARE(percents.last(), 37); // 300 of 2 x 400
        progress.converted(0, 50);
        QCOMPARE(percents.last(), 56);
        progress.received(0, 1000); // a server that sends more than it announced moves nothing
        progress.converted(0, 40);  // nor does a percentage that goes back
        QCOMPARE(percents.last(), 56);
        JobProgress unknown([&](int p) { percents.append(p); }, {}, {0}, 1, std::chrono::milliseconds(0));
        unknown.conversion_started(0, 1, QStringLiteral("a.dbc"), QStringLiteral("a.csv"));
        QCOMPARE(percents.last(), 50);
    }

    void label_names_the_file_and_its_place() {
        QStringList labels;
        JobProgress progress(
            {}, [&](const QString& t) { labels.append(t); }, {10, 10}, 12, std::chrono::milliseconds(0));
        progress.transfer_started(0, 3, QStringLiteral("ZIKABR21.dbc"));
        QCOMPARE(labels.last(), QStringLiteral("Baixando: ZIKABR21.dbc\nArquivo 3 de 12\nBaixados: 0"));
        progress.conversion_started(1, 4, QStringLiteral("ZIKAMG21.dbc"), QStringLiteral("ZIKAMG21.csv"));
        progress.file_fetched(0);
        QCOMPARE(labels.last(),
                 QStringLiteral("Convertendo ZIKAMG21.dbc -> ZIKAMG21.csv\nArquivo 4 de 12\nBaixados: 1"));

        // A name of hundreds of letters, which no dialog can wrap, keeps its start and its end.
        const QString long_name = QString(240, u'A') + QStringLiteral("~76680f75aebe3015.dbc");
        progress.transfer_started(1, 5, long_name);
        QCOMPARE(labels.last(), QStringLiteral("Baixando: ") + QString(24, u'A') + QStringLiteral("…") +
                                    QString(18, u'A') +
                                    QStringLiteral("~76680f75aebe3015.dbc\nArquivo 5 de 12\nBaixados: 1"));
    }

    // With one table, a file counts as fetched once it has arrived, and the bar keeps the half of its rows for the
    // table, which then names no one file.
    void one_table_counts_files_as_they_arrive() {
        QStringList labels;
        QList<int> percents;
        JobProgress progress([&](int p) { percents.append(p); }, [&](const QString& t) { labels.append(t); },
                             {100, 100}, 2, std::chrono::milliseconds(0));
        progress.received(0, 100);
        progress.file_arrived(0);
        progress.received(1, 100);
        progress.file_arrived(1);
        QCOMPARE(percents.last(), 50);
        QVERIFY2(labels.last().endsWith(QStringLiteral("Baixados: 2")), qPrintable(labels.last()));
        progress.combining(QStringLiteral("zika.parquet"), 50);
        QCOMPARE(percents.last(), 75);
        QCOMPARE(labels.last(), QStringLiteral("Juntando os arquivos em zika.parquet\nBaixados: 2"));

        // A file that arrived and is then lost to a stop counts once, as failed.
        progress.file_failed(1);
        QCOMPARE(labels.last(), QStringLiteral("Juntando os arquivos em zika.parquet\nBaixados: 1 · com falha: 1"));
    }
};

QTEST_GUILESS_MAIN(TestJobProgress)
#include "tst_job_progress.moc"
