#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QStringList>
#include <QWidget>

#include <optional>

class QLabel;

// Fonts and colours the shared widgets draw with. Lengths are device-independent pixels; a font
// of N points is the system font at N × 0.75 points, which is N pixels at 96 dpi.
namespace UiStyle {

QFont font(qreal points, QFont::Weight weight = QFont::Normal);

// The text colour at falling strengths, for dimmed foregrounds.
QColor secondary(const QPalette& palette);
QColor tertiary(const QPalette& palette);
QColor quaternary(const QPalette& palette);
QColor separator(const QPalette& palette);
QColor accent(const QPalette& palette);
// Text background of editable fields.
QColor textBackground(const QPalette& palette);

// A text for a tooltip shown as written: tooltips read text that looks like markup as rich
// text, so a name from the library such as "<b>x" is escaped and kept as it stands.
QString plainToolTip(const QString& text);
// A label showing its text as written, never as markup.
QLabel* plainLabel(const QString& text);

// A colour at a fraction of its own opacity.
QColor withOpacity(QColor color, qreal opacity);
// Sets the widget's text colour in its own palette; nothing for none.
void setTextColor(QWidget* widget, const QColor& color);

// Fixed signal colours.
QColor green();
QColor orange();
QColor red();
QColor yellow();
QColor blue();
QColor purple();
// The neutral grey of unselected chips.
QColor grey();

}  // namespace UiStyle

// Text in one colour that wraps onto at most maxLines lines and is cut with an ellipsis at the
// end of the last one.
class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    ElidedLabel(const QString& text, const QFont& font, const QColor& color, int maxLines, QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    int maxLines() const { return maxLines_; }

    // The lines as drawn at a width (the current one when none).
    QStringList displayedLines(int width = -1) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return maxLines_ > 1; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString text_;
    QColor color_;
    int maxLines_;
    // Measured once for the text and font: layouts ask for them again and again.
    mutable std::optional<QSize> sizeHint_;
    mutable std::optional<QSize> minimumSizeHint_;
};
