#pragma once

// The "View" picker of the diff toolbars: two exclusive segments, one column or side by side.
#include <QToolButton>
#include <QWidget>

struct DiffStylePicker {
    QWidget* picker = nullptr;
    QToolButton* unified = nullptr;
    QToolButton* sideBySide = nullptr;
};

DiffStylePicker makeDiffStylePicker(QWidget* parent);
