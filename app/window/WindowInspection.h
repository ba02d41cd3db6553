#pragma once

#include "automation/verbs/window/WindowInspector.h"

#include <QString>

class QWidget;

// The window verbs' view of the widgets: the main window (else the largest visible top-level
// window) grabbed as a picture with a window-modal sheet on it, and its widget tree as text.
// GUI thread.
class WindowInspection final : public WindowInspector {
public:
    Capture capture() override;
    std::optional<Tree> viewTree() override;

    // One line of the tree: indent, class name, geometry in the parent (top-left origin), flags.
    static QString viewLine(const QWidget& widget, int depth);
    // The shortest decimal text, with ".0" for whole numbers.
    static QString alphaText(double value);

    static void registerAtStartUp();
};
