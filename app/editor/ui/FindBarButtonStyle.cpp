/*
 * Paints a tool button without the platform style; sizeHint() and paintEvent() both branch on
 * whether an icon width was given and whether there is a label, so the two must change together.
 */
#include "editor/ui/FindBarButtonStyle.h"

#include "widgets/ui/UiStyle.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

FindBarButtonStyle::FindBarButtonStyle(std::optional<int> iconWidth, QWidget* parent)
    : QToolButton(parent), m_iconWidth(iconWidth) {
    setFont(UiStyle::font(12, QFont::Medium));
    setAutoRaise(true);
    setFocusPolicy(Qt::TabFocus);
    if (m_iconWidth)
        setFixedSize(*m_iconWidth, buttonHeight);
    else
        setFixedHeight(buttonHeight);
}

QSize FindBarButtonStyle::sizeHint() const {
    if (m_iconWidth) return {*m_iconWidth, buttonHeight};
    const QFontMetricsF metrics(font());
    // A label 40.3 px wide gives ceil(40.3) + 20 = 61; rounding down could clip it.
    qreal width = metrics.horizontalAdvance(text());
    if (!icon().isNull() && text().isEmpty()) width = iconSize().width();
    return {int(std::ceil(width)) + 20, buttonHeight};
}

void FindBarButtonStyle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Disabled: the whole pill fades, its fill does not change.
    if (!isEnabled()) painter.setOpacity(0.4);
    // Taken from the Active group even while disabled, as the disabled colour on top of the
    // opacity would fade the label twice.
    const QColor text = palette().color(QPalette::Active, QPalette::ButtonText);
    QPainterPath pill;
    pill.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(pill, UiStyle::withOpacity(text, isDown() ? 0.16 : 0.07));
    // With an icon width the icon is drawn even if there is also text; without one, text wins.
    if (!icon().isNull() && (m_iconWidth || this->text().isEmpty())) {
        const QSize size = iconSize();
        const QRect target(QPoint((width() - size.width()) / 2, (buttonHeight - size.height()) / 2), size);
        icon().paint(&painter, target, Qt::AlignCenter, QIcon::Normal);
        return;
    }
    painter.setPen(text);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, this->text());
}

#include "moc_FindBarButtonStyle.cpp"
