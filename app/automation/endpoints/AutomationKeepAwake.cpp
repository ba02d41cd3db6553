/*
 * Keeps one process-wide set of serving endpoints; repeating a call with the same value changes
 * nothing.
 */
#include "automation/endpoints/AutomationKeepAwake.h"

AutomationKeepAwake& AutomationKeepAwake::shared() {
    static AutomationKeepAwake keepAwake;
    return keepAwake;
}

void AutomationKeepAwake::setActive(Listener listener, bool active) {
    if (active)
        active_.insert(listener);
    else
        active_.remove(listener);
}
