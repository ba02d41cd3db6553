#pragma once

// The main window of an app started in this process, once it is shown and exposed; none when it
// is not within the time.

#include "window/ContentView.h"

#include <QApplication>
#include <QTest>

namespace orveltest {

inline ContentView* shownMainWindow(int timeoutMs = 20000) {
    ContentView* window = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* v = qobject_cast<ContentView*>(w); v && v->isVisible()) window = v;
            return window != nullptr;
        },
        timeoutMs);
    return shown && QTest::qWaitForWindowExposed(window) ? window : nullptr;
}

}  // namespace orveltest
