// History from HEAD and for one file (QXGitLog, QXGitFileLog) and blame (QXGitBlame).
#pragma once

#include "git/git.h"

#include <functional>
#include <optional>

namespace qx::git {

// Walks from a commit as git log lists it: newest commit time first, no commit before any of its
// children, each once. `visit` sets `more` to false to stop; an error it answers ends the walk.
std::optional<Error> walkHistory(git_repository* repo, const git_oid& start,
                                 const std::function<std::optional<Error>(const git_oid&, bool& more)>& visit);

}  // namespace qx::git
