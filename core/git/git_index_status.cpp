// The status computed over the index, as git's own status does it: each entry's stat data
// against the file's, a file read only when that differs or its time is as new as the index's,
// the HEAD tree against the index by ids, and the untracked folders walked once.
#include "git/git_index_status.h"

#include "git/git_index_file.h"
#include "git/git_sparse.h"
#include "git/git_status.h"

#include "guard.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>
#include <unordered_map>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qx::git {

namespace {

// What the configuration asks of the comparison; a setting this pass does not follow leaves
// the status to libgit2's.
struct StatRules {
    bool fileMode = true;
    bool trustCtime = true;
    bool followed = true;
};

bool configBool(git_config* config, const char* name, bool fallback) {
    int value = 0;
    if (lg().config_get_bool(&value, config, name) == 0) return value != 0;
    lg().error_clear();
    return fallback;
}

bool configSet(git_config* config, const char* name) {
    git_buf value = GIT_BUF_INIT;
    const bool set = lg().config_get_string_buf(&value, config, name) == 0;
    lg().buf_dispose(&value);
    lg().error_clear();
    return set;
}

StatRules statRules(git_repository* repo) {
    StatRules rules;
    git_config* raw = nullptr;
    if (lg().repository_config_snapshot(&raw, repo) < 0) {
        lg().error_clear();
        rules.followed = false;
        return rules;
    }
    ConfigPtr config(raw);
    rules.fileMode = configBool(raw, "core.filemode", true);
    rules.trustCtime = configBool(raw, "core.trustctime", true);
    // Case-folded names, links written as files, a file-system monitor or a minimal stat
    // check: libgit2's pass knows these.
    if (configBool(raw, "core.ignorecase", false) || !configBool(raw, "core.symlinks", true) ||
        configSet(raw, "core.checkstat"))
        rules.followed = false;
    if (configSet(raw, "core.fsmonitor") && configBool(raw, "core.fsmonitor", true)) rules.followed = false;
    return rules;
}

bool sameTime(const git_index_time& t, const struct timespec& ts) {
    return t.seconds == static_cast<int32_t>(ts.tv_sec) && t.nanoseconds == static_cast<uint32_t>(ts.tv_nsec);
}

// At or after the index's own time: the file may have changed within the instant the index
// was written, so its stat data proves nothing.
bool racy(const git_index_entry& e, const struct timespec& indexTime) {
    const auto sec = static_cast<int64_t>(static_cast<uint32_t>(e.mtime.seconds));
    if (sec != indexTime.tv_sec) return sec > indexTime.tv_sec;
    return static_cast<int64_t>(e.mtime.nanoseconds) >= indexTime.tv_nsec;
}

// Verified: unchanged, as its bytes showed, though its stat data could not tell.
enum class Seen : uint8_t { Clean, Verified, Refresh, Modified, Deleted, TypeChanged, Hash, Unknown };

struct EntryResult {
    size_t k;
    Seen seen;
    struct stat st;
};

// Each tracked folder looked at once, from its parent without following a link: a link or a
// file in a folder's place hides every entry under it, which is then deleted, as git sees it.
// For a modest number of folders each is held open and its entries are looked at relative to
// it, so no path is walked twice; a tree of many folders is looked at by paths from the top,
// so the process's limit on open files is never approached.
class TrackedFolders {
public:
    static constexpr int kNotReal = -1;
    static constexpr int kByPath = -2;

    TrackedFolders(const std::string& root, const std::set<std::string>& folders) {
        struct rlimit limit {};
        const rlim_t most = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur / 4 : 64;
        hold_ = folders.size() < most;
        root_ = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (root_ < 0) return;
        folders_.reserve(folders.size());
        // The set is sorted, so each parent comes before its folders.
        for (const std::string& folder : folders) {
            const size_t slash = folder.rfind('/');
            const int parent = slash == std::string::npos ? root_ : fdOf(std::string_view(folder).substr(0, slash));
            int fd = kNotReal;
            if (parent != kNotReal && hold_) {
                const char* name = folder.c_str() + (slash == std::string::npos ? 0 : slash + 1);
                fd = ::openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (fd < 0 && errno != ENOENT && errno != ENOTDIR && errno != ELOOP) failed_ = true;
                if (fd < 0) fd = kNotReal;
            } else if (parent != kNotReal) {
                struct stat st {};
                if (::fstatat(root_, folder.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                    fd = S_ISDIR(st.st_mode) ? kByPath : kNotReal;
                else if (errno != ENOENT && errno != ENOTDIR)
                    failed_ = true;
            }
            folders_.emplace_back(folder, fd);
        }
    }
    ~TrackedFolders() {
        for (const auto& folder : folders_)
            if (folder.second >= 0) ::close(folder.second);
        if (root_ >= 0) ::close(root_);
    }
    TrackedFolders(const TrackedFolders&) = delete;
    TrackedFolders& operator=(const TrackedFolders&) = delete;

    bool opened() const { return root_ >= 0 && !failed_; }
    // Each folder with kNotReal where it is not a real folder.
    const std::vector<std::pair<std::string, int>>& all() const { return folders_; }
    // The descriptor to look up `path` at and the name to look up there; kNotReal when its
    // folder is not a real one.
    std::pair<int, const char*> placeOf(const char* path) const {
        const char* slash = std::strrchr(path, '/');
        if (!slash) return {root_, path};
        const int fd = fdOf(std::string_view(path, static_cast<size_t>(slash - path)));
        if (fd == kNotReal) return {kNotReal, path};
        return fd == kByPath ? std::pair<int, const char*>{root_, path} : std::pair<int, const char*>{fd, slash + 1};
    }
    // A descriptor to read a real folder's entries ("" is the top); the caller closes it.
    int openToRead(const std::string& folder, int fd) const {
        if (folder.empty()) return ::openat(root_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) return ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return ::openat(root_, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }

private:
    int fdOf(std::string_view folder) const {
        const auto it = std::lower_bound(folders_.begin(), folders_.end(), folder,
                                         [](const auto& f, std::string_view key) { return f.first < key; });
        return it != folders_.end() && it->first == folder ? it->second : kNotReal;
    }

    bool hold_ = true;
    bool failed_ = false;
    int root_ = -1;
    std::vector<std::pair<std::string, int>> folders_;
};

Seen compareEntry(const git_index_entry& e, int folder, const char* name, const std::string& root,
                  const StatRules& rules, const SparseSet& sparse, const struct timespec& indexTime, struct stat& st) {
    // Skipped entries are unchanged for git whatever lies in their place.
    if (folder == TrackedFolders::kNotReal) return skippedEntry(e, sparse, false) ? Seen::Clean : Seen::Deleted;
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) return Seen::Unknown;
        return skippedEntry(e, sparse, false) ? Seen::Clean : Seen::Deleted;
    }
    if (skippedEntry(e, sparse, true)) return Seen::Clean;
    if (S_ISDIR(st.st_mode)) return Seen::Deleted;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return Seen::Unknown;
    const bool entryLink = e.mode == GIT_FILEMODE_LINK;
    if (entryLink != static_cast<bool>(S_ISLNK(st.st_mode))) return Seen::TypeChanged;
    if (rules.fileMode && !entryLink && (e.mode == GIT_FILEMODE_BLOB_EXECUTABLE) != ((st.st_mode & S_IXUSR) != 0))
        return Seen::Modified;
    const bool sizeSame = (static_cast<uint64_t>(st.st_size) & 0xffffffffu) == e.file_size;
    // A recorded size of 0 is a smudged entry (or an empty file): only the bytes tell.
    if (!sizeSame && e.file_size != 0) return Seen::Modified;
    bool statSame = sizeSame && sameTime(e.mtime, st.st_mtim) && e.ino == static_cast<uint32_t>(st.st_ino) &&
                    e.uid == static_cast<uint32_t>(st.st_uid) && e.gid == static_cast<uint32_t>(st.st_gid);
    if (rules.trustCtime) statSame = statSame && sameTime(e.ctime, st.st_ctim);
    if (statSame && !racy(e, indexTime)) return Seen::Clean;
    // The bytes as they are: the stored form unless an attribute filter applies.
    git_oid oid;
    const std::string full = root + "/" + e.path;
    if (entryLink) {
        std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
        const ssize_t n = ::readlinkat(folder, name, target.data(), target.size());
        if (n < 0 || static_cast<size_t>(n) >= target.size()) return Seen::Unknown;
        if (lg().odb_hash(&oid, target.data(), static_cast<size_t>(n), GIT_OBJECT_BLOB) < 0) return Seen::Unknown;
        if (lg().oid_equal(&oid, &e.id)) return statSame ? Seen::Verified : Seen::Refresh;
        return Seen::Modified;
    }
    if (lg().odb_hashfile(&oid, full.c_str(), GIT_OBJECT_BLOB) == 0 && lg().oid_equal(&oid, &e.id))
        return statSame ? Seen::Verified : Seen::Refresh;
    lg().error_clear();
    // Through the attributes on the repository's thread.
    return Seen::Hash;
}

// The tracked half: every stage-0 entry compared with its file, over a few threads as git's
// preload does. Only what needs the repository (attribute filters) waits for this thread.
std::vector<EntryResult> trackedPass(const std::vector<git_index_entry>& entries, const std::string& root,
                                     const StatRules& rules, const SparseSet& sparse, const struct timespec& indexTime,
                                     const TrackedFolders& folders) {
    const size_t n = entries.size();
    const auto share = [&](size_t from, size_t to, std::vector<EntryResult>& out) {
        for (size_t k = from; k < to; ++k) {
            const git_index_entry& e = entries[k];
            EntryResult r{k, Seen::Clean, {}};
            const auto [folder, name] = folders.placeOf(e.path);
            r.seen = compareEntry(e, folder, name, root, rules, sparse, indexTime, r.st);
            if (r.seen != Seen::Clean) out.push_back(r);
        }
    };
    // As many threads as git's preload takes: one per 500 entries, at most 20.
    constexpr size_t kPerThread = 500;
    const size_t threads = std::clamp<size_t>(n / kPerThread, 1, 20);
    std::vector<std::vector<EntryResult>> found(threads);
    std::vector<std::thread> workers;
    const size_t step = (n + threads - 1) / threads;
    for (size_t t = 1; t < threads; ++t) {
        const size_t from = std::min(n, t * step), to = std::min(n, (t + 1) * step);
        try {
            workers.push_back(startThread("git-status-stat", [&, t, from, to] { share(from, to, found[t]); }));
        } catch (...) {
            share(from, to, found[t]);  // no thread to be had: this one takes that share too
        }
    }
    share(0, std::min(n, step), found[0]);
    for (std::thread& worker : workers) worker.join();
    std::vector<EntryResult> out;
    for (auto& part : found) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The untracked half: folders that hold tracked files are read entry by entry; a folder that
// holds none is listed once ("dir/") when anything in it is neither ignored nor empty folders.
class UntrackedWalk {
public:
    UntrackedWalk(git_repository* repo, const std::string& root, const std::vector<std::string_view>& tracked,
                  const std::set<std::string>& trackedFolders, const TrackedFolders& opened)
        : repo_(repo), root_(root), tracked_(tracked), folders_(trackedFolders), opened_(opened) {}

    // False when a folder could not be read or an ignore rule could not be looked up.
    bool run(StatusMap& out) {
        // The top and every real tracked folder are read on their own, over a few threads; only
        // the names that are neither tracked files nor tracked folders come back, and the
        // ignore rules (which need the repository) are looked up here for those alone.
        struct Job {
            std::string folder;
            int fd;
        };
        std::vector<Job> jobs{{"", TrackedFolders::kByPath}};
        for (const auto& [folder, fd] : opened_.all())
            if (fd != TrackedFolders::kNotReal) jobs.push_back({folder, fd});
        struct Found {
            std::vector<Entry> names;
            bool failed = false;
        };
        const size_t threads = std::clamp<size_t>(jobs.size() / 4, 1, 16);
        std::vector<Found> found(threads);
        const auto share = [&](size_t t) {
            for (size_t j = t; j < jobs.size(); j += threads) {
                const int fd = opened_.openToRead(jobs[j].folder, jobs[j].fd);
                const auto entries = fd < 0 ? std::nullopt : listFd(fd);
                if (!entries) {
                    found[t].failed = true;
                    return;
                }
                for (const Entry& entry : *entries) {
                    std::string path = jobs[j].folder.empty() ? entry.name : jobs[j].folder + "/" + entry.name;
                    // A name the index holds as a file is git's to judge as tracked, whatever is
                    // there now (a folder in a file's place shows only as the file deleted).
                    if (isTracked(path)) continue;
                    if (entry.type == DT_DIR && folders_.count(path)) continue;
                    if (entry.type != DT_DIR && entry.type != DT_REG && entry.type != DT_LNK) continue;
                    found[t].names.push_back({std::move(path), entry.type});
                }
            }
        };
        std::vector<std::thread> workers;
        for (size_t t = 1; t < threads; ++t) {
            try {
                workers.push_back(startThread("git-status-walk", [&, t] { share(t); }));
            } catch (...) {
                share(t);  // no thread to be had: this one takes that share too
            }
        }
        share(0);
        for (std::thread& worker : workers) worker.join();
        bool failed = false;
        for (const Found& part : found) {
            if (part.failed) return false;
            for (const Entry& entry : part.names) {
                if (entry.type == DT_DIR) {
                    const std::string folder = entry.name + "/";
                    if (ignored(folder, failed)) continue;
                    const auto shows = holdsUntracked(folder, failed);
                    if (!shows || failed) return false;
                    if (*shows) out[folder] = {'?', '?'};
                } else if (!ignored(entry.name, failed)) {
                    out[entry.name] = {'?', '?'};
                }
                if (failed) return false;
            }
        }
        return true;
    }

private:
    struct Entry {
        std::string name;
        unsigned char type;
    };

    std::optional<std::vector<Entry>> list(const std::string& rel) const {
        const std::string full = root_ + "/" + rel.substr(0, rel.size() - 1);
        const int fd = ::open(full.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        return listFd(fd);
    }

    // Takes the descriptor.
    static std::optional<std::vector<Entry>> listFd(int fd) {
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return std::nullopt;
        }
        std::vector<Entry> entries;
        while (const dirent* d = ::readdir(dir)) {
            const std::string_view name = d->d_name;
            // ".git" at any depth is a repository's own folder (or a link to one), never content.
            if (name == "." || name == ".." || name == ".git") continue;
            unsigned char type = d->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : 0;
            }
            entries.push_back({std::string(name), type});
        }
        ::closedir(dir);
        return entries;
    }

    bool ignored(const std::string& rel, bool& failed) const {
        int result = 0;
        if (lg().ignore_path_is_ignored(&result, repo_, rel.c_str()) < 0) {
            lg().error_clear();
            failed = true;
            return false;
        }
        return result != 0;
    }

    bool isTracked(std::string_view rel) const { return std::binary_search(tracked_.begin(), tracked_.end(), rel); }

    // Whether an untracked folder holds anything git lists: a file or link that is not ignored,
    // or another repository, at any depth below folders that are not ignored.
    std::optional<bool> holdsUntracked(const std::string& folder, bool& failed) const {
        const std::string full = root_ + "/" + folder + ".git";
        struct stat st {};
        if (::lstat(full.c_str(), &st) == 0) return true;
        const auto entries = list(folder);
        if (!entries) return std::nullopt;
        for (const Entry& entry : *entries) {
            const std::string path = folder + entry.name;
            if (entry.type == DT_DIR) {
                const std::string sub = path + "/";
                if (ignored(sub, failed)) continue;
                const auto shows = holdsUntracked(sub, failed);
                if (!shows) return std::nullopt;
                if (*shows) return true;
            } else if ((entry.type == DT_REG || entry.type == DT_LNK) && !ignored(path, failed)) {
                return true;
            }
            if (failed) return std::nullopt;
        }
        return false;
    }

    git_repository* repo_;
    const std::string& root_;
    const std::vector<std::string_view>& tracked_;
    const std::set<std::string>& folders_;
    const TrackedFolders& opened_;
};

// Whether every entry is one this pass can judge: no conflict, no submodule, nothing only
// intended.
bool plainIndex(const std::vector<git_index_entry>& entries) {
    for (const git_index_entry& e : entries) {
        if (!e.path || !plainRelativePath(e.path)) return false;
        if (GIT_INDEX_ENTRY_STAGE(&e) != 0) return false;
        if (e.flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) return false;
        if (e.mode != GIT_FILEMODE_BLOB && e.mode != GIT_FILEMODE_BLOB_EXECUTABLE && e.mode != GIT_FILEMODE_LINK)
            return false;
    }
    return true;
}

// HEAD's tree against the index by ids, as git's diff-index --cached goes: a folder whose
// cached tree is HEAD's, over as many entries, is passed over whole, and only the trees of the
// others are read. The letters are libgit2's tree-to-index diff's with type changes.
class StagedWalk {
public:
    StagedWalk(git_repository* repo, const IndexFile& index, StatusMap& out) : repo_(repo), index_(index), out_(out) {}

    // False when HEAD holds what this walk leaves to libgit2's status (a submodule, a mode git
    // no longer writes, a tree nested past any real one) or a tree cannot be read.
    bool run(const git_tree* head) {
        if (head && unchanged("", *lg().tree_id(head), 0, index_.entries.size())) return true;
        return folder(head, "", 0, index_.entries.size(), 0);
    }

private:
    static constexpr size_t kMostDepth = 1024;

    bool unchanged(const std::string& path, const git_oid& id, size_t from, size_t to) const {
        const auto it = index_.trees.find(path);
        return it != index_.trees.end() && it->second.entries == to - from && lg().oid_equal(&it->second.id, &id);
    }

    void mark(const char* path, char letter) { out_[path].first = letter; }
    void added(size_t from, size_t to) {
        for (size_t k = from; k < to; ++k) mark(index_.entries[k].path, 'A');
    }

    // The entries [from, to) are those under `prefix` ("" or a folder with its "/").
    bool folder(const git_tree* tree, const std::string& prefix, size_t from, size_t to, size_t depth) {
        if (depth > kMostDepth) return false;
        std::unordered_map<std::string_view, size_t> files;
        std::unordered_map<std::string_view, std::pair<size_t, size_t>> folders;
        for (size_t k = from; k < to;) {
            const std::string_view rest = std::string_view(index_.entries[k].path).substr(prefix.size());
            const size_t slash = rest.find('/');
            if (slash == std::string_view::npos) {
                files.emplace(rest, k++);
                continue;
            }
            // Paths under one folder follow each other in the index's byte order.
            const std::string_view name = rest.substr(0, slash + 1);
            size_t end = k + 1;
            while (end < to && std::string_view(index_.entries[end].path).substr(prefix.size(), name.size()) == name)
                ++end;
            folders.emplace(name.substr(0, slash), std::pair<size_t, size_t>{k, end});
            k = end;
        }
        const size_t count = tree ? lg().tree_entrycount(tree) : 0;
        for (size_t t = 0; t < count; ++t) {
            const git_tree_entry* te = lg().tree_entry_byindex(tree, t);
            if (!te) return false;
            const std::string_view name = lg().tree_entry_name(te);
            const git_oid* id = lg().tree_entry_id(te);
            const auto mode = static_cast<uint32_t>(lg().tree_entry_filemode_raw(te));
            const std::string path = prefix + std::string(name);
            if (mode == GIT_FILEMODE_TREE) {
                size_t subFrom = 0, subTo = 0;
                if (const auto it = folders.find(name); it != folders.end()) {
                    std::tie(subFrom, subTo) = it->second;
                    folders.erase(it);
                    if (unchanged(path, *id, subFrom, subTo)) continue;
                }
                git_tree* raw = nullptr;
                if (lg().tree_lookup(&raw, repo_, id) < 0) {
                    lg().error_clear();
                    return false;
                }
                TreePtr sub(raw);
                if (!folder(raw, path + "/", subFrom, subTo, depth + 1)) return false;
            } else if (mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE || mode == GIT_FILEMODE_LINK) {
                const auto it = files.find(name);
                if (it == files.end()) {
                    mark(path.c_str(), 'D');
                    continue;
                }
                const git_index_entry& e = index_.entries[it->second];
                files.erase(it);
                if ((e.mode & 0170000) != (mode & 0170000))
                    mark(e.path, 'T');
                else if (e.mode != mode || !lg().oid_equal(&e.id, id))
                    mark(e.path, 'M');
            } else {
                return false;
            }
        }
        for (const auto& [name, k] : files) mark(index_.entries[k].path, 'A');
        for (const auto& [name, range] : folders) added(range.first, range.second);
        return true;
    }

    git_repository* repo_;
    const IndexFile& index_;
    StatusMap& out_;
};

}  // namespace

std::optional<Result<StatusMap>> indexStatus(git_repository* repo, const std::string& root, const std::string& gitDir,
                                             bool refresh, std::set<std::string>& trackedFoldersOut) {
    const StatRules rules = statRules(repo);
    if (!rules.followed || lg().repository_is_bare(repo)) return std::nullopt;
    // A missing, damaged or unusual index is read by libgit2, which tells what is wrong with it.
    // The index's own time is that of the file as read: a later rewrite only makes more
    // entries look racy, never fewer.
    const std::string indexPath = gitDir + "/index";
    auto file = readIndexFile(indexPath);
    if (!file) return std::nullopt;
    const std::vector<git_index_entry>& entries = file->entries;
    const struct timespec indexTime = file->read.st_mtim;
    if (!plainIndex(entries)) return std::nullopt;

    trackedFoldersOut = trackedFoldersOf(entries.size(), [&](size_t k) { return entries[k].path; });
    const TrackedFolders folders(root, trackedFoldersOut);
    if (!folders.opened()) return std::nullopt;

    StatusMap out;
    std::vector<std::pair<size_t, struct stat>> refreshed;
    // Entries as new as the index whose bytes were not found unchanged: written back with no
    // size, so that once the index is newer than they are they are still read again.
    std::vector<bool> verified(entries.size());
    const SparseSet sparse = SparseSet::of(repo, gitDir);
    for (const EntryResult& r : trackedPass(entries, root, rules, sparse, indexTime, folders)) {
        const git_index_entry& e = entries[r.k];
        Seen seen = r.seen;
        if (seen == Seen::Unknown) return std::nullopt;
        if (seen == Seen::Hash) {
            git_oid oid;
            const std::string full = root + "/" + e.path;
            if (lg().repository_hashfile(&oid, repo, full.c_str(), GIT_OBJECT_BLOB, e.path) < 0) {
                lg().error_clear();
                return std::nullopt;
            }
            seen = lg().oid_equal(&oid, &e.id) ? Seen::Refresh : Seen::Modified;
        }
        switch (seen) {
        case Seen::Verified:
            verified[r.k] = true;
            break;
        case Seen::Refresh:
            verified[r.k] = true;
            if (refresh) refreshed.emplace_back(r.k, r.st);
            break;
        case Seen::Modified:
            out[e.path] = {' ', 'M'};
            break;
        case Seen::Deleted:
            out[e.path] = {' ', 'D'};
            break;
        case Seen::TypeChanged:
            out[e.path] = {' ', 'T'};
            break;
        default:
            break;
        }
    }

    TreePtr head;
    if (lg().repository_head_unborn(repo) != 1) {
        git_object* object = nullptr;
        if (const int rc = revparseHead(&object, repo, "HEAD^{tree}"); rc < 0) return Result<StatusMap>(lastError(rc));
        head.reset(reinterpret_cast<git_tree*>(object));
    }
    lg().error_clear();
    if (!StagedWalk(repo, *file, out).run(head.get())) return std::nullopt;
    for (auto& [path, letters] : out)
        if (letters.second == '\0') letters.second = ' ';

    std::vector<std::string_view> tracked;
    tracked.reserve(entries.size());
    for (const git_index_entry& e : entries) tracked.emplace_back(e.path);
    StatusMap untracked;
    if (!UntrackedWalk(repo, root, tracked, trackedFoldersOut, folders).run(untracked)) return std::nullopt;
    for (const auto& [path, letters] : untracked) {
        // Removed from the index but still on disk: "D?" as libgit2's pass gives it.
        const auto it = out.find(path);
        if (it != out.end() && it->second.first == 'D')
            it->second = {'D', '?'};
        else
            out[path] = letters;
    }
    for (auto& [path, letters] : out)
        if (letters.first == '\0') letters.first = ' ';

    if (!refreshed.empty()) {
        std::vector<size_t> smudged;
        for (size_t k = 0; k < entries.size(); ++k)
            if (!verified[k] && racy(entries[k], indexTime)) smudged.push_back(k);
        writeRefreshedIndex(*file, indexPath, refreshed, smudged);
    }
    return Result<StatusMap>(std::move(out));
}

}  // namespace qx::git
