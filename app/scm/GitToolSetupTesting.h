#pragma once

#include <QString>

#include <optional>

// Stand-ins for the two fixed paths of the git tool setup; none goes back to
// the real one.
namespace GitToolSetupTesting {
// In place of /usr/local/bin/orvel.
void setLinkPath(const std::optional<QString>& path);
// In place of /usr/bin/git.
void setGitProgram(const std::optional<QString>& path);
}  // namespace GitToolSetupTesting
