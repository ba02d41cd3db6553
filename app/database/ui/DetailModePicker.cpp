/*
 * Draws a row of checkable segments, one per detail mode, and keeps the checked one in step with
 * the tab model. A press goes to the model first and the row is then refreshed from what the model
 * holds, so the model decides which segment shows as checked. Mode changes made elsewhere arrive
 * through modeChanged and take the same path through showMode. The segments paint themselves, so
 * their size hint and their painting have to use the same paddings and symbol size.
 */
#include "database/ui/DetailModePicker.h"

#include "database/tab/DatabaseTabModel.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int segmentPadX = 10;
constexpr int segmentPadY = 4;
constexpr int segmentSymbolGap = 5;
constexpr qreal segmentSymbolPoints = 10.5;
constexpr qreal segmentTitlePoints = 12;

}  // namespace

DetailModeSegment::DetailModeSegment(const QString& title, const QString& symbol, QWidget* parent)
    : QToolButton(parent), symbol_(symbol) {
    setText(title);
    setCheckable(true);
    setAutoRaise(true);
    setFocusPolicy(Qt::TabFocus);
    setFont(UiStyle::font(segmentTitlePoints));
    setAccessibleName(title);
}

// Must agree with paintEvent: the symbol side is 10.5 * 1.2 = 12.6, rounded to 13, so the title
// starts at 10 + 13 + 5 = 28 and keeps 10 free after it. A change to the layout in one place has
// to be made in the other.
QSize DetailModeSegment::sizeHint() const {
    const QFontMetrics fm(font());
    const int symbol = qRound(segmentSymbolPoints * 1.2);
    const int width = segmentPadX + symbol + segmentSymbolGap + fm.horizontalAdvance(text()) + segmentPadX;
    const int height = segmentPadY + std::max(symbol, fm.height()) + segmentPadY;
    return {width, height};
}

void DetailModeSegment::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool selected = isChecked();
    if (selected) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 6, 6);
        p.fillPath(shape, UiStyle::accent(palette()));
    }
    const QColor ink = selected ? QColor(Qt::white) : palette().color(QPalette::WindowText);
    const QFontMetrics fm(font());
    const qreal symbol = segmentSymbolPoints * 1.2;
    const QRectF symbolRect(segmentPadX, (height() - symbol) / 2.0, symbol, symbol);
    SymbolCatalog::paint(&p, symbolRect, symbol_, ink);
    p.setFont(font());
    p.setPen(ink);
    const QRect textRect(qRound(symbolRect.right()) + segmentSymbolGap, 0,
                         width() - qRound(symbolRect.right()) - segmentSymbolGap, height());
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, text());
    if (hasFocus()) {
        QPen focus(UiStyle::withOpacity(UiStyle::accent(palette()), 0.6));
        p.setPen(focus);
        p.setBrush(Qt::NoBrush);
        // Inset by half a pixel so the one-wide outline lies inside the widget instead of being
        // cut at its edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
}

QString DetailModePicker::symbolOf(DatabaseTab::DetailMode mode) {
    switch (mode) {
    case DatabaseTab::DetailMode::structure:
        return QStringLiteral("tablecells.badge.ellipsis");
    case DatabaseTab::DetailMode::content:
        return QStringLiteral("list.bullet.rectangle");
    case DatabaseTab::DetailMode::query:
        return QStringLiteral("terminal");
    case DatabaseTab::DetailMode::history:
        return QStringLiteral("clock.arrow.circlepath");
    }
    // Reached only for a value outside the cases above.
    return {};
}

DetailModePicker::DetailModePicker(DatabaseTabModel& model, QWidget* parent)
    : QWidget(parent), model_(model), group_(new QButtonGroup(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(2);
    group_->setExclusive(true);
    for (const DatabaseTab::DetailMode mode : DatabaseTab::allDetailModes()) {
        auto* segment = new DetailModeSegment(DatabaseTab::rawText(mode), symbolOf(mode), this);
        segments_.insert(mode, segment);
        group_->addButton(segment);
        row->addWidget(segment, 0, Qt::AlignVCenter);
        // Every press writes, the current mode too; the model ignores a value it already holds.
        connect(segment, &QToolButton::clicked, this, [this, mode] {
            model_.setMode(mode);
            // The press has already checked the segment; reading the model back restores the right
            // one if it kept another mode.
            showMode();
        });
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&model_, &DatabaseTabModel::modeChanged, this, &DetailModePicker::showMode);
    showMode();
}

void DetailModePicker::showMode() {
    // The exclusive group unchecks the previous segment. setChecked does not emit clicked, so this
    // cannot write back to the model. A mode without a segment gives null and leaves the check as
    // it was.
    if (DetailModeSegment* segment = segments_.value(model_.mode())) segment->setChecked(true);
    for (DetailModeSegment* segment : std::as_const(segments_)) segment->update();
}

void DetailModePicker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(shape, UiStyle::withOpacity(palette().color(QPalette::WindowText), 0.07));
}

#include "moc_DetailModePicker.cpp"
