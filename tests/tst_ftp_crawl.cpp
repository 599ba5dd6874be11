// The crawl of the FTP source against the local FTP server: what a listing line adds to the index, the
// order of the directories, what a later job lists, and a server that refuses, fails or lists itself.
#include "kesh_fixture.h"

#include "ftp/crawl/listing.h"
#include "ftp/crawl/listing_line.h"
#include "ftp/client/server_text.h"

#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The crawl's side of the conversation: log-in, directories, listings and goodbye.
QStringList crawl_talk(const FtpFixture& server) {
    // Keeps the commands in the order the server got them but leaves out others, such as the
    // password, so the expected lists need not name those.
    return said(server, {u"USER"_s, u"CWD"_s, u"PWD"_s, u"list"_s, u"QUIT"_s});
}

} // namespace

// The tests go from single lines to whole jobs: first the line reader and the line splitter alone,
// then crawls against a server started inside each test, so that the tree, the switches and the
// recorded commands of one test do not touch another. What a crawl found is read from the index
// held by Progress, and what it asked for from the server's record.
class TstFtpCrawl final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void listing_line_data();
    void listing_line();
    void listing_lines();
    void crawl_is_breadth_first_and_later_jobs_list_known_directories();
    void crawl_of_empty_database_directory();
    void refused_directory_is_skipped_and_reported();
    void server_names_are_shown_as_they_are_data();
    void server_names_are_shown_as_they_are();
    void transient_refusal_is_retried_then_raised();
    void self_listing_directory_data();
    void self_listing_directory();
    void construction_failures_data();
    void construction_failures();
};

void TstFtpCrawl::listing_line_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QStringList>("files");
    // Date and time in the DOS style. With the size or <DIR> and then the name they make four
    // fields, and a line with fewer, or in another layout, adds nothing.
    const QString when = QStringLiteral("08-26-20  03:25PM  ");
    const QStringList none;

    QTest::newRow("directory") << when + u"     <DIR>          DADOS"_s << QStringList{u"/r/DADOS"_s} << none;
    // The two blanks inside the name stay, as the server knows the directory by them, while the
    // one at the end is cut off.
    QTest::newRow("directory name with blanks kept whole")
        << when + u"     <DIR>          Dados  Antigos "_s << QStringList{u"/r/Dados  Antigos"_s} << none;
    QTest::newRow("data file") << when + u"  549486 ZIKABR21.dbc"_s << none << QStringList{u"/r/ZIKABR21.dbc"_s};
    QTest::newRow("upper-case extension")
        << when + u"  19363 CHAGMG18.DBC"_s << none << QStringList{u"/r/CHAGMG18.DBC"_s};
    // A copy left beside a data file is not the data file: asked for, it is not there.
    QTest::newRow("name going on after its extension") << when + u"  549486 ZIKABR21.dbc.old"_s << none << none;
    // A first ".dbc" in the middle does no harm, because the name ends in two digits and an
    // accepted extension. The row above ends in ".old" and is refused.
    QTest::newRow("match reaches the last extension")
        << when + u"  10 ZIKA21.dbc-BR22.dbf"_s << none << QStringList{u"/r/ZIKA21.dbc-BR22.dbf"_s};
    QTest::newRow("leading punctuation") << when + u"  10 -ZIKABR21.dbc"_s << none << none;
    QTest::newRow("hidden copy") << when + u"  10 .ZIKABR17.dbc"_s << none << none;
    QTest::newRow("a word after the name") << when + u"  10 ZIKABR21.dbc copia"_s << none << none;
    // A blank rules out a file name, although a directory name may contain one.
    QTest::newRow("file name with a blank before its digits") << when + u"  10 ZIKA BR21.dbc"_s << none << none;
    // Without the 60000 letters in front this would be an accepted name, so it is they that must
    // have the line refused.
    QTest::newRow("name longer than any file system allows")
        << when + u"  10 "_s + QString(60000, u'a') + u"ZIKABR21.dbc"_s << none << none;
    // One letter may follow the digits, or an underscore with a number as in the next row; two
    // letters are too many.
    QTest::newRow("part of a split month")
        << when + u"  10 PASP2301a.dbc"_s << none << QStringList{u"/r/PASP2301a.dbc"_s};
    QTest::newRow("numbered part") << when + u"  10 BISP2504_2.DBC"_s << none << QStringList{u"/r/BISP2504_2.DBC"_s};
    QTest::newRow("two letters after the digits") << when + u"  10 PASP2301ab.dbc"_s << none << none;
    // ZIKABR21 has two digits before the extension and is taken; with one digit the name is
    // refused.
    QTest::newRow("one digit before the extension") << when + u"  10 ZIKABR1.dbc"_s << none << none;
    QTest::newRow("other extension") << when + u"  10 LEIAME.txt"_s << none << none;
    QTest::newRow("three fields") << u"08-26-20  03:25PM  DADOS"_s << none << none;
    QTest::newRow("empty line") << QString() << none << none;
    QTest::newRow("blanks only") << u"   \t "_s << none << none;
    QTest::newRow("unix layout") << u"drwxr-xr-x   2 ftp ftp 4096 Aug 31 18:50 DADOS"_s << none << none;
    // Held as a directory, "." would lead the crawl back to where it is, and ".." in the next row
    // would lead it out of the tree.
    QTest::newRow("directory itself") << when + u"     <DIR>          ."_s << none << none;
    QTest::newRow("parent directory") << when + u"     <DIR>          .."_s << none << none;
    // The name is joined to its parent's path, so one with a slash in it would stand for two
    // levels at once.
    QTest::newRow("directory name with a slash") << when + u"     <DIR>          A/B"_s << none << none;
    QTest::newRow("directory name with a backslash") << when + u"     <DIR>          A\\B"_s << none << none;
    // The sequence clears the screen of a terminal. Names from the index can end up in messages,
    // so such a name must not get in.
    QTest::newRow("directory name with an escape") << when + u"     <DIR>          A\x1b[2JB"_s << none << none;
    QTest::newRow("file name with a backslash") << when + u"  10 ..\\ZIKABR21.dbc"_s << none << none;
    QTest::newRow("file name with an escape") << when + u"  10 Z\x1b[2JZIKABR21.dbc"_s << none << none;
    QTest::newRow("file name with other punctuation") << when + u"  10 ZIKA$BR21.dbc"_s << none << none;
}

// Each line is treated twice, as when a directory is listed again: nothing is held twice.
void TstFtpCrawl::listing_line() {
    QFETCH(QString, line);
    QFETCH(QStringList, paths);
    QFETCH(QStringList, files);
    CrawlIndex index;
    read_listing_line(line.toStdString(), "/r", index);
    read_listing_line(line.toStdString(), "/r", index);
    // Both lists are compared in each row, so a directory taken for a file, or the reverse, fails
    // too.
    QCOMPARE(texts(index.paths), paths);
    QCOMPARE(texts(index.files), files);
}

// Lines come whole across blocks; a line past the bound is dropped without being held.
void TstFtpCrawl::listing_lines() {
    QStringList lines;
    // The bound is 16, well above the 6 letters of "second", the longest line that is to come
    // through.
    ListingLines splitter(16, [&](std::string_view line) { lines.append(QString::fromUtf8(line)); });
    // In blocks of 7 bytes the first two lines end exactly at a block's end, while the last word
    // is cut: one block ends in "la" and the final one holds "st". Between them lies a line of
    // 1048576 letters, far past the bound, which must not swallow the line behind it.
    const QByteArray stream = "first\r\nsec"
                              "ond\n" +
                              QByteArray(1 << 20, 'x') + "\nlast";
    for (qsizetype at = 0; at < stream.size(); at += 7)
        splitter.feed(stream.constData() + at, std::size_t(std::min<qsizetype>(7, stream.size() - at)));
    // No line end follows "last", so it is handed over when finish says that the stream is over.
    splitter.finish();
    QCOMPARE(lines, (QStringList{u"first"_s, u"second"_s, u"last"_s}));
}

void TstFtpCrawl::crawl_is_breadth_first_and_later_jobs_list_known_directories() {
    START_FTP_SERVER(server);
    QVERIFY(server.add_sinan_tree(fixtures_dir()));
    // The crawl goes by names and not by contents, so one byte is enough for a file here.
    QVERIFY(server.add_bytes(u"Dados Antigos"_s, u"DENGBR19.dbc"_s, "x"));
    QVERIFY(server.add_bytes(QString(), u"LEIAME.txt"_s, "x"));

    Progress progress;
    // The job is a temporary and ends with this statement, which is why its QUIT can be expected
    // below. The index lives on in progress for the second job.
    progress.open(server)->get_data();

    const QStringList dirs{db + u"/DADOS"_s, db + u"/Dados Antigos"_s, db + u"/DADOS/FINAIS"_s,
                           db + u"/DADOS/PRELIM"_s};
    QCOMPARE(texts(progress.crawl.paths), dirs);
    // DENGBR19 comes first because its directory is one level down, while FINAIS and PRELIM are
    // two levels down and are listed after it. LEIAME.txt was seen in the root but is not a data
    // file.
    const QStringList found{db + u"/Dados Antigos/DENGBR19.dbc"_s, db + u"/DADOS/FINAIS/DIFTBR20.dbc"_s,
                            db + u"/DADOS/FINAIS/ZIKABR21.dbc"_s, db + u"/DADOS/PRELIM/CHAGMG18.DBC"_s};
    QCOMPARE(texts(progress.crawl.files), found);
    QStringList expected{u"USER anonymous"_s, u"CWD dissemin/publicos/sinan"_s, u"PWD"_s, u"list"_s};
    // The root is entered by a relative path and each directory found by its full one, so a CWD
    // does not depend on where the last one led.
    for (const QString& dir : dirs)
        expected << u"CWD "_s + dir << u"PWD"_s << u"list"_s;
    expected << u"QUIT"_s;
    QCOMPARE(crawl_talk(server), expected);

    // A second job with the same index, as the program keeps it for a run: the known directories again,
    // the new one behind them.
    QVERIFY(server.add_bytes(u"DADOS/FINAIS"_s, u"ZIKABR22.dbc"_s, "x"));
    QVERIFY(server.add_bytes(u"DADOS/PRELIM/NOVOS"_s, u"ZIKABR23.dbc"_s, "x"));
    // Forgets the first job's commands, so that the comparison below sees the second job alone.
    server.forget_commands();
    progress.open(server)->get_data();

    QCOMPARE(texts(progress.crawl.paths), dirs + QStringList{db + u"/DADOS/PRELIM/NOVOS"_s});
    QCOMPARE(texts(progress.crawl.files),
             (found + QStringList{db + u"/DADOS/FINAIS/ZIKABR22.dbc"_s, db + u"/DADOS/PRELIM/NOVOS/ZIKABR23.dbc"_s}));
    // No PWD or list follows the first CWD: the root is not listed again, and the job starts from
    // the four directories in the index. NOVOS turns up in the listing of PRELIM and is therefore
    // visited last.
    expected = QStringList{u"USER anonymous"_s, u"CWD dissemin/publicos/sinan"_s};
    for (const QString& dir : dirs + QStringList{db + u"/DADOS/PRELIM/NOVOS"_s})
        expected << u"CWD "_s + dir << u"PWD"_s << u"list"_s;
    expected << u"QUIT"_s;
    QCOMPARE(crawl_talk(server), expected);
}

void TstFtpCrawl::crawl_of_empty_database_directory() {
    START_FTP_SERVER(server);
    Progress progress;
    progress.open(server)->get_data();
    QVERIFY(progress.crawl.paths.empty());
    QVERIFY(progress.crawl.files.empty());
    // An empty root is a complete result: it is listed once, with no second attempt and no error.
    const QStringList expected{u"USER anonymous"_s, u"CWD dissemin/publicos/sinan"_s, u"PWD"_s, u"list"_s, u"QUIT"_s};
    QCOMPARE(crawl_talk(server), expected);
}

// A refused directory is skipped: the crawl goes on behind it, what it finds is transferred, and the
// job then ends by naming the directory it could not read.
void TstFtpCrawl::refused_directory_is_skipped_and_reported() {
    START_FTP_SERVER(server);
    QVERIFY(server.add_sinan_tree(fixtures_dir()));
    // A real data file under another name, since this test goes on to download it and expects a
    // CSV from it.
    QVERIFY(server.add_file(u"Dados Antigos"_s, u"DENGBR19.dbc"_s, fixtures_dir() + u"/DIFTBR20.dbc"_s));
    QVERIFY(server.set_switches(R"({"refuse_dirs": ["/dissemin/publicos/sinan/DADOS"]})"));

    Progress progress;
    const auto ftp = progress.open(server);
    ftp->get_data();
    // DADOS itself is in the index because the root's listing named it. FINAIS and PRELIM are
    // absent, as they would have come from the listing that was refused.
    QCOMPARE(texts(progress.crawl.paths), (QStringList{db + u"/DADOS"_s, db + u"/Dados Antigos"_s}));
    QCOMPARE(texts(progress.crawl.files), QStringList{db + u"/Dados Antigos/DENGBR19.dbc"_s});
    QCOMPARE(texts(ftp->unreadable()), QStringList{db + u"/DADOS"_s});

    const QTemporaryDir save;
    // The same job goes on to the download, so the refusal it met while crawling can reach this
    // report although the one file asked for arrives.
    const JobReport report = ftp->download(u"Dengue"_s, std::vector<int>{2019}, save.path());
    QCOMPARE(report.outcome(), JobReport::Outcome::partial); // never taken for the whole result
    QCOMPARE(report.unfinished.size(), 1);
    QVERIFY2(report.unfinished[0].contains(db + u"/DADOS"_s), qPrintable(report.unfinished[0]));
    QCOMPARE(files_in(save.path()), (QStringList{u"DENGBR19.csv"_s, u"vorn_arquivos.csv"_s}));
    // A refused directory is skipped at once, unlike the 421 reply in a later test, which is tried
    // again.
    QCOMPARE(progress.retries(), 0);
}

// A name from the server cannot reorder or hide the text of a warning around it.
void TstFtpCrawl::server_names_are_shown_as_they_are_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    // U+202E makes the text behind it run from right to left, so "csv.exe" would be displayed as
    // "exe.vsc". Written out as its code point it no longer has that effect.
    QTest::newRow("right-to-left override") << u"DADOS\u202Ecsv.exe"_s << u"DADOS<U+202E>csv.exe"_s;
    QTest::newRow("isolate and zero-width joiner") << u"A\u2067B\u200DC"_s << u"A<U+2067>B<U+200D>C"_s;
    // One control character from below the blank and one from above ASCII, as a check of the first
    // range alone would let U+0085 through.
    QTest::newRow("control characters") << u"A\u001BB\u0085"_s << u"A<U+001B>B<U+0085>"_s;
    QTest::newRow("accents stay") << u"Dados Antigos/Açaí"_s << u"Dados Antigos/Açaí"_s;
}

void TstFtpCrawl::server_names_are_shown_as_they_are() {
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QCOMPARE(server_text(name.toStdString()), shown);
}

// A "try later" reply is tried again on a new connection, saying so, and raised after the last attempt.
void TstFtpCrawl::transient_refusal_is_retried_then_raised() {
    START_FTP_SERVER(server);
    QVERIFY(server.add_sinan_tree(fixtures_dir()));
    QVERIFY(server.set_switches(R"({"replies": {"LIST": "421 Service not available."}})"));
    Progress progress;
    const auto ftp = progress.open(server);
    try {
        ftp->get_data();
        QFAIL("a 421 reply ended the crawl as if it were complete");
    } catch (const FtpError& e) {
        // The server's code has to survive the retries, and the text has to say that it was the
        // listing that failed.
        QCOMPARE(e.code(), 421);
        QVERIFY2(QString::fromStdString(e.what()).contains(u"listar"_s), e.what());
    }
    // Four attempts each ask for a listing and log in anew, which gives four of both commands. The
    // first attempt is not a retry, so three are reported.
    QCOMPARE(said(server, {u"list"_s}).size(), 4);
    QCOMPARE(said(server, {u"USER"_s}).size(), 4);
    QCOMPARE(progress.retries(), 3);
    QVERIFY2(progress.messages.first().startsWith(u"Tentando novamente em 0 s (tentativa 2 de 4). Motivo: "_s),
             qPrintable(progress.messages.first()));
}

// A server that lists a directory inside itself (here through a link) does not make the crawl endless.
void TstFtpCrawl::self_listing_directory_data() {
    QTest::addColumn<bool>("real_pwd");
    QTest::newRow("PWD names the real directory") << true;
    QTest::newRow("PWD names the path taken") << false;
}

void TstFtpCrawl::self_listing_directory() {
    QFETCH(bool, real_pwd);
    START_FTP_SERVER(server);
    QVERIFY(server.add_sinan_tree(fixtures_dir()));
    // The link leads from DADOS to DADOS itself, so going by names alone, DADOS/AQUI/AQUI and so
    // on would have no end.
    QVERIFY(server.add_link(u"DADOS"_s, u"AQUI"_s, u"."_s));
    QVERIFY(server.set_switches(real_pwd ? R"({"real_pwd": true})" : "{}"));

    Progress progress;
    progress.open(server)->get_data();

    const QStringList lists = said(server, {u"list"_s});
    // Slashes are counted over the full path, so the levels above the database directory count
    // towards the bound as well.
    for (const std::string& path : progress.crawl.paths)
        QVERIFY(std::count(path.begin(), path.end(), '/') <= int(max_crawl_depth));
    // With real names, PWD answers DADOS after AQUI is entered, and the crawl sees that it has
    // been there. Otherwise each further AQUI looks new, and the depth bound has to end the crawl.
    if (real_pwd) {
        // The root, DADOS, FINAIS and PRELIM, each once; the link leads to a directory already listed.
        QCOMPARE(lists.size(), 4);
        QCOMPARE(texts(progress.crawl.files),
                 (QStringList{db + u"/DADOS/FINAIS/DIFTBR20.dbc"_s, db + u"/DADOS/FINAIS/ZIKABR21.dbc"_s,
                              db + u"/DADOS/PRELIM/CHAGMG18.DBC"_s}));
    } else {
        QVERIFY(lists.size() > 4);
        // Each level of AQUI adds three paths, namely AQUI, FINAIS and PRELIM once more, so the
        // number grows with the depth and does not multiply.
        QVERIFY(progress.crawl.paths.size() < 200);
    }
}

void TstFtpCrawl::construction_failures_data() {
    QTest::addColumn<QString>("database");
    QTest::addColumn<QByteArray>("switches");
    QTest::addColumn<bool>("nobody_listening");
    QTest::newRow("nothing listening") << u"sinan"_s << QByteArray("{}") << true;
    QTest::newRow("login refused") << u"sinan"_s << QByteArray(R"({"replies": {"PASS": "530 No."}})") << false;
    QTest::newRow("database directory missing") << u"sih"_s << QByteArray("{}") << false;
}

// No get_data is called: connecting, logging in and entering the database directory are done by
// the constructor, which must throw if one of them fails.
void TstFtpCrawl::construction_failures() {
    QFETCH(QString, database);
    QFETCH(QByteArray, switches);
    QFETCH(bool, nobody_listening);
    START_FTP_SERVER(server);
    QVERIFY(server.set_switches(switches));
    FtpOptions options = server.options();
    // The test's own server keeps running; the job is just pointed at another port.
    if (nobody_listening)
        options.port = 1;
    CrawlIndex crawl;
    DataSystem system = sinan_system();
    // Two rows keep sinan, so that the port or the refused password is what fails, and the last
    // row changes nothing but the folder.
    system.folder = database.toStdString();
    QVERIFY_THROWS_EXCEPTION(FtpError, (KeshFTP{system, options, crawl}));
}

// No widget is used, so a QCoreApplication will do and the tests run without a display.
QTEST_GUILESS_MAIN(TstFtpCrawl)
#include "tst_ftp_crawl.moc"
