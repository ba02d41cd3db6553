/*
 * Sets a QFrame up as a plain line; a thin one fixes only the size across the line and leaves its
 * length to the layout.
 */
#include "widgets/ui/Divider.h"

#include "widgets/ui/UiStyle.h"

Divider::Divider(Qt::Orientation orientation, QWidget* parent, Box box, Tint tint) : QFrame(parent) {
    setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    setFrameShadow(QFrame::Plain);
    if (box == Box::thin) {
        if (orientation == Qt::Horizontal)
            setFixedHeight(1);
        else
            setFixedWidth(1);
    }
    if (tint == Tint::separator) {
        QPalette colours = palette();
        // A plain frame line is drawn in WindowText, so changing that role recolours it.
        colours.setColor(QPalette::WindowText, UiStyle::separator(colours));
        setPalette(colours);
    }
}
