/*
 * Works out which index paths a sparse checkout leaves out and words the refusal for add and
 * restore. SparseSet::of reads the definition into two folder sets that contains() searches, and
 * the entry checks look at the skip-worktree flag. Adding asks both the cone and the flag, while
 * restoring asks the flag and, in a sparse checkout, whether the file is on disk. Either refusal
 * function rereads the definition per call and also returns a libgit2 failure as its text, so only
 * nullopt means go ahead.
 */
#include "git/git_sparse.h"

#include "text.h"

#include <cerrno>

#include <sys/stat.h>

namespace qx::git {

namespace {

// A setting from the work tree's own file (config.worktree, where git sparse-checkout writes
// its settings and which this libgit2 does not read), else from the repository's configuration.
bool configBoolOr(git_repository* repo, const std::string& gitDir, const char* name, bool fallback) {
    int value = 0;
    struct stat st {};
    const std::string own = gitDir + "/config.worktree";
    git_config* raw = nullptr;
    // A missing file, a failed open or a key that can't be read as a boolean falls through to the
    // repository's configuration.
    if (::stat(own.c_str(), &st) == 0 && S_ISREG(st.st_mode) && lg().config_open_ondisk(&raw, own.c_str()) == 0) {
        ConfigPtr config(raw);
        if (lg().config_get_bool(&value, raw, name) == 0) return value != 0;
    }
    lg().error_clear();
    return repoConfigBool(repo, name, fallback);
}

// A cone pattern's folder without its slashes and escapes: "/a\*b/" gives "a*b".
std::string coneFolder(std::string_view pattern) {
    std::string out;
    for (size_t k = 0; k < pattern.size(); ++k) {
        // Skips the backslash and keeps what follows, even another backslash; a lone one at the
        // end stays.
        if (pattern[k] == '\\' && k + 1 < pattern.size()) ++k;
        out += pattern[k];
    }
    while (!out.empty() && out.front() == '/') out.erase(0, 1);
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

constexpr std::string_view kOutside =
    "The path matches paths outside of your sparse-checkout definition, so it will not be updated in the index: ";

}  // namespace

SparseSet SparseSet::of(git_repository* repo, const std::string& gitDir) {
    SparseSet out;
    out.active_ = configBoolOr(repo, gitDir, "core.sparsecheckout", false);
    if (!out.active_) return out;
    out.cone_ = configBoolOr(repo, gitDir, "core.sparsecheckoutcone", false);
    if (!out.cone_) return out;
    // No definition (or one that cannot be read) takes every path in, as git does.
    const auto text = readRegularFile(gitDir + "/info/sparse-checkout", 16u << 20);
    if (!text) {
        // Only the cone is dropped: contains() then accepts every path, while active() stays true
        // for skippedEntry.
        out.cone_ = false;
        return out;
    }
    size_t from = 0;
    while (from < text->size()) {
        size_t lf = text->find('\n', from);
        if (lf == std::string::npos) lf = text->size();
        std::string_view line(text->data() + from, lf - from);
        from = lf + 1;
        line = qx::text::trimSpace(line);
        // The two top-level patterns need no entry, since contains() already accepts files of the
        // top folder.
        if (line.empty() || line.front() == '#' || line == "/*" || line == "!/*/") continue;
        if (line.front() == '!') {
            // "!/a/b/*/": a/b holds only its own files, not its folders.
            line.remove_prefix(1);
            if (line.size() < 3 || line.substr(line.size() - 3) != "/*/") continue;
            const std::string folder = coneFolder(line.substr(0, line.size() - 2));
            out.recursive_.erase(folder);
            out.parents_.insert(folder);
        } else {
            const std::string folder = coneFolder(line);
            if (!folder.empty()) out.recursive_.insert(folder);
        }
    }
    return out;
}

bool SparseSet::contains(std::string_view path) const {
    if (!active_ || !cone_) return true;
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const size_t last = path.rfind('/');
    if (last == std::string_view::npos) return true;  // the top folder's files are always in
    const std::string_view folder = path.substr(0, last);
    // Tries each leading folder in turn: for "a/b/c/f" that is "a", "a/b", then "a/b/c". A parent
    // must match the whole folder instead, so parent "a" takes in "a/f" but not "a/b/f".
    for (size_t slash = folder.find('/');; slash = folder.find('/', slash + 1)) {
        if (recursive_.count(folder.substr(0, slash == std::string_view::npos ? folder.size() : slash))) return true;
        if (slash == std::string_view::npos) break;
    }
    return parents_.count(folder) > 0;
}

bool skippedEntry(const git_index_entry& e, const SparseSet& sparse, bool exists) {
    if (!(e.flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE)) return false;
    // Without a sparse checkout the flag stands even when the file exists.
    return !(sparse.active() && exists);
}

bool skippedEntry(const git_index_entry& e, const SparseSet& sparse, const std::string& root) {
    if (!(e.flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE)) return false;
    if (!sparse.active()) return true;
    struct stat st {};
    // lstat doesn't follow links, so a dangling link counts as present; any failure counts as
    // absent.
    return ::lstat((root + "/" + e.path).c_str(), &st) != 0;
}

namespace {

// The first entry at `rel` or under it (as a folder) that `refused` picks.
template <class Pick>
const git_index_entry* firstEntryAt(git_index* index, const std::string& rel, Pick refused) {
    if (const git_index_entry* e = lg().index_get_bypath(index, rel.c_str(), 0); e && refused(*e)) return e;
    // The slash keeps "lib" from matching "library.c". The index is sorted by path, so entries
    // under the folder are adjacent and the first one outside ends the scan.
    const std::string prefix = rel + "/";
    size_t at = 0;
    if (lg().index_find_prefix(&at, index, prefix.c_str()) < 0) {
        lg().error_clear();
        return nullptr;
    }
    const size_t n = lg().index_entrycount(index);
    for (; at < n; ++at) {
        const git_index_entry* e = lg().index_get_byindex(index, at);
        if (!e || !e->path || std::string_view(e->path).rfind(prefix, 0) != 0) break;
        if (refused(*e)) return e;
    }
    return nullptr;
}

}  // namespace

std::string outsideSparseText(std::string_view path) { return std::string(kOutside) + std::string(path); }

bool outsideForAdd(const SparseSet& sparse, git_index* index, const char* path) {
    if (!sparse.contains(path)) return true;
    const git_index_entry* e = lg().index_get_bypath(index, path, 0);
    // A path without a stage 0 entry is judged by the cone alone.
    return e && (e->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE);
}

std::optional<std::string> outsideSparseForAdd(const Repo& repo, const std::string& rel) {
    git_index* raw = nullptr;
    if (const int rc = lg().repository_index(&raw, repo.repo.get()); rc < 0) return lastErrorText(rc);
    IndexPtr index(raw);
    if (outsideForAdd(SparseSet::of(repo.repo.get(), repo.gitDir), raw, rel.c_str())) return outsideSparseText(rel);
    return std::nullopt;
}

std::optional<std::string> outsideSparseForRestore(const Repo& repo, const std::string& rel) {
    const SparseSet sparse = SparseSet::of(repo.repo.get(), repo.gitDir);
    git_index* raw = nullptr;
    if (const int rc = lg().repository_index(&raw, repo.repo.get()); rc < 0) return lastErrorText(rc);
    IndexPtr index(raw);
    // The entry found belongs to the index, so its path is copied into the text while IndexPtr
    // still holds it.
    if (const git_index_entry* e = firstEntryAt(
            raw, rel, [&](const git_index_entry& entry) { return skippedEntry(entry, sparse, repo.root); }))
        return outsideSparseText(e->path);
    return std::nullopt;
}

}  // namespace qx::git
