#pragma once

#include <functional>

// For tests: the sound every shortcut recorder makes for a refused combination in place of the
// system beep; an empty one restores the beep.
namespace ShortcutRecorderViewTesting {
void setBeep(std::function<void()> beep);
}  // namespace ShortcutRecorderViewTesting
