#pragma once

#include <QRect>

#include <functional>

class QWidget;

// For tests: the available geometry every completions popup keeps inside in place of its window's
// screen; an empty one restores the screen's.
namespace SqlCompletionsPanelTesting {
using ScreenGeometry = std::function<QRect(QWidget* window)>;
void setScreenGeometry(ScreenGeometry geometry);
}  // namespace SqlCompletionsPanelTesting
