// The choice of the files of a job: the disease pattern, a request that cannot be served, the local
// names of files that share a name, and a whole job that transfers and converts what it chose.
#include "kesh_fixture.h"

#include "ftp/layout/selection.h"
#include "ftp/layout/local_names.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;

// Checks which server files a job takes, first on hand-made paths given straight to select_files
// and LocalNames, then through whole downloads against a local FTP server. A slot ending in _data
// fills a table, and Qt Test runs the slot of the same name once for each row. The server tests go
// in one order: fill the server, open the client, call get_data, then download into a temporary
// folder. They judge the job by the commands the server heard, the files left in the folder, or
// the report or error. Tests share no state, since each makes its own server and folder.
class TstFtpSelection final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void selection_data();
    void selection();
    void bad_request_fails_before_connecting_data();
    void bad_request_fails_before_connecting();
    void nothing_matching_is_reported();
    void local_names_data();
    void local_names();
    void final_and_preliminary();
    void download_transfers_and_converts_selected_files();
    void stray_names_and_other_centuries_are_left_alone();
};

// Each row offers a single path. The matching names are the disease's code, two letters, the
// year's last two digits and the extension, in either case: ZIKA + BR + 22 + .dbc. An empty year
// list does not mean every year; it matches only names that carry no year.
void TstFtpSelection::selection_data() {
    QTest::addColumn<QString>("agravo");
    QTest::addColumn<QList<int>>("years");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("selected");
    const QString dir = db + u"/DADOS/FINAIS/"_s;
    QTest::newRow("lower-case name") << u"Zika"_s << QList{2022} << dir + u"zikabr22.dbf"_s << true;
    QTest::newRow("other year") << u"Zika"_s << QList{2022} << dir + u"ZIKABR21.dbc"_s << false;
    QTest::newRow("other disease") << u"Zika"_s << QList{2022} << dir + u"DENGBR22.dbc"_s << false;
    // 2000 leaves 0 after the century is dropped, so the year must be padded to two digits; a
    // plain 0 would look for ZIKABR0.
    QTest::newRow("2000 gives 00") << u"Zika"_s << QList{2000} << dir + u"ZIKABR00.dbc"_s << true;
    QTest::newRow("first of two years") << u"Zika"_s << QList{2020, 2022} << dir + u"ZIKABR20.dbc"_s << true;
    QTest::newRow("second of two years") << u"Zika"_s << QList{2020, 2022} << dir + u"ZIKABR22.dbc"_s << true;
    QTest::newRow("neither of two years") << u"Zika"_s << QList{2020, 2022} << dir + u"ZIKABR21.dbc"_s << false;
    QTest::newRow("no year, extension after two letters") << u"Zika"_s << QList<int>{} << dir + u"ZIKABR.dbc"_s << true;
    QTest::newRow("no year, a year in the name") << u"Zika"_s << QList<int>{} << dir + u"ZIKABR22.dbc"_s << false;
    QTest::newRow("three letters after the code") << u"Zika"_s << QList{2022} << dir + u"ZIKABRA22.dbc"_s << false;
    QTest::newRow("text after the extension") << u"Zika"_s << QList{2022} << dir + u"ZIKABR22.dbc.old"_s << false;
    // The folder would match as a file name, but the last part of the path is notes.txt, and that
    // part decides.
    QTest::newRow("a folder named like a file")
        << u"Zika"_s << QList{2022} << dir + u"ZIKABR22.dbc/notes.txt"_s << false;
    // ZIKABR22.dbc is accepted for 2022 in a row above, so the false expected here is due to the
    // 60000-letter folder before it.
    QTest::newRow("path longer than any file system allows")
        << u"Zika"_s << QList{2022} << dir + QString(60000, u'a') + u"/ZIKABR22.dbc"_s << false;
    QTest::newRow("accents") << u"Sífilis em Gestante"_s << QList{2021} << dir + u"SIFGBR21.dbc"_s << true;
    QTest::newRow("cedilla and tilde") << u"Intoxicação Exógena"_s << QList{2021} << dir + u"IEXOBR21.dbc"_s << true;
    QTest::newRow("cedilla") << u"Animais Peçonhentos"_s << QList{2021} << dir + u"ANIMBR21.dbc"_s << true;
    QTest::newRow("circumflex") << u"Violência Domestica"_s << QList{2021} << dir + u"VIOLBR21.dbc"_s << true;
    QTest::newRow("acute") << u"Tétano Neonatal"_s << QList{2021} << dir + u"TETNBR21.dbc"_s << true;
    // ACGR cannot be cut from the letters that open the disease's name, so codes have to be looked
    // up by name.
    QTest::newRow("code unlike the name")
        << u"Acidentes de Trabalho"_s << QList{2021} << dir + u"ACGRBR21.dbc"_s << true;
}

void TstFtpSelection::selection() {
    QFETCH(QString, agravo);
    QFETCH(QList<int>, years);
    QFETCH(QString, path);
    QFETCH(bool, selected);
    KnownPaths files(1);
    files.add(path.toStdString());
    // With one known path, a non-empty result can only mean that this path was chosen.
    QCOMPARE(!select_files(files, sinan_system(), FileRequest{{agravo}, {}, years_of(years), {}}).files.empty(),
             selected);
}

// Disease names must agree in capitals and accents with the known spelling, such as Zika or
// Sífilis em Gestante. The years 999 and 10000 lie just outside the four-digit range.
void TstFtpSelection::bad_request_fails_before_connecting_data() {
    QTest::addColumn<QString>("agravo");
    QTest::addColumn<QList<int>>("years");
    QTest::newRow("name in other capitals") << u"zika"_s << QList{2022};
    QTest::newRow("name without its accents") << u"Sifilis em Gestante"_s << QList{2022};
    QTest::newRow("three-digit year") << u"Zika"_s << QList{999};
    QTest::newRow("five-digit year") << u"Zika"_s << QList{10000};
    // 2022 is a good year, yet the 22 beside it must fail the whole request rather than be dropped
    // from it.
    QTest::newRow("one bad year among good ones") << u"Zika"_s << QList{2022, 22};
    QTest::newRow("one year of two digits") << u"Zika"_s << QList{22};
}

void TstFtpSelection::bad_request_fails_before_connecting() {
    QFETCH(QString, agravo);
    QFETCH(QList<int>, years);
    START_FTP_SERVER(server);
    QVERIFY(server.add_sinan_tree(fixtures_dir()));
    Progress progress;
    const auto ftp = progress.open(server);
    ftp->get_data();
    // The log already holds the commands of the crawl. Without clearing it, the comparison with an
    // empty list below would fail even when download sends nothing.
    server.forget_commands();
    const QTemporaryDir save;
    QVERIFY_THROWS_EXCEPTION(FtpError, ftp->download(agravo, years_of(years), save.path()));
    QCOMPARE(server.commands(), QStringList());
}

// Here the request is well formed, so it fails only because no file matches. The error names the
// disease and both years, and no transfer may have begun.
void TstFtpSelection::nothing_matching_is_reported() {
    START_FTP_SERVER(server);
    QVERIFY(server.add_sinan_tree(fixtures_dir()));
    Progress progress;
    const auto ftp = progress.open(server);
    ftp->get_data();
    const QTemporaryDir save;
    try {
        ftp->download(u"Zika"_s, std::vector<int>{2019, 2020}, save.path());
        QFAIL("a job that found nothing ended as if it had succeeded");
    } catch (const FtpError& e) {
        QCOMPARE(QString::fromUtf8(e.what()),
                 u"Nenhum arquivo de Zika para os anos 2019, 2020 foi encontrado no servidor FTP."_s);
    }
    QCOMPARE(said(server, {u"RETR"_s}), QStringList());
}

// Names are given in path order. The first holder keeps its name; a later one gets its folder's
// name before the extension, and a number if that is taken or unusable.
void TstFtpSelection::local_names_data() {
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("distinct names kept") << QStringList{u"/d/A/ZIKABR21.dbc"_s, u"/d/A/ZIKABR22.dbc"_s}
                                         << QStringList{u"ZIKABR21.dbc"_s, u"ZIKABR22.dbc"_s};
    QTest::newRow("second gets its folder") << QStringList{u"/d/FINAIS/ZIKABR21.dbc"_s, u"/d/PRELIM/ZIKABR21.dbc"_s}
                                            << QStringList{u"ZIKABR21.dbc"_s, u"ZIKABR21_PRELIM.dbc"_s};
    // Names clash even when only case or extension differs, as tables are saved under the base
    // name with .csv. Each file still keeps its own case and extension.
    QTest::newRow("same table under another extension or case")
        << QStringList{u"/d/A/ZIKABR21.dbc"_s, u"/d/B/ZIKABR21.DBF"_s, u"/d/C/zikabr21.dbc"_s}
        << QStringList{u"ZIKABR21.dbc"_s, u"ZIKABR21_B.DBF"_s, u"zikabr21_C.dbc"_s};
    // The third path tries ZIKABR21, then ZIKABR21_P, finds both taken, and ends as ZIKABR21_P_2.
    QTest::newRow("folder names alike") << QStringList{u"/d/P/ZIKABR21.dbc"_s, u"/d/X/P/ZIKABR21.dbc"_s,
                                                       u"/d/Y/P/ZIKABR21.dbc"_s}
                                        << QStringList{u"ZIKABR21.dbc"_s, u"ZIKABR21_P.dbc"_s, u"ZIKABR21_P_2.dbc"_s};
    QTest::newRow("folder name unfit for a file name")
        << QStringList{u"/d/A/ZIKABR21.dbc"_s, u"/d/Dados Antigos/ZIKABR21.dbc"_s}
        << QStringList{u"ZIKABR21.dbc"_s, u"ZIKABR21_2.dbc"_s};
    // The third file's own name is unique on the server, but the second was already renamed to it.
    // Names given earlier stay, so the newcomer becomes ZIKABR21_B_C.
    QTest::newRow("a real name taken by an earlier rename")
        << QStringList{u"/d/A/ZIKABR21.dbc"_s, u"/d/B/ZIKABR21.dbc"_s, u"/d/C/ZIKABR21_B.dbc"_s}
        << QStringList{u"ZIKABR21.dbc"_s, u"ZIKABR21_B.dbc"_s, u"ZIKABR21_B_C.dbc"_s};
}

void TstFtpSelection::local_names() {
    QFETCH(QStringList, paths);
    QFETCH(QStringList, names);
    // One object serves the whole row because it remembers the names given; a new one for each
    // path would never see a clash.
    LocalNames local;
    QStringList given;
    for (const QString& path : paths)
        given.append(local.assign(path.toStdString()));
    QCOMPARE(given, names);
}

// The same name in two folders: both arrive, under distinct names, each with its own table.
// A year the server holds final and preliminary is taken final, once; a year it holds only preliminary is fetched
// and named so.
void TstFtpSelection::final_and_preliminary() {
    START_FTP_SERVER(server);
    QVERIFY(server.add_sinan_tree(fixtures_dir()));
    // The preliminary 2021 file holds another table's data, so the content check below shows which
    // folder was read.
    QVERIFY(server.add_file(u"DADOS/PRELIM"_s, u"ZIKABR21.dbc"_s, fixtures_dir() + u"/DIFTBR20.dbc"_s));
    QVERIFY(server.add_file(u"DADOS/PRELIM"_s, u"ZIKABR22.dbc"_s, fixtures_dir() + u"/DIFTBR20.dbc"_s));
    Progress progress;
    const auto ftp = progress.open(server);
    ftp->get_data();
    const QTemporaryDir save;
    const JobReport report = ftp->download(u"Zika"_s, std::vector<int>{2021, 2022}, save.path());

    QCOMPARE(files_in(save.path()), (QStringList{u"ZIKABR21.csv"_s, u"ZIKABR22.csv"_s, u"vorn_arquivos.csv"_s}));
    QCOMPARE(read_file(save.filePath(u"ZIKABR21.csv"_s)), reference_csv(u"ZIKABR21.dbc"_s));
    QCOMPARE(read_file(save.filePath(u"ZIKABR22.csv"_s)), reference_csv(u"DIFTBR20.dbc"_s));
    // Three files match the two years, but the preliminary 2021 one is passed over, leaving two
    // transfers.
    QCOMPARE(said(server, {u"RETR"_s}).size(), 2);
    QVERIFY2(report.notes.contains(u"Preliminares, que o servidor ainda pode revisar: ZIKABR22.dbc."_s),
             qPrintable(report.notes.join(u'\n')));
}

// Each selected file is transferred once and converted; only CSV files stay.
void TstFtpSelection::download_transfers_and_converts_selected_files() {
    START_FTP_SERVER(server);
    QVERIFY(server.add_sinan_tree(fixtures_dir()));
    QVERIFY(server.add_file(u"DADOS/FINAIS"_s, u"zikabr22.dbc"_s, fixtures_dir() + u"/ZIKABR21.dbc"_s));
    Progress progress;
    const auto ftp = progress.open(server);
    ftp->get_data();
    const QTemporaryDir save;

    const JobReport report = ftp->download(u"Zika"_s, std::vector<int>{2021, 2022}, save.path());

    QCOMPARE(report.made, (QStringList{u"ZIKABR21.csv"_s, u"zikabr22.csv"_s}));
    // The transfers run side by side, so the server may hear them in either order.
    QStringList retrieved = said(server, {u"RETR"_s});
    retrieved.sort();
    QCOMPARE(retrieved, (QStringList{u"RETR "_s + db + u"/DADOS/FINAIS/ZIKABR21.dbc"_s,
                                     u"RETR "_s + db + u"/DADOS/FINAIS/zikabr22.dbc"_s}));
    // Hidden files are listed too, so a leftover under a dotted name would show. The order is
    // case-sensitive: Z, v, z.
    QCOMPARE(QDir(save.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             (QStringList{u"ZIKABR21.csv"_s, u"vorn_arquivos.csv"_s, u"zikabr22.csv"_s}));
    QVERIFY(read_file(save.filePath(u"zikabr22.csv"_s)).count("\r\n") > 1000);
    // The whole job's progress: never back, at 100 in the end, and a label that counts the files.
    QVERIFY(std::is_sorted(progress.percentages.begin(), progress.percentages.end()));
    QCOMPARE(progress.percentages.last(), 100);
    // The two lines on the current file are optional, so a bare "Baixados: 0" passes as well.
    const QRegularExpression label(
        u"^((Baixando: \\S+|Convertendo \\S+ -> \\S+)\nArquivo [12] de 2\n)?Baixados: [0-2]$"_s);
    for (const QString& text : progress.messages)
        QVERIFY2(label.match(text).hasMatch(), qPrintable(text));
    // The leading line break requires the last message to carry the file lines too; "Baixados: 2"
    // alone would fail.
    QVERIFY(progress.messages.last().endsWith(u"\nBaixados: 2"_s));
}

// Copies of a data file under names that only resemble one are not asked for; a year of another century that ends in
// a file's two digits is not that file's year, and is told as a year without a file.
void TstFtpSelection::stray_names_and_other_centuries_are_left_alone() {
    START_FTP_SERVER(server);
    QVERIFY(server.add_sinan_tree(fixtures_dir()));
    QVERIFY(server.add_file(u"DADOS/FINAIS"_s, u"ZIKABR20.dbc.old"_s, fixtures_dir() + u"/ZIKABR21.dbc"_s));
    QVERIFY(server.add_file(u"DADOS/FINAIS"_s, u".ZIKABR17.dbc"_s, fixtures_dir() + u"/ZIKABR21.dbc"_s));
    Progress progress;
    const auto ftp = progress.open(server);
    ftp->get_data();
    const QTemporaryDir save;

    // 1921 and 2021 both end in 21, the digits in ZIKABR21.dbc. The file must count for 2021 only.
    const JobReport report = ftp->download(u"Zika"_s, std::vector<int>{1921, 2017, 2020, 2021}, save.path());

    QCOMPARE(report.made, QStringList{u"ZIKABR21.csv"_s});
    // The message checks for an empty list again because front() needs an element and the macro
    // may evaluate its message even when the check passes.
    QVERIFY2(report.failed.empty(),
             qPrintable(report.failed.empty() ? QString()
                                              : report.failed.front().file + u": "_s + report.failed.front().reason));
    QCOMPARE(report.missing, (QStringList{u"1921"_s, u"2017"_s, u"2020"_s}));
    QCOMPARE(said(server, {u"RETR"_s}), QStringList{u"RETR "_s + db + u"/DADOS/FINAIS/ZIKABR21.dbc"_s});
}

// Runs the tests without a display. The .moc file is included below because a Q_OBJECT class
// declared in a .cpp file needs its generated code there.
QTEST_GUILESS_MAIN(TstFtpSelection)
#include "tst_ftp_selection.moc"
