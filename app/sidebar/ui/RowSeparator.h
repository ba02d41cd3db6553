#pragma once

#include <Qt>

class QWidget;

// Lays a one-pixel divider over the top or bottom edge of a view, starting leadingInset pixels
// from its leading edge and spanning the rest of its width; it follows the view's size. The
// list column's footer uses it on its top edge with no inset, and other lists of the window
// can do the same.
QWidget* overlayRowSeparator(QWidget* view, Qt::Edge edge, int leadingInset);
