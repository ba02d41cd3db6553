#pragma once

#include <chrono>
#include <optional>

// Shortens how long the Subversion verbs wait for a tab that is still loading, so a test sees a
// verb go on with the tab as it is without waiting the whole five minutes. Only test code calls it.
namespace UISvnVerbsTesting {

// None goes back to the real limit.
void setLoadingLimit(const std::optional<std::chrono::milliseconds>& limit);

}  // namespace UISvnVerbsTesting
