/*
 * Runs the FTP job class against a scripted local server and checks both ends of the talk: the
 * commands the server received, and the files, messages and percentages the job produced. A
 * typical test starts the server, fills its tree, sets switches that make it misbehave, opens a
 * job, crawls with get_data() and then calls download(), which picks from what the crawl recorded.
 * The crawl's results sit in static lists shared by the jobs of the process, so init() has to
 * clear them before each test. Smaller table-driven tests feed listing lines, file patterns,
 * percentages and local names straight to the code that handles them, without a server.
 */
#include "server_text.h"
#include "vorn_ftp.h"
#include "conversion_helpers.h"
#include "test_files.h"

#include "conversion.h"
#include "ftp_fixture.h"
#include "ftp_retry.h"
#include "ftp_session.h"
#include "listing.h"
#include "local_names.h"
#include "settings.h"

#include <QDir>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

const QString fixtures = QStringLiteral(VORN_FIXTURES_DIR "/dbc");
// Absolute, because directories and files are recorded under their absolute path. The first CWD
// after log-in is sent without the leading slash, so expected commands spell that one out instead
// of using this constant.
const QString db = QStringLiteral("/dissemin/publicos/sinan");

// Keeps the order of the list, so comparisons made through it check the order of the crawl as well
// as its contents.
QStringList texts(const std::vector<std::string>& list) {
    QStringList out;
    for (const std::string& item : list)
        out.append(QString::fromStdString(item));
    return out;
}

// The expected table is made from the fixture at run time, not stored. Comparing with it shows
// which fixture's data ended up in a CSV, which matters where two remote files share a name.
QByteArray reference_csv(const QString& fixture) {
    return converted_alone(fixtures + u'/' + fixture);
}

// Test tables carry their years as QList<int>, while download() and _create_pattern() take a
// std::vector<int>.
std::vector<int> years_of(const QList<int>& list) {
    return {list.begin(), list.end()};
}

// The commands of the conversation that start with one of `words`, in the order received.
QStringList said(const FtpFixture& server, const QStringList& words) {
    QStringList out;
    // The first word is compared whole and with case: "list" does not match "LIST", and a command
    // without arguments, such as PWD, is its own first word.
    for (const QString& line : server.commands())
        if (words.contains(line.section(u' ', 0, 0)))
            out.append(line);
    return out;
}

// The crawl's side of the conversation: log-in, directories, listings and goodbye.
QStringList crawl_talk(const FtpFixture& server) {
    // The crawl sends "list" in lower case. Written as "LIST" here, the word would match nothing
    // and the listings would vanish from the result.
    return said(server, {u"USER"_s, u"CWD"_s, u"PWD"_s, u"list"_s, u"QUIT"_s});
}

// REST is not among the words, so the tests of resumed transfers ask said() for it themselves.
QStringList transfer_talk(const FtpFixture& server) {
    return said(server, {u"TYPE"_s, u"SIZE"_s, u"RETR"_s});
}

// What a job sent through its two targets.
struct Progress {
    QStringList messages;
    QList<int> percentages;

    // Both callbacks hold `this`, so the Progress must outlive the job and must not be moved while
    // the job exists. Declaring it before the job is enough, since locals are destroyed in reverse
    // order.
    std::unique_ptr<KeshFTP> open(CancelCheck cancelled = {}) {
        return std::make_unique<KeshFTP>(
            QStringLiteral("sinan"), [this](int percent) { percentages.append(percent); },
            [this](const QString& text) { messages.append(text); }, std::move(cancelled));
    }

    // Counts the notices given before a further attempt, not the attempts: a step tried four times
    // gives 3.
    qsizetype retries() const { return messages.filter(u"Tentando novamente"_s).size(); }

    // The messages with repeats in a row folded into one.
    QStringList steps() const {
        // Only neighbours are folded: A, A, B, A becomes A, B, A. A transfer repeats its label for
        // each block, so this leaves one entry per step.
        QStringList out;
        for (const QString& text : messages)
            if (out.isEmpty() || out.last() != text)
                out.append(text);
        return out;
    }
};

} // namespace

// A slot ending in _data fills the table for the slot of the same name, which then runs once per
// row. init() runs before every row too, so rows cannot lean on what an earlier one left behind.
class TestVornFtp final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every test starts like a fresh process: nothing found yet. Retries and stalls take moments, not
    // the seconds and minutes meant for the public server.
    void init() {
        // The lists outlive the job that filled them. Without this, a later test would start from
        // directories of a server that is gone and send other commands than it expects.
        KeshFTP::forget_crawl();
        using namespace std::chrono_literals;
        // Three pauses mean four attempts, which is what the retry tests count: 4 listings, 3
        // notices, "tentativa 2 de 4".
        set_retry_pauses({10ms, 20ms, 30ms});
        // The limits are global. Tests that need a shorter or longer second limit set their own
        // and rely on this line to restore the usual ones for the next test.
        set_ftp_time_limits({5s, 10s});
    }

    void listing_line_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QStringList>("files");
        // Date and time, the first two of the four fields a line needs. The third is <DIR> or a
        // size, the fourth the name.
        const QString when = QStringLiteral("08-26-20  03:25PM  ");
        const QStringList none;

        QTest::newRow("directory") << when + u"     <DIR>          DADOS"_s << QStringList{u"/r/DADOS"_s} << none;
        // The blank at the end of the input is missing from the expected path, while the two
        // blanks inside the name stay: only the end is trimmed.
        QTest::newRow("directory name with blanks kept whole")
            << when + u"     <DIR>          Dados  Antigos "_s << QStringList{u"/r/Dados  Antigos"_s} << none;
        QTest::newRow("data file") << when + u"  549486 ZIKABR21.dbc"_s << none << QStringList{u"/r/ZIKABR21.dbc"_s};
        QTest::newRow("upper-case extension")
            << when + u"  19363 CHAGMG18.DBC"_s << none << QStringList{u"/r/CHAGMG18.DBC"_s};
        // What follows the extension is cut from the recorded path, so ".old" is gone and the path
        // ends in ".dbc".
        QTest::newRow("name going on after its extension")
            << when + u"  549486 ZIKABR21.dbc.old"_s << none << QStringList{u"/r/ZIKABR21.dbc"_s};
        // The match is greedy: it does not stop at the first ".dbc" but runs on to the last
        // extension it can reach, over the hyphen in between.
        QTest::newRow("match reaches the last extension")
            << when + u"  10 ZIKA21.dbc-BR22.dbf"_s << none << QStringList{u"/r/ZIKA21.dbc-BR22.dbf"_s};
        // The hyphen is dropped from the recorded path and does not cause the line to be refused.
        QTest::newRow("leading punctuation left out")
            << when + u"  10 -ZIKABR21.dbc"_s << none << QStringList{u"/r/ZIKABR21.dbc"_s};
        QTest::newRow("file name taken up to its first blank")
            << when + u"  10 ZIKABR21.dbc copia"_s << none << QStringList{u"/r/ZIKABR21.dbc"_s};
        // Only the part before the first blank is tried, here "ZIKA", which has no extension. The
        // "BR21.dbc" behind it is not picked up as a name of its own.
        QTest::newRow("file name with a blank before its digits") << when + u"  10 ZIKA BR21.dbc"_s << none << none;
        // The end of this name would be accepted alone, so the row shows that the length decides
        // and that no shortened name is recorded in its place.
        QTest::newRow("name longer than any file system allows")
            << when + u"  10 "_s + QString(60000, u'a') + u"ZIKABR21.dbc"_s << none << none;
        // Two digits must stand before the extension: ZIKABR21.dbc passes, ZIKABR1.dbc does not.
        QTest::newRow("one digit before the extension") << when + u"  10 ZIKABR1.dbc"_s << none << none;
        QTest::newRow("other extension") << when + u"  10 LEIAME.txt"_s << none << none;
        QTest::newRow("three fields") << u"08-26-20  03:25PM  DADOS"_s << none << none;
        QTest::newRow("empty line") << QString() << none << none;
        QTest::newRow("blanks only") << u"   \t "_s << none << none;
        // The third field here is an owner's name, neither <DIR> nor a size, so the line is
        // skipped and DADOS is not guessed to be a directory.
        QTest::newRow("unix layout") << u"drwxr-xr-x   2 ftp ftp 4096 Aug 31 18:50 DADOS"_s << none << none;
        // Entering "." would list the same directory again, and ".." would lead the crawl out of
        // the database's tree.
        QTest::newRow("directory itself") << when + u"     <DIR>          ."_s << none << none;
        QTest::newRow("parent directory") << when + u"     <DIR>          .."_s << none << none;
        // A name is joined to its parent's path, so a separator inside it would make one entry
        // point to another level. The backslash counts too, being a separator on Windows.
        QTest::newRow("directory name with a slash") << when + u"     <DIR>          A/B"_s << none << none;
        QTest::newRow("directory name with a backslash") << when + u"     <DIR>          A\\B"_s << none << none;
        QTest::newRow("directory name with an escape") << when + u"     <DIR>          A\x1b[2JB"_s << none << none;
        QTest::newRow("file name with a backslash") << when + u"  10 ..\\ZIKABR21.dbc"_s << none << none;
        QTest::newRow("file name with an escape") << when + u"  10 Z\x1b[2JZIKABR21.dbc"_s << none << none;
        // File names are held to a stricter set than directory names: blanks end them, and
        // punctuation such as "$" rules them out.
        QTest::newRow("file name with other punctuation") << when + u"  10 ZIKA$BR21.dbc"_s << none << none;
    }

    // Each line is treated twice, as when a directory is listed again: nothing is held twice.
    void listing_line() {
        QFETCH(QString, line);
        QFETCH(QStringList, paths);
        QFETCH(QStringList, files);
        // The second argument is the directory being listed, which becomes the front of each
        // recorded path: "DADOS" in "/r" gives "/r/DADOS".
        KeshFTP::_check_dir(line.toStdString(), "/r");
        KeshFTP::_check_dir(line.toStdString(), "/r");
        QCOMPARE(texts(KeshFTP::paths), paths);
        QCOMPARE(texts(KeshFTP::files), files);
    }

    void crawl_is_breadth_first_and_later_jobs_list_known_directories() {
        START_FTP_SERVER(server);
        QVERIFY(server.add_sinan_tree(fixtures));
        QVERIFY(server.add_bytes(u"Dados Antigos"_s, u"DENGBR19.dbc"_s, "x"));
        QVERIFY(server.add_bytes(QString(), u"LEIAME.txt"_s, "x"));

        // The job is a temporary and gone after this statement. The checks below read what it left
        // in the static lists.
        KeshFTP(u"sinan"_s).get_data();

        // Both directories of the first level come before the two inside DADOS. A depth-first
        // crawl would put DADOS/FINAIS second.
        const QStringList dirs{db + u"/DADOS"_s, db + u"/Dados Antigos"_s, db + u"/DADOS/FINAIS"_s,
                               db + u"/DADOS/PRELIM"_s};
        QCOMPARE(texts(KeshFTP::paths), dirs);
        // Files are recorded as their directories are listed, so the one in "Dados Antigos"
        // precedes those in FINAIS. LEIAME.txt is missing because its extension is not wanted.
        const QStringList found{db + u"/Dados Antigos/DENGBR19.dbc"_s, db + u"/DADOS/FINAIS/DIFTBR20.dbc"_s,
                                db + u"/DADOS/FINAIS/ZIKABR21.dbc"_s, db + u"/DADOS/PRELIM/CHAGMG18.DBC"_s};
        QCOMPARE(texts(KeshFTP::files), found);
        // Each directory costs three commands: CWD, PWD and list. With the root and four
        // directories, plus log-in and goodbye, the first job sends 17 of the commands compared
        // here.
        QStringList expected{u"USER anonymous"_s, u"CWD dissemin/publicos/sinan"_s, u"PWD"_s, u"list"_s};
        for (const QString& dir : dirs)
            expected << u"CWD "_s + dir << u"PWD"_s << u"list"_s;
        expected << u"QUIT"_s;
        QCOMPARE(crawl_talk(server), expected);

        // A second job of the same process: the known directories again, the new one behind them.
        QVERIFY(server.add_bytes(u"DADOS/FINAIS"_s, u"ZIKABR22.dbc"_s, "x"));
        QVERIFY(server.add_bytes(u"DADOS/PRELIM/NOVOS"_s, u"ZIKABR23.dbc"_s, "x"));
        // Drops the first job's talk, so that the second conversation is compared on its own.
        server.forget_commands();
        KeshFTP(u"sinan"_s).get_data();

        // The known directories keep their places without being added again, and NOVOS goes to the
        // end, found while PRELIM was listed. The same holds for the files.
        QCOMPARE(texts(KeshFTP::paths), dirs + QStringList{db + u"/DADOS/PRELIM/NOVOS"_s});
        QCOMPARE(texts(KeshFTP::files), (found + QStringList{db + u"/DADOS/FINAIS/ZIKABR22.dbc"_s,
                                                             db + u"/DADOS/PRELIM/NOVOS/ZIKABR23.dbc"_s}));
        // The second job enters the root but does not list it: it goes straight to the known
        // directories. NOVOS is listed in the same run that finds it, which makes 18 commands.
        expected = QStringList{u"USER anonymous"_s, u"CWD dissemin/publicos/sinan"_s};
        for (const QString& dir : dirs + QStringList{db + u"/DADOS/PRELIM/NOVOS"_s})
            expected << u"CWD "_s + dir << u"PWD"_s << u"list"_s;
        expected << u"QUIT"_s;
        QCOMPARE(crawl_talk(server), expected);
    }

    // An empty listing is a valid result: the root is listed once, nothing is queued, and the job
    // says goodbye without an error.
    void crawl_of_empty_database_directory() {
        START_FTP_SERVER(server);
        KeshFTP(u"sinan"_s).get_data();
        QVERIFY(KeshFTP::paths.empty());
        QVERIFY(KeshFTP::files.empty());
        const QStringList expected{u"USER anonymous"_s, u"CWD dissemin/publicos/sinan"_s, u"PWD"_s, u"list"_s,
                                   u"QUIT"_s};
        QCOMPARE(crawl_talk(server), expected);
    }

    // A refused directory is skipped: the crawl goes on behind it, what it finds is transferred, and the
    // job then ends by naming the directory it could not read.
    void refused_directory_is_skipped_and_reported() {
        START_FTP_SERVER(server);
        QVERIFY(server.add_sinan_tree(fixtures));
        QVERIFY(server.add_file(u"Dados Antigos"_s, u"DENGBR19.dbc"_s, fixtures + u"/DIFTBR20.dbc"_s));
        QVERIFY(server.set_switches(R"({"refuse_dirs": ["/dissemin/publicos/sinan/DADOS"]})"));

        Progress progress;
        const auto ftp = progress.open();
        ftp->get_data();
        // DADOS is recorded because the root's listing names it. Its children are missing, since
        // they could only be learned by listing DADOS itself.
        QCOMPARE(texts(KeshFTP::paths), (QStringList{db + u"/DADOS"_s, db + u"/Dados Antigos"_s}));
        QCOMPARE(texts(KeshFTP::files), QStringList{db + u"/Dados Antigos/DENGBR19.dbc"_s});
        QCOMPARE(texts(ftp->unreadable()), QStringList{db + u"/DADOS"_s});

        const QTemporaryDir save;
        try {
            // The error comes at the end of the job, after the transfers. That is why the folder
            // is checked after the catch and must already hold the finished CSV.
            ftp->download(u"Dengue"_s, 2019, save.path());
            QFAIL("a refused directory passed unreported");
        } catch (const FtpError& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(db + u"/DADOS"_s), e.what());
        }
        QCOMPARE(files_in(save.path()), (QStringList{u"DENGBR19.csv"_s, u"vorn_arquivos.csv"_s}));
        // A refusal is final and not tried again, unlike the 421 in
        // transient_refusal_is_retried_then_raised().
        QCOMPARE(progress.retries(), 0);
    }

    // A name from the server cannot reorder or hide the text of a warning around it.
    void server_names_are_shown_as_they_are_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("right-to-left override") << u"DADOS\u202Ecsv.exe"_s << u"DADOS<U+202E>csv.exe"_s;
        QTest::newRow("isolate and zero-width joiner") << u"A\u2067B\u200DC"_s << u"A<U+2067>B<U+200D>C"_s;
        QTest::newRow("control characters") << u"A\u001BB\u0085"_s << u"A<U+001B>B<U+0085>"_s;
        // Only control and formatting characters are spelled out as codes. Letters with accents,
        // blanks and slashes pass unchanged, so ordinary names stay readable.
        QTest::newRow("accents stay") << u"Dados Antigos/Açaí"_s << u"Dados Antigos/Açaí"_s;
    }

    void server_names_are_shown_as_they_are() {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QCOMPARE(server_text(name.toStdString()), shown);
    }

    void nothing_matching_is_reported() {
        START_FTP_SERVER(server);
        QVERIFY(server.add_sinan_tree(fixtures));
        Progress progress;
        const auto ftp = progress.open();
        ftp->get_data();
        const QTemporaryDir save;
        try {
            // The tree does hold a Zika file, but for 2021. The disease matches and the years do
            // not, so this covers a wrong year and not an empty server.
            ftp->download(u"Zika"_s, std::vector<int>{2019, 2020}, save.path());
            QFAIL("a job that found nothing ended as if it had succeeded");
        } catch (const FtpError& e) {
            QCOMPARE(QString::fromUtf8(e.what()),
                     u"Nenhum arquivo de Zika para os anos 2019, 2020 foi encontrado no servidor FTP."_s);
        }
        // The error must come without any transfer having been started.
        QCOMPARE(said(server, {u"RETR"_s}), QStringList());
    }

    // A "try later" reply is tried again on a new connection, saying so, and raised after the last attempt.
    void transient_refusal_is_retried_then_raised() {
        START_FTP_SERVER(server);
        QVERIFY(server.add_sinan_tree(fixtures));
        // The switch is keyed "LIST" and also answers the lower-case "list" that the crawl sends.
        QVERIFY(server.set_switches(R"({"replies": {"LIST": "421 Service not available."}})"));
        Progress progress;
        const auto ftp = progress.open();
        try {
            ftp->get_data();
            QFAIL("a 421 reply ended the crawl as if it were complete");
        } catch (const FtpError& e) {
            QCOMPARE(e.code(), 421);
            QVERIFY2(QString::fromStdString(e.what()).contains(u"listar"_s), e.what());
        }
        QCOMPARE(said(server, {u"list"_s}).size(), 4);
        // As many log-ins as listings: each attempt opens a connection of its own and does not
        // reuse the one that was refused.
        QCOMPARE(said(server, {u"USER"_s}).size(), 4);
        QCOMPARE(progress.retries(), 3);
        // The 10 ms pause set by init() appears as "0 s", as the notice counts in whole seconds.
        // Number 2 is the attempt about to start, not the one that failed.
        QVERIFY2(progress.messages.first().startsWith(u"Tentando novamente em 0 s (tentativa 2 de 4). Motivo: "_s),
                 qPrintable(progress.messages.first()));
    }

    // A server that lists a directory inside itself (here through a link) does not make the crawl endless.
    void self_listing_directory_data() {
        QTest::addColumn<bool>("real_pwd");
        QTest::newRow("PWD names the real directory") << true;
        QTest::newRow("PWD names the path taken") << false;
    }

    void self_listing_directory() {
        QFETCH(bool, real_pwd);
        START_FTP_SERVER(server);
        QVERIFY(server.add_sinan_tree(fixtures));
        // DADOS/AQUI leads back to DADOS, so its listing shows FINAIS, PRELIM and AQUI once more,
        // one level deeper each time.
        QVERIFY(server.add_link(u"DADOS"_s, u"AQUI"_s, u"."_s));
        QVERIFY(server.set_switches(real_pwd ? R"({"real_pwd": true})" : "{}"));

        KeshFTP(u"sinan"_s).get_data();

        const QStringList lists = said(server, {u"list"_s});
        // Holds in both rows: no recorded path has more slashes than max_depth allows. This bound
        // is what ends the crawl when PWD does not give the loop away.
        for (const std::string& path : KeshFTP::paths)
            QVERIFY(std::count(path.begin(), path.end(), '/') <= int(KeshFTP::max_depth));
        if (real_pwd) {
            // The root, DADOS, FINAIS and PRELIM, each once; the link leads to a directory already listed.
            QCOMPARE(lists.size(), 4);
            // PWD answers DADOS for the link as well, so the crawl recognises it and no file is
            // recorded a second time under a path through AQUI.
            QCOMPARE(texts(KeshFTP::files),
                     (QStringList{db + u"/DADOS/FINAIS/DIFTBR20.dbc"_s, db + u"/DADOS/FINAIS/ZIKABR21.dbc"_s,
                                  db + u"/DADOS/PRELIM/CHAGMG18.DBC"_s}));
        } else {
            // Each level of AQUI looks like a new directory here, so more than the four real ones
            // are listed. Growth is about three paths a level until the depth bound stops it, far
            // below the 200 checked next.
            QVERIFY(lists.size() > 4);
            QVERIFY(KeshFTP::paths.size() < 200);
        }
    }

    void construction_failures_data() {
        QTest::addColumn<QString>("database");
        QTest::addColumn<QByteArray>("switches");
        QTest::addColumn<bool>("nobody_listening");
        QTest::newRow("nothing listening") << u"sinan"_s << QByteArray("{}") << true;
        QTest::newRow("login refused") << u"sinan"_s << QByteArray(R"({"replies": {"PASS": "530 No."}})") << false;
        QTest::newRow("database directory missing") << u"sih"_s << QByteArray("{}") << false;
    }

    void construction_failures() {
        QFETCH(QString, database);
        QFETCH(QByteArray, switches);
        QFETCH(bool, nobody_listening);
        START_FTP_SERVER(server);
        QVERIFY(server.set_switches(switches));
        if (nobody_listening) {
            // Works on a copy of the current settings and changes only the port, so that the rest
            // of the connection data stays as it was.
            Settings s = settings();
            s.ftp_port = 1;
            set_settings(s);
        }
        // The constructor connects, logs in and enters the database's directory, so all three
        // failures surface here. The braces matter: as a statement, KeshFTP(database); would
        // declare a new variable called database and not use the fetched one.
        QVERIFY_THROWS_EXCEPTION(FtpError, KeshFTP{database});
    }

    void selection_data() {
        QTest::addColumn<QString>("agravo");
        QTest::addColumn<QList<int>>("years");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("selected");
        const QString dir = db + u"/DADOS/FINAIS/"_s;
        // File names are compared without regard to case, and .dbf is accepted as well as .dbc.
        QTest::newRow("lower-case name") << u"Zika"_s << QList{2022} << dir + u"zikabr22.dbf"_s << true;
        QTest::newRow("other year") << u"Zika"_s << QList{2022} << dir + u"ZIKABR21.dbc"_s << false;
        QTest::newRow("other disease") << u"Zika"_s << QList{2022} << dir + u"DENGBR22.dbc"_s << false;
        // The pattern uses the last two digits of the year and keeps a leading zero: 2000 gives
        // "00", not "0".
        QTest::newRow("2000 gives 00") << u"Zika"_s << QList{2000} << dir + u"ZIKABR00.dbc"_s << true;
        QTest::newRow("first of two years") << u"Zika"_s << QList{2020, 2022} << dir + u"ZIKABR20.dbc"_s << true;
        QTest::newRow("second of two years") << u"Zika"_s << QList{2020, 2022} << dir + u"ZIKABR22.dbc"_s << true;
        QTest::newRow("neither of two years") << u"Zika"_s << QList{2020, 2022} << dir + u"ZIKABR21.dbc"_s << false;
        // Without years the extension must follow right after the two letters. An empty list
        // therefore does not mean every year, as the next row shows with ZIKABR22.dbc.
        QTest::newRow("no year, extension after two letters")
            << u"Zika"_s << QList<int>{} << dir + u"ZIKABR.dbc"_s << true;
        QTest::newRow("no year, a year in the name") << u"Zika"_s << QList<int>{} << dir + u"ZIKABR22.dbc"_s << false;
        // Exactly two letters may stand between the code and the year: "BR" fits, "BRA" does not.
        QTest::newRow("three letters after the code") << u"Zika"_s << QList{2022} << dir + u"ZIKABRA22.dbc"_s << false;
        QTest::newRow("text after the extension") << u"Zika"_s << QList{2022} << dir + u"ZIKABR22.dbc.old"_s << true;
        // The file name at the end would match on its own. The length of the whole path is what
        // makes the answer no.
        QTest::newRow("path longer than any file system allows")
            << u"Zika"_s << QList{2022} << dir + QString(60000, u'a') + u"/ZIKABR22.dbc"_s << false;
        QTest::newRow("accents") << u"Sífilis em Gestante"_s << QList{2021} << dir + u"SIFGBR21.dbc"_s << true;
        QTest::newRow("cedilla and tilde")
            << u"Intoxicação Exógena"_s << QList{2021} << dir + u"IEXOBR21.dbc"_s << true;
        QTest::newRow("cedilla") << u"Animais Peçonhentos"_s << QList{2021} << dir + u"ANIMBR21.dbc"_s << true;
        QTest::newRow("circumflex") << u"Violência Domestica"_s << QList{2021} << dir + u"VIOLBR21.dbc"_s << true;
        QTest::newRow("acute") << u"Tétano Neonatal"_s << QList{2021} << dir + u"TETNBR21.dbc"_s << true;
        // ACGR cannot be derived from the first letters of the name, so the codes have to come
        // from a table.
        QTest::newRow("code unlike the name")
            << u"Acidentes de Trabalho"_s << QList{2021} << dir + u"ACGRBR21.dbc"_s << true;
    }

    void selection() {
        QFETCH(QString, agravo);
        QFETCH(QList<int>, years);
        QFETCH(QString, path);
        QFETCH(bool, selected);
        QCOMPARE(selects(KeshFTP::_create_pattern(agravo, years_of(years)), path.toStdString()), selected);
        // The overload for a single year must agree with a list that holds just that year.
        if (years.size() == 1)
            QCOMPARE(selects(KeshFTP::_create_pattern(agravo, years.first()), path.toStdString()), selected);
    }

    void bad_request_fails_before_connecting_data() {
        QTest::addColumn<QString>("agravo");
        QTest::addColumn<QList<int>>("years");
        QTest::addColumn<bool>("one_year");
        // Diseases are looked up exactly as written, capitals and accents included, although the
        // file names are matched without regard to case.
        QTest::newRow("name in other capitals") << u"zika"_s << QList{2022} << false;
        QTest::newRow("name without its accents") << u"Sifilis em Gestante"_s << QList{2022} << false;
        // A year needs four digits. 999 and 10000 are the nearest values outside that range on
        // either side.
        QTest::newRow("three-digit year") << u"Zika"_s << QList{999} << false;
        QTest::newRow("five-digit year") << u"Zika"_s << QList{10000} << false;
        // One bad year refuses the whole request: the files for 2022 are not fetched first.
        QTest::newRow("one bad year among good ones") << u"Zika"_s << QList{2022, 22} << false;
        QTest::newRow("one year of two digits") << u"Zika"_s << QList{22} << true;
    }

    void bad_request_fails_before_connecting() {
        QFETCH(QString, agravo);
        QFETCH(QList<int>, years);
        QFETCH(bool, one_year);
        START_FTP_SERVER(server);
        QVERIFY(server.add_sinan_tree(fixtures));
        Progress progress;
        const auto ftp = progress.open();
        ftp->get_data();
        // The crawl has to run first, as a real job would, so its commands are dropped here. What
        // remains is only what download() sends.
        server.forget_commands();
        const QTemporaryDir save;
        if (one_year)
            QVERIFY_THROWS_EXCEPTION(FtpError, ftp->download(agravo, years.first(), save.path()));
        else
            QVERIFY_THROWS_EXCEPTION(FtpError, ftp->download(agravo, years_of(years), save.path()));
        QCOMPARE(server.commands(), QStringList());
    }

    void percentage_data() {
        QTest::addColumn<quint64>("received");
        QTest::addColumn<quint64>("size");
        QTest::addColumn<int>("percent");
        QTest::newRow("nothing yet") << quint64(0) << quint64(549486) << 0;
        // The share is rounded to one decimal and then cut to a whole number: 99.95 becomes 100.0
        // and gives 100, while 99.94 in the next row becomes 99.9 and gives 99.
        QTest::newRow("99.95 rounds up to 100") << quint64(9995) << quint64(10000) << 100;
        QTest::newRow("99.94 stays at 99") << quint64(9994) << quint64(10000) << 99;
        // 66.67 is rounded to 66.7 and then cut to 66. Rounding straight to a whole number would
        // give 67.
        QTest::newRow("two thirds") << quint64(2) << quint64(3) << 66;
        QTest::newRow("12.96 rounds to 13.0") << quint64(1296) << quint64(10000) << 13;
        // Both numbers exceed 32 bits, so the arithmetic must be done in a wider type. The share
        // is 99.995, which rounds to 100.0.
        QTest::newRow("beyond 4 GiB") << quint64(4999750000) << quint64(5000000000) << 100;
        QTest::newRow("all") << quint64(549486) << quint64(549486) << 100;
        // 600000 of 549486 would be 109 percent. The result is held at 100, since a server may
        // send more than it announced.
        QTest::newRow("more than announced") << quint64(600000) << quint64(549486) << 100;
        // A size of zero must not be divided by. It counts as complete.
        QTest::newRow("announced empty") << quint64(10) << quint64(0) << 100;
    }

    void percentage() {
        QFETCH(quint64, received);
        QFETCH(quint64, size);
        QFETCH(int, percent);
        QCOMPARE(transfer_percent(received, size), percent);
    }

    // A local file of the same name, longer than the new one, is replaced byte for byte.
    void transfer_writes_file_and_reports_each_block() {
        START_FTP_SERVER(server);
        QVERIFY(server.add_sinan_tree(fixtures));
        const QTemporaryDir save;
        const QString local = save.filePath(u"ZIKABR21.dbc"_s);
        QFile old(local);
        // The old file has 600000 bytes and the new one 549486. If it were overwritten in place
        // without being cut, 50514 old bytes would remain at the end.
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write(QByteArray(600000, 'x')) == 600000);
        old.close();

        Progress progress;
        const auto ftp = progress.open();
        server.forget_commands();
        const std::string remote = (db + u"/DADOS/FINAIS/ZIKABR21.dbc"_s).toStdString();
        // Takes the remote path directly, so no crawl is needed before it.
        ftp->_write_file(remote, save.path());

        QCOMPARE(read_file(local), read_file(fixtures + u"/ZIKABR21.dbc"_s));
        QVERIFY(progress.messages.size() > 1);
        QCOMPARE(progress.steps(), QStringList{u"Baixando: ZIKABR21.dbc"_s});
        // Each block sends one message and one percentage, so the two lists grow together.
        QCOMPARE(progress.percentages.size(), progress.messages.size());
        QVERIFY(std::is_sorted(progress.percentages.begin(), progress.percentages.end()));
        // Shows that progress is reported while the file arrives and not only once at its end.
        QVERIFY(progress.percentages.first() < 100);
        QCOMPARE(progress.percentages.last(), 100);
        const QString path = QString::fromStdString(remote);
        QCOMPARE(transfer_talk(server), (QStringList{u"TYPE I"_s, u"SIZE "_s + path, u"RETR "_s + path}));
        QCOMPARE(files_in(save.path()), QStringList{u"ZIKABR21.dbc"_s});
    }

    // Without a size the file still arrives whole, without percentages.
    void transfer_without_size() {
        START_FTP_SERVER(server);
        QVERIFY(server.add_sinan_tree(fixtures));
        // A server that does not know SIZE is tolerated. Compare the 421 to the same command in
        // failed_transfer_keeps_what_arrived_data(), which ends the transfer.
        QVERIFY(server.set_switches(R"({"replies": {"SIZE": "502 Command not implemented."}})"));
        const QTemporaryDir save;
        Progress progress;
        progress.open()->_write_file((db + u"/DADOS/FINAIS/DIFTBR20.dbc"_s).toStdString(), save.path());
        QCOMPARE(read_file(save.filePath(u"DIFTBR20.dbc"_s)), read_file(fixtures + u"/DIFTBR20.dbc"_s));
        QCOMPARE(progress.steps(), QStringList{u"Baixando: DIFTBR20.dbc"_s});
        QVERIFY(progress.percentages.isEmpty());
    }

    void failed_transfer_keeps_what_arrived_data() {
        QTest::addColumn<QByteArray>("switches");
        // Bytes expected in the partial file. With the connection cut after 100000 bytes in each
        // of four attempts, it grows to 400000, still short of the 549486 the file has.
        QTest::addColumn<int>("kept");
        // Number of REST commands. The first attempt starts from nothing and sends none, so four
        // attempts give at most 3.
        QTest::addColumn<int>("resumes");
        // Each attempt goes on from where the one before stopped.
        QTest::newRow("data connection dropped every time")
            << QByteArray(R"({"drop_retr_after": 100000})") << 400000 << 3;
        // The first attempt already brings the whole file, but 600000 bytes were announced. The
        // three resumed attempts find nothing more to fetch, and the transfer fails with all
        // 549486 bytes kept.
        QTest::newRow("fewer bytes than announced")
            << QByteArray(R"({"replies": {"SIZE": "213 600000"}})") << 549486 << 3;
        // Too many bytes cannot be mended by fetching the rest, so there is no further attempt.
        QTest::newRow("more bytes than announced") << QByteArray(R"({"replies": {"SIZE": "213 1000"}})") << 549486 << 0;
        // Fails before any data is asked for, yet the partial file exists, with no bytes in it.
        QTest::newRow("size query failing") << QByteArray(R"({"replies": {"SIZE": "421 Closing."}})") << 0 << 0;
        // When REST is refused, the job ends with what the first attempt brought. It neither
        // starts over from byte 0 nor appends a second copy.
        QTest::newRow("resume refused") << QByteArray(R"({"drop_retr_after": 100000, "replies": {"REST": "502 No."}})")
                                        << 100000 << 1;
    }

    // What had arrived stays under "<name>.part", which the error names; nothing under the final name.
    void failed_transfer_keeps_what_arrived() {
        QFETCH(QByteArray, switches);
        QFETCH(int, kept);
        QFETCH(int, resumes);
        START_FTP_SERVER(server);
        QVERIFY(server.add_sinan_tree(fixtures));
        QVERIFY(server.set_switches(switches));
        const QTemporaryDir save;
        Progress progress;
        const auto ftp = progress.open();
        try {
            ftp->_write_file((db + u"/DADOS/FINAIS/ZIKABR21.dbc"_s).toStdString(), save.path());
            QFAIL("a failed transfer passed for a whole one");
        } catch (const FtpError& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(save.filePath(u"ZIKABR21.dbc.part"_s)), e.what());
        }
        QCOMPARE(files_in(save.path()), QStringList{u"ZIKABR21.dbc.part"_s});
        const QByteArray arrived = read_file(save.filePath(u"ZIKABR21.dbc.part"_s));
        QCOMPARE(arrived.size(), kept);
        // Checks the joints between attempts: a gap or a repeated stretch would break the match
        // with the start of the fixture.
        QVERIFY(read_file(fixtures + u"/ZIKABR21.dbc"_s).startsWith(arrived));
        QCOMPARE(said(server, {u"REST"_s}).size(), resumes);
    }

    void interrupted_transfer_resumes_data() {
        QTest::addColumn<QByteArray>("switches");
        QTest::addColumn<bool>("stalls");
        QTest::newRow("dropped once") << QByteArray(R"({"drop_first_retr_after": 200000})") << false;
        // The server stays silent for 5 s, longer than the 1 s limit the test sets for this row,
        // so the job gives up first and resumes.
        QTest::newRow("stalled once") << QByteArray(R"({"stall_first_retr_after": 200000, "stall_seconds": 5})")
                                      << true;
    }

    // The rest is fetched on a new connection from the bytes already there, not from the start.
    void interrupted_transfer_resumes() {
        QFETCH(QByteArray, switches);
        QFETCH(bool, stalls);
        START_FTP_SERVER(server);
        QVERIFY(server.add_sinan_tree(fixtures));
        QVERIFY(server.set_switches(switches));
        if (stalls)
            set_ftp_time_limits({std::chrono::seconds(5), std::chrono::seconds(1)});
        const QTemporaryDir save;
        Progress progress;
        const auto ftp = progress.open();
        const QString path = db + u"/DADOS/FINAIS/ZIKABR21.dbc"_s;
        ftp->_write_file(path.toStdString(), save.path());

        QCOMPARE(read_file(save.filePath(u"ZIKABR21.dbc"_s)), read_file(fixtures + u"/ZIKABR21.dbc"_s));
        QCOMPARE(files_in(save.path()), QStringList{u"ZIKABR21.dbc"_s});
        // REST belongs to the second attempt only and carries the number of bytes already on disk,
        // 200000.
        QCOMPARE(said(server, {u"REST"_s, u"RETR"_s}),
                 (QStringList{u"RETR "_s + path, u"REST 200000"_s, u"RETR "_s + path}));
        QCOMPARE(progress.retries(), 1);
        const QString notice = progress.messages.filter(u"Tentando novamente"_s).first();
        // The notice gives the reason of the failed attempt: the silence with its limit in one
        // row, the server's 426 reply in the other.
        QVERIFY2(notice.contains(stalls ? u"nada chegou do servidor em 1 s"_s : u"426"_s), qPrintable(notice));
        // Resuming must not send the bar back to 0: it goes on from 200000 of 549486 bytes, which
        // is 36 percent.
        QVERIFY(std::is_sorted(progress.percentages.begin(), progress.percentages.end()));
        QCOMPARE(progress.percentages.last(), 100);
    }

    // A cancel stops a stalled transfer at once, closing the connection, and leaves no file behind.
    void cancel_stops_a_stalled_transfer() {
        START_FTP_SERVER(server);
        QVERIFY(server.add_sinan_tree(fixtures));
        QVERIFY(server.set_switches(R"({"stall_first_retr_after": 100000, "stall_seconds": 30})"));
        // Written by the second thread and read by the job through its cancel check, hence atomic.
        // It is declared before the job because the check holds a reference to it.
        std::atomic<bool> stop{false};
        Progress progress;
        const auto ftp = progress.open([&] { return stop.load(); });
        const QTemporaryDir save;
        std::thread user([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            stop = true;
        });
        QElapsedTimer waited;
        waited.start();
        // Cancelled is a type of its own, so a cancel is not reported as a failed transfer, and no
        // retry follows it.
        QVERIFY_THROWS_EXCEPTION(Cancelled,
                                 ftp->_write_file((db + u"/DADOS/FINAIS/ZIKABR21.dbc"_s).toStdString(), save.path()));
        user.join();
        // Far less than the server's stall: the job did not sit it out.
        QVERIFY2(waited.elapsed() < 10000, QByteArray::number(waited.elapsed()));
        // Hidden files are included so that a leftover under any name would show. Unlike after a
        // failure, the partial file is removed as well.
        QCOMPARE(QDir(save.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        // Neither command may be sent: waiting for its reply could hold the job on a server that
        // is stalled.
        QCOMPARE(said(server, {u"ABOR"_s, u"QUIT"_s}), QStringList());
    }

    void cancel_while_the_server_says_nothing_data() {
        QTest::addColumn<QByteArray>("switches");
        QTest::addColumn<QString>("step"); // what the job is doing when the server stops answering
        QTest::newRow("entering the database")
            << QByteArray(R"({"silent": ["CWD dissemin/publicos/sinan"]})") << u"open"_s;
        // The crawl enters directories by absolute path and the database by a relative one, so
        // this switch leaves the constructor alone and silences the server only later.
        QTest::newRow("entering a directory of the crawl")
            << QByteArray(R"({"silent": ["CWD /dissemin/publicos/sinan/DADOS"]})") << u"crawl"_s;
        QTest::newRow("asking a file's size") << QByteArray(R"({"silent": ["SIZE"]})") << u"transfer"_s;
        QTest::newRow("starting a transfer") << QByteArray(R"({"silent": ["RETR"]})") << u"transfer"_s;
    }

    // A server that stops answering on the control connection holds the job no longer than the user
    // wants: well within the reply limit, the cancel ends it, and no file stays behind.
    void cancel_while_the_server_says_nothing() {
        QFETCH(QByteArray, switches);
        QFETCH(QString, step);
        // The reply limit is set far above the 10 s checked below. If the cancel were ignored, the
        // test would fail on time and not pass through the limit running out.
        set_ftp_time_limits({std::chrono::seconds(5), std::chrono::seconds(60)});
        START_FTP_SERVER(server);
        QVERIFY(server.add_sinan_tree(fixtures));
        QVERIFY(server.set_switches(switches));
        const QTemporaryDir save;
        std::atomic<bool> stop{false};
        // Started before the job is opened, because in the first row the constructor itself is
        // what waits.
        std::thread user([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            stop = true;
        });
        QElapsedTimer waited;
        waited.start();
        // Opening is part of the lambda so that an exception thrown by the constructor reaches the
        // check below too.
        const auto job = [&] {
            Progress progress;
            const auto ftp = progress.open([&] { return stop.load(); });
            // For "open" neither branch applies: the constructor is expected to throw before this
            // point.
            if (step == u"crawl"_s)
                ftp->get_data();
            if (step == u"transfer"_s)
                ftp->_write_file((db + u"/DADOS/FINAIS/ZIKABR21.dbc"_s).toStdString(), save.path());
        };
        QVERIFY_THROWS_EXCEPTION(Cancelled, job());
        user.join();
        // Far less than the 60 s the job would otherwise wait for the reply.
        QVERIFY2(waited.elapsed() < 10000, QByteArray::number(waited.elapsed()));
        QCOMPARE(QDir(save.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // Data connections go to the server the control connection talks to, whatever host PASV names.
    void passive_reply_naming_another_host() {
        START_FTP_SERVER(server);
        QVERIFY(server.add_sinan_tree(fixtures));
        // EPSV names no host, so it is refused here to make the client fall back to PASV, whose
        // reply carries the wrong address.
        QVERIFY(server.set_switches(R"({"pasv_host": "127.0.0.2", "replies": {"EPSV": "502 Not implemented."}})"));
        Progress progress;
        const auto ftp = progress.open();
        ftp->get_data();
        QCOMPARE(KeshFTP::files.size(), std::size_t(3));
        const QTemporaryDir save;
        ftp->download(u"Zika"_s, 2021, save.path());
        QCOMPARE(files_in(save.path()), (QStringList{u"ZIKABR21.csv"_s, u"vorn_arquivos.csv"_s}));
        // One data connection for each of the four listings (root, DADOS, FINAIS, PRELIM) and one
        // for the file make 5, which shows that PASV was really used.
        QVERIFY(said(server, {u"PASV"_s}).size() >= 5);
        QCOMPARE(progress.retries(), 0);
    }

    // The same name in two folders: both arrive, under distinct names, each with its own table.
    void same_name_in_two_folders() {
        START_FTP_SERVER(server);
        QVERIFY(server.add_sinan_tree(fixtures));
        // The second file has the contents of another fixture. If one overwrote the other, or the
        // tables were swapped, the CSV comparisons below would tell.
        QVERIFY(server.add_file(u"DADOS/PRELIM"_s, u"ZIKABR21.dbc"_s, fixtures + u"/DIFTBR20.dbc"_s));
        Progress progress;
        const auto ftp = progress.open();
        ftp->get_data();
        const QTemporaryDir save;
        ftp->download(u"Zika"_s, 2021, save.path());

        QCOMPARE(files_in(save.path()),
                 (QStringList{u"ZIKABR21.csv"_s, u"ZIKABR21_PRELIM.csv"_s, u"vorn_arquivos.csv"_s}));
        QCOMPARE(read_file(save.filePath(u"ZIKABR21.csv"_s)), reference_csv(u"ZIKABR21.dbc"_s));
        QCOMPARE(read_file(save.filePath(u"ZIKABR21_PRELIM.csv"_s)), reference_csv(u"DIFTBR20.dbc"_s));
        QCOMPARE(said(server, {u"RETR"_s}).size(), 2);
    }

    void local_names_data() {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("distinct names kept") << QStringList{u"/d/A/ZIKABR21.dbc"_s, u"/d/A/ZIKABR22.dbc"_s}
                                             << QStringList{u"ZIKABR21.dbc"_s, u"ZIKABR22.dbc"_s};
        QTest::newRow("second gets its folder") << QStringList{u"/d/FINAIS/ZIKABR21.dbc"_s, u"/d/PRELIM/ZIKABR21.dbc"_s}
                                                << QStringList{u"ZIKABR21.dbc"_s, u"ZIKABR21_PRELIM.dbc"_s};
        // Names are compared without extension and without case. Each file becomes a .csv, so
        // ZIKABR21.dbc and ZIKABR21.DBF would otherwise end in the same table, and some file
        // systems do not tell zikabr21 from ZIKABR21.
        QTest::newRow("same table under another extension or case")
            << QStringList{u"/d/A/ZIKABR21.dbc"_s, u"/d/B/ZIKABR21.DBF"_s, u"/d/C/zikabr21.dbc"_s}
            << QStringList{u"ZIKABR21.dbc"_s, u"ZIKABR21_B.DBF"_s, u"zikabr21_C.dbc"_s};
        // The folder's name is tried first. When ZIKABR21_P is taken as well, a number starting at
        // 2 is added behind it.
        QTest::newRow("folder names alike")
            << QStringList{u"/d/P/ZIKABR21.dbc"_s, u"/d/X/P/ZIKABR21.dbc"_s, u"/d/Y/P/ZIKABR21.dbc"_s}
            << QStringList{u"ZIKABR21.dbc"_s, u"ZIKABR21_P.dbc"_s, u"ZIKABR21_P_2.dbc"_s};
        // "Dados Antigos" contains a blank and is not used, so the number follows the plain name
        // directly.
        QTest::newRow("folder name unfit for a file name")
            << QStringList{u"/d/A/ZIKABR21.dbc"_s, u"/d/Dados Antigos/ZIKABR21.dbc"_s}
            << QStringList{u"ZIKABR21.dbc"_s, u"ZIKABR21_2.dbc"_s};
        // Names are given in the order of the paths and not revised. The file really called
        // ZIKABR21_B comes after a rename that took that name, so it gets its own folder added.
        QTest::newRow("a real name taken by an earlier rename")
            << QStringList{u"/d/A/ZIKABR21.dbc"_s, u"/d/B/ZIKABR21.dbc"_s, u"/d/C/ZIKABR21_B.dbc"_s}
            << QStringList{u"ZIKABR21.dbc"_s, u"ZIKABR21_B.dbc"_s, u"ZIKABR21_B_C.dbc"_s};
    }

    void local_names() {
        QFETCH(QStringList, paths);
        QFETCH(QStringList, names);
        // One object serves all paths of a row, because it has to remember the names already
        // given.
        LocalNames local;
        QStringList given;
        for (const QString& path : paths)
            given.append(local.assign(path.toStdString()));
        QCOMPARE(given, names);
    }

    // Lines come whole across blocks; a line past the bound is dropped without being held.
    void listing_lines() {
        QStringList lines;
        // Lines of up to 16 bytes are wanted; the run of x below has 1048576.
        ListingLines splitter(16, [&](std::string_view line) { lines.append(QString::fromUtf8(line)); });
        const QByteArray stream = "first\r\nsec"
                                  "ond\n" +
                                  QByteArray(1 << 20, 'x') + "\nlast";
        // Blocks of 7 bytes: the first two lines fill one each, while "last" is cut after "la".
        // The final block has only 2 bytes, which is why the length goes through std::min.
        for (qsizetype at = 0; at < stream.size(); at += 7)
            splitter.feed(stream.constData() + at, std::size_t(std::min<qsizetype>(7, stream.size() - at)));
        // "last" has no line end behind it, so it is handed over only when the stream is declared
        // finished.
        splitter.finish();
        // The \r is stripped with the line end. The long line is missing altogether, not shortened
        // to 16 bytes, and the line behind it is intact.
        QCOMPARE(lines, (QStringList{u"first"_s, u"second"_s, u"last"_s}));
    }

    // Each selected file is transferred and converted before the next transfer; only CSV files stay.
    void download_transfers_and_converts_selected_files() {
        START_FTP_SERVER(server);
        QVERIFY(server.add_sinan_tree(fixtures));
        QVERIFY(server.add_file(u"DADOS/FINAIS"_s, u"zikabr22.dbc"_s, fixtures + u"/ZIKABR21.dbc"_s));
        Progress progress;
        const auto ftp = progress.open();
        ftp->get_data();
        const QTemporaryDir save;

        // Returns the remote paths of the selected files, in the order in which the crawl recorded
        // them.
        const auto selected = ftp->download(u"Zika"_s, std::vector<int>{2021, 2022}, save.path());

        QCOMPARE(texts(selected),
                 (QStringList{db + u"/DADOS/FINAIS/ZIKABR21.dbc"_s, db + u"/DADOS/FINAIS/zikabr22.dbc"_s}));
        // Hidden files are listed too, so a .dbc or partial file left behind would fail the check.
        // Capitals sort before small letters, which puts zikabr22.csv last.
        QCOMPARE(QDir(save.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 (QStringList{u"ZIKABR21.csv"_s, u"vorn_arquivos.csv"_s, u"zikabr22.csv"_s}));
        // Guards against a CSV that exists but holds little more than its header.
        QVERIFY(read_file(save.filePath(u"zikabr22.csv"_s)).count("\r\n") > 1000);
        // The whole job's progress: never back, at 100 in the end, and a label that counts the files.
        QVERIFY(std::is_sorted(progress.percentages.begin(), progress.percentages.end()));
        QCOMPARE(progress.percentages.last(), 100);
        // A message is the count of finished files, with the current step and its place among the
        // two files on a line above it. That first line may be missing, as before any step has
        // begun.
        const QRegularExpression label(
            u"^((Baixando: \\S+|Convertendo \\S+ -> \\S+) \\([12] de 2\\)\n)?Baixados: [0-2]$"_s);
        for (const QString& text : progress.messages)
            QVERIFY2(label.match(text).hasMatch(), qPrintable(text));
        QVERIFY(progress.messages.last().endsWith(u"\nBaixados: 2"_s));
    }
};

// Sets up an application object without a GUI, so the tests run on machines that have no display.
QTEST_GUILESS_MAIN(TestVornFtp)
#include "tst_vorn_ftp.moc"
