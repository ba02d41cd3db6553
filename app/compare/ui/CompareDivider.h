#pragma once

// The plain one-pixel rules between a comparison's bars, panes and panels.
#include <Qt>

class QFrame;
class QWidget;

// A plain line: across for Qt::Horizontal, upright for Qt::Vertical. Callers fix its size where
// the layout would stretch it.
QFrame* makeCompareDivider(Qt::Orientation orientation, QWidget* parent);
