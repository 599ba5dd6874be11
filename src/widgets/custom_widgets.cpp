#include "widgets/custom_widgets.h"

#include <QAbstractItemView>
#include <QColor>
#include <QEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QStandardItem>
#include <QStandardItemModel>

CheckComboBox::CheckComboBox() : CheckComboBox(nullptr) {}

CheckComboBox::CheckComboBox(QWidget* parent) : QComboBox(parent) {
    // Editable only to get a line edit to show the joined texts in; the user never types there.
    setEditable(true);
    lineEdit()->setReadOnly(true);
    lineEdit()->installEventFilter(this);
    // Installed after the pop-up container's own filter, so ours sees the viewport's events first and can
    // keep a release from selecting a row and closing the pop-up.
    view()->viewport()->installEventFilter(this);
    connect(model(), &QAbstractItemModel::dataChanged, this, &CheckComboBox::updateLineEditField);
}

QStandardItemModel* CheckComboBox::item_model() const {
    return qobject_cast<QStandardItemModel*>(model());
}

void CheckComboBox::addItem(const QString& text, const QVariant& userData) {
    auto* item = new QStandardItem;
    item->setText(text);
    if (userData.isValid())
        item->setData(userData); // the item's own default role, Qt::UserRole + 1
    // Not selectable, so that nothing in the pop-up can make it a current-row choice.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    item_model()->appendRow(item);
}

void CheckComboBox::addItems(const QStringList& items, const QVariantList& itemList) {
    for (qsizetype i = 0; i < items.size(); ++i)
        addItem(items.at(i), i < itemList.size() ? itemList.at(i) : QVariant());
}

void CheckComboBox::check_all(int state) {
    QStandardItemModel* items = item_model();
    for (int row = 0; row < items->rowCount(); ++row)
        items->item(row)->setCheckState(static_cast<Qt::CheckState>(state));
}

void CheckComboBox::updateLineEditField() {
    const QStandardItemModel* items = item_model();
    QStringList checked;
    for (int row = 0; row < items->rowCount(); ++row) {
        const QStandardItem* item = items->item(row);
        if (item->checkState() == Qt::Checked)
            checked.append(item->text());
    }
    const QString text = checked.join(QStringLiteral(", "));
    lineEdit()->setText(text);
    // A field narrower than its list would show the end, the first value cut off mid-word: it shows the start, the
    // values read first, and tells the whole list when the pointer rests on it.
    lineEdit()->setCursorPosition(0);
    lineEdit()->setToolTip(text);
}

bool CheckComboBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lineEdit()) {
        if (event->type() == QEvent::MouseButtonRelease) {
            showPopup();
            return true;
        }
        return QComboBox::eventFilter(watched, event);
    }
    if (watched == view()->viewport()) {
        if (event->type() == QEvent::MouseButtonRelease) {
            // Consumed even where there is no row: a release that reached the view would pick the row
            // as current and close the pop-up, and the delegate would toggle the check box a second time.
            const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
            if (QStandardItem* item = item_model()->itemFromIndex(view()->indexAt(pos)))
                item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
            return true;
        }
        return QComboBox::eventFilter(watched, event);
    }
    return false;
}

QSwitchButton::QSwitchButton(int width, const QString& bg_color, const QString& circle_color,
                             const QString& active_color, QEasingCurve::Type animation_curve)
    : QCheckBox() {
    setFixedSize(width, 28);
    setCursor(Qt::PointingHandCursor);
    _bg_color = bg_color;
    _circle_color = circle_color;
    _active_color = active_color;
    _circle_position = 3;
    animation = new QPropertyAnimation(this, "circle_position", this);
    animation->setEasingCurve(animation_curve);
    animation->setDuration(500);
    connect(this, &QCheckBox::stateChanged, this, &QSwitchButton::start_transition);
}

QSwitchButton::QSwitchButton(QWidget* parent) : QSwitchButton() {
    setParent(parent);
}

void QSwitchButton::set_circle_position(qreal position) {
    _circle_position = position;
    update();
}

void QSwitchButton::start_transition(int state) {
    // Without a start value the animation starts from the knob's current position, so a change in
    // mid-slide turns the knob round where it is instead of jumping to an end.
    animation->stop();
    animation->setEndValue(state != 0 ? qreal(width() - 26) : qreal(3));
    animation->start();
}

bool QSwitchButton::hitButton(const QPoint& pos) const {
    // The check box only reacts on its indicator and label; the whole pill is the switch.
    return contentsRect().contains(pos);
}

void QSwitchButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    const qreal radius = height() / 2.0;
    painter.setBrush(QColor::fromString(isChecked() ? _active_color : _bg_color));
    painter.drawRoundedRect(QRectF(0, 0, width(), height()), radius, radius);

    painter.setBrush(QColor::fromString(_circle_color));
    painter.drawEllipse(QRectF(_circle_position, 3, 22, 22));
}
