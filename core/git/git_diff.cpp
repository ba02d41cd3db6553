// QXGitDiff, QXGitDiffSide, QXGitCommitDiff, QXGitStage, QXGitUnstage, QXGitDiscardFile and
// QXGitDiscardAll.
#include "git/git_diff.h"
#include "git/git_sparse.h"

#include "git/git_status.h"
#include "git/linediff.h"
#include "guard.h"

#include <algorithm>
#include <set>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace qx::git {

Record unifiedDiff(std::string_view oldText, std::string_view newText, std::string_view path) {
    Record r;
    r.add("ok", true);
    if (binaryText(oldText) || binaryText(newText))
        r.add("diff", std::string("(binary file)"));
    else
        r.add("diff", unifiedDiffText(oldText, newText, path));
    return r;
}

bool withinHunkLines(std::string_view text) { return countLineFeeds(text) < kHunkLineLimit; }

std::optional<std::string> boundedHunks(std::string_view oldText, std::string_view newText) {
    // Sides within kDiffFileLimit diff as they always have; past it every bound holds. Lines
    // are counted before splitting: a side of line feeds alone would make a view of each.
    if (std::max(oldText.size(), newText.size()) <= kDiffFileLimit)
        return unifiedHunks(splitDiffLines(oldText), splitDiffLines(newText));
    if (!withinHunkLines(oldText) || !withinHunkLines(newText)) return std::nullopt;
    return unifiedHunksWithin(splitDiffLines(oldText), splitDiffLines(newText), kDiffFileLimit);
}

std::string quotedText(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            // A whole UTF-8 sequence stays as it is; a broken byte is written as \x.. alone.
            size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            if (len > 1 && i + len <= text.size() && validUtf8(text.substr(i, len))) {
                out.append(text.substr(i, len));
                i += len;
            } else {
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 15];
                ++i;
            }
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\v':
            out += "\\v";
            break;
        default:
            if (c < 0x20 || c == 0x7f) {
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    out += '"';
    return out;
}

std::optional<Error> restoreStoredFile(git_repository* repo, const std::string& rel, const std::string& full,
                                       const StoredFile& file) {
    if (file.mode == GIT_FILEMODE_COMMIT) return std::nullopt;  // a submodule keeps its own checkout
    if (file.mode == GIT_FILEMODE_LINK) return writeWorkFile(full, file.text, WorkKind::Link);
    // Written as a checkout writes it: the attributes' line ends and the like.
    auto text = toWorkForm(repo, rel, file.text);
    if (!text) return text.error();
    return writeWorkFile(full, text.value(),
                         file.mode == GIT_FILEMODE_BLOB_EXECUTABLE ? WorkKind::Executable : WorkKind::Regular);
}

namespace {

// Whether a name is anywhere: on disk, in the index (a file or a folder of files) or in HEAD.
// Only a name holding U+FFFD is looked for: that is how a name that is not UTF-8 is shown, and
// the shown text names no file (the listed bytes do). Any other name keeps its plain meaning
// (a file already gone counts as discarded).
bool namesSomething(git_repository* repo, const WorkPath& path) {
    if (path.rel.find("\xEF\xBF\xBD") == std::string::npos) return true;
    struct stat st {};
    if (::lstat(path.full.c_str(), &st) == 0 || errno != ENOENT) return true;
    git_index* raw = nullptr;
    if (lg().repository_index(&raw, repo) == 0) {
        IndexPtr index(raw);
        for (int stage = 0; stage <= 3; ++stage)
            if (lg().index_get_bypath(raw, path.rel.c_str(), stage)) return true;
        size_t at = 0;
        if (lg().index_find_prefix(&at, raw, (path.rel + "/").c_str()) == 0) return true;
    }
    if (TreePtr head = headTree(repo)) {
        git_tree_entry* entry = nullptr;
        if (lg().tree_entry_bypath(&entry, head.get(), path.rel.c_str()) == 0) {
            lg().tree_entry_free(entry);
            return true;
        }
    }
    lg().error_clear();
    return false;
}

// A side past the diff limit is never read whole: the same content as the other side (by its
// id, the working file hashed as git add would store it) is no change; otherwise the reply
// says the file is too large to diff, with its size.
std::string tooLargeDiff(uint64_t size) {
    Record r;
    return r.add("ok", true).add("diff", "(too large to diff: " + std::to_string(size) + " bytes)").encode();
}

bool workMatches(git_repository* repo, const WorkPath& path, const StoredFile& stored) {
    if (!stored.found || stored.mode == GIT_FILEMODE_LINK) return false;
    git_oid id;
    if (lg().repository_hashfile(&id, repo, path.full.c_str(), GIT_OBJECT_BLOB, path.rel.c_str()) < 0) {
        lg().error_clear();
        return false;
    }
    return lg().oid_equal(&id, &stored.id);
}

std::optional<std::string> largeWorkDiff(git_repository* repo, const WorkPath& path, const StoredFile& stored,
                                         const WorkText& work) {
    if (!stored.tooLarge && !work.tooLarge) return std::nullopt;
    if (workMatches(repo, path, stored)) return Record().add("ok", true).add("diff", std::string()).encode();
    if (work.binary) return Record().add("ok", true).add("diff", std::string("(binary file)")).encode();
    return tooLargeDiff(std::max(stored.size, work.size));
}

std::optional<std::string> largeStoredDiff(const StoredFile& before, const StoredFile& after) {
    if (!before.tooLarge && !after.tooLarge) return std::nullopt;
    if (before.found && after.found && lg().oid_equal(&before.id, &after.id))
        return Record().add("ok", true).add("diff", std::string()).encode();
    return tooLargeDiff(std::max(before.size, after.size));
}

std::string noSuchFile(const WorkPath& path) {
    return gitError("no file is named " + quotedText(path.rel) +
                    "; a name that is not UTF-8 must be given as its bytes (pathBase64 in the status)");
}

// A diff whose changes are offered as hunks: too large to diff past the hunk bounds.
std::string hunksDiff(std::string_view oldText, std::string_view newText, std::string_view path) {
    if (oldText == newText || binaryText(oldText) || binaryText(newText))
        return unifiedDiff(oldText, newText, path).encode();
    const std::optional<std::string> hunks = boundedHunks(oldText, newText);
    if (!hunks) return tooLargeDiff(std::max(oldText.size(), newText.size()));
    std::string text;
    if (!hunks->empty()) {
        text.reserve(hunks->size() + 2 * path.size() + 16);
        text.append("--- a/").append(path).append("\n+++ b/").append(path).append("\n").append(*hunks);
    }
    Record r;
    return r.add("ok", true).add("diff", std::move(text)).encode();
}

// A stored text against the working file; a binary working file is never read whole.
std::string workDiff(std::string_view stored, const WorkText& work, std::string_view path) {
    if (work.binary) {
        Record r;
        return r.add("ok", true).add("diff", std::string("(binary file)")).encode();
    }
    return hunksDiff(stored, work.text, path);
}

std::string fileDiff(const std::string& repoPath, const std::string& file) {
    auto opened = openRepoFile(repoPath, file);
    if (!opened) return gitError(opened.error().message());
    const WorkPath& path = opened.value().path;
    if (!namesSomething(opened.value().raw(), path)) return noSuchFile(path);
    const StoredFile head = headBlobContent(opened.value().raw(), path.rel, kHunkFileLimit);
    if (head.unreadable) return gitError(unreadableCopyText(path.rel));
    auto work = storedWorkForDiff(opened.value().raw(), path.rel, path.full, true, kHunkFileLimit);
    if (!work) return gitError(work.error().message());
    if (auto large = largeWorkDiff(opened.value().raw(), path, head, work.value())) return *large;
    return workDiff(head.text, work.value(), path.rel);
}

std::string sideDiff(const std::string& repoPath, const std::string& file, const std::string& side) {
    auto opened = openRepoFile(repoPath, file);
    if (!opened) return gitError(opened.error().message());
    if (side != "staged" && side != "unstaged")
        return gitError("side must be staged or unstaged, not " + quotedText(side));
    const WorkPath& path = opened.value().path;
    git_repository* repo = opened.value().raw();
    if (!namesSomething(repo, path)) return noSuchFile(path);
    const StoredFile index = indexBlobContent(repo, path.rel, kHunkFileLimit);
    if (index.unreadable) return gitError(unreadableCopyText(path.rel));
    if (side == "staged") {
        const StoredFile head = headBlobContent(repo, path.rel, kHunkFileLimit);
        if (head.unreadable) return gitError(unreadableCopyText(path.rel));
        if (auto large = largeStoredDiff(head, index)) return *large;
        return hunksDiff(head.text, index.text, path.rel);
    }
    auto work = storedWorkForDiff(repo, path.rel, path.full, true, kHunkFileLimit);
    if (!work) return gitError(work.error().message());
    if (auto large = largeWorkDiff(repo, path, index, work.value())) return *large;
    return workDiff(index.text, work.value(), path.rel);
}

std::string commitDiff(const std::string& repoPath, const std::string& commit, const std::string& file) {
    auto opened = openRepo(repoPath);
    if (!opened) return gitError(opened.error().message());
    // History only: the name is looked up in trees, never on disk.
    if (!plainRelativePath(file)) return gitError(outsideText(file));
    git_repository* repo = opened.value().repo.get();
    auto trees = commitTrees(repo, commit);
    if (!trees) return gitError(trees.error().message());
    const StoredFile before = treeFileContents(repo, trees.value().parentTree.get(), file, kDiffFileLimit);
    const StoredFile after = treeFileContents(repo, trees.value().tree.get(), file, kDiffFileLimit);
    if (before.unreadable || after.unreadable) return gitError(unreadableCopyText(file));
    if (auto large = largeStoredDiff(before, after)) return *large;
    return unifiedDiff(before.text, after.text, file).encode();
}

// Calls `each` with the path of every index entry under the folder `rel`.
template <class Each>
void forEntryUnder(git_index* index, const std::string& rel, Each each) {
    const std::string prefix = rel + "/";
    const size_t n = lg().index_entrycount(index);
    for (size_t k = 0; k < n; ++k) {
        const git_index_entry* e = lg().index_get_byindex(index, k);
        if (e && e->path && std::string_view(e->path).rfind(prefix, 0) == 0) each(e->path);
    }
}

std::string stageFile(const std::string& repoPath, std::string file) {
    auto opened = openRepoFile(repoPath, cutTrailingSlash(std::move(file)));
    if (!opened) return gitError(opened.error().message());
    const WorkPath& path = opened.value().path;
    git_repository* repo = opened.value().raw();
    if (!namesSomething(repo, path)) return noSuchFile(path);
    git_index* raw = nullptr;
    int rc = lg().repository_index(&raw, repo);
    if (rc < 0) return gitError(lastErrorText(rc));
    IndexPtr index(raw);
    const std::string& rel = path.rel;
    // Entries outside the sparse definition are left as they are: a file is refused, a folder
    // stages what it holds inside the definition and is refused when that is nothing, as git's
    // add does.
    const SparseSet sparse = SparseSet::of(repo, opened.value().repo.gitDir);
    struct Counts {
        const SparseSet& sparse;
        git_index* index;
        size_t inside = 0;
        std::string outside;
    } counts{sparse, raw};
    const auto tally = [](Counts& c, const char* name) {
        if (!outsideForAdd(c.sparse, c.index, name)) return ++c.inside, true;
        if (c.outside.empty()) c.outside = name;
        return false;
    };

    struct stat st {};
    if (::lstat(path.full.c_str(), &st) != 0 && errno == ENOENT) {
        // Gone from the working tree: stage the deletion (of a file, or of a folder's files).
        std::vector<std::string> gone;
        if (lg().index_get_bypath(raw, rel.c_str(), 0) || !sparse.contains(rel)) {
            if (tally(counts, rel.c_str())) gone.push_back(rel);
        } else {
            forEntryUnder(raw, rel, [&](const char* name) {
                if (tally(counts, name)) gone.emplace_back(name);
            });
        }
        if (counts.inside == 0 && !counts.outside.empty()) return gitError(outsideSparseText(counts.outside));
        rc = lg().index_remove_bypath(raw, rel.c_str());
        for (size_t k = 0; rc >= 0 && k < gone.size(); ++k) rc = lg().index_remove_bypath(raw, gone[k].c_str());
    } else if (S_ISDIR(st.st_mode) && ::access((path.full + "/.git").c_str(), F_OK) != 0) {
        // A folder: the files under it that are not ignored, as the status listed them.
        applyGlobalExcludes(repo);
        // The folder's entries inside the definition count even when unchanged.
        forEntryUnder(raw, rel, [&](const char* name) { tally(counts, name); });
        char* spec[] = {const_cast<char*>(rel.c_str())};
        const git_strarray specs = {spec, 1};
        rc = lg().index_add_all(
            raw, &specs, GIT_INDEX_ADD_DISABLE_PATHSPEC_MATCH,
            [](const char* name, const char*, void* payload) {
                auto* c = static_cast<Counts*>(payload);
                const bool inside = !outsideForAdd(c->sparse, c->index, name);
                if (!inside && c->outside.empty()) c->outside = name;
                return inside ? 0 : 1;
            },
            &counts);
        if (rc >= 0 && counts.inside == 0 && !counts.outside.empty())
            return gitError(outsideSparseText(counts.outside));
    } else {
        if (!tally(counts, rel.c_str())) return gitError(outsideSparseText(rel));
        rc = lg().index_add_bypath(raw, rel.c_str());
    }
    if (rc < 0) return gitError(lastErrorText(rc));
    rc = lg().index_write(raw);
    if (rc < 0) return gitError(lastErrorText(rc));
    return gitOK();
}

std::string discardFile(const std::string& repoPath, std::string file) {
    auto opened = openRepoFile(repoPath, cutTrailingSlash(std::move(file)));
    if (!opened) return gitError(opened.error().message());
    const WorkPath& path = opened.value().path;
    if (!namesSomething(opened.value().raw(), path)) return noSuchFile(path);
    if (auto outside = outsideSparseForRestore(opened.value().repo, path.rel)) return gitError(*outside);
    // A copy that is there but cannot be read leaves the file alone: taken as "no copy", it
    // would delete the working file for good.
    StoredFile stored = indexBlobContent(opened.value().raw(), path.rel);
    if (!stored.found && !stored.unreadable) stored = headBlobContent(opened.value().raw(), path.rel);
    if (stored.unreadable) return gitError(unreadableCopyText(path.rel, "nothing was discarded"));
    auto failed =
        stored.found ? restoreStoredFile(opened.value().raw(), path.rel, path.full, stored) : removeWorkFile(path.full);
    if (failed) return gitError(failed->message());
    return gitOK();
}

namespace {

// The length of the path's conflict markers, as git's merge reads its conflict-marker-size
// attribute: a positive number, else 7. Past a mebibyte no marker could be looked for sanely.
int conflictMarkerSize(git_repository* repo, const std::string& rel) {
    const char* value = nullptr;
    if (lg().attr_get(&value, repo, GIT_ATTR_CHECK_FILE_THEN_INDEX, rel.c_str(), "conflict-marker-size") < 0) {
        lg().error_clear();
        return 7;
    }
    if (!value) return 7;
    // As atoi reads it: blanks, a sign, then digits (libgit2's texts for set and unset read 0).
    const char* p = value;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long long size = 0;
    for (; *p >= '0' && *p <= '9' && size <= (1 << 20); ++p) size = size * 10 + (*p - '0');
    if (negative || size <= 0 || size > (1 << 20)) return 7;
    return int(size);
}

// The text in the working tree's form; none when it cannot be converted.
std::optional<std::string> workForm(git_repository* repo, const std::string& rel, std::string text) {
    auto work = toWorkForm(repo, rel, std::move(text));
    if (!work) return std::nullopt;
    return std::move(work.value());
}

// The whole file as libgit2's three-way merge makes it when every conflict takes one side, in
// the working tree's form; none when it cannot merge the texts.
std::optional<std::string> mergedChoosing(git_repository* repo, const std::string& rel, const std::string (&texts)[3],
                                          git_merge_file_favor_t favor) {
    git_merge_file_input inputs[3] = {GIT_MERGE_FILE_INPUT_INIT, GIT_MERGE_FILE_INPUT_INIT, GIT_MERGE_FILE_INPUT_INIT};
    for (int k = 0; k < 3; ++k) {
        inputs[k].ptr = texts[k].data();
        inputs[k].size = texts[k].size();
        inputs[k].path = rel.c_str();
    }
    git_merge_file_options options = GIT_MERGE_FILE_OPTIONS_INIT;
    options.favor = favor;
    git_merge_file_result result{};
    if (lg().merge_file(&result, &inputs[0], &inputs[1], &inputs[2], &options) < 0) {
        lg().error_clear();
        return std::nullopt;
    }
    std::string merged(result.ptr ? result.ptr : "", result.len);
    lg().merge_file_result_free(&result);
    return workForm(repo, rel, std::move(merged));
}

}  // namespace

// What git's index tells about an unmerged path's marker text: how the base, ours and theirs
// stages end (git's markers give every side a final line feed, so only the stages tell a side
// that had none; an absent stage is empty), the markers' length, and the whole files that every
// conflict taking ours, or theirs, may give, which tell content lines that look like markers
// from the markers git wrote.
std::string conflictEnds(const std::string& repoPath, std::string file) {
    auto opened = openRepoFile(repoPath, cutTrailingSlash(std::move(file)));
    if (!opened) return gitError(opened.error().message());
    const WorkPath& path = opened.value().path;
    git_repository* repo = opened.value().raw();
    git_index* raw = nullptr;
    if (lg().repository_index(&raw, repo) < 0) {
        lg().error_clear();
        return gitError(unreadableCopyText(path.rel, ""));
    }
    IndexPtr index(raw);
    nlohmann::json reply = nlohmann::json::object();
    bool unmerged = false;
    bool sides = true;
    std::string texts[3];
    const char* names[] = {"base", "ours", "theirs"};
    for (int stage = 1; stage <= 3; ++stage) {
        std::string& text = texts[stage - 1];
        if (const git_index_entry* e = lg().index_get_bypath(raw, path.rel.c_str(), stage)) {
            unmerged = true;
            StoredFile stored = indexEntryContent(repo, *e);
            if (stored.unreadable) return gitError(unreadableCopyText(path.rel, ""));
            text = std::move(stored.text);
        } else if (stage > 1) {
            sides = false;
        }
        size_t crs = 0;
        while (crs < text.size() && text[text.size() - 1 - crs] == '\r') ++crs;
        reply[names[stage - 1]] = {{"lineFeed", text.empty() || text.back() == '\n'}, {"carriageReturns", crs}};
    }
    if (!unmerged) return gitError(path.rel + " is not in conflict");
    reply["markerSize"] = conflictMarkerSize(repo, path.rel);
    // Past the diff limit the sides are not merged again: the markers are read as they stand.
    const bool small = std::all_of(std::begin(texts), std::end(texts),
                                   [](const std::string& text) { return text.size() <= kDiffFileLimit; });
    if (sides && small) {
        nlohmann::json choices = nlohmann::json::array();
        const auto add = [&](const std::optional<std::string>& ours, const std::optional<std::string>& theirs) {
            if (!ours || !theirs) return;
            nlohmann::json choice = {{"ours", base64Encode(*ours)}, {"theirs", base64Encode(*theirs)}};
            if (std::find(choices.begin(), choices.end(), choice) == choices.end())
                choices.push_back(std::move(choice));
        };
        add(mergedChoosing(repo, path.rel, texts, GIT_MERGE_FILE_FAVOR_OURS),
            mergedChoosing(repo, path.rel, texts, GIT_MERGE_FILE_FAVOR_THEIRS));
        // Git's own merge may pair lines by another diff than libgit2's; where neither side made
        // a change the other lacks, each side chosen throughout is just its stage, whatever the diff.
        add(workForm(repo, path.rel, texts[1]), workForm(repo, path.rel, texts[2]));
        reply["choices"] = std::move(choices);
    }
    reply["ok"] = true;
    return encodeMap(reply);
}

// Makes the missing parent folders of a path (0755), below the top folder.
std::optional<Error> makeParents(const std::string& root, const std::string& rel) {
    const size_t last = rel.rfind('/');
    if (last == std::string::npos) return std::nullopt;
    std::string probe = root;
    for (size_t from = 0; from < last;) {
        size_t slash = rel.find('/', from);
        if (slash == std::string::npos || slash > last) slash = last;
        probe += '/';
        probe.append(rel, from, slash - from);
        from = slash + 1;
        if (::mkdir(probe.c_str(), 0755) != 0 && errno != EEXIST) return Error::fromErrno(errno, "mkdir", probe);
    }
    return std::nullopt;
}

// Folders of the paths, deepest first, removed when they have become empty.
void removeEmptyParents(const Repo& repo, const std::vector<std::string>& paths) {
    std::vector<std::string> folders;
    for (const auto& p : paths) {
        size_t slash = p.rfind('/');
        while (slash != std::string::npos && slash > 0) {
            folders.push_back(p.substr(0, slash));
            slash = p.rfind('/', slash - 1);
        }
    }
    std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
        const auto depth = [](const std::string& s) { return std::count(s.begin(), s.end(), '/'); };
        return depth(a) != depth(b) ? depth(a) > depth(b) : a < b;
    });
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const auto& f : folders) {
        auto path = checkWorkPath(repo, f);
        if (!path) continue;
        struct stat st {};
        if (::lstat(path.value().full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ::rmdir(path.value().full.c_str());
    }
}

}  // namespace

std::optional<std::string> gitUnstageFile(const std::string& repoPath, const std::string& fileArg) {
    auto opened = openRepoFile(repoPath, cutTrailingSlash(fileArg), true);
    if (!opened) return opened.error().message();
    git_repository* repo = opened.value().raw();
    git_index* raw = nullptr;
    int rc = lg().repository_index(&raw, repo);
    if (rc < 0) return lastErrorText(rc);
    IndexPtr index(raw);
    const std::string& rel = opened.value().path.rel;

    const git_index_entry* current = nullptr;
    for (int stage = 0; stage <= 3 && !current; ++stage) current = lg().index_get_bypath(raw, rel.c_str(), stage);

    TreePtr head = headTree(repo);
    TreeEntryPtr inHead;
    if (head) {
        git_tree_entry* te = nullptr;
        if (lg().tree_entry_bypath(&te, head.get(), rel.c_str()) == 0) inHead.reset(te);
    }
    lg().error_clear();
    const bool fileInHead = inHead && lg().tree_entry_type(inHead.get()) != GIT_OBJECT_TREE;
    // A staged deletion has no entry: unstaging it puts HEAD's entry back.
    if (!current && !fileInHead) return std::nullopt;  // nothing staged under this name
    git_index_entry entry{};
    if (current) entry = *current;
    std::string entryPath = rel;
    if (current) {
        rc = lg().index_remove_bypath(raw, rel.c_str());
        if (rc < 0) return lastErrorText(rc);
    }
    if (fileInHead) {
        // HEAD's object and mode, with no stat data, so the next status reads the file.
        lg().oid_cpy(&entry.id, lg().tree_entry_id(inHead.get()));
        entry.mode = static_cast<uint32_t>(lg().tree_entry_filemode_raw(inHead.get()));
        entry.file_size = 0;
        entry.mtime = {0, 0};
        entry.ctime = {0, 0};
        entry.dev = 0;
        entry.ino = 0;
        entry.flags &= static_cast<uint16_t>(~GIT_INDEX_ENTRY_STAGEMASK);
        entry.flags_extended &= static_cast<uint16_t>(~GIT_INDEX_ENTRY_INTENT_TO_ADD);
        entry.path = entryPath.c_str();
        rc = lg().index_add(raw, &entry);
        if (rc < 0) return lastErrorText(rc);
    }
    rc = lg().index_write(raw);
    if (rc < 0) return lastErrorText(rc);
    return std::nullopt;
}

std::optional<std::string> gitDiscardAll(const std::string& repoPath) {
    auto opened = openRepo(repoPath);
    if (!opened) return opened.error().message();
    git_repository* repo = opened.value().repo.get();
    const std::string& root = opened.value().root;
    applyGlobalExcludes(repo);
    auto status = worktreeStatus(repo);
    if (!status) return status.error().message();

    // Every path is checked before anything changes, so a refused one leaves all as it was.
    std::vector<std::pair<std::string, WorkPath>> tracked;
    for (const auto& [file, letters] : status.value()) {
        if (letters == std::pair<char, char>{'?', '?'}) continue;
        auto path = checkWorkPath(opened.value(), file);
        if (!path) return path.error().message();
        tracked.emplace_back(file, std::move(path.value()));
    }

    TreePtr head = headTree(repo);
    // Every copy to restore is read before anything changes.
    std::vector<StoredFile> copies;
    for (const auto& [file, path] : tracked) {
        copies.push_back(treeFileContents(repo, head.get(), file));
        if (copies.back().unreadable) return unreadableCopyText(file, "nothing was discarded");
    }
    git_object* rawHead = nullptr;
    int rc = revparseHead(&rawHead, repo, "HEAD^{commit}");
    if (rc < 0) return lastErrorText(rc);
    ObjectPtr headCommit(rawHead);
    // The reset reads HEAD's tree into the index afresh, which drops the skip-worktree flags; git's
    // reset keeps them, so the entries outside a sparse checkout stay outside.
    std::vector<std::string> skipped;
    {
        git_index* raw = nullptr;
        if (rc = lg().repository_index(&raw, repo); rc < 0) return lastErrorText(rc);
        IndexPtr index(raw);
        const size_t n = lg().index_entrycount(raw);
        for (size_t k = 0; k < n; ++k)
            if (const git_index_entry* e = lg().index_get_byindex(raw, k);
                e && e->path && (e->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE))
                skipped.emplace_back(e->path);
    }
    rc = lg().reset(repo, rawHead, GIT_RESET_MIXED, nullptr);
    if (rc < 0) return lastErrorText(rc);
    if (!skipped.empty()) {
        git_index* raw = nullptr;
        if (rc = lg().repository_index(&raw, repo); rc < 0) return lastErrorText(rc);
        IndexPtr index(raw);
        for (const std::string& path : skipped) {
            const git_index_entry* e = lg().index_get_bypath(raw, path.c_str(), 0);
            if (!e) continue;
            git_index_entry flagged = *e;
            flagged.flags_extended |= GIT_INDEX_ENTRY_SKIP_WORKTREE;
            if (rc = lg().index_add(raw, &flagged); rc < 0) return lastErrorText(rc);
        }
        if (rc = lg().index_write(raw); rc < 0) return lastErrorText(rc);
    }

    std::vector<std::string> removed;
    // In a sparse checkout the reset takes the files put back outside the definition away
    // again, as git's does; flagged by hand, an entry's file is left as it is.
    const bool sparse = SparseSet::of(repo, opened.value().gitDir).active();
    const std::set<std::string> outside(skipped.begin(), skipped.end());
    if (sparse) {
        for (const std::string& file : skipped) {
            auto path = checkWorkPath(opened.value(), file);
            struct stat st {};
            if (!path || ::lstat(path.value().full.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
            if (auto failed = removeWorkFile(path.value().full)) return failed->message();
            removed.push_back(file);
        }
    }
    for (size_t k = 0; k < tracked.size(); ++k) {
        const auto& [file, path] = tracked[k];
        if (sparse && outside.count(file)) continue;
        const StoredFile& stored = copies[k];
        if (stored.found) {
            if (stored.mode == GIT_FILEMODE_COMMIT) continue;
            if (auto failed = makeParents(root, file)) return failed->message();
            if (auto failed = restoreStoredFile(repo, file, path.full, stored)) return failed->message();
        } else {
            if (auto failed = removeWorkFile(path.full)) return failed->message();
            removed.push_back(file);
        }
    }

    // Clean: untracked files that are not ignored go, then the folders they leave empty.
    auto untracked = worktreeStatus(repo);
    if (!untracked) return untracked.error().message();
    for (const auto& [file, letters] : untracked.value()) {
        if (letters != std::pair<char, char>{'?', '?'}) continue;
        if (!file.empty() && file.back() == '/') continue;  // a repository of its own: not ours to clean
        auto path = checkWorkPath(opened.value(), file);
        if (!path) return path.error().message();
        if (auto failed = removeWorkFile(path.value().full)) return failed->message();
        removed.push_back(file);
    }
    removeEmptyParents(opened.value(), removed);
    return std::nullopt;
}

}  // namespace qx::git

using qx::argText;

extern "C" QX_API char* QXGitDiff(const char* repo, const char* file) {
    qx::git::initLibgit2();
    return qx::guardChar([&] { return qx::git::fileDiff(argText(repo), argText(file)); });
}

extern "C" QX_API char* QXGitDiffSide(const char* repo, const char* file, const char* side) {
    qx::git::initLibgit2();
    return qx::guardChar([&] { return qx::git::sideDiff(argText(repo), argText(file), argText(side)); });
}

extern "C" QX_API char* QXGitConflictEnds(const char* repo, const char* file) {
    qx::git::initLibgit2();
    return qx::guardChar([&] { return qx::git::conflictEnds(argText(repo), argText(file)); });
}

extern "C" QX_API char* QXGitCommitDiff(const char* repo, const char* commit, const char* file) {
    qx::git::initLibgit2();
    return qx::guardChar([&] { return qx::git::commitDiff(argText(repo), argText(commit), argText(file)); });
}

extern "C" QX_API char* QXGitStage(const char* repo, const char* file) {
    qx::git::initLibgit2();
    return qx::guardChar([&] { return qx::git::stageFile(argText(repo), argText(file)); });
}

extern "C" QX_API char* QXGitUnstage(const char* repo, const char* file) {
    qx::git::initLibgit2();
    return qx::guardChar([&] {
        auto failed = qx::git::gitUnstageFile(argText(repo), argText(file));
        return failed ? qx::git::gitError(*failed) : qx::git::gitOK();
    });
}

extern "C" QX_API char* QXGitDiscardFile(const char* repo, const char* file) {
    qx::git::initLibgit2();
    return qx::guardChar([&] { return qx::git::discardFile(argText(repo), argText(file)); });
}

extern "C" QX_API char* QXGitDiscardAll(const char* repo) {
    qx::git::initLibgit2();
    return qx::guardChar([&] {
        auto failed = qx::git::gitDiscardAll(argText(repo));
        return failed ? qx::git::gitError(*failed) : qx::git::gitOK();
    });
}
