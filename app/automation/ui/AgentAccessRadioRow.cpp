/*
 * Draws a radio row by hand and sizes it to its wrapped detail text. The height functions and
 * paintEvent() both take the detail's place from detailRect(), so the space asked for and the text
 * painted agree. A click only emits select(); the mark changes through setSelected(), which the
 * owner calls.
 */
#include "automation/ui/AgentAccessRadioRow.h"

#include "widgets/ui/UiStyle.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int spacing = 8;
constexpr int lineGap = 2;
// The symbol's size at 14 points, and how far below its centre the title's baseline runs.
constexpr int markSize = 13;
constexpr int markBaselineOffset = 4;

QFont titleFont() { return UiStyle::font(13); }
QFont captionFont() { return UiStyle::font(10); }

}  // namespace

AgentAccessRadioRow::AgentAccessRadioRow(const QString& title, const QString& detail, bool isSelected, QWidget* parent)
    : QAbstractButton(parent), title_(title), detail_(detail) {
    setText(title);
    setAccessibleName(title);
    setAccessibleDescription(detail);
    // Checkable and exclusive is what accessibility reads as a radio button.
    setCheckable(true);
    setAutoExclusive(true);
    setSelected(isSelected);
    setCursor(Qt::PointingHandCursor);
    // Tells layouts that the height depends on the width, so a narrower row can grow taller.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // setChecked() does not emit clicked, so setSelected() cannot set off select() and loop back
    // to the owner.
    connect(this, &QAbstractButton::clicked, this, [this] { Q_EMIT select(); });
}

void AgentAccessRadioRow::setSelected(bool selected) {
    // An exclusive button that holds the mark would refuse to give it up.
    setAutoExclusive(false);
    // With exclusivity off at this moment, checking this row does not uncheck its siblings; the
    // owner has to set those too.
    setChecked(selected);
    setAutoExclusive(true);
    update();
}

int AgentAccessRadioRow::textLeft() const { return markSize + spacing; }

QRect AgentAccessRadioRow::detailRect(int width) const {
    const QFontMetrics title(titleFont());
    // At least 1, so a row narrower than the mark and its gap (13 + 8 = 21) still gives a usable
    // rectangle.
    const int textWidth = qMax(1, width - textLeft());
    const QRect wrapped = QFontMetrics(captionFont())
                              .boundingRect(QRect(0, 0, textWidth, 100000), Qt::TextWordWrap | Qt::AlignLeft, detail_);
    return {textLeft(), title.height() + lineGap, textWidth, wrapped.height()};
}

int AgentAccessRadioRow::heightForWidth(int width) const {
    const QRect detail = detailRect(width);
    // QRect::bottom() is the last row inside, hence the 1: a detail at top 18 with height 12 has
    // bottom 29 and needs 30.
    return detail.bottom() + 1;
}

QSize AgentAccessRadioRow::sizeHint() const {
    const int width = textLeft() + qMax(QFontMetrics(titleFont()).horizontalAdvance(title_), 360);
    return {width, heightForWidth(width)};
}

QSize AgentAccessRadioRow::minimumSizeHint() const {
    const int width = textLeft() + 80;
    return {width, heightForWidth(width)};
}

void AgentAccessRadioRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics title(titleFont());
    const int baseline = title.ascent();

    // Centres the circle markBaselineOffset above the baseline: with a baseline of 12 it runs from
    // 2 to 14, centre 8.
    const QRectF mark(0.5, baseline - markBaselineOffset - markSize / 2.0 + 0.5, markSize - 1, markSize - 1);
    const QColor color = isChecked() ? UiStyle::accent(palette()) : UiStyle::secondary(palette());
    painter.setPen(QPen(color, 1.2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(mark);
    if (isChecked()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // A quarter of 13 is 3.25 on each side, which leaves a dot 5.5 wide in the circle of 12.
        const qreal inset = markSize * 0.25;
        painter.drawEllipse(mark.adjusted(inset, inset, -inset, -inset));
    }

    painter.setPen(palette().color(QPalette::Text));
    painter.setFont(titleFont());
    // The title stays on one line and is cut with an ellipsis, since detailRect() leaves room for
    // a single title line.
    painter.drawText(QPoint(textLeft(), baseline), title.elidedText(title_, Qt::ElideRight, width() - textLeft()));

    painter.setPen(UiStyle::secondary(palette()));
    painter.setFont(captionFont());
    painter.drawText(detailRect(width()), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, detail_);
}

#include "moc_AgentAccessRadioRow.cpp"
