/*
 * Drives the main window as a user would and checks the filter and column panels it shows,
 * together with the query they produce. Before each test a local service gets a small catalogue
 * and a signed-in window is opened against it; steps written as short strings then click titles,
 * boxes and options through act. Results are read in two places: from the widgets, found through
 * the panel layouts, and from the body of the last request the service received. The service has
 * to stand before the window signs in, and the window is destroyed before the service.
 */
#include "widgets/custom_widgets.h"
#include "test_files.h"
#include "window_access.h"
#include "app/dataset_panels.h"
#include "window_helpers.h"

#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QStandardItemModel>
#include <QTemporaryDir>

#include <algorithm>

// A test with a _data function runs once per row, and init and cleanup surround each row. A column
// unticked in one row therefore cannot carry over into the next.
class TstFilterPanel final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void query_sent_for_panel_state_data();
    void query_sent_for_panel_state();
    void panels_show_what_the_dataset_has();
    void master_follows_the_columns();
    void group_box_drives_its_options_one_way();
    void nothing_selected_sends_nothing();
    void each_choice_builds_the_panels_once_data();
    void each_choice_builds_the_panels_once();
    void query_that_cannot_be_built_is_told_data();
    void query_that_cannot_be_built_is_told();

private:
    // Members are destroyed in reverse order, so the home, declared first, outlives both the
    // service and the window.
    TemporaryHome home;
    std::unique_ptr<ServiceFixture> fixture;
    std::unique_ptr<MainWindow> window;
};

namespace {

// Four datasets give three list rows, because two share the title "Trânsito"; a click on row 0
// must send t.first, so the earlier entry stands for the title. The 99 comes once as a string and
// once as a number, and neither may be offered. Dataset 3 has its labels out of alphabetical order
// and mixes a string, a boolean, a null and a fraction in one list.
const char* const catalogue = R"({"datasets": [
    {"id": 1, "title": "Trânsito", "columns": ["ano", "uf", "tipo"],
     "filters": {"UF": {"uf": ["SP", "RJ", "99"]}, "Ano": {"ano": [2020, 2021, 99]}}, "index_bq": "t.first"},
    {"id": 2, "title": "Sem filtros", "columns": ["a", "b"], "filters": {}, "index_bq": "t.nofilters"},
    {"id": 3, "title": "Sem colunas", "columns": [],
     "filters": {"B": {"fb": ["x"]}, "A": {"fa": ["y", true, null, 1.5]}}, "index_bq": "t.nocols"},
    {"id": 4, "title": "Trânsito", "columns": ["zzz"], "filters": {}, "index_bq": "t.second"}]})";

// The filter groups of the panel in panel order: each group's "select all" box and its combo box.
QList<QPair<QCheckBox*, CheckComboBox*>> groups(const MainWindow& window) {
    QList<QPair<QCheckBox*, CheckComboBox*>> found;
    QLayout* panel = ui_of(window)->scrollAreaWidgetContents->layout();
    for (int i = 0; i < panel->count(); ++i) {
        QWidget* widget = panel->itemAt(i)->widget();
        // Headings are labels in the same layout, so each other widget counts as one group: index
        // 0 is "UF" for dataset 1, however many headings stand before it. Layout items without a
        // widget give null and are skipped.
        if (widget && !qobject_cast<QLabel*>(widget))
            found.append({widget->findChild<QCheckBox*>(), widget->findChild<CheckComboBox*>()});
    }
    return found;
}

// Reads the headings from the layout and not from the child list, so a label taken out of the
// layout but not yet deleted is not reported.
QStringList panel_texts(QWidget* panel) {
    QStringList texts;
    QLayout* layout = panel->layout();
    for (int i = 0; i < layout->count(); ++i) {
        if (const auto* label = qobject_cast<QLabel*>(layout->itemAt(i)->widget()))
            texts << label->text();
    }
    return texts;
}

// Applies one step of a user's work on the panels, written "verb:argument".
void act(MainWindow& window, const QString& step) {
    const QString verb = step.section(u':', 0, 0);
    // The argument is all that follows the first colon: "untick-option:0/1" gives the verb
    // untick-option and the argument 0/1, which is split again into group 0 and option 1.
    const QString argument = step.section(u':', 1);
    if (verb == u"click-title") {
        click_title(window, argument.toInt());
    } else if (verb == u"key-down") {
        // The key moves on from the current row, so the step before it decides which dataset is
        // chosen.
        QTest::keyClick(ui_of(window)->listWidget, Qt::Key_Down);
    } else if (verb == u"key-up") {
        QTest::keyClick(ui_of(window)->listWidget, Qt::Key_Up);
    } else if (verb == u"toggle-column") {
        panels_of(window)->column_boxes().at(argument.toInt())->click();
    } else if (verb == u"toggle-master") {
        panels_of(window)->master_check()->click();
    } else if (verb == u"toggle-group") {
        // Groups are looked up anew at each step, since a title step rebuilds the panels and
        // pointers taken before it would go stale.
        groups(window).at(argument.toInt()).first->click();
    } else if (verb == u"untick-option") {
        auto* model =
            qobject_cast<QStandardItemModel*>(groups(window).at(argument.section(u'/', 0, 0).toInt()).second->model());
        // Sets the state in the model without opening the popup; the combo box has to notice the
        // change through the model's signal.
        model->item(argument.section(u'/', 1).toInt())->setCheckState(Qt::Unchecked);
    } else {
        // QFAIL returns from act alone: the test is marked as failed, but the caller goes on with
        // its next statement.
        QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
    }
}

// Counts the widgets put into a panel while it lives.
class WidgetsAdded final : public QObject {
public:
    // Counting starts here, so widgets from an earlier build are left out. Qt drops the filter by
    // itself when this object is destroyed, and the panel may outlive it.
    explicit WidgetsAdded(QWidget* panel) { panel->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // The child may still be under construction when this event arrives, so it is asked just
        // whether it is a widget and is not cast to its own class. A layout is a child too, but
        // fails this check. Widgets nested deeper are announced to their own parent and not to the
        // panel.
        if (event->type() == QEvent::ChildAdded && static_cast<QChildEvent*>(event)->child()->isWidgetType())
            ++count;
        // False lets the event travel on, so the panel behaves as it would without the counter.
        return false;
    }
};

} // namespace

void TstFilterPanel::initTestCase() {
    QVERIFY(home.isValid());
}

void TstFilterPanel::init() {
    DemoData data;
    data.catalogue = Json::parse(catalogue);
    fixture = std::make_unique<ServiceFixture>(data);
    // An empty object is answer enough, as the tests look at what was sent and not at what the
    // preview shows.
    fixture->service->set_handler("/preview", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("{}", "application/json");
    });
    window = signed_in_window();
    QVERIFY(ui_of(*window)->widget_interface->isVisible());
    QCOMPARE(ui_of(*window)->listWidget->count(), 3);
}

void TstFilterPanel::cleanup() {
    // The window goes first, while the service it talks to still exists.
    window.reset();
    fixture.reset();
}

void TstFilterPanel::query_sent_for_panel_state_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("query");

    // What dataset 1 sends with everything ticked. The years are numbers in the catalogue and
    // strings in the query, and 99 is gone from both lists. Several rows share this text because
    // their steps must end with everything ticked again.
    const QString first_all =
        QStringLiteral(R"({"index_bq":"t.first","filters":{"uf":["SP","RJ"],"ano":["2020","2021"]},)"
                       R"("columns":["ano","uf","tipo"],"limit":0})");
    QTest::newRow("a click checks every value and column; 99 is never offered")
        << QStringList{QStringLiteral("click-title:0")} << first_all;
    QTest::newRow("no filters gives an empty object")
        << QStringList{QStringLiteral("click-title:1")}
        << QStringLiteral(R"({"index_bq":"t.nofilters","filters":{},"columns":["a","b"],"limit":0})");
    // Null becomes an empty string and keeps its place in the list, while true and 1.5 become
    // their text. The order fb, fa is that of the catalogue.
    QTest::newRow("no columns gives an empty list; labels B, A keep their order; values of every kind")
        << QStringList{QStringLiteral("click-title:2")}
        << QStringLiteral(R"({"index_bq":"t.nocols","filters":{"fb":["x"],"fa":["y","true","","1.5"]},)"
                          R"("columns":[],"limit":0})");
    // The key "ano" stays, with an empty list. That differs from a dataset without filters, where
    // the filters object itself is empty.
    QTest::newRow("an unticked group sends an empty list")
        << QStringList{QStringLiteral("click-title:0"), QStringLiteral("toggle-group:1")}
        << QStringLiteral(R"({"index_bq":"t.first","filters":{"uf":["SP","RJ"],"ano":[]},)"
                          R"("columns":["ano","uf","tipo"],"limit":0})");
    QTest::newRow("one option unticked")
        << QStringList{QStringLiteral("click-title:0"), QStringLiteral("untick-option:0/0")}
        << QStringLiteral(R"({"index_bq":"t.first","filters":{"uf":["RJ"],"ano":["2020","2021"]},)"
                          R"("columns":["ano","uf","tipo"],"limit":0})");
    QTest::newRow("one column unticked")
        << QStringList{QStringLiteral("click-title:0"), QStringLiteral("toggle-column:1")}
        << QStringLiteral(R"({"index_bq":"t.first","filters":{"uf":["SP","RJ"],"ano":["2020","2021"]},)"
                          R"("columns":["ano","tipo"],"limit":0})");
    QTest::newRow("unticking the master unticks every column")
        << QStringList{QStringLiteral("click-title:0"), QStringLiteral("toggle-master")}
        << QStringLiteral(R"({"index_bq":"t.first","filters":{"uf":["SP","RJ"],"ano":["2020","2021"]},)"
                          R"("columns":[],"limit":0})");
    QTest::newRow("ticking the master again ticks every column")
        << QStringList{QStringLiteral("click-title:0"), QStringLiteral("toggle-master"),
                       QStringLiteral("toggle-master")}
        << first_all;
    // Unticking column 0 has already unticked the master, so a single click ticks it, where the
    // row above needs two.
    QTest::newRow("ticking the master that a column unticked ticks every column")
        << QStringList{QStringLiteral("click-title:0"), QStringLiteral("toggle-column:0"),
                       QStringLiteral("toggle-master")}
        << first_all;
    // The second click does not change the selection, so the click itself has to trigger the
    // rebuild.
    QTest::newRow("the same title clicked twice rebuilds everything checked")
        << QStringList{QStringLiteral("click-title:0"), QStringLiteral("toggle-column:0"),
                       QStringLiteral("toggle-group:0"), QStringLiteral("click-title:0")}
        << first_all;
    QTest::newRow("the Down key selects the next dataset and the panels follow")
        << QStringList{QStringLiteral("click-title:0"), QStringLiteral("key-down")}
        << QStringLiteral(R"({"index_bq":"t.nofilters","filters":{},"columns":["a","b"],"limit":0})");
    // Goes from a dataset with filters and no columns to one with columns and no filters, so a
    // leftover would show in the filters of the query.
    QTest::newRow("another dataset after the first shows only its own")
        << QStringList{QStringLiteral("click-title:2"), QStringLiteral("click-title:1")}
        << QStringLiteral(R"({"index_bq":"t.nofilters","filters":{},"columns":["a","b"],"limit":0})");
}

void TstFilterPanel::query_sent_for_panel_state() {
    QFETCH(QStringList, steps);
    QFETCH(QString, query);
    for (const QString& step : steps)
        act(*window, step);

    QTest::mouseClick(ui_of(*window)->pushButton_3, Qt::LeftButton);
    QVERIFY(wait_for_answer(*window)); // the preview runs in a thread of its own

    // The preview has been answered by now, so it is the last request, behind the sign-in. Its
    // body is compared as text, which fixes the order of the keys and the lack of blanks as well.
    const auto received = fixture->service->received();
    QCOMPARE(received.back().path, "/preview");
    QCOMPARE(QString::fromStdString(received.back().body), query);
}

void TstFilterPanel::panels_show_what_the_dataset_has() {
    click_title(*window, 0);
    // The extra parentheses keep the comma inside the list from being read as the start of another
    // macro argument.
    QCOMPARE(panel_texts(ui_of(*window)->scrollAreaWidgetContents),
             (QStringList{QStringLiteral("UF"), QStringLiteral("Ano")}));
    QCOMPARE(panel_texts(ui_of(*window)->scrollAreaWidgetContents_2),
             QStringList{QStringLiteral("Colunas disponíveis")});
    QCOMPARE(panels_of(*window)->master_check()->text(), QStringLiteral("Marcar/Desmarcar todas"));
    QCOMPARE(panels_of(*window)->column_boxes().size(), 3);
    QCOMPARE(groups(*window).at(0).second->lineEdit()->text(), QStringLiteral("SP, RJ"));
    QCOMPARE(groups(*window).at(0).first->text(), QStringLiteral("Marcar/Desmarcar todas"));

    click_title(*window, 1);
    QCOMPARE(panel_texts(ui_of(*window)->scrollAreaWidgetContents), QStringList{QStringLiteral("Não possui filtros")});

    click_title(*window, 2);
    QCOMPARE(panel_texts(ui_of(*window)->scrollAreaWidgetContents_2),
             QStringList{QStringLiteral("Não há colunas disponíveis")});
    QVERIFY(panels_of(*window)->master_check() == nullptr);
    // Once the event loop has run, nothing of the earlier datasets is left in the panels.
    QTRY_COMPARE_WITH_TIMEOUT(ui_of(*window)->scrollAreaWidgetContents_2->findChildren<QCheckBox*>().size(), 0, 5000);
    // findChildren also sees widgets that have left the layout and wait to be deleted, hence the
    // retries. The two that remain are the groups B and A of dataset 3.
    QTRY_COMPARE_WITH_TIMEOUT(ui_of(*window)->scrollAreaWidgetContents->findChildren<CheckComboBox*>().size(), 2, 5000);
}

void TstFilterPanel::master_follows_the_columns() {
    click_title(*window, 0);
    QVERIFY(panels_of(*window)->master_check()->isChecked());
    panels_of(*window)->column_boxes()[2]->click();
    QVERIFY(!panels_of(*window)->master_check()->isChecked());
    QVERIFY(panels_of(*window)->column_boxes()[0]->isChecked()); // the master's handler did not run
    // Column 2 was the one box off, so ticking it makes the set complete and the master has to
    // follow without a click of its own.
    panels_of(*window)->column_boxes()[2]->click();
    QVERIFY(panels_of(*window)->master_check()->isChecked());
}

void TstFilterPanel::group_box_drives_its_options_one_way() {
    click_title(*window, 0);
    // These are copies of two pointers; they stay valid because no later step here selects a title
    // and rebuilds the panels.
    auto [all, combo] = groups(*window).at(0);
    act(*window, QStringLiteral("untick-option:0/0"));
    act(*window, QStringLiteral("untick-option:0/1"));
    QVERIFY(all->isChecked());
    QCOMPARE(combo->lineEdit()->text(), QString());
    // The box is still ticked although both options are off, so the first click merely unticks it.
    // The second ticks it again, and that brings both values back.
    all->click();
    QVERIFY(!all->isChecked());
    all->click();
    QCOMPARE(combo->lineEdit()->text(), QStringLiteral("SP, RJ"));
}

void TstFilterPanel::nothing_selected_sends_nothing() {
    MessageBoxAnswerer boxes;
    // No title is selected after sign-in, so building the query throws instead of returning an
    // empty one.
    QVERIFY_THROWS_EXCEPTION(SelectionError, window->get_payload());
    QTest::mouseClick(ui_of(*window)->pushButton_3, Qt::LeftButton);
    QCOMPARE(fixture->service->received().size(), std::size_t(1)); // the sign-in alone
    // Runs the event loop for a moment, so that a message box arriving late would still be seen.
    QTest::qWait(50);
    QVERIFY(boxes.seen.isEmpty());
}

void TstFilterPanel::each_choice_builds_the_panels_once_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("choice"); // each ends on "Trânsito"
    QTest::newRow("a click that selects the title") << "click-title:1"
                                                    << "click-title:0";
    QTest::newRow("a click on the title already selected") << "click-title:0"
                                                           << "click-title:0";
    QTest::newRow("the Up key") << "click-title:1"
                                << "key-up";
}

void TstFilterPanel::each_choice_builds_the_panels_once() {
    QFETCH(QString, before);
    QFETCH(QString, choice);
    act(*window, before);
    // Leaves one column off as a mark: where the same title is clicked again, panels that were not
    // rebuilt would still show it unticked.
    act(*window, QStringLiteral("toggle-column:0"));

    const WidgetsAdded added(ui_of(*window)->scrollAreaWidgetContents_2);
    act(*window, choice);

    // One build of "Trânsito": the label, the master box and three column boxes.
    QCOMPARE(added.count, 5);
    // all_of is true for an empty list as well; the count of five above has already shown that
    // boxes were built.
    QVERIFY(std::all_of(panels_of(*window)->column_boxes().begin(), panels_of(*window)->column_boxes().end(),
                        [](const QCheckBox* box) { return box->isChecked(); }));
}

void TstFilterPanel::query_that_cannot_be_built_is_told_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("said");
    QTest::newRow("download") << "pushButton_2"
                              << "Falha no download"
                              << "Não foi possível iniciar o download.";
    QTest::newRow("preview") << "pushButton_3"
                             << "Falha na prévia"
                             << "Não foi possível montar a consulta da prévia.";
}

void TstFilterPanel::query_that_cannot_be_built_is_told() {
    QFETCH(QString, button);
    QFETCH(QString, title);
    QFETCH(QString, said);
    click_title(*window, 0);
    // The title stays selected in the list, so the query fails because of the emptied panels and
    // not for want of a selection.
    panels_of(*window)->clear(); // panels that no longer show the selected dataset
    MessageBoxAnswerer boxes;

    click_button(window->findChild<QPushButton*>(button));

    QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, 5000);
    QCOMPARE(boxes.seen[0].title, title);
    QCOMPARE(boxes.seen[0].icon, QMessageBox::Warning);
    // The opening sentence depends on the button pressed, while the reason behind the blank line
    // is the same for both.
    QVERIFY2(boxes.seen[0].text.startsWith(said + QStringLiteral("\n\n")), qPrintable(boxes.seen[0].text));
    QVERIFY2(boxes.seen[0].text.contains(QStringLiteral("não pertencem ao dataset selecionado")),
             qPrintable(boxes.seen[0].text));
    // The failure comes before any work starts: no download session exists, nothing beyond the
    // sign-in was sent, and both buttons can be pressed again.
    QVERIFY(window->findChild<DownloadSession*>() == nullptr);
    QCOMPARE(fixture->service->received().size(), std::size_t(1)); // the sign-in alone
    QVERIFY(ui_of(*window)->pushButton_2->isEnabled());
    QVERIFY(ui_of(*window)->pushButton_3->isEnabled());
}

// Widgets need a QApplication, which this macro creates before it runs the tests.
QTEST_MAIN(TstFilterPanel)
#include "tst_filter_panel.moc"
