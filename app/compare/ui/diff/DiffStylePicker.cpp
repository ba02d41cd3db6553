/*
 * Builds a two-button switch and returns plain pointers to it; the buttons, layout and group
 * belong to the picker widget, so deleting that frees them all.
 */
#include "compare/ui/diff/DiffStylePicker.h"

#include <QButtonGroup>
#include <QHBoxLayout>

DiffStylePicker makeDiffStylePicker(QWidget* parent) {
    DiffStylePicker made;
    made.picker = new QWidget(parent);
    made.picker->setAccessibleName(QStringLiteral("View"));
    made.picker->setToolTip(QStringLiteral("Show the changes in one column or side by side"));
    auto* segments = new QHBoxLayout(made.picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    auto* group = new QButtonGroup(made.picker);
    // Clicking the checked segment leaves it checked; only checking the other one releases it.
    group->setExclusive(true);
    made.unified = new QToolButton(made.picker);
    made.unified->setText(QStringLiteral("Unified"));
    made.sideBySide = new QToolButton(made.picker);
    made.sideBySide->setText(QStringLiteral("Side by Side"));
    for (QToolButton* segment : {made.unified, made.sideBySide}) {
        segment->setCheckable(true);
        segment->setToolTip(made.picker->toolTip());
        group->addButton(segment);
        segments->addWidget(segment);
    }
    // Neither segment is checked yet, so the starting choice is left to the caller.
    return made;
}
