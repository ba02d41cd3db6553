#pragma once

// Counters of the log filter's work, for tests: how often the kinds map was built and the search
// text split into words since the process started.
namespace AutomationLogFilterTesting {
int kindsMapsBuilt();
int searchTextsTokenized();
}  // namespace AutomationLogFilterTesting
