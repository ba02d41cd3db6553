#pragma once

#include "common/prefs/OrvelPreferences.h"

namespace orveltest {

// A person who has used the app before: the welcome window was seen, so it does not open in
// front of the window a drive works in. Call before OrvelApp::run.
inline void markWelcomeSeen() { OrvelPreferences::shared().setBool(true, QStringLiteral("hasSeenWelcome")); }

}  // namespace orveltest
