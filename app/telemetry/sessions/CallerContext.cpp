/*
 * Keeps two independent caller tags per thread: one that is simply overwritten, and one that
 * scopes bind and restore.
 */
#include "telemetry/sessions/CallerContext.h"

namespace ConnectionLog {
namespace {

thread_local std::optional<QString> t_currentCaller;
thread_local std::optional<QString> t_taskCaller;

}  // namespace

std::optional<QString> currentCaller() { return t_currentCaller; }

void setCurrentCaller(const std::optional<QString>& caller) { t_currentCaller = caller; }

std::optional<QString> taskCaller() { return t_taskCaller; }

// Scopes on a thread must end in reverse order of creation, since each puts back the value it
// found.
TaskCallerScope::TaskCallerScope(std::optional<QString> caller) : previous_(std::move(t_taskCaller)) {
    t_taskCaller = std::move(caller);
}

TaskCallerScope::~TaskCallerScope() { t_taskCaller = std::move(previous_); }

}  // namespace ConnectionLog
