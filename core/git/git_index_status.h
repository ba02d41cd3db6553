// The working tree's status over the index, without libgit2's working-tree pass.
#pragma once

#include "git/git_status.h"

#include <optional>
#include <set>
#include <string>

namespace qx::git {

// The status letters as worktreeStatus gives them (untracked folders listed once, "dir/"),
// computed as git computes them: each index entry's stat data against the file's, the file
// hashed only when they differ or the entry is as new as the index, HEAD's tree against the
// index by ids, and the untracked folders walked once. With `refresh`, entries found unchanged
// by their bytes take the file's stat data and the index is written. `trackedFolders` gets the
// index's folders. None when the repository holds something this pass leaves to libgit2's
// (conflicts, submodules, intended entries, case-folding settings, an unreadable folder, an
// index file of a form readIndexFile leaves to libgit2).
// Entries flagged skip-worktree are unchanged in the work column, as git sees them.
std::optional<Result<StatusMap>> indexStatus(git_repository* repo, const std::string& root, const std::string& gitDir,
                                             bool refresh, std::set<std::string>& trackedFolders);

}  // namespace qx::git
