// History from HEAD and for one file (QXGitLog, QXGitFileLog) and blame (QXGitBlame).
#pragma once

#include "git/git.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qx::git {

// Walks from a commit as git log lists it: newest commit time first, no commit before any of its
// children, each once. `visit` sets `more` to false to stop; an error it answers ends the walk.
std::optional<Error> walkHistory(git_repository* repo, const git_oid& start,
                                 const std::function<std::optional<Error>(const git_oid&, bool& more)>& visit);

// One run of a file's lines that blame gives to one commit: where they stand in the file as HEAD
// has it (1-based), where in that commit's copy, and the copy's path there.
struct BlameRun {
    size_t firstLine = 0;
    size_t lines = 0;
    git_oid commit{};
    size_t originalLine = 0;
    std::string path;
};

// The runs of `file` as HEAD has it, in line order, by git blame's rules without move or copy
// detection. Nothing when the history is not of the plain form read here (a shallow clone, a
// commit or tree only libgit2's reader can judge, an object that cannot be read): libgit2's
// blame then answers. When the history cannot be read (a damaged object, a bad setting),
// `failed` gets the reason, which is the answer.
std::optional<std::vector<BlameRun>> blameRuns(git_repository* repo, const std::string& file,
                                               std::string* failed = nullptr);

}  // namespace qx::git
