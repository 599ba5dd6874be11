/*
 * Checks how the main window looks: style sheet texts, fonts, cursors, sizes, layout margins,
 * image resources and the colours that end up painted. The static checks build a fresh MainWindow
 * and find its parts by object name or through ui_of(); the colour checks wait until the window is
 * exposed, grab it whole and compare single pixels. A slot ending in _data fills a table, and Qt
 * Test runs the slot of the same name once for each row.
 */
#include "window_helpers.h"
#include "test_files.h"
#include "window_access.h"

#include <QHeaderView>
#include <QImage>
#include <QVBoxLayout>
#include <QPixmap>
#include <QScrollArea>
#include <QTableWidget>
#include <QTemporaryDir>

class TstWindowLook final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void build_time_sheets_data();
    void build_time_sheets();
    void fonts_and_cursors_data();
    void fonts_and_cursors();
    void window_size_limits();
    void layouts_keep_default_margins_data();
    void layouts_keep_default_margins();
    void images_have_their_sizes_data();
    void images_have_their_sizes();
    void sign_in_picture_covers_the_page_data();
    void sign_in_picture_covers_the_page();
    void sign_in_page_colours();
    void selections_are_white_on_orange();

private:
    // A member rather than a local, so that it exists before the first test and outlasts the
    // windows, which are locals of the tests.
    TemporaryHome home;
};

namespace {

// findChild() searches only below the window and cannot return the window itself, hence the case
// for its own name. The result is null when no descendant of that name is a QWidget.
QWidget* widget(MainWindow& window, const QString& name) {
    return name == u"MainWindow" ? &window : window.findChild<QWidget*>(name);
}

// The colour at a point of a widget as it is painted in the whole window.
QColor painted(MainWindow& window, QWidget* part, QPoint at) {
    // Grabbing the window instead of the part brings in what lies behind a see-through part, such
    // as a parent's background picture.
    const QImage image = window.grab().toImage();
    // mapTo() gives logical pixels while the image holds device pixels: at a ratio of 2, the point
    // (10, 20) is read at (20, 40). The point must lie inside the window, or there is no pixel to
    // read.
    return image.pixelColor(part->mapTo(&window, at) * image.devicePixelRatio());
}

// Each channel has to fit by itself: with a tolerance of 20, a red of 0xD5 (213) accepts 193 to
// 233, whatever green and blue do. Alpha is not compared.
bool near(const QColor& a, const QColor& b, int tolerance = 12) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

void TstWindowLook::initTestCase() {
    // When a check fails in initTestCase(), Qt Test runs none of the test slots, so no window is
    // built without a valid home.
    QVERIFY(home.isValid());
}

// The declarations are matched as plain text, so a change of spacing, letter case or order inside
// one fails the test even if the look stays the same.
void TstWindowLook::build_time_sheets_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("declarations");
    const auto row = [](const char* name, const QStringList& declarations) {
        QTest::newRow(name) << QString::fromLatin1(name) << declarations;
    };
    row("frame_9", {u"border-image: url(:/newPrefix/background_red.png) 0 0 0 0 stretch stretch"_qs});
    row("widget_10",
        {u"QWidget { border-image: none; }"_qs, u"QLineEdit { border: 3px; border-radius: 25px; padding: 15px; }"_qs});
    row("email_input",
        {u"border: 1px solid #CCCCCC; background-color: #FFFFFF; color: #1E1E1E; padding: 10px; border-radius: 23px;"_qs});
    row("token_input", {u"border-radius: 23px"_qs});
    row("btn_login", {u"background-color: #6C1B10"_qs, u"margin-right: 16em"_qs,
                      u"QPushButton:hover { background-color: #d0440e; }"_qs});
    row("pushButton_8",
        {u"margin-right: 16em"_qs, u"text-decoration: underline"_qs, u"QPushButton:hover { color: #FFFFFF; }"_qs});
    row("pushButton_9", {u"margin-right: 13em"_qs});
    row("label_10", {u"color: #F7A521; margin-bottom: 30px;"_qs});
    row("widget_interface", {u"QWidget#widget_interface { background-color: #FFFFFF; }"_qs});
    row("label_2", {u"font: bold; color: #6C1B10;"_qs});
    row("listWidget",
        {u"QListWidget::item:selected { background-color: #E74410; color: #FFFFFF; font-weight: bold; }"_qs,
         u"QScrollBar::handle:vertical { background: #b0b0b0; border-radius: 5px; min-height: 20px; }"_qs,
         u"QScrollBar:horizontal { height: 10px; background: transparent; margin: 0px 0px 0px 0px; }"_qs});
    row("scrollArea", {u"border-radius: 18px; padding-left: 20px; padding-right: 5px;"_qs});
    row("tableWidget", {u"background-color: #FFFFFF; border: 1px solid #343434; border-radius: 18px;"_qs});
    row("pushButton_2",
        {u"QPushButton { background-color: #656565; color: #FFFFFF; border-radius: 14px; padding: 8px; }"_qs,
         u"QPushButton:hover { background-color: #E74410; }"_qs});
}

// styleSheet() returns only the text set on the widget itself, so a rule moved to one of its
// parents no longer counts.
void TstWindowLook::build_time_sheets() {
    QFETCH(QString, name);
    QFETCH(QStringList, declarations);
    MainWindow window;
    QWidget* target = widget(window, name);
    // QVERIFY leaves the slot on failure, which keeps the loop from using a null target.
    QVERIFY(target);
    for (const QString& declaration : declarations)
        QVERIFY2(target->styleSheet().contains(declaration), qPrintable(name + u": "_qs + declaration));
}

void TstWindowLook::fonts_and_cursors_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("points");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("underline");
    QTest::addColumn<bool>("hand");
    QTest::newRow("label_10") << "label_10" << 16 << false << false << false;
    QTest::newRow("email_input") << "email_input" << 12 << false << false << false;
    QTest::newRow("btn_login") << "btn_login" << 12 << false << false << true;
    QTest::newRow("pushButton_8") << "pushButton_8" << 12 << false << true << true;
    QTest::newRow("label_2") << "label_2" << 12 << true << false << false;
    QTest::newRow("pushButton_3") << "pushButton_3" << 12 << false << false << true;
    // The row's name is only a label for the test output; the lookup uses the first column,
    // widget_interface.
    QTest::newRow("work page") << "widget_interface" << 12 << false << false << false;
}

void TstWindowLook::fonts_and_cursors() {
    QFETCH(QString, name);
    QFETCH(int, points);
    QFETCH(bool, bold);
    QFETCH(bool, underline);
    QFETCH(bool, hand);
    MainWindow window;
    QWidget* target = widget(window, name);
    // pointSize() is -1 for a font sized in pixels, so the size must have been given in points.
    QCOMPARE(target->font().pointSize(), points);
    QCOMPARE(target->font().bold(), bold);
    QCOMPARE(target->font().underline(), underline);
    // Only the hand is told apart: a row with false accepts every other cursor shape.
    QCOMPARE(target->cursor().shape() == Qt::PointingHandCursor, hand);
}

// The window is not shown here, so these are the sizes it has straight from its constructor.
void TstWindowLook::window_size_limits() {
    MainWindow window;
    QCOMPARE(window.size(), QSize(1642, 714));
    QCOMPARE(window.minimumSize(), QSize(800, 600));
    QCOMPARE(window.maximumSize(), QSize(1920, 720));
    QCOMPARE(ui_of(window)->email_input->minimumWidth(), 400);
    QCOMPARE(ui_of(window)->checkBox_2->size(), QSize(60, 28));
}

void TstWindowLook::layouts_keep_default_margins_data() {
    QTest::addColumn<QString>("name");
    for (const char* name :
         {"verticalLayout_5", "verticalLayout_7", "verticalLayout_6", "horizontalLayout_6", "horizontalLayout_4"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

// The form compiler gives a layout inside a plain QWidget no margins unless the form names them; these keep
// the inset that the style gives a layout made in code inside a child widget.
void TstWindowLook::layouts_keep_default_margins() {
    QFETCH(QString, name);
    QWidget parent;
    // The expected margins are asked of the running style, since they differ between styles. The
    // inner widget belongs to parent, which deletes it together with its layout.
    const QMargins toolkit = (new QVBoxLayout(new QWidget(&parent)))->contentsMargins();
    // If the style gave no margins at all, a layout without any would pass and the comparison
    // would prove nothing.
    QVERIFY(!toolkit.isNull());
    MainWindow window;
    auto* layout = window.findChild<QLayout*>(name);
    QVERIFY(layout);
    QCOMPARE(layout->contentsMargins(), toolkit);
}

void TstWindowLook::images_have_their_sizes_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::newRow("background") << ":/newPrefix/background_red.png" << QSize(1920, 806);
    QTest::newRow("logo") << ":/newPrefix/plataforma_white.png" << QSize(489, 72);
    QTest::newRow("rule") << ":/newPrefix/line_white.png" << QSize(522, 1);
    QTest::newRow("makers") << ":/newPrefix/quessa_tavrik.png" << QSize(372, 64);
    QTest::newRow("banner") << ":/newPrefix/header.png" << QSize(1920, 100);
    QTest::newRow("download glyph") << ":/newPrefix/baixar.png" << QSize(24, 20);
    QTest::newRow("table glyph") << ":/newPrefix/tabela.png" << QSize(28, 20);
}

void TstWindowLook::images_have_their_sizes() {
    QFETCH(QString, path);
    QFETCH(QSize, size);
    MainWindow window; // registers the images
    // An unknown path gives a null image of size 0 by 0, so the size check also proves that the
    // image is there.
    const QImage image(path);
    QCOMPARE(image.size(), size);
    QVERIFY(image.hasAlphaChannel());
    QVERIFY(!ui_of(window)->pushButton_2->icon().isNull());
    QCOMPARE(ui_of(window)->label->pixmap().size(), QSize(1920, 100));
}

void TstWindowLook::sign_in_picture_covers_the_page_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("as it opens") << QSize(1642, 714);
    QTest::newRow("smallest") << QSize(800, 600);
}

void TstWindowLook::sign_in_picture_covers_the_page() {
    QFETCH(QSize, size);
    MainWindow window;
    window.resize(size);
    window.show();
    // The page's width and height are read only after this, when the layout has given the page its
    // geometry for the new size.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QWidget* page = ui_of(window)->frame_9;
    // The gradient runs from coral at the left edge to dark red at the right one, stretched to the page.
    QVERIFY(near(painted(window, page, {1, page->height() / 2}), QColor(0xD5, 0x5D, 0x55), 20));
    // The last column is width() - 1, so this point is one pixel inside the right edge.
    QVERIFY(near(painted(window, page, {page->width() - 2, page->height() / 2}), QColor(0x5D, 0x14, 0x0C), 20));
    // Halfway across, the colour is about the mean of the two edges: for red, (213 + 93) / 2 = 153
    // against 0x98 = 152. Taken near the bottom, it also shows that the picture reaches down
    // there.
    QVERIFY(near(painted(window, page, {page->width() / 2, page->height() - 2}), QColor(0x98, 0x38, 0x30), 40));
}

void TstWindowLook::sign_in_page_colours() {
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QLineEdit* field = ui_of(window)->token_input;
    // Compared exactly, unlike the picture's gradient, because this point should lie on a flat
    // fill.
    QCOMPARE(painted(window, field, {field->width() / 2, field->height() / 2}), QColor(Qt::white));
    QPushButton* button = ui_of(window)->btn_login;
    // Inside the margins and the rounded corners, beside the text.
    QCOMPARE(painted(window, button, {16, button->height() / 2}), QColor(0x6C, 0x1B, 0x10));
}

void TstWindowLook::selections_are_white_on_orange() {
    // Declared before the window, so it is destroyed after it.
    ServiceFixture fixture;
    auto window = signed_in_window();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTest::qWait(50); // the work page has its layout once the event loop has run
    click_title(*window, 0);
    QListWidget* list = ui_of(*window)->listWidget;
    // visualItemRect() is in viewport coordinates, which is why painted() gets the viewport and
    // not the list.
    const QRect item = list->visualItemRect(list->item(0));
    QCOMPARE(painted(*window, list->viewport(), {item.right() - 4, item.center().y()}), QColor(0xE7, 0x44, 0x10));

    ui_of(*window)->pushButton_3->click();
    QVERIFY(wait_for_answer(*window)); // the preview runs in a thread of its own
    QTableWidget* table = ui_of(*window)->tableWidget;
    table->setCurrentCell(0, 0);
    // item(0, 0) is null while the table is empty, so the preview's answer has to be waited for
    // first.
    const QRect cell = table->visualItemRect(table->item(0, 0));
    QCOMPARE(painted(*window, table->viewport(), {cell.right() - 3, cell.center().y()}), QColor(0xE7, 0x44, 0x10));
    QVERIFY(table->horizontalHeader()->styleSheet().contains(u"color: #15171B"_qs));
}

QTEST_MAIN(TstWindowLook)
#include "tst_window_look.moc"
