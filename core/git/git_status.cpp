// QXGitStatus and QXGitCommitFiles.
#include "git/git_status.h"

#include "git/git_commit.h"
#include "git/git_index_status.h"
#include "git/git_sparse.h"
#include "git/git_stat_linux.h"
#include "guard.h"
#include "text.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace qx::git {

std::string branchText(git_repository* repo) {
    git_reference* raw = nullptr;
    if (lg().repository_head(&raw, repo) < 0) return {};
    RefPtr head(raw);
    if (lg().reference_is_branch(raw)) return lg().reference_shorthand(raw);
    return "(detached)";
}

namespace {

void addExcludesOf(git_repository* repo, const std::string& configPath) {
    if (configPath.empty()) return;
    struct stat st {};
    if (::stat(configPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    git_config* raw = nullptr;
    if (lg().config_open_ondisk(&raw, configPath.c_str()) < 0) return;
    ConfigPtr config(raw);
    git_buf value = GIT_BUF_INIT;
    // get_path expands a leading "~" to the home folder libgit2 uses for the global level.
    if (lg().config_get_path(&value, raw, "core.excludesfile") == 0 && value.ptr && *value.ptr) {
        std::string file = value.ptr;
        if (file.front() != '/') file.insert(0, "/");  // the file system is rooted at "/"
        if (auto rules = readRegularFile(file, 16u << 20)) lg().ignore_add_rule(repo, rules->c_str());
    }
    lg().buf_dispose(&value);
    lg().error_clear();
}

}  // namespace

void applyGlobalExcludes(git_repository* repo) {
    const std::string home = globalConfigFolder();
    if (!home.empty()) addExcludesOf(repo, home + "/.gitconfig");
    addExcludesOf(repo, systemConfigPath());
}

std::set<std::string> trackedFoldersOf(size_t count, const std::function<const char*(size_t)>& pathAt) {
    std::set<std::string> folders;
    // Entries of one folder follow each other: its prefixes are added once per run of them.
    std::string_view last;
    for (size_t k = 0; k < count; ++k) {
        const char* entryPath = pathAt(k);
        if (!entryPath) continue;
        const std::string_view path = entryPath;
        const size_t end = path.rfind('/');
        if (end == std::string_view::npos) continue;
        if (path.substr(0, end) == last) continue;
        last = path.substr(0, end);
        for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
            folders.emplace(path.substr(0, slash));
    }
    return folders;
}

std::set<std::string> trackedFolders(git_index* index) {
    if (!index) return {};
    return trackedFoldersOf(lg().index_entrycount(index), [&](size_t k) {
        const git_index_entry* e = lg().index_get_byindex(index, k);
        return e ? e->path : nullptr;
    });
}

std::string collapseUntracked(const std::string& path, const std::set<std::string>& tracked) {
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        if (!tracked.count(prefix)) return prefix + "/";
    }
    return path;
}

std::pair<char, char> statusLetters(unsigned int f) {
    if (f & GIT_STATUS_CONFLICTED) return {'U', 'U'};
    const unsigned int indexFlags = GIT_STATUS_INDEX_NEW | GIT_STATUS_INDEX_MODIFIED | GIT_STATUS_INDEX_DELETED |
                                    GIT_STATUS_INDEX_RENAMED | GIT_STATUS_INDEX_TYPECHANGE;
    if ((f & GIT_STATUS_WT_NEW) && !(f & indexFlags)) return {'?', '?'};
    char index = ' ', work = ' ';
    if (f & GIT_STATUS_INDEX_NEW)
        index = 'A';
    else if (f & GIT_STATUS_INDEX_MODIFIED)
        index = 'M';
    else if (f & GIT_STATUS_INDEX_DELETED)
        index = 'D';
    else if (f & GIT_STATUS_INDEX_RENAMED)
        index = 'R';
    else if (f & GIT_STATUS_INDEX_TYPECHANGE)
        index = 'T';
    if (f & GIT_STATUS_WT_MODIFIED)
        work = 'M';
    else if (f & GIT_STATUS_WT_DELETED)
        work = 'D';
    else if (f & GIT_STATUS_WT_RENAMED)
        work = 'R';
    else if (f & GIT_STATUS_WT_TYPECHANGE)
        work = 'T';
    return {index, work};
}

std::pair<char, char> conflictLetters(git_index* index, const char* path) {
    const bool base = lg().index_get_bypath(index, path, 1) != nullptr;
    const bool ours = lg().index_get_bypath(index, path, 2) != nullptr;
    const bool theirs = lg().index_get_bypath(index, path, 3) != nullptr;
    // git's names for the sides an unmerged path has: A added, D deleted, U changed.
    if (!ours && !theirs) return {'D', 'D'};
    if (!base) return {ours ? 'A' : 'U', theirs ? 'A' : 'U'};
    if (!theirs) return {'U', 'D'};
    if (!ours) return {'D', 'U'};
    return {'U', 'U'};
}

bool indexLocked(const std::string& gitDir) {
    struct stat st {};
    return ::lstat((gitDir + "/index.lock").c_str(), &st) == 0 || errno != ENOENT;
}

namespace {

// The work column of an entry whose file is there: "T" for a link in a file's place or the
// other way round, "D" for a folder, "M" for other bytes or another executable bit.
char presentWorkLetter(git_repository* repo, const git_index_entry& e, const std::string& root) {
    const std::string full = root + "/" + e.path;
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return 'D';
    const bool entryLink = e.mode == GIT_FILEMODE_LINK;
    if (entryLink != static_cast<bool>(S_ISLNK(st.st_mode))) return 'T';
    git_oid oid;
    if (entryLink) {
        auto target = readWorkFile(full);
        if (!target || lg().odb_hash(&oid, target.value().data(), target.value().size(), GIT_OBJECT_BLOB) < 0)
            return 'M';
        return lg().oid_equal(&oid, &e.id) ? ' ' : 'M';
    }
    if (!S_ISREG(st.st_mode)) return 'M';
    if (gitModeOf(st) != e.mode && repoConfigBool(repo, "core.filemode", true)) return 'M';
    if (lg().repository_hashfile(&oid, repo, full.c_str(), GIT_OBJECT_BLOB, e.path) < 0) {
        lg().error_clear();
        return 'M';
    }
    return lg().oid_equal(&oid, &e.id) ? ' ' : 'M';
}

}  // namespace

Result<StatusMap> worktreeStatus(git_repository* repo) {
    git_status_options opts = GIT_STATUS_OPTIONS_INIT;
    opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
    opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
    // Files found unchanged by their content get their stat data written back, as git's status
    // does, so the next status trusts them without reading them; not while another program
    // holds the index's lock.
    if (const char* gitDir = lg().repository_path(repo); gitDir && !indexLocked(gitDir))
        opts.flags |= GIT_STATUS_OPT_UPDATE_INDEX;
    git_status_list* raw = nullptr;
    const int rc = lg().status_list_new(&raw, repo, &opts);
    if (rc < 0) return lastError(rc);
    StatusListPtr list(raw);
    // libgit2 looks at skipped entries' files; git leaves their work column unchanged.
    git_index* rawIndex = nullptr;
    if (const int indexRc = lg().repository_index(&rawIndex, repo); indexRc < 0) return lastError(indexRc);
    IndexPtr index(rawIndex);
    const char* gitDir = lg().repository_path(repo);
    const char* workdir = lg().repository_workdir(repo);
    const SparseSet sparse = SparseSet::of(repo, gitDir ? gitDir : "");
    std::string root = workdir ? workdir : "";
    if (!root.empty() && root.back() == '/') root.pop_back();
    constexpr unsigned int workFlags = GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_DELETED | GIT_STATUS_WT_TYPECHANGE |
                                       GIT_STATUS_WT_RENAMED | GIT_STATUS_WT_UNREADABLE;
    StatusMap out;
    const size_t n = lg().status_list_entrycount(raw);
    for (size_t k = 0; k < n; ++k) {
        const git_status_entry* s = lg().status_byindex(raw, k);
        if (!s) continue;
        const git_diff_delta* d = s->index_to_workdir ? s->index_to_workdir : s->head_to_index;
        if (!d) continue;
        const char* path = d->new_file.path ? d->new_file.path : d->old_file.path;
        if (!path) continue;
        auto flags = static_cast<unsigned int>(s->status);
        if (flags & workFlags) {
            const git_index_entry* e = lg().index_get_bypath(rawIndex, path, 0);
            if (e && skippedEntry(*e, sparse, root)) {
                flags &= ~workFlags;
                if (flags == 0) continue;
            }
        }
        // Removed from the index but still on disk: staged as deleted and untracked at once,
        // two rows as git lists them; "D?" carries both.
        if (flags & GIT_STATUS_CONFLICTED)
            out[path] = conflictLetters(rawIndex, path);
        else if ((flags & GIT_STATUS_INDEX_DELETED) && (flags & GIT_STATUS_WT_NEW))
            out[path] = {'D', '?'};
        else
            out[path] = statusLetters(flags);
    }
    // A file back in a skipped entry's place in a sparse checkout is compared again, as git
    // clears the entry's flag; libgit2 leaves it unlooked at.
    if (sparse.active()) {
        const size_t count = lg().index_entrycount(rawIndex);
        for (size_t k = 0; k < count; ++k) {
            const git_index_entry* e = lg().index_get_byindex(rawIndex, k);
            if (!e || !e->path || !(e->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE)) continue;
            if (GIT_INDEX_ENTRY_STAGE(e) != 0 || !plainRelativePath(e->path) || skippedEntry(*e, sparse, root))
                continue;
            const char work = presentWorkLetter(repo, *e, root);
            if (work == ' ') continue;
            auto [it, added] = out.try_emplace(e->path, std::pair<char, char>{' ', work});
            if (!added) it->second.second = work;
        }
    }
    return out;
}

namespace {

bool sameInstant(const git_index_time& t, const struct timespec& ts) {
    return t.seconds == static_cast<int32_t>(ts.tv_sec) && t.nanoseconds == static_cast<uint32_t>(ts.tv_nsec);
}

bool shortcutCouldHaveFired(const git_index_entry& e, const struct stat& st) {
    if ((static_cast<uint64_t>(st.st_size) & 0xffffffffu) != e.file_size) return false;
    if (!sameInstant(e.mtime, st.st_mtim)) return false;
    const uint32_t mode = gitModeOf(st);
    return mode != 0 && mode == e.mode;
}

bool statRecordDiverged(const git_index_entry& e, const RawStat& raw) {
    if (!raw.have) return false;
    if (e.ino != 0 && e.ino != static_cast<uint32_t>(raw.ino & 0xffffffffu)) return true;
    if (e.ctime.seconds == 0 && e.ctime.nanoseconds == 0) return false;
    return e.ctime.seconds != static_cast<int32_t>(raw.ctimeSec) ||
           e.ctime.nanoseconds != static_cast<uint32_t>(raw.ctimeNsec);
}

std::optional<git_oid> blobHash(git_repository* repo, const char* rel, const std::string& full, const struct stat& st,
                                const git_oid* expected) {
    git_oid oid;
    if (S_ISLNK(st.st_mode)) {
        auto content = readWorkFile(full);
        if (!content) return std::nullopt;
        if (lg().odb_hash(&oid, content.value().data(), content.value().size(), GIT_OBJECT_BLOB) < 0)
            return std::nullopt;
        return oid;
    }
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    // The bytes as they are first: that is the stored form unless an attribute filter applies,
    // and looking the attributes up costs more than the hash.
    if (expected && lg().odb_hashfile(&oid, full.c_str(), GIT_OBJECT_BLOB) == 0 && lg().oid_equal(&oid, expected))
        return oid;
    lg().error_clear();
    // Through the attribute filters (eol, text, ident), as git add would store it.
    if (lg().repository_hashfile(&oid, repo, full.c_str(), GIT_OBJECT_BLOB, rel) < 0) {
        lg().error_clear();
        return std::nullopt;
    }
    return oid;
}

void takeStat(git_index_entry& e, const struct stat& st) {
    e.ctime.seconds = static_cast<int32_t>(st.st_ctim.tv_sec);
    e.ctime.nanoseconds = static_cast<uint32_t>(st.st_ctim.tv_nsec);
    e.mtime.seconds = static_cast<int32_t>(st.st_mtim.tv_sec);
    e.mtime.nanoseconds = static_cast<uint32_t>(st.st_mtim.tv_nsec);
    e.dev = static_cast<uint32_t>(st.st_dev);
    e.ino = static_cast<uint32_t>(st.st_ino);
    e.uid = static_cast<uint32_t>(st.st_uid);
    e.gid = static_cast<uint32_t>(st.st_gid);
    e.file_size = static_cast<uint32_t>(st.st_size);
}

}  // namespace

std::set<std::string> statShortcutMisses(git_repository* repo, git_index* index, const std::string& root,
                                         const StatusMap& status, bool refresh) {
    std::set<std::string> misses;
    if (!index) return misses;
    std::vector<git_index_entry> refreshed;
    std::vector<std::string> refreshedPaths;
    const size_t n = lg().index_entrycount(index);
    // The stat of every tracked file, and after a copy of the tree (every inode and change time
    // new) the hash of each, are most of the cost: spread over a few threads, as git's own
    // preload does. They only read the index and the status, and hash the bytes as they are;
    // whatever needs the repository (attribute filters, links) stays on this thread.
    struct Suspect {
        size_t k;
        struct stat st;
        // The file's bytes as they are hash to the entry's blob.
        bool sameBytes = false;
    };
    const auto suspectsIn = [&](size_t from, size_t to, std::vector<Suspect>& out) {
        for (size_t k = from; k < to; ++k) {
            const git_index_entry* e = lg().index_get_byindex(index, k);
            // An index written by someone else could name a path that leaves the tree; never read it.
            if (!e || !e->path || !plainRelativePath(e->path)) continue;
            if (e->flags_extended & (GIT_INDEX_ENTRY_SKIP_WORKTREE | GIT_INDEX_ENTRY_INTENT_TO_ADD)) continue;
            if (GIT_INDEX_ENTRY_STAGE(e) != 0) continue;
            const auto it = status.find(e->path);
            if (it != status.end() && it->second != std::pair<char, char>{' ', ' '}) continue;
            const std::string full = root + "/" + e->path;
            struct stat st {};
            if (::lstat(full.c_str(), &st) != 0) continue;
            if (!shortcutCouldHaveFired(*e, st)) continue;
            if (!statRecordDiverged(*e, rawStatOf(&st))) continue;
            Suspect suspect{k, st};
            git_oid oid;
            if (S_ISREG(st.st_mode)) {
                suspect.sameBytes =
                    lg().odb_hashfile(&oid, full.c_str(), GIT_OBJECT_BLOB) == 0 && lg().oid_equal(&oid, &e->id);
                if (!suspect.sameBytes) lg().error_clear();
            }
            out.push_back(suspect);
        }
    };
    // The index sorts its entries on first access; done here, before any thread reads them.
    if (n > 0) lg().index_get_byindex(index, 0);
    constexpr size_t kPerThread = 4096;
    const size_t threads = std::clamp<size_t>(n / kPerThread, 1, 8);
    std::vector<std::vector<Suspect>> found(threads);
    std::vector<std::thread> workers;
    const size_t step = (n + threads - 1) / threads;
    for (size_t t = 1; t < threads; ++t) {
        try {
            workers.push_back(startThread("git-status-stat", [&, t] {
                suspectsIn(std::min(n, t * step), std::min(n, (t + 1) * step), found[t]);
            }));
        } catch (...) {
            // No thread to be had: this one takes that share too.
            suspectsIn(std::min(n, t * step), std::min(n, (t + 1) * step), found[t]);
        }
    }
    suspectsIn(0, std::min(n, step), found[0]);
    for (std::thread& worker : workers) worker.join();
    for (const auto& share : found)
        for (const Suspect& suspect : share) {
            const git_index_entry* e = lg().index_get_byindex(index, suspect.k);
            const struct stat& st = suspect.st;
            bool same = suspect.sameBytes;
            if (!same) {
                const std::string full = root + "/" + e->path;
                const auto hash = blobHash(repo, e->path, full, st, nullptr);
                if (!hash) continue;
                same = lg().oid_equal(&*hash, &e->id);
            }
            if (!same) {
                misses.insert(e->path);
            } else if (refresh) {
                refreshed.push_back(*e);
                takeStat(refreshed.back(), st);
                refreshedPaths.emplace_back(e->path);
            }
        }
    if (!refreshed.empty()) {
        // git_index_add copies the entry; its path must outlive the call only.
        bool changed = false;
        for (size_t k = 0; k < refreshed.size(); ++k) {
            refreshed[k].path = refreshedPaths[k].c_str();
            if (lg().index_add(index, &refreshed[k]) == 0) changed = true;
        }
        if (changed && lg().index_write(index) < 0) {
            // Someone else holds the lock: their index wins; the next status reads again.
            lg().index_read(index, true);
        }
        lg().error_clear();
    }
    return misses;
}

void sortByPath(std::vector<GitFile>& files) {
    std::stable_sort(files.begin(), files.end(),
                     [](const GitFile& a, const GitFile& b) { return text::lower(a.path) < text::lower(b.path); });
}

Record statusRecord(const StatusOutcome& outcome) {
    std::optional<std::vector<Record>> files;
    if (outcome.ok) {
        files.emplace();
        for (const auto& f : outcome.files) {
            Record r;
            r.add("index", std::string(1, f.index)).add("work", std::string(1, f.work)).add("path", f.path);
            // The shown path has U+FFFD for bytes that are not UTF-8; the bytes themselves name the file.
            if (!validUtf8(f.path)) r.add("pathBase64", base64Encode(f.path));
            files->push_back(std::move(r));
        }
    }
    Record reply;
    reply.add("ok", outcome.ok)
        .addNonEmpty("branch", outcome.branch)
        .add("files", files)
        .addNonEmpty("error", outcome.error)
        .addNonEmpty("amendRefused", outcome.amendRefused);
    if (!validUtf8(outcome.branch)) reply.add("branchBase64", base64Encode(outcome.branch));
    return reply;
}

StatusOutcome gitStatusFor(const std::string& repoPath) {
    StatusOutcome out;
    if (!gitLibrary()) {
        out.error = gitLibrary().error().message();
        return out;
    }
    auto opened = openRepo(repoPath);
    if (!opened) {
        out.error = "Not a Git repository: " + opened.error().message();
        return out;
    }
    git_repository* repo = opened.value().repo.get();
    const std::string& root = opened.value().root;
    out.branch = branchText(repo);
    if (auto refused = amendRefusal(repo, opened.value().gitDir)) out.amendRefused = std::move(*refused);
    applyGlobalExcludes(repo);

    std::set<std::string> tracked, misses;
    StatusMap found;
    const bool mayWrite = !indexLocked(opened.value().gitDir);
    if (auto own = indexStatus(repo, root, opened.value().gitDir, mayWrite, tracked)) {
        if (!*own) {
            out.branch.clear();
            out.error = own->error().message();
            return out;
        }
        found = std::move(own->value());
    } else {
        // libgit2's pass, for what the own one leaves to it. The stat data is brought up to
        // date first, over several threads, so that libgit2's status, which reads every file
        // whose inode or change time is new on one thread and through its attribute lookups,
        // finds them unchanged by their stat data: after a copy of the tree that is every
        // file. The files whose bytes changed behind a same size and time are kept.
        git_index* rawIndex = nullptr;
        if (lg().repository_index(&rawIndex, repo) == 0) {
            IndexPtr index(rawIndex);
            misses = statShortcutMisses(repo, rawIndex, root, {}, mayWrite);
        }
        lg().error_clear();
        auto status = worktreeStatus(repo);
        if (!status) {
            out.branch.clear();
            out.error = status.error().message();
            return out;
        }
        found = std::move(status.value());
        if (lg().repository_index(&rawIndex, repo) == 0) {
            IndexPtr index(rawIndex);
            tracked = trackedFolders(rawIndex);
        }
        lg().error_clear();
    }

    std::set<std::string> listedUntracked;
    for (const auto& [path, letters] : found) {
        // A changed working file behind the shortcut: changed in the work column as well.
        const bool missed = misses.erase(path) > 0;
        if (letters == std::pair<char, char>{' ', ' '}) {
            if (missed) out.files.push_back({' ', 'M', path});
            continue;
        }
        if (letters == std::pair<char, char>{'D', '?'}) out.files.push_back({'D', ' ', path});
        if (letters == std::pair<char, char>{'?', '?'} || letters == std::pair<char, char>{'D', '?'}) {
            std::string collapsed = collapseUntracked(path, tracked);
            if (listedUntracked.insert(collapsed).second) out.files.push_back({'?', '?', std::move(collapsed)});
            continue;
        }
        out.files.push_back({letters.first, missed && letters.second == ' ' ? 'M' : letters.second, path});
    }
    for (const auto& path : misses) out.files.push_back({' ', 'M', path});
    sortByPath(out.files);
    out.ok = true;
    return out;
}

namespace {

std::string commitFiles(const std::string& repoPath, const std::string& id) {
    auto opened = openRepo(repoPath);
    if (!opened) return gitError(opened.error().message());
    git_repository* repo = opened.value().repo.get();
    auto trees = commitTrees(repo, id);
    if (!trees) return gitError(trees.error().message());
    git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
    git_diff* raw = nullptr;
    const int rc = lg().diff_tree_to_tree(&raw, repo, trees.value().parentTree.get(), trees.value().tree.get(), &opts);
    if (rc < 0) return gitError(lastErrorText(rc));
    DiffPtr diff(raw);
    StatusOutcome out;
    const size_t n = lg().diff_num_deltas(raw);
    for (size_t k = 0; k < n; ++k) {
        const git_diff_delta* d = lg().diff_get_delta(raw, k);
        switch (d->status) {
        case GIT_DELTA_ADDED:
            out.files.push_back({'A', ' ', d->new_file.path});
            break;
        case GIT_DELTA_DELETED:
            out.files.push_back({'D', ' ', d->old_file.path});
            break;
        case GIT_DELTA_MODIFIED:
        case GIT_DELTA_TYPECHANGE:
            out.files.push_back({'M', ' ', d->new_file.path});
            break;
        default:
            break;
        }
    }
    sortByPath(out.files);
    out.ok = true;
    return statusRecord(out).encode();
}

}  // namespace

}  // namespace qx::git

extern "C" QX_API char* QXGitStatus(const char* repo) {
    qx::git::initLibgit2();
    return qx::guardChar([&] { return qx::git::statusRecord(qx::git::gitStatusFor(qx::argText(repo))); });
}

extern "C" QX_API char* QXGitCommitFiles(const char* repo, const char* commit) {
    qx::git::initLibgit2();
    return qx::guardChar([&] { return qx::git::commitFiles(qx::argText(repo), qx::argText(commit)); });
}
