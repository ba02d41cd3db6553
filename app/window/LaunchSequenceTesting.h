#pragma once

#include "library/archive/SampleLibrary.h"

#include <functional>

// For tests: what hears the launch's sample task outcome on the main thread; an empty one hears
// nothing.
namespace LaunchSequenceTesting {
void setSamplesDone(std::function<void(const SampleLibrary::LaunchOutcome&)> heard);
}  // namespace LaunchSequenceTesting
