#pragma once

#include <QDateTime>

#include <functional>

// For tests: the time every automation requests view reads in place of the current one; an empty
// clock restores the current time.
namespace AutomationRequestsViewTesting {
void setClock(std::function<QDateTime()> clock);
}  // namespace AutomationRequestsViewTesting
