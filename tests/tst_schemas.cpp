/*
 * Checks how the catalogue answer and its entries are read and how a query is written, comparing
 * results with expected values or exceptions. JSON text goes through Json::parse or parse_answer,
 * then ListDatasets::from_json, and the resulting list is compared member by member, order
 * included. In the other direction a Payload is turned into JSON and compared as text. The
 * remaining tests feed index_bq strings to the free ftp functions, which work on plain text. No
 * test leaves state for another, so they can run alone or in a different order.
 */
#include "service/schemas.h"

#include <QTest>

// Qt Test runs each private slot as a test and, before it, the slot of the same name ending in
// _data, whose rows it then runs one at a time. Renaming one of a pair without the other leaves
// the test without its rows, and QFETCH then fails.
class TstSchemas final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void catalogue_validation_data();
    void catalogue_validation();
    void answer_nesting_data();
    void answer_nesting();
    void answer_keeps_member_order_data();
    void answer_keeps_member_order();
    void large_answer_keeps_every_member_in_order();
    void catalogue_keeps_order_and_drops_extras();
    void repeated_titles_use_the_first();
    void query_as_sent_data();
    void query_as_sent();
    void ftp_marker_data();
    void ftp_marker();
    void ftp_years_data();
    void ftp_years();
    void ftp_title_data();
    void ftp_title();
    void ftp_system_data();
    void ftp_system();
    void title_insertion_data();
    void title_insertion();
};

namespace {

// Holds every member an entry needs, so when a catalogue built around it is refused, the cause is
// the entry placed beside it.
const char* const good_entry =
    R"({"id": 1, "title": "A", "columns": ["x"], "filters": {"L": {"f": ["1"]}}, "index_bq": "i"})";

// The valid entry comes first, so the entry under test is at index 1 and an accepted catalogue
// counts two. The text is spliced in as it is, which lets a row pass something that is no object,
// such as 3.
std::string with_entry(const std::string& entry) {
    return std::string(R"({"datasets": [)") + good_entry + ", " + entry + "]}";
}

} // namespace

void TstSchemas::catalogue_validation_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("entries"); // -1: the whole catalogue fails

    // Rows built with with_entry expect 2 or -1 and never 1: one bad entry must fail the whole
    // catalogue, not be skipped while the valid one is kept.
    const auto row = [](const char* name, const std::string& answer, int entries) {
        QTest::newRow(name) << QString::fromStdString(answer) << entries;
    };
    row("valid entry", with_entry(good_entry), 2);
    row("extra members in entry and answer",
        R"({"x": 1, "datasets": [{"id": 2, "title": "T", "columns": [], "filters": {}, "index_bq": "q", "more": [1]}]})",
        1);
    // An empty list is a valid catalogue of 0 entries, distinct from the -1 of a missing or
    // mistyped datasets member.
    row("empty array", R"({"datasets": []})", 0);
    row("values of every kind",
        with_entry(
            R"({"id": 2, "title": "B", "columns": [], "filters": {"L": {"f": [1, true, null, "a", [1], {"k": 2}]}}, "index_bq": "q"})"),
        2);
    row("missing index_bq", with_entry(R"({"id": 2, "title": "B", "columns": [], "filters": {}})"), -1);
    row("missing id", with_entry(R"({"title": "B", "columns": [], "filters": {}, "index_bq": "q"})"), -1);
    row("number among columns",
        with_entry(R"({"id": 2, "title": "B", "columns": ["a", 3], "filters": {}, "index_bq": "q"})"), -1);
    row("id as text", with_entry(R"({"id": "2", "title": "B", "columns": [], "filters": {}, "index_bq": "q"})"), -1);
    // This is 2^63 - 1, the last value a signed 64-bit id can hold; the next row is one more. That
    // number is still valid JSON and parses as unsigned, so the range has to be checked when the
    // id is read, or a cast would make it negative.
    row("largest signed 64-bit id",
        with_entry(R"({"id": 9223372036854775807, "title": "B", "columns": [], "filters": {}, "index_bq": "q"})"), 2);
    row("id beyond the signed 64-bit range",
        with_entry(R"({"id": 9223372036854775808, "title": "B", "columns": [], "filters": {}, "index_bq": "q"})"), -1);
    // A plain numeric conversion would cut 2.5 down to 2, so the id must be checked to be an
    // integer and not just a number.
    row("id with a fraction", with_entry(R"({"id": 2.5, "title": "B", "columns": [], "filters": {}, "index_bq": "q"})"),
        -1);
    row("title not text", with_entry(R"({"id": 2, "title": 7, "columns": [], "filters": {}, "index_bq": "q"})"), -1);
    row("filters an array", with_entry(R"({"id": 2, "title": "B", "columns": [], "filters": [], "index_bq": "q"})"),
        -1);
    row("filter label not an object",
        with_entry(R"({"id": 2, "title": "B", "columns": [], "filters": {"L": ["1"]}, "index_bq": "q"})"), -1);
    row("field values not an array",
        with_entry(R"({"id": 2, "title": "B", "columns": [], "filters": {"L": {"f": "1"}}, "index_bq": "q"})"), -1);
    row("entry not an object", with_entry("3"), -1);
    row("no datasets member", R"({"data": []})", -1);
    row("datasets not an array", R"({"datasets": {}})", -1);
    row("answer an array", "[]", -1);
}

void TstSchemas::catalogue_validation() {
    QFETCH(QString, answer);
    QFETCH(int, entries);
    // Parsed outside the exception check, so each row must be well-formed JSON: a syntax error
    // here fails the test instead of passing for a SchemaError.
    const Json parsed = Json::parse(answer.toStdString());
    if (entries < 0) {
        QVERIFY_THROWS_EXCEPTION(SchemaError, ListDatasets::from_json(parsed));
    } else {
        QCOMPARE(ListDatasets::from_json(parsed).datasets.size(), std::size_t(entries));
    }
}

void TstSchemas::answer_nesting_data() {
    // The six levels are the answer object, the datasets array, the entry, its filters, the label
    // L and the array of f. With depth max_answer_depth - 6 the total is exactly max_answer_depth;
    // with - 5 it is one more and must be refused.
    QTest::addColumn<int>("depth"); // of the arrays around one filter value, itself inside six levels
    QTest::addColumn<bool>("accepted");
    QTest::newRow("as deep as an answer may nest") << max_answer_depth - 6 << true;
    QTest::newRow("one level deeper") << max_answer_depth - 5 << false;
    QTest::newRow("deep enough to exhaust the stack when copied or written") << 1000000 << false;
}

void TstSchemas::answer_nesting() {
    QFETCH(int, depth);
    QFETCH(bool, accepted);
    // Depth 3 gives [[[]]], which is both the input and the text expected back, as it has no
    // spaces for the writer to drop.
    const std::string value = std::string(std::size_t(depth), '[') + std::string(std::size_t(depth), ']');
    const std::string answer = with_entry(R"({"id": 2, "title": "B", "columns": [], "filters": {"L": {"f": [)" + value +
                                          R"(]}}, "index_bq": "q"})");
    // The refusal has to come from parse_answer itself, as a parse error, before a document that
    // deep exists to be copied, written or destroyed.
    if (!accepted) {
        QVERIFY_THROWS_EXCEPTION(Json::parse_error, parse_answer(answer));
        return;
    }
    const ListDatasets list = ListDatasets::from_json(parse_answer(answer));
    // Index 1 is the entry under test, behind the valid one. Writing the value back shows that all
    // its levels survived the copy into the list.
    QCOMPARE(text_form(list.datasets.at(1).filters.at(0).fields.at(0).values.at(0)), value);
}

void TstSchemas::answer_keeps_member_order_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("written"); // as the library writes the parsed document
    QTest::newRow("members in text order, not sorted") << R"({"b": 1, "a": {"z": [1, {"y": 2, "x": 3}]}, "c": null})"
                                                       << R"({"b":1,"a":{"z":[1,{"y":2,"x":3}]},"c":null})";
    QTest::newRow("a repeated name keeps its first place and its last value") << R"({"a": 1, "b": 2, "a": {"n": 3}})"
                                                                              << R"({"a":{"n":3},"b":2})";
    QTest::newRow("a repeated name in an inner object") << R"([{"k": "x", "j": 0, "k": "y"}, {"k": 1}])"
                                                        << R"([{"k":"y","j":0},{"k":1}])";
    // The escape comes back as the character itself in UTF-8. 18446744073709551615 is 2^64 - 1,
    // which neither a signed 64-bit integer nor a double holds exactly, so it must be kept as
    // unsigned.
    QTest::newRow("scalars and texts") << R"(["\u00e9", -5, 18446744073709551615, 2.5, true])"
                                       << R"(["é",-5,18446744073709551615,2.5,true])";
    QTest::newRow("a bare value") << "  7 "
                                  << "7";
}

void TstSchemas::answer_keeps_member_order() {
    QFETCH(QString, text);
    QFETCH(QString, written);
    // dump() without arguments writes no spaces, hence the compact expected texts. Comparing text
    // and not Json values makes the order of members part of the check.
    QCOMPARE(QString::fromStdString(parse_answer(text.toStdString()).dump()), written);
}

void TstSchemas::large_answer_keeps_every_member_in_order() {
    // Names in an order that sorting would change, with one repeated at the end.
    std::string text = "{";
    // 7919 shares no factor with 50000, so i * 7919 % 50000 takes each value from 0 to 49999 once:
    // m0, m7919, m15838 and so on, with m5433 at i = 7. The largest product, about 396 million,
    // fits an int. The comma after the last member leads on to the repeated one.
    for (int i = 0; i < 50000; ++i)
        text += "\"m" + std::to_string((i * 7919) % 50000) + "\":" + std::to_string(i) + ',';
    text += R"("m0":"last"})";

    const Json answer = parse_answer(text);

    // 50001 members are written but m0 appears twice, so the second must replace the first and not
    // be added.
    QCOMPARE(answer.size(), std::size_t(50000));
    int position = 0;
    for (const auto& [name, value] : answer.items()) {
        QCOMPARE(QString::fromStdString(name), QStringLiteral("m%1").arg((position * 7919) % 50000));
        // Position 0 is m0, whose number was replaced by a text; get<int>() would throw on it. It
        // is checked after the loop.
        if (position > 0)
            QCOMPARE(value.get<int>(), position);
        ++position;
    }
    QVERIFY(answer.begin().value() == Json("last"));
}

void TstSchemas::catalogue_keeps_order_and_drops_extras() {
    // Labels, columns and values are given out of sorted order (B before A, z before a, "2" before
    // "1"), so sorting at any level would show in the comparisons below.
    const auto list = ListDatasets::from_json(Json::parse(R"({"datasets": [
        {"id": 9, "extra": 1, "title": "T", "columns": ["z", "a", "m"],
         "filters": {"B": {"fb": ["2", "1"]}, "A": {"fa1": [3, 1], "fa2": ["x"]}}, "index_bq": "idx"}]})"));
    const Dataset& d = list.datasets.at(0);
    QCOMPARE(d.id, 9);
    QCOMPARE(d.title, "T");
    QCOMPARE(d.index_bq, "idx");
    QCOMPARE(d.columns, (std::vector<std::string>{"z", "a", "m"}));
    QCOMPARE(d.filters.size(), std::size_t(2));
    QCOMPARE(d.filters[0].label, "B");
    QCOMPARE(d.filters[1].label, "A");
    QCOMPARE(d.filters[1].fields.size(), std::size_t(2));
    QCOMPARE(d.filters[1].fields[0].name, "fa1");
    QCOMPARE(d.filters[1].fields[1].name, "fa2");
    // These values are texts while those of fa1 are numbers; the Json comparison tells "3" from 3,
    // so a value must keep its kind as well as its place.
    QCOMPARE(d.filters[0].fields[0].values, (std::vector<Json>{"2", "1"}));
    QCOMPARE(d.filters[1].fields[0].values, (std::vector<Json>{3, 1}));
}

void TstSchemas::repeated_titles_use_the_first() {
    const auto list = ListDatasets::from_json(Json::parse(R"({"datasets": [
        {"id": 1, "title": "A", "columns": [], "filters": {}, "index_bq": "first"},
        {"id": 2, "title": "B", "columns": [], "filters": {}, "index_bq": "b"},
        {"id": 3, "title": "A", "columns": [], "filters": {}, "index_bq": "second"}]})"));
    // Repeated titles are not merged: all three entries stay in the list, and only the lookup by
    // title prefers the first.
    QCOMPARE(list.datasets.size(), std::size_t(3));
    QCOMPARE(list.first_with_title("A")->index_bq, "first");
    // A title not in the list gives a null pointer, so callers must test the result before using
    // it.
    QVERIFY(list.first_with_title("C") == nullptr);
}

void TstSchemas::query_as_sent_data() {
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("with_filters");
    QTest::addColumn<bool>("with_limit");
    QTest::newRow("no filters, every column, limit 0")
        << R"({"index_bq":"ds.x","filters":{},"columns":["c1","c2"],"limit":0})" << false << true;
    // uf comes first with SP and again with RJ: the later values win but the field keeps its first
    // place, ahead of ano. The empty list of ano is still sent.
    QTest::newRow("filters in group order, later group of a field replaces the earlier")
        << R"({"index_bq":"ds.x","filters":{"uf":["RJ"],"ano":[]},"columns":["c1","c2"],"limit":0})" << true << true;
    QTest::newRow("no limit given") << R"({"index_bq":"ds.x","filters":{},"columns":["c1","c2"],"limit":null})" << false
                                    << false;
}

void TstSchemas::query_as_sent() {
    QFETCH(QString, expected);
    QFETCH(bool, with_filters);
    QFETCH(bool, with_limit);
    // Starts with no filters and no limit, and each row adds what it needs. The expected text puts
    // filters before columns, so the order written is not the order of these initializers.
    Payload query{"ds.x", {"c1", "c2"}, {}, std::nullopt};
    if (with_filters)
        query.filters = {{"uf", {"SP"}}, {"ano", {}}, {"uf", {"RJ"}}};
    // A limit of 0 is sent as 0 and an absent one as null, so the code that writes it must ask
    // whether the optional holds a value, not whether that value is zero.
    if (with_limit)
        query.limit = 0;
    QCOMPARE(QString::fromStdString(query.to_json().dump()), expected);
}

// The marker is a grave accent followed by lower-case ftp at the very start; each refused row
// breaks one part of that.
void TstSchemas::ftp_marker_data() {
    QTest::addColumn<QString>("index_bq");
    QTest::addColumn<bool>("ftp");
    QTest::newRow("grave accent and ftp") << "`ftp://ftp.example.org/x" << true;
    QTest::newRow("service reference") << "project.dataset.table" << false;
    QTest::newRow("ftp without the accent") << "ftp://ftp.example.org" << false;
    QTest::newRow("accent later in the text") << "x`ftp" << false;
    QTest::newRow("capitals") << "`FTP://host" << false;
}

void TstSchemas::ftp_marker() {
    QFETCH(QString, index_bq);
    QFETCH(bool, ftp);
    QCOMPARE(is_ftp_sourced(index_bq.toStdString()), ftp);
}

void TstSchemas::ftp_years_data() {
    QTest::addColumn<QString>("index_bq");
    QTest::addColumn<QList<int>>("years");
    QTest::newRow("two years in order") << "`ftp host.[Dengue] 2022,2019" << QList<int>{2022, 2019};
    QTest::newRow("none") << "`ftp host.[Dengue]" << QList<int>{};
    // Digits are taken four at a time from the left without overlap: 20202021 gives 2020 and 2021,
    // not 0202. Leftovers of fewer than four are dropped, so 20215 gives 2021 and 2022123 gives
    // 2022.
    QTest::newRow("eight digits are two years") << "`ftp 20202021" << QList<int>{2020, 2021};
    QTest::newRow("five to seven digits are one") << "a 20215 b 2022123" << QList<int>{2021, 2022};
    QTest::newRow("three digits are none") << "a 202 b" << QList<int>{};
    QTest::newRow("year zero padded") << "y0999" << QList<int>{999};
}

void TstSchemas::ftp_years() {
    QFETCH(QString, index_bq);
    QFETCH(QList<int>, years);
    // The leading :: is needed: inside this class the plain name finds the test slot, which hides
    // the free function. The same holds for ftp_title and ftp_system below.
    const std::vector<int> found = ::ftp_years(index_bq.toStdString());
    QCOMPARE(QList<int>(found.begin(), found.end()), years);
}

void TstSchemas::ftp_title_data() {
    QTest::addColumn<QString>("index_bq");
    // A null QString stands for no title and an empty one for the title of "[]", so the two must
    // not be swapped in a row.
    QTest::addColumn<QString>("title"); // null: no title
    QTest::newRow("title") << "`ftp h.[Dengue] 2020"
                           << "Dengue";
    QTest::newRow("accents") << "`ftp h.[Sífilis em Gestante]"
                             << "Sífilis em Gestante";
    QTest::newRow("to the last closing bracket") << "`ftp [a]b]c"
                                                 << "a]b";
    QTest::newRow("empty title") << "`ftp h.[]"
                                 << "";
    QTest::newRow("no brackets") << "`ftp h 2020" << QString();
    QTest::newRow("closing bracket on the next line") << "`ftp [a\n]" << QString();
    // The bracket before x has no close on its own line, so the search moves on to the next
    // opening one instead of giving up.
    QTest::newRow("first opening bracket without a close on its line") << "[x\n[Zika]"
                                                                       << "Zika";
}

void TstSchemas::ftp_title() {
    QFETCH(QString, index_bq);
    QFETCH(QString, title);
    const auto found = ::ftp_title(index_bq.toStdString());
    QCOMPARE(found.has_value(), !title.isNull());
    // Reading an empty optional is undefined, and for rows without a title the comparison above is
    // the whole check.
    if (found)
        QCOMPARE(QString::fromStdString(*found), title);
}

void TstSchemas::ftp_system_data() {
    QTest::addColumn<QString>("index_bq");
    QTest::addColumn<QString>("system");
    // Here the name read from the path, which ends at the question mark, equals the fallback. The
    // SIM row is the one that shows the path is really read, up to the next slash and in lower
    // case.
    QTest::newRow("the catalogue's entries") << "`ftp://h.[Zika]/dissemin/publicos/sinan?anos=2021"
                                             << "sinan";
    QTest::newRow("another system, in capitals") << "`ftp://h.[Óbitos]/dissemin/publicos/SIM/CID10"
                                                 << "sim";
    QTest::newRow("none named") << "`ftp://h.[Zika]/sinan?anos=2021"
                                << "sinan";
    // The folder is there but the name behind it is empty; that counts as no name, and the result
    // is sinan and not an empty text.
    QTest::newRow("nothing after the folder") << "`ftp://h/dissemin/publicos/"
                                              << "sinan";
}

void TstSchemas::ftp_system() {
    QFETCH(QString, index_bq);
    QFETCH(QString, system);
    QCOMPARE(QString::fromStdString(::ftp_system(index_bq.toStdString())), system);
}

void TstSchemas::title_insertion_data() {
    QTest::addColumn<QString>("index_bq");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("expected");
    QTest::newRow("behind the host") << "`ftp://ftp.example.org/sinan?2021"
                                     << "ftp.example.org"
                                     << "`ftp://ftp.example.org.[Zika]/sinan?2021";
    QTest::newRow("every occurrence") << "`ftp h h"
                                      << "h"
                                      << "`ftp h.[Zika] h.[Zika]";
    QTest::newRow("host absent: unchanged") << "project.table"
                                            << "ftp.example.org"
                                            << "project.table";
    // An empty text is found at every position of a string, so without a case of its own this host
    // would match everywhere.
    QTest::newRow("empty host: unchanged") << "`ftp x"
                                           << ""
                                           << "`ftp x";
}

void TstSchemas::title_insertion() {
    QFETCH(QString, index_bq);
    QFETCH(QString, host);
    QFETCH(QString, expected);
    // The title is the same for all rows; what is inserted is a dot and the title in brackets, the
    // form ftp_title reads back.
    const std::string marked = insert_ftp_title(index_bq.toStdString(), host.toStdString(), "Zika");
    QCOMPARE(QString::fromStdString(marked), expected);
}

// Creates no application object, which is enough since no test here uses an event loop. The moc
// file is included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_APPLESS_MAIN(TstSchemas)
#include "tst_schemas.moc"
