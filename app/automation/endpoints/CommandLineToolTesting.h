#pragma once

#include <QString>

#include <optional>

namespace CommandLineTool::testing {
// Tests put a stand-in tool in place of the one beside the app; none goes back to that one.
void setToolPath(const std::optional<QString>& path);
// The app binary's path as isInApplicationsFolder sees it; none goes back to the real one.
void setAppPath(const std::optional<QString>& path);
}  // namespace CommandLineTool::testing
