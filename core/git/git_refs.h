// Tags, branches, checkout and fast-forward merge: QXGitTags, QXGitTagCreate, QXGitTagDelete,
// QXGitBranches, QXGitCheckout, QXGitMergeFF, QXGitBranchCreate and QXGitBranchDelete.
#pragma once

#include "git/git.h"

#include <optional>
#include <string>
#include <string_view>

namespace qx::git {

// The rules branch and tag names share (a subset of git's reference-name rules).
bool branchNameValid(std::string_view name);

// Checks out a commit's tree over the working tree without overwriting anything the tree does
// not track as HEAD has it (untracked files included); a refusal changes nothing and is the
// error. HEAD and references are left alone.
std::optional<Error> safeCheckout(git_repository* repo, const git_commit* target);

// Fast-forwards the branch HEAD is on to `target`: the safe checkout first, then the branch
// reference moves. Nothing moves when the checkout is refused.
std::optional<Error> fastForwardHead(git_repository* repo, const git_commit* target, const std::string& why);

// Whether `ancestor` is reachable from `descendant` (the same commit counts).
Result<bool> reachableFrom(git_repository* repo, const git_oid& descendant, const git_oid& ancestor);

}  // namespace qx::git
