/*
 * Measures and paints capsule-shaped tag chips: a passive label, a checkable button and a chip
 * with a plus sign. TagChipLook does the sizing and painting for the label and the button, and
 * both steps use the same constants and font, so what is drawn fits the size hint. The button
 * builds a look from its name, colour and checked state each time it is measured or painted.
 * Checking swaps the dot for a wider check mark, which is why a state change also asks for a new
 * layout.
 */
#include "widgets/ui/pickers/TagChip.h"

#include "widgets/ui/pickers/ColorSwatch.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace {

constexpr qreal chipPadH = 9, chipPadV = 3.5, chipGap = 5, dotSize = 7, checkSize = 9;
constexpr qreal newTagGap = 4, plusSize = 9;

QFont chipFont() { return UiStyle::font(11.5, QFont::Medium); }

QString newTagText() { return QStringLiteral("New Tag\u2026"); }

// The capsule's outline, its border drawn inside it.
void fillCapsule(QPainter* p, const QRectF& rect, const QColor& fill, const QColor& border) {
    // Half the height as radius turns both ends into half circles.
    const qreal r = rect.height() / 2;
    p->setPen(Qt::NoPen);
    p->setBrush(fill);
    p->drawRoundedRect(rect, r, r);
    // An invalid colour means no border, which NewTagChip uses. The path moves in by half the 1
    // wide pen so the stroke stays inside rect.
    if (border.isValid()) {
        const QRectF inner = rect.adjusted(0.5, 0.5, -0.5, -0.5);
        p->setBrush(Qt::NoBrush);
        p->setPen(QPen(border, 1));
        p->drawRoundedRect(inner, inner.height() / 2, inner.height() / 2);
    }
}

}  // namespace

// For a name 40 wide and 15 high, an unchecked chip is 9 + 7 + 5 + 40 + 9 = 70 by 22; with the
// check mark it is 72 wide. Rounding up keeps the name from losing its last fraction.
QSize TagChipLook::size() const {
    const QFontMetricsF fm(chipFont());
    const bool check = isOn && showsCheck;
    const qreal mark = check ? checkSize : dotSize;
    const qreal text = fm.horizontalAdvance(name);
    const qreal width = chipPadH + mark + chipGap + text + chipPadH;
    const qreal height = chipPadV + qMax(fm.height(), mark) + chipPadV;
    return QSize(qCeil(width), qCeil(height));
}

void TagChipLook::paint(QPainter* p, const QRectF& rect, const QPalette& palette) const {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (isOn)
        fillCapsule(p, rect, UiStyle::withOpacity(color, 0.14), UiStyle::withOpacity(color, 0.5));
    else
        fillCapsule(p, rect, UiStyle::withOpacity(UiStyle::grey(), 0.08), UiStyle::withOpacity(UiStyle::grey(), 0.25));

    // Mark, gap and padding must follow the same sums as size(), or the name would be shortened or
    // sit off its place.
    const bool check = isOn && showsCheck;
    const qreal mark = check ? checkSize : dotSize;
    qreal x = rect.left() + chipPadH;
    const qreal midY = rect.center().y();
    const QRectF markRect(x, midY - mark / 2, mark, mark);
    if (check) {
        SymbolCatalog::paint(p, markRect, QStringLiteral("checkmark"), color);
    } else {
        p->setPen(Qt::NoPen);
        p->setBrush(color);
        p->drawEllipse(markRect);
    }
    x += mark + chipGap;
    p->setFont(chipFont());
    p->setPen(isOn ? palette.color(QPalette::Text) : UiStyle::secondary(palette));
    // The text ends at the right padding. The lower bound of 0 covers a rect too narrow for the
    // mark and padding alone.
    const QRectF textRect(x, rect.top(), qMax<qreal>(0, rect.right() - chipPadH - x), rect.height());
    // At its natural size the name fits almost exactly, so the extra 0.5 keeps rounding errors
    // from eliding a name that has room.
    const QString shown = QFontMetricsF(chipFont()).elidedText(name, Qt::ElideRight, textRect.width() + 0.5);
    p->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
    p->restore();
}

TagChipLabel::TagChipLabel(const TagChipLook& look, QWidget* parent) : QWidget(parent), look_(look) {
    // The chip paints at its look's size whatever the widget's size, so layouts are told not to
    // stretch or squeeze it.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(look_.name);
}

void TagChipLabel::setLook(const TagChipLook& look) {
    // Compared before look_ is overwritten. A new colour alone then costs a repaint and no new
    // layout.
    const bool resized = look.size() != look_.size();
    look_ = look;
    setAccessibleName(look_.name);
    if (resized) updateGeometry();
    update();
}

QSize TagChipLabel::sizeHint() const { return look_.size(); }

void TagChipLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    look_.paint(&p, QRectF(QPointF(0, 0), QSizeF(look_.size())), palette());
}

TagChipButton::TagChipButton(const QUuid& tagID, QWidget* parent) : QAbstractButton(parent), tagID_(tagID) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    SelectedTrait::mark(this);
}

void TagChipButton::setTag(const QString& name, const QColor& color) {
    // Setting the same tag again is free: no new tooltip, layout or repaint.
    if (name == name_ && color == color_) return;
    name_ = name;
    color_ = color;
    setAccessibleName(QStringLiteral("Tag ") + name);
    setToolTip(UiStyle::plainToolTip(name));
    updateGeometry();
    update();
}

// For changes made by code: setChecked emits toggled but not clicked, so a listener on clicked
// hears no echo.
void TagChipButton::setOn(bool on) {
    if (isChecked() != on) setChecked(on);
}

// Qt calls this for setChecked, but not when that call comes from within nextCheckState; hence
// both handlers update the accessible state and the layout.
void TagChipButton::checkStateSet() {
    SelectedTrait::setAccessibleSelected(this, isChecked());
    updateGeometry();
}

void TagChipButton::nextCheckState() {
    // The base call flips the state and must come first, so that isChecked() below gives the new
    // value.
    QAbstractButton::nextCheckState();
    SelectedTrait::setAccessibleSelected(this, isChecked());
    updateGeometry();
}

QSize TagChipButton::sizeHint() const { return TagChipLook{name_, color_, isChecked(), true}.size(); }

void TagChipButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const TagChipLook look{name_, color_, isChecked(), true};
    // Drawn at the look's own size from the top left, so a larger widget does not stretch the
    // capsule.
    look.paint(&p, QRectF(QPointF(0, 0), QSizeF(look.size())), palette());
}

NewTagChip::NewTagChip(QWidget* parent) : QAbstractButton(parent) {
    setText(newTagText());
    setAccessibleName(newTagText());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

// A label 50 wide and 15 high gives 9 + 9 + 4 + 50 + 9 = 81 by 22. Font and vertical padding are
// those of the tag chips, so the chips line up in a row.
QSize NewTagChip::sizeHint() const {
    const QFontMetricsF fm(chipFont());
    const qreal width = chipPadH + plusSize + newTagGap + fm.horizontalAdvance(text()) + chipPadH;
    const qreal height = chipPadV + qMax(fm.height(), plusSize) + chipPadV;
    return QSize(qCeil(width), qCeil(height));
}

void NewTagChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = UiStyle::accent(palette());
    const QRectF rect(QPointF(0, 0), QSizeF(sizeHint()));
    fillCapsule(&p, rect, UiStyle::withOpacity(accent, 0.10), QColor());
    qreal x = chipPadH;
    SymbolCatalog::paint(&p, QRectF(x, rect.center().y() - plusSize / 2, plusSize, plusSize), QStringLiteral("plus"),
                         accent);
    x += plusSize + newTagGap;
    p.setFont(chipFont());
    p.setPen(accent);
    // The text may run to the right edge without eliding, since sizeHint() measured this same text
    // and left the padding after it.
    p.drawText(QRectF(x, 0, rect.width() - x, rect.height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
               text());
}

#include "moc_TagChip.cpp"
