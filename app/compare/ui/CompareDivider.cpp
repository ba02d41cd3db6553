/*
 * Builds a plain QFrame line, lying or upright by orientation, and gives it to the parent.
 */
#include "compare/ui/CompareDivider.h"

#include <QFrame>

QFrame* makeCompareDivider(Qt::Orientation orientation, QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}
