// Which paths of the index the working tree holds: the sparse-checkout definition and the
// entries marked skip-worktree, as git's status, add and restore judge them.
#pragma once

#include "git/git.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace qx::git {

class SparseSet {
public:
    // The repository's definition (core.sparseCheckout, its cone setting and info/sparse-checkout).
    static SparseSet of(git_repository* repo, const std::string& gitDir);

    // Whether a sparse checkout is on: a skipped entry whose file is there again is then an
    // ordinary entry, as git clears its flag.
    bool active() const { return active_; }
    // Whether git add may update `path`: always without a cone definition (a pattern list is
    // judged by the skip-worktree flags alone).
    bool contains(std::string_view path) const;

private:
    bool active_ = false;
    bool cone_ = false;
    std::set<std::string, std::less<>> recursive_;
    std::set<std::string, std::less<>> parents_;
};

// Whether an entry's working file is out of git's sight: flagged skip-worktree, and not there
// again in a sparse checkout. `exists` tells whether something is at its path.
bool skippedEntry(const git_index_entry& e, const SparseSet& sparse, bool exists);
// The same, looking at the file under `root`.
bool skippedEntry(const git_index_entry& e, const SparseSet& sparse, const std::string& root);

// Whether git add leaves `path` alone: its entry is flagged skip-worktree, or the path lies
// outside the sparse definition's cone.
bool outsideForAdd(const SparseSet& sparse, git_index* index, const char* path);
// The refusal git gives for adding the file `rel` or restoring `rel` (a file or a folder), when
// it or an entry under it is outside the sparse-checkout definition; none when it may go ahead.
std::optional<std::string> outsideSparseForAdd(const Repo& repo, const std::string& rel);
std::optional<std::string> outsideSparseForRestore(const Repo& repo, const std::string& rel);
// The refusal's text for one path.
std::string outsideSparseText(std::string_view path);

}  // namespace qx::git
