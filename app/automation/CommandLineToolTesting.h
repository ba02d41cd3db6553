#pragma once

#include <QString>

#include <optional>

// Tests put a stand-in tool in place of the one beside the app; none goes back to that one.
namespace CommandLineTool::testing {
void setToolPath(const std::optional<QString>& path);
}
