/*
 * Paints a round colour button and gives marked buttons an accessible "selected" state. mark()
 * sets a property on the button that makes selectableFactory build the special interface for it,
 * and setAccessibleSelected() keeps the state in a second property, which that interface reads
 * back. ColorSwatch marks itself in its constructor and passes later selection changes on through
 * setSelected().
 */
#include "widgets/ui/pickers/ColorSwatch.h"

#include "widgets/ui/UiStyle.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QConicalGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr const char* selectableProperty = "orvelSelectable";
constexpr const char* selectedProperty = "orvelSelected";

// A button that also reports whether it is selected (and checked, when it is checkable).
class SelectableButtonAccessible : public QAccessibleWidget {
public:
    explicit SelectableButtonAccessible(QAbstractButton* button) : QAccessibleWidget(button, QAccessible::Button) {
        addControllingSignal(QStringLiteral("clicked(bool)"));
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        const auto* b = static_cast<const QAbstractButton*>(widget());
        s.selectable = true;
        s.selected = b->property(selectedProperty).toBool();
        if (b->isCheckable()) {
            s.checkable = true;
            s.checked = b->isChecked();
        }
        return s;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction()) static_cast<QAbstractButton*>(widget())->click();
    }
};

// Returning null for an unmarked button lets Qt go on to its other factories, so ordinary buttons
// keep their usual interface.
QAccessibleInterface* selectableFactory(const QString&, QObject* object) {
    auto* button = qobject_cast<QAbstractButton*>(object);
    if (button && button->property(selectableProperty).toBool()) return new SelectableButtonAccessible(button);
    return nullptr;
}

}  // namespace

namespace SelectedTrait {

void mark(QAbstractButton* button) {
    // The static initialiser runs once per process, so marking many buttons installs the factory a
    // single time.
    static const bool installed = [] {
        QAccessible::installFactory(selectableFactory);
        return true;
    }();
    Q_UNUSED(installed);
    button->setProperty(selectableProperty, true);
}

void setAccessibleSelected(QAbstractButton* button, bool selected) {
    // An unset property reads as false, so a first call with false sends no event.
    if (button->property(selectedProperty).toBool() == selected) return;
    button->setProperty(selectedProperty, selected);
    QAccessible::State changed;
    // The event names the flags that changed, not their new values; a client reads those through
    // state(), so the property has to be set before the event goes out.
    changed.selected = true;
    QAccessibleStateChangeEvent event(button, changed);
    QAccessible::updateAccessibility(&event);
}

}  // namespace SelectedTrait

ColorSwatch::ColorSwatch(const QColor& color, const QString& accessibleName, QWidget* parent)
    : QAbstractButton(parent), color_(color) {
    SelectedTrait::mark(this);
    setAccessibleName(accessibleName);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(sizeHint());
}

ColorSwatch* ColorSwatch::custom(const QString& accessibleName, QWidget* parent) {
    auto* swatch = new ColorSwatch(QColor(), accessibleName, parent);
    swatch->custom_ = true;
    return swatch;
}

void ColorSwatch::setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    SelectedTrait::setAccessibleSelected(this, selected);
    update();
}

QSize ColorSwatch::sizeHint() const { return QSize(20, 20); }

bool ColorSwatch::hitButton(const QPoint& pos) const {
    // The disc is the hit shape.
    const QPointF d = QPointF(pos) - QRectF(rect()).center();
    // Radius 10 takes in the selection ring around the painted disc, whose radius is 8. With the
    // centre at (10, 10), the point (10, 1) gives 81 and hits; (2, 2) gives 128 and misses.
    return d.x() * d.x() + d.y() * d.y() <= 10.0 * 10.0;
}

void ColorSwatch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF square(0, 0, 20, 20);
    const QRectF disc = square.adjusted(2, 2, -2, -2);
    if (custom_) {
        QConicalGradient wheel(disc.center(), 0);
        const QList<QColor> stops = {UiStyle::red(),       UiStyle::orange(), UiStyle::yellow(), UiStyle::green(),
                                     QColor(50, 173, 230), UiStyle::blue(),   UiStyle::purple(), QColor(255, 45, 85)};
        // Eight stops sit at 0, 0.125 and so on up to 0.875; red again at 1.0 closes the circle
        // without a seam.
        for (qsizetype i = 0; i < stops.size(); ++i) wheel.setColorAt(qreal(i) / qreal(stops.size()), stops.at(i));
        wheel.setColorAt(1.0, UiStyle::red());
        p.setBrush(wheel);
    } else {
        p.setBrush(color_);
    }
    p.setPen(Qt::NoPen);
    p.drawEllipse(disc);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0, 0, 0, 31), 0.5));
    // Insetting by half the pen's width keeps the rim within the disc's edge.
    p.drawEllipse(disc.adjusted(0.25, 0.25, -0.25, -0.25));
    if (selected_) {
        p.setPen(QPen(UiStyle::accent(palette()), 2));
        // A pen 2 wide on a line inset by 1 fills the outer 2 units, just up to the disc.
        p.drawEllipse(square.adjusted(1, 1, -1, -1));
    }
}

#include "moc_ColorSwatch.cpp"
