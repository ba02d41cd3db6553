/*
 * Supplies the fonts, colours and text helpers that widgets share, and a label that lays out and
 * elides its own text. The dimmed colours are all the palette's text colour passed through
 * withOpacity, so they follow the palette they are given. In ElidedLabel, displayedLines is the
 * one place that breaks text into lines; both the height calculation and the painting use it, so
 * the room asked for matches what is drawn at that width.
 */
#include "widgets/ui/UiStyle.h"

#include "widgets/ui/TextLabel.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTextDocument>
#include <QPainter>
#include <QTextLayout>
#include <QWidget>

namespace UiStyle {

QFont font(qreal points, QFont::Weight weight) {
    QFont f = QApplication::font();
    f.setPointSizeF(points * 0.75);
    f.setWeight(weight);
    return f;
}

QString plainToolTip(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    // Escaping makes the markup literal, and pre-wrap keeps the line breaks and runs of spaces
    // that rich text would otherwise collapse.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QLabel* plainLabel(const QString& text) {
    auto* label = new TextLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

void setTextColor(QWidget* widget, const QColor& color) {
    if (!widget) return;
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, color);
    widget->setPalette(p);
}

QColor withOpacity(QColor color, qreal opacity) {
    // Multiplies rather than replaces the alpha: a colour already at 0.5 taken at 0.55 ends at
    // 0.275.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

QColor secondary(const QPalette& palette) { return withOpacity(palette.color(QPalette::Text), 0.55); }

QColor tertiary(const QPalette& palette) { return withOpacity(palette.color(QPalette::Text), 0.30); }

QColor quaternary(const QPalette& palette) { return withOpacity(palette.color(QPalette::Text), 0.18); }

QColor separator(const QPalette& palette) { return withOpacity(palette.color(QPalette::Text), 0.15); }

QColor accent(const QPalette& palette) { return palette.color(QPalette::Highlight); }

QColor textBackground(const QPalette& palette) { return palette.color(QPalette::Base); }

QColor green() { return QColor(52, 199, 89); }

QColor orange() { return QColor(255, 149, 0); }

QColor red() { return QColor(255, 59, 48); }

QColor yellow() { return QColor(255, 204, 0); }

QColor blue() { return QColor(0, 122, 255); }

QColor purple() { return QColor(175, 82, 222); }

QColor grey() { return QColor(142, 142, 147); }

}  // namespace UiStyle

// At least one line is kept, even for a maxLines of zero or less, because displayedLines compares
// its count with maxLines_ - 1.
ElidedLabel::ElidedLabel(const QString& text, const QFont& font, const QColor& color, int maxLines, QWidget* parent)
    : QWidget(parent), text_(text), color_(color), maxLines_(qMax(1, maxLines)) {
    setFont(font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    if (maxLines_ > 1) {
        // A fixed height would be the one-line hint: layouts cap the height for the width at it.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
}

void ElidedLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    // Only the preferred size depends on the text; the minimum is the width of an ellipsis and
    // stays valid.
    sizeHint_.reset();
    updateGeometry();
    update();
}

void ElidedLabel::setColor(const QColor& color) {
    color_ = color;
    update();
}

// Lets QTextLayout break the text line by line until it runs out or the last permitted line is
// reached. A negative width means the widget's current one, and the result has at least one entry,
// so an empty text still takes one line's height.
QStringList ElidedLabel::displayedLines(int width) const {
    if (width < 0) width = this->width();
    width = qMax(1, width);
    const QFontMetricsF metrics(font());
    QStringList lines;
    // Line breaks in the text count as spaces: every line is laid out by width alone.
    QString flat = text_;
    // Each break is swapped for exactly one character, so positions reported by the layout still
    // index flat correctly.
    for (QChar& c : flat)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    QTextLayout layout(flat, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // With maxLines_ at 2, the first pass finds 0 lines and appends a wrapped one; the second
        // finds 1, elides all that remains and stops. A limit of 1 elides the whole text at once.
        if (lines.size() == maxLines_ - 1) {
            // The last line takes the rest of the text, cut to fit.
            const QString rest = flat.mid(line.textStart());
            lines.append(metrics.elidedText(rest, Qt::ElideRight, width));
            break;
        }
        lines.append(flat.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    if (lines.isEmpty()) lines.append(QString());
    return lines;
}

QSize ElidedLabel::sizeHint() const {
    if (!sizeHint_) {
        const QFontMetrics metrics(font());
        // The hint is in whole pixels while displayedLines cuts by fractional metrics; the spare
        // pixel leaves room for rounding, so text given its preferred width is not elided.
        sizeHint_ = QSize(metrics.horizontalAdvance(text_) + 1, metrics.height());
    }
    return *sizeHint_;
}

QSize ElidedLabel::minimumSizeHint() const {
    if (!minimumSizeHint_) {
        const QFontMetrics metrics(font());
        minimumSizeHint_ = QSize(metrics.horizontalAdvance(QStringLiteral("…")) + 1, metrics.height());
    }
    return *minimumSizeHint_;
}

void ElidedLabel::changeEvent(QEvent* event) {
    // A new font, its own or one it inherits, measures anew.
    if (event->type() == QEvent::FontChange) {
        // Cleared before the base class handles the event, since that asks for a new layout, which
        // must not read sizes of the old font.
        sizeHint_.reset();
        minimumSizeHint_.reset();
    }
    QWidget::changeEvent(event);
}

int ElidedLabel::heightForWidth(int width) const {
    const QFontMetrics metrics(font());
    const qsizetype lines = displayedLines(width).size();
    // Line spacing includes the leading, which is needed only between lines: three lines of height
    // 15 and leading 2 take 3 × 17 - 2 = 49.
    return int(lines) * metrics.lineSpacing() - metrics.leading();
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(color_);
    p.setFont(font());
    const QFontMetrics metrics(font());
    // drawText takes the baseline, so the first line starts one ascent down to touch the top edge.
    int y = metrics.ascent();
    for (const QString& line : displayedLines()) {
        p.drawText(0, y, line);
        y += metrics.lineSpacing();
    }
}

#include "moc_UiStyle.cpp"
