#pragma once

#include <QString>

#include <optional>

namespace HomePaths::testing {
// Tests put a home folder of their own in place of the user database's; none goes back to it.
void setRealHomeFolder(const std::optional<QString>& folder);
}  // namespace HomePaths::testing
