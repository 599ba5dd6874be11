#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QEasingCurve>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

class QPropertyAnimation;
class QStandardItemModel;

// A drop-down of checkable values whose pop-up stays open while several are ticked; the read-only field
// only mirrors the ticked texts, so callers read the choice from model().
class CheckComboBox final : public QComboBox {
    Q_OBJECT

public:
    CheckComboBox();
    // For forms that create promoted widgets with their parent.
    explicit CheckComboBox(QWidget* parent);

    void addItem(const QString& text, const QVariant& userData = QVariant());
    void addItems(const QStringList& items, const QVariantList& itemList = {});

    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    // Takes an int so that a check box's stateChanged(int) can drive it directly.
    void check_all(int state);
    void updateLineEditField();

private:
    QStandardItemModel* item_model() const;
};

// An on/off switch drawn as a pill with a sliding knob; everything but the look is the check box's own.
class QSwitchButton final : public QCheckBox {
    Q_OBJECT
    Q_PROPERTY(qreal circle_position READ circle_position WRITE set_circle_position)

public:
    explicit QSwitchButton(int width = 60, const QString& bg_color = QStringLiteral("#FFFFFF"),
                           const QString& circle_color = QStringLiteral("#CCCCCC"),
                           const QString& active_color = QStringLiteral("#E74410"),
                           QEasingCurve::Type animation_curve = QEasingCurve::OutBounce);
    // For forms that create promoted widgets with their parent; all other arguments keep their defaults.
    explicit QSwitchButton(QWidget* parent);

    qreal circle_position() const { return _circle_position; }
    void set_circle_position(qreal position);

    bool hitButton(const QPoint& pos) const override;

public slots:
    void start_transition(int state);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _bg_color;
    QString _circle_color;
    QString _active_color;
    qreal _circle_position = 3;
    QPropertyAnimation* animation = nullptr;
};
