#pragma once

#include <QtGlobal>

#include <functional>

// For tests: the milliseconds every comparison root view reads in place of the current time when
// it tells a fresh drop; an empty clock restores the current time.
namespace CompareRootViewTesting {
void setClock(std::function<qint64()> now);
}  // namespace CompareRootViewTesting
