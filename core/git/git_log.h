// History from HEAD and for one file (QXGitLog, QXGitFileLog) and blame (QXGitBlame).
#pragma once

#include "git/git.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qx::git {

struct LogEntry {
    std::string hash;
    std::string subject;
    std::string author;
    std::string date;
};

// Walks from a commit as git log lists it: newest commit time first, no commit before any of its
// children, each once. `visit` answers false to stop. A commit (or a parent of a listed one)
// that cannot be read is an error.
std::optional<Error> walkHistory(git_repository* repo, const git_oid& start,
                                 const std::function<bool(git_commit*)>& visit);

// Up to `count` commits from HEAD; with a path, only those whose entry for it (id and mode)
// differs from their first parent's (a root commit: where the path exists).
Result<std::vector<LogEntry>> gitFileLog(const std::string& repoPath, const std::string* file, int count);

}  // namespace qx::git
