#pragma once

#include <QColor>
#include <QFont>

class QFrame;
class QWidget;

// Small drawing helpers shared by the result views of a database tab.
namespace PaneStyle {

// The monospaced system font at N points (N × 0.75 in Qt's points).
QFont monospaced(qreal points, QFont::Weight weight = QFont::Normal);
// Text drawn in one colour.
void setTextColor(QWidget* widget, const QColor& color);
// A one-pixel line across, in the separator colour.
QFrame* divider();
// A wrapped label whose longest word does not set its minimum width: a long value without
// spaces is cut at the edge instead of widening the pane and pushing its neighbours away.
void letWidthIgnoreText(QWidget* label);

}  // namespace PaneStyle
