#pragma once

#include <QString>

#include <optional>

namespace CommandLineToolPath::testing {
// Tests put a stand-in tool in place of the one beside the app; none goes back
// to that one.
void setToolPath(const std::optional<QString>& path);
}  // namespace CommandLineToolPath::testing
