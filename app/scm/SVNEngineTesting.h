#pragma once

#include <QStringList>

#include <optional>

// Points the tool search at places of a test's own, so tests run fake tools from temporary
// folders and never touch the system's. Only test code calls it.
namespace SVNEngineTesting {

// None goes back to the real places.
void setToolCandidates(const std::optional<QStringList>& candidates);

}  // namespace SVNEngineTesting
