/*
 * Drives two widgets through real events: CheckComboBox, whose read-only field lists its checked
 * rows, and QSwitchButton, a check box drawn as a sliding knob. The combo tests change check
 * states by code, by check_all or by clicks in the pop-up, and then read the field, which is
 * rebuilt from the rows each time a state changes. The switch tests follow circle_position, which
 * an animation moves between two resting places, so they wait for it with the QTRY macros and take
 * pixels from grabbed images. Tests that click or lay out widgets wait until the window is
 * exposed.
 */
#include "widgets/custom_widgets.h"

#include <QAbstractItemView>
#include <QHBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QSignalSpy>
#include <QStyle>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QStringList abc{u"alpha"_s, u"beta"_s, u"gamma"_s};

std::unique_ptr<CheckComboBox> make_combo(const QStringList& texts = abc) {
    auto combo = std::make_unique<CheckComboBox>();
    combo->addItems(texts);
    return combo;
}

// Reaches the item behind a row, so that tests can read or set its state without the pop-up. It
// relies on the combo's model being a QStandardItemModel.
QStandardItem* row_item(CheckComboBox& combo, int row) {
    return qobject_cast<QStandardItemModel*>(combo.model())->item(row);
}

// Opens the pop-up of a combo that is on screen and returns its list view.
QAbstractItemView* open_popup(CheckComboBox& combo) {
    // The combo has to be on screen before its pop-up can open, hence two waits. A null return
    // means that one of the windows was not exposed in time; callers check it before clicking.
    combo.show();
    if (!QTest::qWaitForWindowExposed(&combo))
        return nullptr;
    combo.showPopup();
    if (!QTest::qWaitForWindowExposed(combo.view()->window()))
        return nullptr;
    return combo.view();
}

// A click on the row's check box is the one the list view's delegate would also act on, so it shows
// whether the release still reaches the view.
void click_row(QAbstractItemView* view, int row, bool on_check_box = false) {
    const QRect rect = view->visualRect(view->model()->index(row, 0));
    QPoint point = rect.center();
    if (on_check_box) {
        const QStyle* style = view->style();
        // Moves the point to the middle of the check box, which sits after the focus margin at the
        // left edge of the row: margin, one pixel, then half the indicator's width. The height
        // stays at the row's centre.
        point.setX(rect.left() + style->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1 +
                   style->pixelMetric(QStyle::PM_IndicatorWidth) / 2);
    }
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, point);
}

} // namespace

class TestCustomWidgets : public QObject {
    Q_OBJECT

private slots:
    void field_lists_checked_rows_in_row_order_data();
    void field_lists_checked_rows_in_row_order();
    void check_all_sets_every_row_data();
    void check_all_sets_every_row();
    void equal_texts_are_both_listed();
    void narrow_field_shows_the_start_and_tips_the_whole();
    void user_data_of_added_items_data();
    void user_data_of_added_items();
    void popup_clicks_toggle_rows_and_keep_it_open_data();
    void popup_clicks_toggle_rows_and_keep_it_open();
    void popup_click_makes_partially_checked_row_checked();
    void popup_click_below_last_row_changes_nothing();
    void field_click_opens_popup_data();
    void field_click_opens_popup();
    void empty_combo();

    void switch_click_anywhere_toggles_data();
    void switch_click_anywhere_toggles();
    void switch_keeps_its_size_in_a_layout_data();
    void switch_keeps_its_size_in_a_layout();
    void switch_knob_rests_at_the_ends_data();
    void switch_knob_rests_at_the_ends();
    void switch_reversal_starts_from_current_position();
    void switch_paints_track_and_knob_colours_data();
    void switch_paints_track_and_knob_colours();
    void switch_does_not_draw_its_text();

    void form_constructors_take_a_parent();
};

// The ticking order differs from the row order in some cases, yet the expected text follows the
// rows: ticking 2 and then 0 still gives "alpha, gamma".
void TestCustomWidgets::field_lists_checked_rows_in_row_order_data() {
    QTest::addColumn<QList<int>>("ticked");
    QTest::addColumn<QString>("field");

    QTest::newRow("first and third") << QList<int>{0, 2} << u"alpha, gamma"_s;
    QTest::newRow("third then first") << QList<int>{2, 0} << u"alpha, gamma"_s;
    QTest::newRow("all in row order") << QList<int>{0, 1, 2} << u"alpha, beta, gamma"_s;
    QTest::newRow("all, middle last") << QList<int>{2, 0, 1} << u"alpha, beta, gamma"_s;
    QTest::newRow("only the last") << QList<int>{2} << u"gamma"_s;
}

// Setting the state on the model item alone has to refresh the field; no method of the combo is
// called in between.
void TestCustomWidgets::field_lists_checked_rows_in_row_order() {
    QFETCH(QList<int>, ticked);
    QFETCH(QString, field);

    auto combo = make_combo();
    for (int row : ticked)
        row_item(*combo, row)->setCheckState(Qt::Checked);
    QCOMPARE(combo->lineEdit()->text(), field);

    // Unticking goes through the same rebuild.
    for (int row : ticked)
        row_item(*combo, row)->setCheckState(Qt::Unchecked);
    QCOMPARE(combo->lineEdit()->text(), QString());
}

void TestCustomWidgets::check_all_sets_every_row_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("field");

    QTest::newRow("checked lists all") << int(Qt::Checked) << u"alpha, beta, gamma"_s;
    QTest::newRow("unchecked empties the field") << int(Qt::Unchecked) << QString();
    // The rows do take the partial state, as the test checks, but the field lists fully checked
    // rows only and so ends up empty.
    QTest::newRow("partially checked counts as unchecked") << int(Qt::PartiallyChecked) << QString();
}

void TestCustomWidgets::check_all_sets_every_row() {
    QFETCH(int, state);
    QFETCH(QString, field);

    auto combo = make_combo();
    // Start from a mixed state so that every case has rows to change.
    row_item(*combo, 1)->setCheckState(Qt::Checked);

    // Driven the way the panel drives it: by the state change of a "select all" box.
    QCheckBox all;
    all.setTristate(true);
    // The box first gets a state other than the wanted one, since stateChanged is sent only on a
    // real change. This happens before connecting, so the combo sees just the second change.
    all.setCheckState(state == Qt::Unchecked ? Qt::Checked : Qt::Unchecked);
    connect(&all, &QCheckBox::stateChanged, combo.get(), &CheckComboBox::check_all);
    all.setCheckState(static_cast<Qt::CheckState>(state));

    for (int row = 0; row < 3; ++row)
        QCOMPARE(row_item(*combo, row)->checkState(), static_cast<Qt::CheckState>(state));
    QCOMPARE(combo->lineEdit()->text(), field);
}

// Rows are told apart by position and not by text: unticking the first SP must leave the one in
// row 2 listed.
void TestCustomWidgets::equal_texts_are_both_listed() {
    auto combo = make_combo({u"SP"_s, u"RJ"_s, u"SP"_s});
    QCOMPARE(combo->count(), 3);
    combo->check_all(Qt::Checked);
    QCOMPARE(combo->lineEdit()->text(), u"SP, RJ, SP"_s);
    row_item(*combo, 0)->setCheckState(Qt::Unchecked);
    QCOMPARE(combo->lineEdit()->text(), u"RJ, SP"_s);
}

// Names of a system's groups, longer together than the panel's field is wide.
void TestCustomWidgets::narrow_field_shows_the_start_and_tips_the_whole() {
    auto combo = make_combo({u"Declarações de óbito"_s, u"Óbitos fetais"_s, u"Óbitos por causas externas"_s,
                             u"Óbitos infantis"_s, u"Óbitos maternos"_s});
    combo->setFixedWidth(150);
    combo->show();
    QVERIFY(QTest::qWaitForWindowExposed(combo.get()));
    QLineEdit* field = combo->lineEdit();
    // A precondition of the test: two of the names alone are already wider than the field, so the
    // full list cannot fit.
    QVERIFY(field->fontMetrics().horizontalAdvance(u"Declarações de óbito, Óbitos fetais"_s) > field->width());

    combo->check_all(Qt::Checked);
    // QLineEdit puts the cursor at the end when its text is set and scrolls to it, which would
    // show the tail of a long list. Position 0 brings the start back into view, and the tool tip
    // carries the whole text.
    QCOMPARE(field->cursorPosition(), 0);
    QVERIFY(field->inputMethodQuery(Qt::ImCursorRectangle).toRect().left() < field->width() / 4); // the start shown
    QCOMPARE(field->toolTip(),
             u"Declarações de óbito, Óbitos fetais, Óbitos por causas externas, Óbitos infantis, Óbitos maternos"_s);

    row_item(*combo, 0)->setCheckState(Qt::Unchecked);
    // The cursor has to go back to the start after each rebuild, not just the first.
    QCOMPARE(field->cursorPosition(), 0);
    QVERIFY(field->toolTip().startsWith(u"Óbitos fetais, "_s));
    combo->check_all(Qt::Unchecked);
    // With nothing checked the tool tip is empty too, so no stale list is left to show.
    QCOMPARE(field->toolTip(), QString());
}

// Values pair with texts by index. Texts beyond the end of the list get an invalid QVariant, and
// surplus values are ignored: four values for three texts store 1, 2 and 3.
void TestCustomWidgets::user_data_of_added_items_data() {
    QTest::addColumn<QVariantList>("user_data");
    QTest::addColumn<QVariantList>("stored");

    QTest::newRow("no list") << QVariantList{} << QVariantList{QVariant(), QVariant(), QVariant()};
    QTest::newRow("list shorter than texts") << QVariantList{42} << QVariantList{42, QVariant(), QVariant()};
    QTest::newRow("one value per text") << QVariantList{1, u"two"_s, 3.5} << QVariantList{1, u"two"_s, 3.5};
    QTest::newRow("list longer than texts") << QVariantList{1, 2, 3, 4} << QVariantList{1, 2, 3};
}

void TestCustomWidgets::user_data_of_added_items() {
    QFETCH(QVariantList, user_data);
    QFETCH(QVariantList, stored);

    CheckComboBox combo;
    if (user_data.isEmpty())
        combo.addItems(abc);
    else
        combo.addItems(abc, user_data);

    QCOMPARE(combo.count(), 3);
    for (int row = 0; row < 3; ++row) {
        QStandardItem* item = row_item(combo, row);
        QCOMPARE(item->text(), abc.at(row));
        // The value lives one role above Qt::UserRole, which itself stays unset. Code that reads
        // an item's data through the default role therefore finds nothing.
        QCOMPARE(item->data(Qt::UserRole + 1), stored.at(row));
        QVERIFY(!item->data(Qt::UserRole).isValid());
        // The exact flags matter: rows can be checked but not selected.
        QCOMPARE(item->flags(), Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        QCOMPARE(item->checkState(), Qt::Unchecked);
    }
    // Appending is no data change: the field still shows what the base put there for the first row.
    QCOMPARE(combo.lineEdit()->text(), u"alpha"_s);
    QVERIFY(combo.lineEdit()->isReadOnly());
}

// The field text follows from counting clicks per row: 2, 2, 1 ticks and unticks gamma, then ticks
// beta.
void TestCustomWidgets::popup_clicks_toggle_rows_and_keep_it_open_data() {
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<bool>("on_check_box");
    QTest::addColumn<QString>("field");

    QTest::newRow("two rows") << QList<int>{0, 2} << false << u"alpha, gamma"_s;
    QTest::newRow("all rows, last first") << QList<int>{2, 1, 0} << false << u"alpha, beta, gamma"_s;
    QTest::newRow("same row twice") << QList<int>{1, 1} << false << QString();
    QTest::newRow("tick, untick, tick other") << QList<int>{2, 2, 1} << false << u"beta"_s;
    QTest::newRow("two rows on their check boxes") << QList<int>{0, 2} << true << u"alpha, gamma"_s;
    QTest::newRow("same check box twice") << QList<int>{1, 1} << true << QString();
}

void TestCustomWidgets::popup_clicks_toggle_rows_and_keep_it_open() {
    QFETCH(QList<int>, clicks);
    QFETCH(bool, on_check_box);
    QFETCH(QString, field);

    auto combo = make_combo();
    QAbstractItemView* view = open_popup(*combo);
    QVERIFY(view);
    QVERIFY(view->isVisible());
    const int current = combo->currentIndex();
    // A normal combo box would choose the clicked row, send activated and close. Here the count
    // must stay 0 and the current index unchanged.
    QSignalSpy activated(combo.get(), &QComboBox::activated);

    for (int row : clicks) {
        const Qt::CheckState before = row_item(*combo, row)->checkState();
        click_row(view, row, on_check_box);
        // Checked after every click, because one release handled twice would toggle the row and
        // toggle it back, leaving it as it was. On the check box this would happen if the event
        // also reached the delegate.
        QCOMPARE(row_item(*combo, row)->checkState(), before == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        QVERIFY(view->isVisible());
    }
    QCOMPARE(combo->lineEdit()->text(), field);
    QCOMPARE(combo->currentIndex(), current);
    QCOMPARE(activated.count(), 0);
}

// A click turns any state other than checked into checked, so a partial row is completed and not
// cleared. The other rows keep their partial state and stay out of the field.
void TestCustomWidgets::popup_click_makes_partially_checked_row_checked() {
    auto combo = make_combo();
    combo->check_all(Qt::PartiallyChecked);
    QAbstractItemView* view = open_popup(*combo);
    QVERIFY(view);

    click_row(view, 1);
    QCOMPARE(row_item(*combo, 0)->checkState(), Qt::PartiallyChecked);
    QCOMPARE(row_item(*combo, 1)->checkState(), Qt::Checked);
    QCOMPARE(combo->lineEdit()->text(), u"beta"_s);
}

void TestCustomWidgets::popup_click_below_last_row_changes_nothing() {
    auto combo = make_combo();
    row_item(*combo, 2)->setCheckState(Qt::Checked);
    QAbstractItemView* view = open_popup(*combo);
    QVERIFY(view);
    const int current = combo->currentIndex();
    // The pop-up fits its rows; make room below the last one.
    view->window()->resize(view->window()->width(), view->window()->height() + 120);
    const QRect last = view->visualRect(view->model()->index(2, 0));
    // Aims 40 pixels below the last row, inside the 120 added above. The next two checks make sure
    // that the point lies in the viewport and belongs to no row; otherwise the click would prove
    // nothing.
    const QPoint below(last.center().x(), last.bottom() + 40);
    QTRY_VERIFY(view->viewport()->rect().contains(below));
    QVERIFY(!view->indexAt(below).isValid());

    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, below);
    QVERIFY(view->isVisible());
    QCOMPARE(row_item(*combo, 0)->checkState(), Qt::Unchecked);
    QCOMPARE(row_item(*combo, 1)->checkState(), Qt::Unchecked);
    // Row 2 was ticked beforehand so that a click wrongly given to the last row would show as an
    // untick.
    QCOMPARE(row_item(*combo, 2)->checkState(), Qt::Checked);
    QCOMPARE(combo->currentIndex(), current);
}

void TestCustomWidgets::field_click_opens_popup_data() {
    QTest::addColumn<Qt::MouseButton>("button");

    QTest::newRow("left button") << Qt::LeftButton;
    // A line edit normally answers the right button with its context menu; here it must open the
    // pop-up as well.
    QTest::newRow("right button") << Qt::RightButton;
}

void TestCustomWidgets::field_click_opens_popup() {
    QFETCH(Qt::MouseButton, button);

    auto combo = make_combo();
    combo->show();
    QVERIFY(QTest::qWaitForWindowExposed(combo.get()));
    // Makes sure that the pop-up seen later was opened by the click.
    QVERIFY(!combo->view()->isVisible());

    QTest::mouseClick(combo->lineEdit(), button, {}, combo->lineEdit()->rect().center());
    QTRY_VERIFY(combo->view()->isVisible());
    QCOMPARE(combo->lineEdit()->text(), u"alpha"_s);
}

void TestCustomWidgets::empty_combo() {
    CheckComboBox combo;
    QCOMPARE(combo.lineEdit()->text(), QString());
    QCOMPARE(combo.view()->model()->rowCount(), 0);
    // Neither setting all rows nor rebuilding the field may fail when there are no rows; the text
    // just stays empty.
    combo.check_all(Qt::Checked);
    combo.updateLineEditField();
    QCOMPARE(combo.lineEdit()->text(), QString());

    // A click on the field asks for a pop-up that has nothing to show.
    combo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&combo));
    QTest::mouseClick(combo.lineEdit(), Qt::LeftButton, {}, combo.lineEdit()->rect().center());
    QCOMPARE(combo.count(), 0);
    QCOMPARE(combo.lineEdit()->text(), QString());
}

// The points belong to the default size of 60 by 28. The corner points lie one pixel in from the
// edges, and (14, 14) is the middle of the knob at rest on the off side.
void TestCustomWidgets::switch_click_anywhere_toggles_data() {
    QTest::addColumn<QPoint>("point");

    QTest::newRow("centre") << QPoint(30, 14);
    QTest::newRow("top left corner") << QPoint(1, 1);
    QTest::newRow("top right corner") << QPoint(58, 1);
    QTest::newRow("bottom left corner") << QPoint(1, 26);
    QTest::newRow("bottom right corner") << QPoint(58, 26);
    QTest::newRow("on the knob") << QPoint(14, 14);
}

void TestCustomWidgets::switch_click_anywhere_toggles() {
    QFETCH(QPoint, point);

    QSwitchButton sw;
    sw.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sw));
    QCOMPARE(sw.cursor().shape(), Qt::PointingHandCursor);
    QSignalSpy changed(&sw, &QCheckBox::stateChanged);

    QTest::mouseClick(&sw, Qt::LeftButton, {}, point);
    QVERIFY(sw.isChecked());
    // The second click may come while the knob is still sliding, and it must toggle all the same.
    QTest::mouseClick(&sw, Qt::LeftButton, {}, point);
    QVERIFY(!sw.isChecked());
    QCOMPARE(changed.count(), 2);
}

void TestCustomWidgets::switch_keeps_its_size_in_a_layout_data() {
    QTest::addColumn<int>("width");

    QTest::newRow("default width") << 60;
    QTest::newRow("width 80") << 80;
}

void TestCustomWidgets::switch_keeps_its_size_in_a_layout() {
    QFETCH(int, width);

    QWidget page;
    auto* layout = new QHBoxLayout(&page);
    // The default constructor is used for 60 so that its width is checked too. The layout gives
    // the switch to the page, which deletes it.
    auto* sw = width == 60 ? new QSwitchButton : new QSwitchButton(width);
    layout->addWidget(sw);
    page.resize(400, 300);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));

    QCOMPARE(sw->parentWidget(), &page);
    QCOMPARE(sw->size(), QSize(width, 28));
    // First the page is far larger than the switch, then smaller; neither may stretch or squeeze
    // it.
    page.resize(30, 10);
    QCOMPARE(sw->size(), QSize(width, 28));
}

// The on position is the width less 26: 60 gives 34 and 80 gives 54. The off position is 3 for
// both.
void TestCustomWidgets::switch_knob_rests_at_the_ends_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<qreal>("on_position");

    QTest::newRow("default width") << 60 << qreal(34);
    QTest::newRow("width 80") << 80 << qreal(54);
}

void TestCustomWidgets::switch_knob_rests_at_the_ends() {
    QFETCH(int, width);
    QFETCH(qreal, on_position);

    QSwitchButton sw(width);
    QCOMPARE(sw.circle_position(), qreal(3));
    QCOMPARE(sw.property("circle_position").toReal(), qreal(3));

    // The slide is owned by the switch and drives its registered property.
    auto* slide = sw.findChild<QPropertyAnimation*>();
    QVERIFY(slide);
    QCOMPARE(slide->targetObject(), &sw);
    QCOMPARE(slide->propertyName(), QByteArray("circle_position"));
    QCOMPARE(slide->duration(), 500);
    QCOMPARE(slide->easingCurve().type(), QEasingCurve::OutBounce);

    // Set from code, as the remembered sign-in does: it slides all the same.
    sw.setChecked(true);
    // The slide has to be running as soon as setChecked returns. Its end is awaited below, since
    // the position moves only while events are processed.
    QCOMPARE(slide->state(), QAbstractAnimation::Running);
    QTRY_COMPARE(sw.circle_position(), on_position);
    QCOMPARE(slide->state(), QAbstractAnimation::Stopped);

    sw.setChecked(false);
    QTRY_COMPARE(sw.circle_position(), qreal(3));
}

void TestCustomWidgets::switch_reversal_starts_from_current_position() {
    QSwitchButton sw;
    auto* slide = sw.findChild<QPropertyAnimation*>();
    QVERIFY(slide);

    sw.setChecked(true);
    // Waits until the knob is clearly away from its start at 3 but still moving, so that the
    // reversal happens in the middle of a slide.
    QTRY_VERIFY(sw.circle_position() > 10);
    QVERIFY(slide->state() == QAbstractAnimation::Running);
    const qreal reversed_at = sw.circle_position();

    sw.setChecked(false);
    // No events run between the reading and this check, so any difference would be a jump caused
    // by the reversal itself. A current time of 0 shows that the slide began anew from this place.
    QCOMPARE(sw.circle_position(), reversed_at);
    QCOMPARE(slide->state(), QAbstractAnimation::Running);
    QCOMPARE(slide->currentTime(), 0);
    QTRY_VERIFY(sw.circle_position() < reversed_at);
    QTRY_COMPARE(sw.circle_position(), qreal(3));
}

void TestCustomWidgets::switch_paints_track_and_knob_colours_data() {
    QTest::addColumn<QStringList>("colours"); // empty: the defaults
    QTest::addColumn<bool>("on");
    QTest::addColumn<QColor>("track");
    QTest::addColumn<QColor>("knob");

    // In the constructor's order: track when off, knob, track when on. The rows below show that
    // the knob keeps one colour in both states.
    const QStringList custom{u"#102030"_s, u"#00FF00"_s, u"#0000FF"_s};
    QTest::newRow("default, off") << QStringList() << false << QColor(0xFFFFFF) << QColor(0xCCCCCC);
    QTest::newRow("default, on") << QStringList() << true << QColor(0xE74410) << QColor(0xCCCCCC);
    QTest::newRow("custom, off") << custom << false << QColor(0x102030) << QColor(0x00FF00);
    QTest::newRow("custom, on") << custom << true << QColor(0x0000FF) << QColor(0x00FF00);
}

void TestCustomWidgets::switch_paints_track_and_knob_colours() {
    QFETCH(QStringList, colours);
    QFETCH(bool, on);
    QFETCH(QColor, track);
    QFETCH(QColor, knob);

    auto sw = colours.isEmpty() ? std::make_unique<QSwitchButton>()
                                : std::make_unique<QSwitchButton>(60, colours[0], colours[1], colours[2]);
    // Start from the other state so that the track has to change.
    sw->setChecked(!on);
    QTRY_COMPARE(sw->circle_position(), qreal(on ? 3 : 34));

    sw->setChecked(on);
    // Between the knob's two resting places, so the knob is never there.
    const QPoint track_point(29, 14);
    // Grabbed before any event moves the knob: the track takes its new colour at once and does not
    // wait for the slide to end.
    QCOMPARE(sw->grab().toImage().pixelColor(track_point), track);

    const qreal rest = on ? 34 : 3;
    QTRY_COMPARE(sw->circle_position(), rest);
    const QImage image = sw->grab().toImage();
    QCOMPARE(image.pixelColor(track_point), track);
    // The knob's middle lies 11 to the right of its position: 3 + 11 = 14 when off and 34 + 11 =
    // 45 when on. The same two places serve below to look at the side now empty.
    QCOMPARE(image.pixelColor(int(rest) + 11, 14), knob);
    // Outside the knob on the side it left.
    QCOMPARE(image.pixelColor(on ? 14 : 45, 14), track);
}

// The text is stored and can be read back, but both switches must give identical images.
void TestCustomWidgets::switch_does_not_draw_its_text() {
    QSwitchButton plain;
    QSwitchButton labelled;
    labelled.setText(u"Lembrar"_s);
    QCOMPARE(labelled.text(), u"Lembrar"_s);

    const QImage without = plain.grab().toImage();
    QCOMPARE(labelled.grab().toImage(), without);
    // The comparison would hold trivially if nothing were painted at all.
    QCOMPARE(without.pixelColor(29, 14), QColor(0xFFFFFF));
}

void TestCustomWidgets::form_constructors_take_a_parent() {
    QWidget form;
    // Both widgets are children of the form, which deletes them when it goes out of scope.
    auto* combo = new CheckComboBox(&form);
    auto* sw = new QSwitchButton(&form);

    QCOMPARE(combo->parentWidget(), &form);
    QVERIFY(combo->lineEdit()->isReadOnly());
    combo->addItems(abc);
    combo->check_all(Qt::Checked);
    QCOMPARE(combo->lineEdit()->text(), u"alpha, beta, gamma"_s);

    QCOMPARE(sw->parentWidget(), &form);
    QVERIFY(!sw->isWindow());
    QCOMPARE(sw->size(), QSize(60, 28));
    sw->setChecked(true);
    // The form is never shown, so the slide has to reach its end on a hidden switch as well.
    QTRY_COMPARE(sw->circle_position(), qreal(34));
}

// Widgets need a QApplication, which this macro creates because the test links to Qt Widgets.
QTEST_MAIN(TestCustomWidgets)
#include "tst_custom_widgets.moc"
