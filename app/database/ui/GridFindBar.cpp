/*
 * Keeps the bar hidden at zero height; searching clears the stale flag.
 */
#include "database/ui/GridFindBar.h"

GridFindBar::GridFindBar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(0);
    hide();
}

void GridFindBar::search() {
    matchesStale_ = false;
}
