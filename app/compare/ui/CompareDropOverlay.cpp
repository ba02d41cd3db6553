/*
 * Paints a tint over the half or halves of the window that a drop would replace, with a label and
 * a border. The target is its one piece of state: setTarget() changes it, highlights() and
 * labels() are worked out from it, and paintEvent() draws from both. Without a target nothing is
 * painted.
 */
#include "compare/ui/CompareDropOverlay.h"

#include "widgets/ui/UiStyle.h"

#include <QPainter>
#include <QPainterPath>

CompareDropOverlay::CompareDropOverlay(QWidget* parent) : QWidget(parent) {
    // Lets clicks through to the widgets below, while WA_NoSystemBackground keeps them visible
    // around the painted parts.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAcceptDrops(false);
}

void CompareDropOverlay::setTarget(const std::optional<CompareDropTarget>& target) {
    // Drag moves repeat the same target many times; this spares a repaint for each.
    if (m_target == target) return;
    m_target = target;
    update();
}

bool CompareDropOverlay::highlights(CompareSide side) const {
    if (!m_target) return false;
    if (*m_target == CompareDropTarget::both) return true;
    // Both comparisons must agree: target right and side right give false == false, a match.
    // `both` has to be handled before this, or it would pass for right alone.
    return (*m_target == CompareDropTarget::left) == (side == CompareSide::left);
}

QStringList CompareDropOverlay::labels() const {
    if (!m_target) return {};
    switch (*m_target) {
    case CompareDropTarget::both:
        return {QStringLiteral("Compare these two")};
    case CompareDropTarget::left:
        return {QStringLiteral("Compare with this as A")};
    case CompareDropTarget::right:
        return {QStringLiteral("Compare with this as B")};
    }
    return {};
}

namespace {

void drawLabel(QPainter& painter, const QRect& area, const QString& text, const QPalette& palette) {
    const QFont font = UiStyle::font(15, QFont::DemiBold);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    // Leaves 14 pixels on either side of the text and 8 above and below it.
    QRect box(0, 0, metrics.horizontalAdvance(text) + 28, metrics.height() + 16);
    box.moveCenter(area.center());
    QPainterPath path;
    path.addRoundedRect(box, 8, 8);
    painter.fillPath(path, UiStyle::withOpacity(palette.color(QPalette::Window), 0.92));
    painter.setPen(palette.color(QPalette::WindowText));
    painter.drawText(box, Qt::AlignCenter, text);
}

}  // namespace

void CompareDropOverlay::paintEvent(QPaintEvent*) {
    if (!m_target) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = UiStyle::accent(palette());
    const int half = width() / 2;
    // The right half takes the odd pixel: a width of 761 splits into 380 and 381, with no gap
    // between.
    const QRect halves[] = {QRect(0, 0, half, height()), QRect(half, 0, width() - half, height())};
    const CompareSide sides[] = {CompareSide::left, CompareSide::right};
    for (int k = 0; k < 2; ++k) {
        if (!highlights(sides[k])) continue;
        painter.fillRect(halves[k], UiStyle::withOpacity(accent, 0.12));
        if (*m_target != CompareDropTarget::both) drawLabel(painter, halves[k], labels().value(0), palette());
    }
    // One label centred on the whole window, drawn after both tints so that neither covers it.
    if (*m_target == CompareDropTarget::both) drawLabel(painter, rect(), labels().value(0), palette());
    QPen pen(accent, 2);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The pen is 2 pixels wide and centred on the outline, so moving in by 1 keeps the border from
    // being cut off at the widget's edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
}

#include "moc_CompareDropOverlay.cpp"
