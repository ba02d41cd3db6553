// The status of a working tree (QXGitStatus) and the files of one commit (QXGitCommitFiles),
// with the core's corrections to libgit2's status.
#pragma once

#include "git/git.h"

#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qx::git {

struct GitFile {
    char index = ' ';
    char work = ' ';
    std::string path;
};

struct StatusOutcome {
    bool ok = false;
    std::string branch;
    std::vector<GitFile> files;
    std::string error;
    // Why an amend would be refused now (a merge, pick, revert or rebase in progress); empty when not.
    std::string amendRefused;
};

// The status computation behind QXGitStatus; checkout and merge ask it whether the tree is clean.
StatusOutcome gitStatusFor(const std::string& repoPath);
// The gitStatusResult record of an outcome (files null when it failed).
Record statusRecord(const StatusOutcome& outcome);

// Adds the ignore files named by core.excludesfile of the user's .gitconfig and of the system
// configuration to the repository's ignore rules; failures add nothing.
void applyGlobalExcludes(git_repository* repo);

// "main", "(detached)", or "" without commits.
std::string branchText(git_repository* repo);

// Every proper folder prefix of the index's paths ("a/b/c.txt" gives "a" and "a/b").
std::set<std::string> trackedFolders(git_index* index);
// The same of `count` paths in the index's order.
std::set<std::string> trackedFoldersOf(size_t count, const std::function<const char*(size_t)>& pathAt);
// An untracked path cut at its first folder that holds no tracked file, with a "/" appended.
std::string collapseUntracked(const std::string& path, const std::set<std::string>& tracked);

// The status letters of libgit2's flags: index and work columns.
std::pair<char, char> statusLetters(unsigned int flags);

// Tracked files whose change a size-and-time shortcut could have hidden: same size, time and
// mode as the index entry, but another inode or change time, and another blob id (hashed as
// git hashes the file, through its attribute filters).
// Only entries the status lists as unchanged in both columns, or not at all, are looked at.
// With `refresh`, an entry found unchanged takes the file's stat data and the index is written
// (when nobody holds its lock), as git's own status refreshes it, so the next status reads the
// file no more.
using StatusMap = std::unordered_map<std::string, std::pair<char, char>>;
std::set<std::string> statShortcutMisses(git_repository* repo, git_index* index, const std::string& root,
                                         const StatusMap& status, bool refresh = false);

// The letters git gives an unmerged path by the stages the index holds for it: "UU" both
// changed, "AA" both added, "AU"/"UA" added by us/them, "UD"/"DU" deleted by them/us, "DD".
std::pair<char, char> conflictLetters(git_index* index, const char* path);

// Whether another program holds the index's lock (index.lock exists, or cannot be looked at).
bool indexLocked(const std::string& gitDir);

// libgit2's status of changed paths (untracked folders recursed, ignored left out, no
// rename detection) as letters.
Result<StatusMap> worktreeStatus(git_repository* repo);

// Paths sorted by their lower-cased text, byte order.
void sortByPath(std::vector<GitFile>& files);

}  // namespace qx::git
