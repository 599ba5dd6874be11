/*
 * Drives the preview button of a signed-in main window against a local service and checks what the
 * window's table, message boxes, buttons and cursor show. Before each test a new service and
 * window are made and the first title is clicked; the test then sets how the service answers
 * "/preview", by a canned body or a fault, and clicks the button. Answers that can be shown must
 * fill a table of 30 rows, while others must raise one message box.
 */
#include "window_helpers.h"
#include "test_files.h"
#include "window_access.h"

#include <QHeaderView>
#include <QTableWidget>
#include <QTemporaryDir>

class TstPreview final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void preview_fills_the_table_data();
    void preview_fills_the_table();
    void later_preview_replaces_the_earlier();
    void no_preview_warns_and_keeps_the_table_data();
    void no_preview_warns_and_keeps_the_table();
    void large_answer_is_read_in_order();
    void failed_preview_is_told_data();
    void failed_preview_is_told();

private:
    void answer_with(int status, const std::string& body);
    // Clicks and waits until the answer has been dealt with, so a test can look at the table
    // straight after. The answer or fault must be set before the call.
    void press_preview() {
        QTest::mouseClick(ui_of(*window)->pushButton_3, Qt::LeftButton);
        QVERIFY(wait_for_answer(*window));
    }

    // Members are destroyed in reverse order, so the window goes before the service it talks to,
    // and the home directory goes last.
    TemporaryHome home;
    std::unique_ptr<ServiceFixture> fixture;
    std::unique_ptr<MainWindow> window;
};

namespace {

// A preview answer: columns named c0, c1, ... with values "r<row>c<column>".
std::string columns_of(int columns, int rows) {
    Json answer = Json::object();
    for (int c = 0; c < columns; ++c) {
        Json values = Json::object();
        // Keys run 3, 10, 17 and so on, so a key is not a row number: "r4c2" has key 31 but is
        // expected in table row 4.
        for (int r = 0; r < rows; ++r)
            values[std::to_string(r * 7 + 3)] = "r" + std::to_string(r) + "c" + std::to_string(c);
        answer["c" + std::to_string(c)] = values;
    }
    return answer.dump();
}

QString cell(const QTableWidget* table, int row, int column) {
    const QTableWidgetItem* item = table->item(row, column);
    // A cell without an item and one with empty text both compare equal to QString().
    return item ? item->text() : QString();
}

QStringList headers(const QTableWidget* table) {
    QStringList names;
    // Every column must have a header item, as its text is read without a null check.
    for (int c = 0; c < table->columnCount(); ++c)
        names << table->horizontalHeaderItem(c)->text();
    return names;
}

} // namespace

void TstPreview::initTestCase() {
    // When this check fails, Qt Test skips the test functions.
    QVERIFY(home.isValid());
}

void TstPreview::init() {
    fixture = std::make_unique<ServiceFixture>();
    // Signing in needs the service, so the fixture is made first; cleanup() takes them down in the
    // opposite order.
    window = signed_in_window();
    click_title(*window, 0);
}

void TstPreview::cleanup() {
    window.reset();
    fixture.reset();
}

void TstPreview::answer_with(int status, const std::string& body) {
    // Status and body are captured by value because the handler runs after this method has
    // returned. A later call sets the answer for the next request.
    fixture->service->set_handler("/preview", [=](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        response.set_content(body, "application/json");
    });
}

void TstPreview::preview_fills_the_table_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<int>("filled_rows");
    QTest::addColumn<QString>("last_filled");

    QTest::newRow("3 columns of 5 rows: 30 rows, 5 filled")
        << QString::fromStdString(columns_of(3, 5)) << QStringList{u"c0"_qs, u"c1"_qs, u"c2"_qs} << 5 << u"r4c2"_qs;
    QTest::newRow("40 rows show the first 30")
        << QString::fromStdString(columns_of(2, 40)) << QStringList{u"c0"_qs, u"c1"_qs} << 30 << u"r29c1"_qs;
    // In the raw string the \t is JSON's own escape, so the tab exists only once the answer is
    // parsed; trimming must take the space after "SP" and leave that tab.
    QTest::newRow("spaces around names and values go, a tab stays")
        << R"({"  nome  ": {"0": "  Campinas  ", "1": "\tSP "}})" << QStringList{u"nome"_qs} << 2 << u"\tSP"_qs;
    // The null still takes up a row: "x" is expected in row 4, not row 3.
    QTest::newRow("values that are not text show in their text form")
        << R"({"n": {"0": 12, "1": 2.5, "2": true, "3": null, "4": "x"}})" << QStringList{u"n"_qs} << 5 << u"x"_qs;
    QTest::newRow("an empty object gives no columns") << "{}" << QStringList{} << 0 << QString();
}

void TstPreview::preview_fills_the_table() {
    QFETCH(QString, answer);
    QFETCH(QStringList, headers);
    QFETCH(int, filled_rows);
    QFETCH(QString, last_filled);
    answer_with(200, answer.toStdString());

    press_preview();

    const QTableWidget* table = ui_of(*window)->tableWidget;
    // The fetched `headers` hides the function of that name, hence the `::`.
    QCOMPARE(::headers(table), headers);
    // The row count stays at 30 whatever the answer holds, even with no columns.
    QCOMPARE(table->rowCount(), 30);
    QVERIFY(!table->verticalHeader()->isVisible());
    if (!headers.isEmpty()) {
        const int last = static_cast<int>(headers.size()) - 1;
        QCOMPARE(cell(table, filled_rows - 1, last), last_filled);
        QCOMPARE(cell(table, 0, 0).isEmpty(), false);
        // With 30 filled rows there is no row after the last to look at; with 5, row 5 must be
        // blank.
        if (filled_rows < 30)
            QCOMPARE(cell(table, filled_rows, 0), QString());
    }
    QVERIFY(table->styleSheet().contains(u"QTableWidget::item:selected { background-color: #E74410"_qs));
    QVERIFY(table->horizontalHeader()->styleSheet().contains(u"color: #15171B"_qs));
}

void TstPreview::later_preview_replaces_the_earlier() {
    // The first answer is larger both ways, 5 by 20 against 2 by 1, so leftover columns or rows
    // would show.
    answer_with(200, columns_of(5, 20));
    press_preview();
    answer_with(200, R"({"x": {"0": "a"}, "y": {"0": "b"}})");
    press_preview();

    const QTableWidget* table = ui_of(*window)->tableWidget;
    QCOMPARE(headers(table), (QStringList{u"x"_qs, u"y"_qs}));
    QCOMPARE(cell(table, 0, 1), u"b"_qs);
    QCOMPARE(cell(table, 1, 0), QString()); // nothing of the 20 earlier rows
    QCOMPARE(cell(table, 1, 1), QString());
}

void TstPreview::no_preview_warns_and_keeps_the_table_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");
    // The body would make a valid preview, so the status alone has to refuse it.
    QTest::newRow("status 404") << 404 << R"({"c": {"0": "no"}})";
    QTest::newRow("status 500") << 500 << "erro";
    QTest::newRow("JSON null") << 200 << "null";
    QTest::newRow("an array instead of columns") << 200 << R"([{"0": "a"}])";
    QTest::newRow("a column that is not a set of rows") << 200 << R"({"c": "a"})";
}

void TstPreview::no_preview_warns_and_keeps_the_table() {
    QFETCH(int, status);
    QFETCH(QString, body);
    // Puts a known column and value in the table, so that "kept" can be told from "emptied".
    answer_with(200, R"({"antes": {"0": "v"}})");
    press_preview();
    MessageBoxAnswerer boxes;
    answer_with(status, body.toStdString());

    press_preview();

    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].title, u"Visualização indisponível no momento"_qs);
    QCOMPARE(boxes.seen[0].text, u"A fonte deste dado não permite pré-visualização."_qs);
    QCOMPARE(boxes.seen[0].icon, QMessageBox::Warning);
    QVERIFY(boxes.seen[0].modal);
    QCOMPARE(headers(ui_of(*window)->tableWidget), QStringList{u"antes"_qs});
    QCOMPARE(cell(ui_of(*window)->tableWidget, 0, 0), u"v"_qs);
}

void TstPreview::large_answer_is_read_in_order() {
    // 300,000 members: read in quadratic time, this held the window for minutes.
    fixture->service->set_fault("/preview", Fault::huge_preview);

    press_preview();

    const QTableWidget* table = ui_of(*window)->tableWidget;
    QCOMPARE(headers(table), (QStringList{u"coluna_0"_qs, u"coluna_1"_qs, u"coluna_2"_qs}));
    QCOMPARE(cell(table, 0, 0), u"v0"_qs);
    // Row 29 is the last one shown, so v0 and v29 check the order at both ends of the table.
    QCOMPARE(cell(table, 29, 2), u"v29"_qs);
}

void TstPreview::failed_preview_is_told_data() {
    // Held as an int so that -1 can stand for a stopped service, which is not a Fault.
    QTest::addColumn<int>("fault"); // -1: the service is gone
    QTest::addColumn<QString>("said");
    QTest::newRow("stalled service") << int(Fault::never_answer) << "nada chegou do serviço em 1 s";
    QTest::newRow("answer that expands beyond the bound") << int(Fault::gzip_bomb) << "64 MiB";
    QTest::newRow("service gone") << -1 << "não aceitou a conexão";
}

void TstPreview::failed_preview_is_told() {
    QFETCH(int, fault);
    QFETCH(QString, said);
    // The request takes its limits when it is made, at sign-in: sign in again under short ones.
    {
        // The limits live only for this block, which is long enough because the sign-in inside it
        // picks them up.
        const ShortServiceLimits limits;
        window = signed_in_window();
    }
    if (fault < 0)
        fixture->service->stop();
    else
        fixture->service->set_fault("/preview", Fault(fault));
    // The title clicked in init() belonged to the window just replaced, so the new one needs its
    // own click.
    click_title(*window, 0);
    MessageBoxAnswerer boxes;

    // A bare click instead of press_preview(), whose wait would let the request end before the
    // busy state is checked.
    QTest::mouseClick(ui_of(*window)->pushButton_3, Qt::LeftButton);
    // Meanwhile the window answers, with the preview and download buttons held and a busy cursor.
    QCOMPARE(window->cursor().shape(), Qt::BusyCursor);
    QVERIFY(!ui_of(*window)->pushButton_3->isEnabled());
    QVERIFY(!ui_of(*window)->pushButton_2->isEnabled());

    // Runs the event loop until the box appears; 20 s leaves ample room above the 1 s limit named
    // in the stalled case.
    QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, 20000);
    QCOMPARE(boxes.seen[0].title, u"Falha na prévia"_qs);
    QVERIFY2(boxes.seen[0].text.contains(said), qPrintable(boxes.seen[0].text));
    // A failure must lift the hold too, or this window could not ask for another preview.
    QVERIFY(ui_of(*window)->pushButton_3->isEnabled());
    QVERIFY(ui_of(*window)->pushButton_2->isEnabled());
    QVERIFY(window->cursor().shape() != Qt::BusyCursor);
}

// Widgets need a QApplication, which this macro creates and a guiless main would not.
QTEST_MAIN(TstPreview)
#include "tst_preview.moc"
