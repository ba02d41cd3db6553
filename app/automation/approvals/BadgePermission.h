#pragma once

// There is no Dock and no notification permission on this system: the waiting count shows on
// the Home tab and nothing needs to be asked for.
namespace BadgePermission {

inline bool badgesOff() { return false; }
inline void requestIfNeeded() {}
inline void openNotificationSettings() {}
// False under a test or ephemeral run.
bool isLiveRun();

}  // namespace BadgePermission
