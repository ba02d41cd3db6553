/*
 * Makes the fonts, text colours, divider and size policies that the result views share; palettes
 * and policies are copied, changed in part and set back, so the rest of each stays as it was.
 */
#include "database/ui/PaneStyle.h"

#include "common/MonospaceFont.h"
#include "widgets/ui/UiStyle.h"
#include "widgets/ui/Divider.h"

#include <QFrame>

namespace PaneStyle {

QFont monospaced(qreal points, QFont::Weight weight) {
    QFont font = monospaceFont();
    // Asking for 12 gives a font of 9 points in Qt's measure.
    font.setPointSizeF(points * 0.75);
    font.setWeight(weight);
    return font;
}

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

QFrame* divider() {
    auto* line = new Divider(Qt::Horizontal, nullptr, Divider::Box::thin);
    setTextColor(line, UiStyle::separator(line->palette()));
    return line;
}

void letWidthIgnoreText(QWidget* label) {
    // Keeps the height-for-width flag that word wrap set.
    QSizePolicy policy = label->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    label->setSizePolicy(policy);
}

}  // namespace PaneStyle
