/*
 * Tests the download job without a window, by calling VornRequest directly against an in-process
 * test service. Most cases script the answer with serve() or a handler and then call run(), which
 * makes a request, downloads into a temporary folder and records the signals that came and their
 * order. download() returns when the job is over and reports failure by throwing, so the tests
 * catch exceptions where the window would show a box. Two further tests call the functions that
 * read the suffix and the length from the answer's headers.
 */
#include "core/cancellation.h"
#include "service/download_error.h"
#include "service/download_route.h"
#include "test_files.h"
#include "service_fixture.h"
#include "service/vorn_requests.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

class TstDownloadRoute final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void percentages_follow_the_pieces_data();
    void percentages_follow_the_pieces();
    void gzip_coded_answer_never_passes_100();
    void suffix_from_the_answer_data();
    void suffix_from_the_answer();
    void content_length_reading_data();
    void content_length_reading();
    void existing_target_is_replaced();
    void refused_query_fails_without_a_file_data();
    void refused_query_fails_without_a_file();
    void missing_folder_is_created_with_its_parents();
    void unwritable_folder_fails_before_locking();
    void broken_transfer_keeps_what_arrived();
    void cancel_removes_the_file_being_written();
    void failure_after_a_cancel_is_a_cancel();
    void stalled_service_fails_with_the_time_limit();

private:
    // The three lists hold the arguments of each signal but cannot tell how different signals
    // interleave; order keeps that as one letter per signal.
    struct Job {
        QList<QVariantList> finish, pbar, msg;
        QString order; // f=finish p=pbar m=msg, in the order the signals came
    };
    // The prepare function receives the request before the download starts, to connect to its
    // signals or to cancel it in advance.
    Job run(const QString& folder, const QString& stem = QStringLiteral("dados"),
            const std::function<void(VornRequest&)>& prepare = {});
    void serve(int status, const std::string& body, const httplib::Headers& headers = {});

    std::unique_ptr<ServiceFixture> fixture;
    std::unique_ptr<QTemporaryDir> folder;
    QDir dir;
};

namespace {} // namespace

// Each test and each data row starts with a service that has received nothing. No sign-in is made
// here, so the tests can ask for an empty list of requests.
void TstDownloadRoute::init() {
    fixture = std::make_unique<ServiceFixture>();
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    dir = QDir(folder->path());
}

void TstDownloadRoute::cleanup() {
    fixture.reset();
    folder.reset();
}

void TstDownloadRoute::serve(int status, const std::string& body, const httplib::Headers& headers) {
    // The handler is called after serve() has returned, so it captures the status, body and
    // headers by copy.
    fixture->service->set_handler("/download", [=](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        for (const auto& [name, value] : headers)
            response.set_header(name, value);
        // Unless a test gives its own header, the answer names "extrato.csv.gz". That yields the
        // suffix gz, and with the default stem the file is dados.gz.
        if (!response.has_header("Content-Disposition"))
            response.set_header("Content-Disposition", R"(attachment; filename="extrato.csv.gz")");
        response.set_content(body, "application/octet-stream");
    });
}

TstDownloadRoute::Job TstDownloadRoute::run(const QString& folder, const QString& stem,
                                            const std::function<void(VornRequest&)>& prepare) {
    VornRequest request(QString::fromLatin1(ServiceFixture::email), QString::fromLatin1(ServiceFixture::token));
    // This runs before the connections below. Slots are called in the order they were connected,
    // so those made by prepare see a signal first.
    if (prepare)
        prepare(request);
    Job job;
    connect(&request, &VornRequest::finish, this, [&](bool) { job.order += u'f'; });
    connect(&request, &VornRequest::pbar_sin, this, [&](int) { job.order += u'p'; });
    connect(&request, &VornRequest::msg, this, [&](const QString&) { job.order += u'm'; });
    // The spies keep the arguments, while the lambdas above keep the order across the three
    // signals.
    QSignalSpy finish(&request, &VornRequest::finish), pbar(&request, &VornRequest::pbar_sin),
        msg(&request, &VornRequest::msg);
    try {
        // The call blocks until the job has ended, so the recorded signals are complete when it
        // returns.
        request.download(folder, Payload{"vorn.demo.cnes", {"cnes"}, {}, 0}, stem);
    } catch (...) {
        job.finish = finish;
        job.pbar = pbar;
        job.msg = msg;
        throw;
    }
    job.finish = finish;
    job.pbar = pbar;
    job.msg = msg;
    return job;
}

void TstDownloadRoute::percentages_follow_the_pieces_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<int>>("percentages"); // before the closing 0
    QList<int> hundred;
    // The same arithmetic as the job is expected to use: quotient, then product, then truncation.
    // Working it out in whole numbers would give 29 for piece 29 instead of 28.
    for (int piece = 1; piece <= 100; ++piece)
        hundred << static_cast<int>(piece * 2048.0 / (100 * 2048.0) * 100.0);
    QTest::newRow("two full pieces") << 4096 << QList<int>{50, 100};
    // The pieces end at 2048, 4096 and 5000 bytes: 40.96, 81.92 and 100 percent, cut to 40, 81 and
    // 100.
    QTest::newRow("two full pieces and 904 bytes, truncated") << 5000 << QList<int>{40, 81, 100};
    // An empty body has no pieces, so no percentage comes before the closing 0 and there is no
    // division by a length of zero to report.
    QTest::newRow("empty body") << 0 << QList<int>{};
    QTest::newRow("100 pieces") << 204800 << hundred;
}

void TstDownloadRoute::percentages_follow_the_pieces() {
    QFETCH(int, size);
    QFETCH(QList<int>, percentages);
    const std::string body(static_cast<std::size_t>(size), 'x');
    serve(200, body);

    const Job job = run(dir.path());

    QList<int> seen;
    for (const QVariantList& args : job.pbar)
        seen << args.at(0).toInt();
    // This appends the closing 0 to the list itself, which is why the order check below takes one
    // off its size.
    QCOMPARE(seen, percentages << 0);
    // In floating point 29 / 100 * 100 is slightly below 29, so piece 29, at index 28, must report
    // 28.
    if (size == 204800)
        QCOMPARE(seen.at(28), 28); // quotient first, then the product, then truncation
    QCOMPARE(job.msg.size(), 2);
    QCOMPARE(job.msg.at(0).at(0).toString(), QStringLiteral("Baixando: dados.gz"));
    QCOMPARE(job.msg.at(1).at(0).toString(), QStringLiteral("Concluido: dados.gz"));
    // For 4096 bytes the list is 50, 100, 0 and the order "fmppmpf": start, first message, two
    // pieces, last message, reset to 0, end. An empty body gives "fmmpf".
    QCOMPARE(job.order, QStringLiteral("fm") + QString(percentages.size() - 1, u'p') + QStringLiteral("mpf"));
    // The first signal carries false as the job starts, and the last carries true as it ends.
    QCOMPARE(job.finish, (QList<QVariantList>{{false}, {true}}));
    QCOMPARE(read_file(dir.filePath(QStringLiteral("dados.gz"))), QByteArray::fromStdString(body));
}

void TstDownloadRoute::gzip_coded_answer_never_passes_100() {
    // Content-Length counts the coded bytes: counting decoded ones against it went past 100.
    std::string body;
    // The numbers jump about, so the text does not shrink to a single piece when coded; the size
    // check below needs several percentages.
    for (int i = 0; body.size() < 100000; ++i)
        body += std::to_string(i * 7919 % 100003) + ',';
    const std::string coded = gzip(body);
    serve(200, coded, {{"Content-Encoding", "gzip"}});

    const Job job = run(dir.path());

    // The coding belongs to the transfer, so the file must hold the decoded text although its name
    // ends in gz.
    QCOMPARE(read_file(dir.filePath(QStringLiteral("dados.gz"))), QByteArray::fromStdString(body));
    QList<int> seen;
    for (const QVariantList& args : job.pbar)
        seen << args.at(0).toInt();
    QVERIFY(seen.size() > 2);
    QVERIFY(std::all_of(seen.begin(), seen.end(), [](int p) { return p >= 0 && p <= 100; }));
    // The last value is the closing 0, so it is left out of the check that percentages do not
    // fall. The one before it must be 100.
    QVERIFY(std::is_sorted(seen.begin(), seen.end() - 1));
    QCOMPARE(seen.at(seen.size() - 2), 100);
}

void TstDownloadRoute::suffix_from_the_answer_data() {
    QTest::addColumn<QString>("disposition"); // null: no header
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("two extensions: the last") << R"(attachment; filename="a.csv.gz")"
                                              << ""
                                              << "gz";
    QTest::newRow("no quotes") << "attachment; filename=a.zip"
                               << ""
                               << "zip";
    QTest::newRow("no dot: the whole text") << "inline"
                                            << ""
                                            << "inline";
    // The text after the last dot is "/b" once the quote is gone, and the separator becomes an
    // underscore: "_b". Used as it came, it would point into another folder.
    QTest::newRow("a separator cannot leave the folder") << R"(attachment; filename="a.x/../../b")"
                                                         << ""
                                                         << "_b";
    QTest::newRow("a separator in a suffix") << R"(attachment; filename="a.c/d")"
                                             << ""
                                             << "c_d";
    // Each character that is unfit for a name gets an underscore: the backslash and the tab in
    // this row give two.
    QTest::newRow("backslash and control characters") << "a.b\\c\td"
                                                      << ""
                                                      << "b_c_d";
    // U+0085 and U+009B (which terminals read as the start of a command) are two bytes each in UTF-8.
    QTest::newRow("control characters beyond ASCII, letters kept")
        << QStringLiteral("a.b\u0085c\u009Bd\u00E7") << "" << QStringLiteral("b_c_d\u00E7");
    // QString() is null and stands for a missing header, so the media type decides. The "" of the
    // rows above is empty but not null.
    QTest::newRow("no header: the media type") << QString() << "application/gzip"
                                               << "gz";
    QTest::newRow("no header, unknown type") << QString() << "application/x-thing"
                                             << "bin";
    QTest::newRow("no header, no type") << QString() << QString() << "bin";
}

void TstDownloadRoute::suffix_from_the_answer() {
    QFETCH(QString, disposition);
    QFETCH(QString, type);
    QFETCH(QString, suffix);
    // Keeps a missing header (null) apart from one that is present and empty, a difference that
    // std::string cannot carry.
    const auto optional = [](const QString& text) {
        return text.isNull() ? std::nullopt : std::optional<std::string>(text.toStdString());
    };
    QCOMPARE(QString::fromStdString(download_suffix(optional(disposition), optional(type))), suffix);
}

void TstDownloadRoute::content_length_reading_data() {
    QTest::addColumn<QString>("header");
    QTest::addColumn<qlonglong>("length"); // -1: none
    QTest::newRow("number") << "5000" << 5000LL;
    // 6442450944 is 6 GiB, which would not fit in 32 bits.
    QTest::newRow("beyond 4 GiB") << "6442450944" << 6442450944LL;
    QTest::newRow("not a number") << "abc" << -1LL;
    QTest::newRow("trailing text") << "12x" << -1LL;
    QTest::newRow("negative") << "-5" << -1LL;
    // The value would be a valid zero, but a sign is not accepted in a length.
    QTest::newRow("minus zero") << "-0" << -1LL;
    QTest::newRow("missing") << QString() << -1LL;
}

void TstDownloadRoute::content_length_reading() {
    QFETCH(QString, header);
    QFETCH(qlonglong, length);
    const auto value = content_length(header.isNull() ? std::nullopt : std::optional(header.toStdString()));
    // A length is not negative, so -1 can stand for none in the table.
    QCOMPARE(value.value_or(-1), length);
}

void TstDownloadRoute::existing_target_is_replaced() {
    QFile old(dir.filePath(QStringLiteral("dados.gz")));
    QVERIFY(old.open(QIODevice::WriteOnly));
    // The old file is longer than the new body of 4 bytes: writing over it without cutting it
    // would leave 9996 old bytes at the end.
    old.write(QByteArray(10000, 'o'));
    old.close();
    serve(200, "novo");

    run(dir.path());

    QCOMPARE(read_file(dir.filePath(QStringLiteral("dados.gz"))), QByteArray("novo"));
}

void TstDownloadRoute::refused_query_fails_without_a_file_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said");
    QTest::newRow("server error") << 500 << "código 500";
    QTest::newRow("not found") << 404 << "código 404";
    QTest::newRow("redirect is not followed") << 302 << "código 302";
    QTest::newRow("credentials refused") << 401 << "recusou o acesso";
    QTest::newRow("access forbidden") << 403 << "recusou o acesso";
}

void TstDownloadRoute::refused_query_fails_without_a_file() {
    QFETCH(int, status);
    QFETCH(QString, said);
    serve(status, "nada");

    try {
        run(dir.path(), QStringLiteral("a/b"));
        QFAIL("a refused query must fail the job");
    } catch (const std::runtime_error& error) {
        const QString message = QString::fromUtf8(error.what());
        QVERIFY2(message.contains(said), qPrintable(message));
        // The number is required besides the phrase, since 401 and 403 share the same phrase.
        QVERIFY(message.contains(QString::number(status)));
    }
    // The stem "a/b" holds a separator, so this also shows that no folder named a was made on the
    // way to the refusal.
    QCOMPARE(files_in(dir.path()), QStringList());
}

void TstDownloadRoute::missing_folder_is_created_with_its_parents() {
    serve(200, "abc");
    // Three levels are missing, and one of them has a blank in its name.
    const QString folder = dir.filePath(QStringLiteral("novo/sub pasta/fim"));

    // Separators of both kinds in the stem become underscores, so the file lands in the folder
    // asked for as a_b_c.gz.
    run(folder, QStringLiteral("a/b\\c"));

    QCOMPARE(read_file(folder + QStringLiteral("/a_b_c.gz")), QByteArray("abc"));
    const auto received = fixture->service->received();
    QCOMPARE(received.back().path, "/download");
    // Compared as text, so the order of the keys counts as well, and empty filters and a limit of
    // 0 are still sent.
    QCOMPARE(received.back().body, R"({"index_bq":"vorn.demo.cnes","filters":{},"columns":["cnes"],"limit":0})");
}

void TstDownloadRoute::unwritable_folder_fails_before_locking() {
    QFile blocker(dir.filePath(QStringLiteral("arquivo")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    serve(200, "abc");

    // A file stands where the parent folder should be, so creating "sub" fails whoever runs the
    // test.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, run(blocker.fileName() + QStringLiteral("/sub")));
    // The folder is prepared before the request goes out, so the service must not have been asked
    // for anything.
    QVERIFY(fixture->service->received().empty());
}

void TstDownloadRoute::broken_transfer_keeps_what_arrived() {
    fixture->service->set_handler("/download", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Content-Disposition", "attachment; filename=x.csv");
        // The answer promises 100000 bytes. The first call sends 6144 and the second, at offset
        // 6144, returns false, which breaks the connection with the body incomplete.
        response.set_content_provider(100000, "text/csv", [](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset >= 6144)
                return false; // the server goes away in the middle of the body
            const std::string chunk(6144, 'z');
            sink.write(chunk.data(), chunk.size());
            return true;
        });
    });
    // An earlier extract under the final name, to show that a broken transfer does not touch it.
    QVERIFY(write_file(dir.filePath(QStringLiteral("dados.csv")), "extrato anterior"));

    try {
        run(dir.path());
        QFAIL("a broken transfer must fail the job");
    } catch (const DownloadError& error) {
        const QString message = QString::fromUtf8(error.what());
        QVERIFY2(message.contains(QStringLiteral("serviço")), qPrintable(message));
        // The error carries the path of the incomplete file, which must be the one found on disk
        // below.
        QCOMPARE(error.kept(), dir.filePath(QStringLiteral("dados.csv.part")));
    }
    // The earlier extract is replaced only by a complete one.
    QCOMPARE(read_file(dir.filePath(QStringLiteral("dados.csv"))), QByteArray("extrato anterior"));
    QCOMPARE(read_file(dir.filePath(QStringLiteral("dados.csv.part"))), QByteArray(6144, 'z'));
    QCOMPARE(files_in(dir.path()), (QStringList{QStringLiteral("dados.csv"), QStringLiteral("dados.csv.part")}));
}

void TstDownloadRoute::cancel_removes_the_file_being_written() {
    fixture->service->set_fault("/download", Fault::one_byte_per_second);

    // The flag is raised from another thread once the file exists, as the window's button does.
    std::thread canceller;
    const auto raise_when_writing = [&](VornRequest& request) {
        connect(
            &request, &VornRequest::msg, this,
            [&request, &canceller](const QString&) {
                // The first message starts the thread. A second would assign to a thread not yet
                // joined, which ends the program; at one byte per second the job cannot reach its
                // closing message.
                canceller = std::thread([&request] { request.request_cancel(); });
            },
            Qt::DirectConnection);
    };
    QVERIFY_THROWS_EXCEPTION(Cancelled, run(dir.path(), QStringLiteral("dados"), raise_when_writing));
    // A std::thread must be joined before it is destroyed, or the program ends.
    canceller.join();

    // Unlike a broken transfer, a cancelled one leaves no .part file.
    QCOMPARE(files_in(dir.path()), QStringList());
}

void TstDownloadRoute::failure_after_a_cancel_is_a_cancel() {
    // Once the user has asked to stop, what breaks next is the stop's doing, and the user hears nothing of it.
    QFile blocker(dir.filePath(QStringLiteral("arquivo")));
    // The same obstacle as in unwritable_folder_fails_before_locking(), where the failure is a
    // runtime error. Here the cancel comes first and must decide the type.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    serve(200, "abc");

    // The cancel is raised before download() is called, so the job must not forget it when it
    // starts.
    QVERIFY_THROWS_EXCEPTION(Cancelled, run(blocker.fileName() + QStringLiteral("/sub"), QStringLiteral("dados"),
                                            [](VornRequest& request) { request.request_cancel(); }));
    QVERIFY(fixture->service->received().empty());
}

void TstDownloadRoute::stalled_service_fails_with_the_time_limit() {
    fixture->service->set_fault("/download", Fault::never_answer);
    // Stands before run(), so the request is made and sent under the short limits, and lasts until
    // the test ends.
    const ShortServiceLimits limits;

    try {
        run(dir.path());
        QFAIL("a stalled service must fail the job");
    } catch (const std::runtime_error& error) {
        const QString message = QString::fromUtf8(error.what());
        // The message has to state the limit in force, here 1 s.
        QVERIFY2(message.contains(QStringLiteral("nada chegou do serviço em 1 s")), qPrintable(message));
    }
    QCOMPARE(files_in(dir.path()), QStringList());
}

// No widget is involved, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TstDownloadRoute)
#include "tst_download_route.moc"
