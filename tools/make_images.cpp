// Draws the window's artwork and writes it as PNG files (8 bits per channel with alpha):
//
//   vorn-make-images OUTPUT_FOLDER
//
// The pictures are ours, made from the look's exact colours; run this again after changing it and
// commit the files it writes into images/.

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>

#include <cstdio>

namespace {

const QColor coral(0xD5, 0x5D, 0x55);
const QColor dark_red(0x5D, 0x14, 0x0C);
const QColor wine(0x6C, 0x1B, 0x10);
const QColor orange(0xE7, 0x44, 0x10);
const QColor amber(0xF7, 0xA5, 0x21);

// A transparent picture of the given size with what `draw` paints over all of it, antialiased.
template <typename Draw> QImage drawn(int width, int height, Draw draw) {
    // The format keeps alpha, and the fill is needed because a new QImage starts with undefined
    // pixels.
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter, image.rect());
    return image;
}

// Both ends share the same y, so each column of pixels has a single colour.
void horizontal_gradient(QPainter& painter, const QRect& area, const QColor& left, const QColor& right) {
    QLinearGradient gradient(area.topLeft(), area.topRight());
    gradient.setColorAt(0, left);
    gradient.setColorAt(1, right);
    painter.fillRect(area, gradient);
}

// Branching lines that grow from a corner, like veins of a leaf.
void branches(QPainter& painter, QPointF from, qreal angle, qreal length, int depth, QRandomGenerator& random) {
    // The depth ends the recursion for the present calls: from 150 at depth 7 the shortest line is
    // still about 15 long, and each call draws 1 + 2 + ... + 64 = 127 lines.
    if (depth == 0 || length < 6)
        return;
    // fromPolar() starts at the origin and counts degrees anticlockwise, so the line is moved to
    // its start afterwards.
    QLineF line = QLineF::fromPolar(length, angle);
    line.translate(from);
    painter.drawLine(line);
    // Between 18 and 39 degrees. One number is drawn per line, and the first branch is finished
    // before the second, so changing this order changes the whole picture.
    const qreal spread = 18 + random.bounded(22);
    branches(painter, line.p2(), angle + spread, length * 0.72, depth - 1, random);
    branches(painter, line.p2(), angle - spread, length * 0.68, depth - 1, random);
}

// The platform's mark: three stacked chevrons in the brand colours.
void mark(QPainter& painter, const QRectF& box) {
    const QColor colours[] = {wine, orange, amber};
    // Chevrons start one step apart and their arms are 0.9 steps wide, which leaves a gap of 0.1
    // step. The last tip lies at 2 + 2.5 = 4.5 steps, half a step beyond the right edge of the
    // box, so callers must leave room there.
    const qreal step = box.width() / 4;
    for (int i = 0; i < 3; ++i) {
        QPainterPath chevron;
        const qreal x = box.left() + i * step;
        chevron.moveTo(x, box.top());
        chevron.lineTo(x + step * 1.6, box.center().y());
        chevron.lineTo(x, box.bottom());
        chevron.lineTo(x + step * 0.9, box.bottom());
        chevron.lineTo(x + step * 2.5, box.center().y());
        chevron.lineTo(x + step * 0.9, box.top());
        chevron.closeSubpath();
        painter.fillPath(chevron, colours[i]);
    }
}

// Leaves its font and pen set on the painter, so a caller that draws shapes afterwards has to set
// its pen again. Qt substitutes another font when the named one is not installed, which changes
// the pictures.
void text(QPainter& painter, const QRectF& box, const QString& words, const QColor& colour, int pixels, bool bold,
          Qt::Alignment alignment = Qt::AlignVCenter | Qt::AlignLeft) {
    QFont font(QStringLiteral("Noto Sans"));
    // Pixels rather than points, so the size does not depend on the screen's resolution.
    font.setPixelSize(pixels);
    font.setBold(bold);
    font.setLetterSpacing(QFont::PercentageSpacing, 108);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(box, alignment, words);
}

void logo(QPainter& painter, const QRectF& box, bool with_mark) {
    if (with_mark)
        mark(painter, QRectF(box.left(), box.top() + 6, box.height() - 12, box.height() - 12));
    // One box height is kept free for the mark. At 72 high the mark's box is 60 wide from the left
    // edge and its last tip reaches 67.5, short of the text at 72.
    const qreal left = with_mark ? box.left() + box.height() : box.left();
    text(painter, QRectF(left, box.top(), box.right() - left, box.height() * 0.72), QStringLiteral("VORN"), Qt::white,
         int(box.height() * 0.62), true);
    // This box starts at 66% of the height while the one above ends at 72%; the small overlap
    // draws the two lines closer together.
    text(painter, QRectF(left, box.top() + box.height() * 0.66, box.right() - left, box.height() * 0.34),
         QStringLiteral("plataforma de dados"), Qt::white, int(box.height() * 0.22), false);
}

// Each half of the box holds an outlined shape and then a name, which starts 0.8 box heights in.
// At 372 by 64 the circle ends at 42.4 and its name starts at 51.2.
void makers(QPainter& painter, const QRectF& box, const QColor& colour) {
    const qreal half = box.width() / 2;
    painter.setPen(QPen(colour, 3));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(box.left() + 4, box.top() + box.height() * 0.2, box.height() * 0.6, box.height() * 0.6));
    text(painter, QRectF(box.left() + box.height() * 0.8, box.top(), half - box.height() * 0.8, box.height()),
         QStringLiteral("Quessa"), colour, int(box.height() * 0.42), true);
    // Set again because text() left a pen one pixel wide.
    painter.setPen(QPen(colour, 3));
    painter.drawRect(
        QRectF(box.left() + half + 8, box.top() + box.height() * 0.22, box.height() * 0.56, box.height() * 0.56));
    text(painter, QRectF(box.left() + half + box.height() * 0.8, box.top(), half - box.height() * 0.8, box.height()),
         QStringLiteral("Tavrik"), colour, int(box.height() * 0.42), true);
}

QImage background() {
    return drawn(1920, 806, [](QPainter& painter, const QRect& area) {
        horizontal_gradient(painter, area, coral, dark_red);
        // A fixed seed gives the same branches on each run, so the picture changes only when the
        // code does.
        QRandomGenerator random(806);
        // Partly transparent, so lines show darker where they cross.
        painter.setPen(QPen(QColor(0x4A, 0x0E, 0x08, 120), 3, Qt::SolidLine, Qt::RoundCap));
        // Starts on the left edge at y 40 to 240; the negative angles, -10 to -58, lead down and
        // to the right.
        for (int i = 0; i < 5; ++i)
            branches(painter, QPointF(0, 40 + i * 50), -10 - i * 12, 150, 7, random);
        // The counterpart from the right edge, y 770 up to 570, with angles 170 to 122 that lead
        // up and to the left.
        for (int i = 0; i < 5; ++i)
            branches(painter, QPointF(1920, 770 - i * 50), 170 - i * 12, 150, 7, random);
    });
}

QImage platform() {
    return drawn(489, 72, [](QPainter& painter, const QRect& area) { logo(painter, area, true); });
}

QImage rule() {
    return drawn(522, 1, [](QPainter& painter, const QRect& area) { painter.fillRect(area, Qt::white); });
}

QImage makers_logos() {
    return drawn(372, 64, [](QPainter& painter, const QRect& area) { makers(painter, area, wine); });
}

QImage header() {
    return drawn(1920, 100, [](QPainter& painter, const QRect& area) {
        // The left colour differs from `coral` by one step of green, so a change to that constant
        // does not reach the header.
        horizontal_gradient(painter, area, QColor(0xD5, 0x5E, 0x55), wine);
        logo(painter, QRectF(40, 18, 420, 64), false);
        // Both boxes are centred in the height of 100: 18 + 64 + 18 for the left one and 22 + 56 +
        // 22 for this one.
        makers(painter, QRectF(1500, 22, 372, 56), Qt::white);
    });
}

QImage download_glyph() {
    return drawn(24, 20, [](QPainter& painter, const QRect&) {
        // Half the pen's width, 1.1, lies outside each line, so the lowest line at y 18 ends at
        // 19.1, just inside the picture.
        painter.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawLine(QPointF(12, 2), QPointF(12, 13));
        painter.drawPolyline(QPolygonF({QPointF(7, 8.5), QPointF(12, 13.5), QPointF(17, 8.5)}));
        painter.drawPolyline(QPolygonF({QPointF(3, 13), QPointF(3, 18), QPointF(21, 18), QPointF(21, 13)}));
    });
}

QImage table_glyph() {
    return drawn(28, 20, [](QPainter& painter, const QRect&) {
        painter.setPen(QPen(Qt::white, 1.6));
        painter.drawRoundedRect(QRectF(2, 2, 24, 16), 2, 2);
        // A solid heading band from y 2 to 6. The lines below then cut the rest into three rows of
        // 4 and three columns of 8.
        painter.fillRect(QRectF(2, 2, 24, 4), Qt::white);
        for (const qreal y : {10.0, 14.0})
            painter.drawLine(QPointF(2, y), QPointF(26, y));
        for (const qreal x : {10.0, 18.0})
            painter.drawLine(QPointF(x, 2), QPointF(x, 18));
    });
}

QImage favicon() {
    return drawn(64, 64, [](QPainter& painter, const QRect&) {
        painter.setBrush(QColor(0xFF, 0xFF, 0xFF));
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRectF(2, 2, 60, 60), 14, 14);
        // The last chevron's tip reaches x 59.5, beyond this box but still on the white plate,
        // which ends at 62.
        mark(painter, QRectF(10, 12, 44, 40));
    });
}

} // namespace

int main(int argc, char* argv[]) {
    // Has to exist before any text is drawn, as Qt's fonts depend on it. It also removes the
    // options Qt knows from argc, so the count is checked afterwards.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: vorn-make-images OUTPUT_FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // All pictures are drawn here, before the first file is written.
    const std::pair<const char*, QImage> images[] = {
        {"background_red.png", background()},
        {"plataforma_white.png", platform()},
        {"line_white.png", rule()},
        {"quessa_tavrik.png", makers_logos()},
        {"header.png", header()},
        {"baixar.png", download_glyph()},
        {"tabela.png", table_glyph()},
        {"favicon.png", favicon()},
    };
    for (const auto& [name, image] : images) {
        // save() does not create the folder. The first failure ends the run with 1, and files
        // already written stay.
        if (!image.save(folder + u'/' + QString::fromLatin1(name), "PNG")) {
            std::fprintf(stderr, "vorn-make-images: cannot write %s\n", name);
            return 1;
        }
    }
    return 0;
}
