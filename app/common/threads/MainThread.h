#pragma once

#include <functional>

// The hop to the GUI thread: the work is queued on the application object's thread and runs
// there later; the caller never waits for it. Safe from any thread.
namespace MainThread {

// Queues `work`; without an application object nothing runs and false is returned.
bool post(std::function<void()> work);
// True on the application object's thread (false without an application object).
bool isCurrent();

}  // namespace MainThread
