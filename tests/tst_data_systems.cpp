// The server's systems as the selection reads them: what each file name says (group, state, period, part), which
// century two digits stand for, and which files a request takes, in which order, with what it lacks.
#include "ftp/client/ftp_error.h"
#include "ftp/layout/data_system.h"
#include "ftp/layout/selection.h"

#include <QDate>
#include <QTest>

using namespace Qt::StringLiterals;

// Checks the reading of file names, the lookup of systems and the choice of files against fixed
// tables of paths, with no server and no disk. Rows hold plain strings and numbers, which the test
// methods turn into calls to read_name and select_files, comparing the results as text or lists.
// The small helpers before the tables do that conversion in both directions and keep the order of
// what they are given, so a wrong order fails a test just as a wrong file does. Refused requests
// are checked apart, by the exact text of their error.
class TstDataSystems final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs a table with its test by the _data suffix and runs the test once per row, so
    // the two must be renamed together.
    void names_data();
    void names();
    void systems_by_code_and_folder();
    void selection_data();
    void selection();
    void bad_requests();
};

namespace {

// "group state year month part", "-" for what the name does not say; empty: no data file of the system.
QString reading(const DataSystem& system, const QString& path) {
    // A refused name becomes an empty string, which no accepted name can give because the joined
    // fields always contain spaces.
    const std::optional<DataFile> file = system.read_name(path.toStdString());
    if (!file)
        return {};
    const auto or_dash = [](const QString& text) {
        return text.isEmpty() ? u"-"_s : text;
    };
    // Group and state go in without a dash fallback, so an empty one would show up as a stray
    // space and fail the row. A year and month of 2023 and 1 give "2023 1", with no zero padding.
    return QStringList{file->group, file->state, file->year ? QString::number(*file->year) : u"-"_s,
                       file->month ? QString::number(*file->month) : u"-"_s, or_dash(file->part)}
        .join(u' ');
}

KnownPaths paths(const QStringList& list) {
    KnownPaths known(10'000);
    for (const QString& path : list)
        known.add(path.toStdString());
    return known;
}

QStringList names_of(const std::vector<std::string>& files) {
    QStringList names;
    for (const std::string& path : files)
        names.append(QString::fromStdString(path));
    return names;
}

} // namespace

void TstDataSystems::names_data() {
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("read");
    const auto row = [](const char* name, const char* system, const QString& path, const QString& read) {
        QTest::newRow(name) << QString::fromLatin1(system) << path << read;
    };
    // Next year's two digits, taken from the clock so that the row using them stays in the future
    // whenever the test runs. The padding matters early in a century: 2004 gives 5, then "05".
    const QString next_century_year = QString::number(QDate::currentDate().year() % 100 + 1).rightJustified(2, u'0');
    row("deaths of a state", "sim", u"/p/SIM/CID10/DORES/DOSP2019.dbc"_s, u"DO SP 2019 - -"_s);
    // The group is written DOR here, yet it is reported as DO, and 95 becomes 1995.
    row("deaths, older name", "sim", u"/p/SIM/CID9/DORES/DORSP95.dbc"_s, u"DO SP 1995 - -"_s);
    // The same letters DOR start this name, but "S2" is no state, so it has to be read as DO
    // followed by RS.
    row("deaths of RS, not an older name", "sim", u"/p/SIM/CID10/DORES/DORS2019.dbc"_s, u"DO RS 2019 - -"_s);
    row("deaths of RR, older name", "sim", u"/p/SIM/CID9/DORES/DORRR90.DBC"_s, u"DO RR 1990 - -"_s);
    // A name without a state is reported under BR, the whole country.
    row("fetal deaths of the country", "sim", u"/p/SIM/CID10/DOFET/DOFET21.dbc"_s, u"DOFET BR 2021 - -"_s);
    row("no such state", "sim", u"/p/SIM/CID10/DORES/DOXX2019.dbc"_s, QString());
    // A trailing letter is accepted as a part in the outpatient rows below, but makes the name no
    // data file in this system.
    row("deaths with a part", "sim", u"/p/SIM/CID10/DORES/DOSP2019a.dbc"_s, QString());
    row("births", "sinasc", u"/p/SINASC/1996_/Dados/DNRES/DNRJ2020.DBC"_s, u"DN RJ 2020 - -"_s);
    row("births, older name", "sinasc", u"/p/SINASC/1994_1995/Dados/DNRES/DNRRJ94.dbc"_s, u"DN RJ 1994 - -"_s);
    row("admissions", "sih", u"/p/SIHSUS/200801_/Dados/RDSP2301.dbc"_s, u"RD SP 2023 1 -"_s);
    // The folder's span settles the century: within 199201 to 200712, 92 can only be 1992, and in
    // the next row 07 can only be 2007.
    row("admissions of 1992 in their span", "sih", u"/p/SIHSUS/199201_200712/Dados/RDSP9203.dbc"_s,
        u"RD SP 1992 3 -"_s);
    row("admissions of 2007 in the same span", "sih", u"/p/SIHSUS/199201_200712/Dados/RDAC0712.dbc"_s,
        u"RD AC 2007 12 -"_s);
    row("group named like a state", "sih", u"/p/SIHSUS/200801_/Dados/SPSP2301.dbc"_s, u"SP SP 2023 1 -"_s);
    row("month thirteen", "sih", u"/p/SIHSUS/200801_/Dados/RDSP2313.dbc"_s, QString());
    row("outpatient, part a", "sia", u"/p/SIASUS/200801_/Dados/PASP2301a.dbc"_s, u"PA SP 2023 1 a"_s);
    // The underscore belongs to the part, which keeps "_2" apart from a plain digit.
    row("outpatient, numbered part", "sia", u"/p/SIASUS/200801_/Dados/BISP2504_2.dbc"_s, u"BI SP 2025 4 _2"_s);
    // ABO and AB share their first letters, so the split depends on what leaves a valid state: ABO
    // with SP here, AB with SP in the next row.
    row("outpatient, three-letter group", "sia", u"/p/SIASUS/200801_/Dados/ABOSP2301.dbc"_s, u"ABO SP 2023 1 -"_s);
    row("outpatient, two-letter group beside it", "sia", u"/p/SIASUS/200801_/Dados/ABSP2301.dbc"_s,
        u"AB SP 2023 1 -"_s);
    row("outpatient of the state PA", "sia", u"/p/SIASUS/200801_/Dados/PAPA2301.dbc"_s, u"PA PA 2023 1 -"_s);
    row("outpatient, 1994 in its span", "sia", u"/p/SIASUS/199407_200712/Dados/PASP9407.dbc"_s, u"PA SP 1994 7 -"_s);
    row("outpatient, two letters of part", "sia", u"/p/SIASUS/200801_/Dados/PASP2301ab.dbc"_s, QString());
    row("facilities", "cnes", u"/p/CNES/200508_/Dados/ST/STAC2401.dbc"_s, u"ST AC 2024 1 -"_s);
    // With no span in the folder, two digits beyond the current year fall in the previous century.
    // Run in 2025, the name is STAC2601.dbc and the expected year is 2000 - 100 + 26 = 1926.
    row("two digits of a coming year, no span", "cnes", u"/p/CNES/Dados/ST/STAC"_s + next_century_year + u"01.dbc"_s,
        u"ST AC "_s + QString::number(QDate::currentDate().year() / 100 * 100 - 100 + next_century_year.toInt()) +
            u" 1 -"_s);
    row("another extension", "cnes", u"/p/CNES/200508_/Dados/ST/STAC2401.csv"_s, QString());
    row("text after the name", "cnes", u"/p/CNES/200508_/Dados/ST/STAC2401.dbc.old"_s, QString());
    row("a notifiable disease", "sinan", u"/p/sinan/DADOS/FINAIS/ZIKABR21.dbc"_s, u"ZIKA BR 2021 - -"_s);
    // The path is well formed, but its group is not one of this system's, so the reading is empty.
    row("a disease's file read by another system", "sim", u"/p/sinan/DADOS/FINAIS/ZIKABR21.dbc"_s, QString());
}

void TstDataSystems::names() {
    QFETCH(QString, system);
    QFETCH(QString, path);
    QFETCH(QString, read);
    const DataSystem* found = system_named(system);
    // QVERIFY leaves the method on failure, so an unknown code in a row is reported before the
    // pointer is dereferenced.
    QVERIFY(found);
    QCOMPARE(reading(*found, path), read);
}

void TstDataSystems::systems_by_code_and_folder() {
    QStringList codes;
    for (const DataSystem* system : known_systems())
        codes.append(system->code);
    // The order of the systems is compared too, so adding or moving one means changing this list.
    QCOMPARE(codes, (QStringList{u"sinan"_s, u"sim"_s, u"sinasc"_s, u"sih"_s, u"sia"_s, u"cnes"_s}));
    // Compares pointers: the folder's name and the short code must lead to the very same object,
    // not to an equal copy.
    QCOMPARE(system_named(u"SIASUS"_s), system_named(u"sia"_s));
    QCOMPARE(system_named(u"SihSus"_s)->title, u"Internações hospitalares (SIH)"_s);
    QCOMPARE(system_named(u"xyz"_s), nullptr);
    QCOMPARE(system_named(u"sim"_s)->group_named(u"dofet"_s)->code, u"DOFET"_s);
    // The title matches without its accent and capital; a selection row below uses the accented
    // "Óbitos fetais" for the same group.
    QCOMPARE(system_named(u"sim"_s)->group_named(u"obitos fetais"_s)->code, u"DOFET"_s);
}

// Values must be streamed in the order and with the exact types of these columns, which is why
// empty lists are spelled out as QStringList{} or QList<int>{}. Months are year times 100 plus
// month, so 202301 is January 2023.
void TstDataSystems::selection_data() {
    QTest::addColumn<QString>("system");
    QTest::addColumn<QStringList>("found");
    QTest::addColumn<QStringList>("groups");
    QTest::addColumn<QStringList>("states");
    QTest::addColumn<QList<int>>("years");
    QTest::addColumn<QList<int>>("months");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QStringList>("preliminary");
    QTest::addColumn<QStringList>("missing");
    const QString sia = u"/p/SIASUS/200801_/Dados/"_s;
    const QString sim = u"/p/SIM/CID10/DORES/"_s;
    const QString prelim = u"/p/SIM/PRELIM/DORES/"_s;
    // RJ comes before SP although the request names SP first, and the parts run a, b, _2 although
    // they were found as b, _2, a. The February file and the BI file drop out by month and by
    // group.
    QTest::newRow("split month in its parts' order, states in order")
        << u"sia"_s << QStringList{sia + u"PASP2301b.dbc"_s, sia + u"PARJ2301.dbc"_s, sia + u"PASP2301_2.dbc"_s,
                                   sia + u"PASP2301a.dbc"_s, sia + u"PASP2302.dbc"_s, sia + u"BISP2301.dbc"_s}
        << QStringList{u"PA"_s} << QStringList{u"SP"_s, u"RJ"_s} << QList<int>{} << QList<int>{202301}
        << QStringList{sia + u"PARJ2301.dbc"_s, sia + u"PASP2301a.dbc"_s, sia + u"PASP2301b.dbc"_s,
                       sia + u"PASP2301_2.dbc"_s}
        << QStringList{} << QStringList{};
    // A whole year asks for twelve months; two are found, so the other ten are reported. The 2022
    // file neither counts nor appears.
    QTest::newRow("a year of a monthly system, months lacking named")
        << u"sih"_s
        << QStringList{u"/p/SIHSUS/200801_/Dados/RDAC2301.dbc"_s, u"/p/SIHSUS/200801_/Dados/RDAC2302.dbc"_s,
                       u"/p/SIHSUS/200801_/Dados/RDAC2201.dbc"_s}
        << QStringList{u"RD"_s} << QStringList{} << QList<int>{2023} << QList<int>{}
        << QStringList{u"/p/SIHSUS/200801_/Dados/RDAC2301.dbc"_s, u"/p/SIHSUS/200801_/Dados/RDAC2302.dbc"_s}
        << QStringList{} << QStringList{u"2023-03"_s, u"2023-04"_s, u"2023-05"_s, u"2023-06"_s, u"2023-07"_s,
                                        u"2023-08"_s, u"2023-09"_s, u"2023-10"_s, u"2023-11"_s, u"2023-12"_s};
    // For SP in 2022 the final file displaces the preliminary one. For 2023 only SP has a file, so
    // the gap names RJ; for 2024 neither state has one, so the year stands alone.
    QTest::newRow("final over preliminary, preliminary alone kept and named, a state lacking a year")
        << u"sim"_s
        << QStringList{prelim + u"DOSP2022.dbc"_s, sim + u"DOSP2022.dbc"_s, prelim + u"DOSP2023.dbc"_s,
                       sim + u"DORJ2022.dbc"_s}
        << QStringList{u"DO"_s} << QStringList{u"SP"_s, u"RJ"_s} << QList<int>{2022, 2023, 2024} << QList<int>{}
        << QStringList{sim + u"DORJ2022.dbc"_s, sim + u"DOSP2022.dbc"_s, prelim + u"DOSP2023.dbc"_s}
        << QStringList{prelim + u"DOSP2023.dbc"_s} << QStringList{u"2023 (RJ)"_s, u"2024"_s};
    // The two names differ only in the case of the extension and still count as one file.
    QTest::newRow("the same file in two final folders, taken once")
        << u"sinasc"_s
        << QStringList{u"/p/SINASC/1996_/Dados/DNRES/DNRJ2020.dbc"_s, u"/p/SINASC/NOV/DNRES/DNRJ2020.DBC"_s}
        << QStringList{u"DN"_s} << QStringList{} << QList<int>{2020} << QList<int>{}
        << QStringList{u"/p/SINASC/1996_/Dados/DNRES/DNRJ2020.dbc"_s} << QStringList{} << QStringList{};
    // An empty list of states takes them all, along with the BR file. The result follows the
    // request's order of groups, so fetal deaths come first although DOAC was found before them.
    QTest::newRow("every state and the country without a state named, by name or code")
        << u"sim"_s
        << QStringList{sim + u"DOAC2020.dbc"_s, u"/p/SIM/CID10/DOFET/DOFET20.dbc"_s, sim + u"DOTO2020.dbc"_s}
        << QStringList{u"Óbitos fetais"_s, u"DO"_s} << QStringList{} << QList<int>{2020} << QList<int>{}
        << QStringList{u"/p/SIM/CID10/DOFET/DOFET20.dbc"_s, sim + u"DOAC2020.dbc"_s, sim + u"DOTO2020.dbc"_s}
        << QStringList{} << QStringList{};
    // 202005 is reduced to 2020, and since the yearly file covers it, nothing is reported as
    // lacking.
    QTest::newRow("a month of a yearly system takes its year's file")
        << u"sim"_s << QStringList{sim + u"DOAC2020.dbc"_s} << QStringList{u"DO"_s} << QStringList{} << QList<int>{}
        << QList<int>{202005} << QStringList{sim + u"DOAC2020.dbc"_s} << QStringList{} << QStringList{};
}

void TstDataSystems::selection() {
    QFETCH(QString, system);
    QFETCH(QStringList, found);
    QFETCH(QStringList, groups);
    QFETCH(QStringList, states);
    QFETCH(QList<int>, years);
    QFETCH(QList<int>, months);
    QFETCH(QStringList, selected);
    QFETCH(QStringList, preliminary);
    QFETCH(QStringList, missing);
    // The system is dereferenced unchecked, so each row must name a known one. The iterator pairs
    // copy the row's lists into the request's own containers.
    const Selection chosen =
        select_files(paths(found), *system_named(system),
                     FileRequest{groups, states, {years.begin(), years.end()}, {months.begin(), months.end()}});
    QCOMPARE(names_of(chosen.files), selected);
    QCOMPARE(names_of(chosen.preliminary), preliminary);
    QCOMPARE(chosen.missing, missing);
}

void TstDataSystems::bad_requests() {
    const DataSystem& sih = *system_named(u"sih"_s);
    // With no paths known, the outcome rests on the request alone.
    const KnownPaths none = paths({});
    // True only when an FtpError with exactly this message is thrown; a request that is accepted
    // gives false, and an exception of another type escapes and fails the test.
    const auto refused = [&](const FileRequest& request, const QString& why) {
        try {
            select_files(none, sih, request);
        } catch (const FtpError& error) {
            return QString::fromUtf8(error.what()) == why;
        }
        return false;
    };
    QVERIFY(refused({{u"XX"_s}, {}, {2023}, {}}, u"Grupo desconhecido: \"XX\"."_s));
    QVERIFY(refused({{u"rd"_s}, {}, {2023}, {}}, u"Grupo desconhecido: \"rd\"."_s));
    QVERIFY(refused({{u"RD"_s}, {u"XY"_s}, {2023}, {}}, u"Estado desconhecido: \"XY\"."_s));
    QVERIFY(refused({{u"RD"_s}, {}, {}, {202313}}, u"Mês inválido: 202313."_s));
    QVERIFY(refused({{u"RD"_s}, {}, {23}, {}}, u"Ano inválido: 23. O ano deve ter quatro dígitos."_s));
    // The text uses the group's title in place of the code RD and writes 202301 as 2023-01.
    QCOMPARE(request_text(sih, {{u"RD"_s}, {u"SP"_s}, {}, {202301, 202302}}),
             u"AIH reduzida de SP para os períodos 2023-01, 2023-02"_s);
}

// Needs no display, since it starts only a core application. The .moc include after it is required
// because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TstDataSystems)
#include "tst_data_systems.moc"
