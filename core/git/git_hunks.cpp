// Hunk parser and applier, QXGitStageHunk and QXGitDiscardHunk.
#include "git/git_hunks.h"

#include "git/git_diff.h"
#include "git/git_sparse.h"
#include "git/linediff.h"
#include "guard.h"

#include <charconv>
#include <cstring>
#include <sys/stat.h>
#include <exception>
#include <functional>
#include <optional>
#include <thread>

namespace qx::git {

namespace {

constexpr const char* kTooLargeForHunks = "the file is too large to diff; stage or discard it whole";

// "@@ -a[,b] +c[,d] @@": the 0-based line where each side's range begins (a range of count 0
// sits after line a, so it begins at a).
void readHeader(std::string_view line, Hunk& hunk) {
    auto range = [&](char sign, size_t& pos) {
        const size_t at = line.find(sign, 2);
        if (at == std::string_view::npos) return;
        const char* p = line.data() + at + 1;
        const char* end = line.data() + line.size();
        size_t start = 0, count = 1;
        auto r = std::from_chars(p, end, start);
        if (r.ec != std::errc()) return;
        if (r.ptr < end && *r.ptr == ',') {
            auto c = std::from_chars(r.ptr + 1, end, count);
            if (c.ec != std::errc()) return;
        }
        pos = count > 0 && start > 0 ? start - 1 : start;
    };
    range('-', hunk.oldPos);
    range('+', hunk.newPos);
}

}  // namespace

std::vector<Hunk> parseDiffHunks(std::string_view diff) {
    std::vector<Hunk> hunks;
    bool open = false;
    size_t from = 0;
    while (from <= diff.size()) {
        size_t end = diff.find('\n', from);
        if (end == std::string_view::npos) end = diff.size();
        const std::string_view line = diff.substr(from, end - from);
        from = end + 1;
        if (line.size() >= 2 && line.substr(0, 2) == "@@") {
            hunks.emplace_back();
            readHeader(line, hunks.back());
            open = true;
            continue;
        }
        if (!open || line.empty()) continue;
        const std::string rest(line.substr(1));
        Hunk& hunk = hunks.back();
        switch (line.front()) {
        case ' ':
            hunk.oldLines.push_back(rest);
            hunk.newLines.push_back(rest);
            hunk.hasContext = true;
            break;
        case '-':
            hunk.oldLines.push_back(rest);
            if (!hunk.hasContext) ++hunk.leadingRemoved;
            break;
        case '+':
            hunk.newLines.push_back(rest);
            if (!hunk.hasContext) ++hunk.leadingAdded;
            break;
        default:
            break;
        }
    }
    return hunks;
}

Result<std::vector<std::string>> applyHunk(const std::vector<std::string>& lines, const Hunk& hunk, bool reverse) {
    return applyHunkAt(lines, hunk, reverse, reverse ? hunk.newPos : hunk.oldPos);
}

Result<std::vector<std::string>> applyHunkAt(const std::vector<std::string>& lines, const Hunk& hunk, bool reverse,
                                             size_t at) {
    auto applied = applyHunkToText(joinLines(lines), hunk, reverse, at);
    if (!applied) return applied.error();
    return splitAtLineFeeds(applied.value());
}

Result<HunkSplice> spliceHunk(std::string_view text, const Hunk& hunk, bool reverse, size_t at) {
    const auto& search = reverse ? hunk.newLines : hunk.oldLines;
    const auto& replacement = reverse ? hunk.oldLines : hunk.newLines;
    const Error notClean("hunk does not apply cleanly");
    // Only the computed place: among repeated blocks the nearest match is often another block.
    if (search.empty()) return notClean;
    // The lines are the pieces between line feeds, the text after the last one the last line.
    size_t begin = 0;
    for (size_t k = 0; k < at; ++k) {
        const void* lf = std::memchr(text.data() + begin, '\n', text.size() - begin);
        if (!lf) return notClean;
        begin = static_cast<size_t>(static_cast<const char*>(lf) - text.data()) + 1;
    }
    size_t end = begin;  // the end of the last searched line, before its line feed
    for (size_t k = 0; k < search.size(); ++k) {
        if (k > 0) {
            if (end == text.size()) return notClean;
            ++end;
        }
        const size_t lf = text.find('\n', end);
        const size_t lineEnd = lf == std::string_view::npos ? text.size() : lf;
        if (text.substr(end, lineEnd - end) != search[k]) return notClean;
        end = lineEnd;
    }
    HunkSplice out;
    out.before = text.substr(0, begin);  // ends with a line feed unless empty
    out.after = text.substr(end);        // begins with one unless empty
    out.lines = &replacement;
    // With no lines in their place the searched lines go with one of the line feeds around them.
    if (replacement.empty()) {
        if (!out.after.empty())
            out.after.remove_prefix(1);
        else if (!out.before.empty())
            out.before.remove_suffix(1);
    }
    return out;
}

size_t HunkSplice::size() const {
    size_t size = before.size() + after.size();
    for (size_t k = 0; k < lines->size(); ++k) size += (*lines)[k].size() + (k ? 1 : 0);
    return size;
}

namespace {

std::string joined(const HunkSplice& splice) {
    std::string out;
    out.reserve(splice.size());
    splice.forEachPiece([&](std::string_view piece) { out.append(piece); });
    return out;
}

}  // namespace

Result<std::string> applyHunkToText(std::string_view text, const Hunk& hunk, bool reverse, size_t at) {
    auto splice = spliceHunk(text, hunk, reverse, at);
    if (!splice) return splice.error();
    return joined(splice.value());
}

size_t mapThroughDiff(std::string_view from, std::string_view to, size_t line) {
    const auto a = splitDiffLines(from);
    const auto b = splitDiffLines(to);
    for (const Opcode& c : opcodes(a, b)) {
        if (line < c.i1 || line >= c.i2) continue;  // an insertion at the line comes before it
        // Inside an unchanged run the line keeps its offset in the run; inside a changed one it
        // goes to where the run begins (and the exact check there decides).
        return c.tag == 'e' ? c.j1 + (line - c.i1) : c.j1;
    }
    return b.size();
}

std::vector<std::string> splitAtLineFeeds(std::string_view text) {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', from)) {
        out.emplace_back(text.substr(from, at - from));
        from = at + 1;
    }
    out.emplace_back(text.substr(from));
    return out;
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (size_t k = 0; k < lines.size(); ++k) {
        if (k) out += '\n';
        out += lines[k];
    }
    return out;
}

namespace {

// Work done on a thread of its own beside the caller's, its answer taken once; joined on every
// way out. With no thread to be had it is done at once on the caller's.
template <class T>
class Beside {
public:
    explicit Beside(std::function<T()> work) {
        auto run = [this, work = std::move(work)] {
            try {
                value_ = work();
            } catch (...) {
                fault_ = std::current_exception();
            }
        };
        try {
            thread_ = startThread("git-hunks", run);
        } catch (...) {
            run();
        }
    }
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;
    ~Beside() { join(); }

    T take() {
        join();
        if (fault_) std::rethrow_exception(fault_);
        return std::move(*value_);
    }

private:
    void join() {
        if (thread_.joinable()) thread_.join();
    }

    std::optional<T> value_;
    std::exception_ptr fault_;
    std::thread thread_;
};

// The working file's side of worktreeDiffHunks and the hunks from HEAD's text to it.
std::optional<Error> hunksToWork(git_repository* repo, const WorkPath& path, Result<WorkText> read,
                                 WorktreeHunks& out) {
    struct stat st {};
    out.workIsLink = ::lstat(path.full.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    auto work = storedWorkForDiff(repo, path.rel, path.full, false, std::move(read));
    if (!work) return work.error();
    // Either side binary makes the diff "(binary file)", which has no hunks.
    if (work.value().binary || binaryText(out.headText)) return Error("binary file");
    if (work.value().tooLarge) return Error(kTooLargeForHunks);
    out.workText = std::move(work.value().text);
    std::optional<std::string> diff = boundedHunks(out.headText, out.workText);
    if (!diff) return Error(kTooLargeForHunks);
    out.hunks = parseDiffHunks(*diff);
    return std::nullopt;
}

}  // namespace

Result<WorktreeHunks> worktreeDiffHunks(git_repository* repo, const WorkPath& path) {
    // On a large file reading each side and checking HEAD's copy against its id cost about as
    // much as the diff: the working file is read (no libgit2 object touched) while HEAD's copy
    // is, and the copy is hashed while the diff is made. Nothing is used before both are in.
    Beside<Result<WorkText>> work([full = path.full] { return readWorkForDiff(full, kHunkFileLimit); });
    WorktreeHunks out;
    StoredFile head = headBlobContent(repo, path.rel, kHunkFileLimit, BlobCheck::ByCaller);
    if (head.unreadable) return Error(unreadableCopyText(path.rel));
    if (head.tooLarge) return Error(kTooLargeForHunks);
    out.headFound = head.found;
    lg().oid_cpy(&out.headId, &head.id);
    out.headText = std::move(head.text);
    std::optional<Error> failed;
    {
        const std::string_view text = out.headText;
        const git_oid id = out.headId;
        std::optional<Beside<bool>> sound;
        if (head.unchecked) sound.emplace([text, id] { return blobMatchesId(text, id); });
        failed = hunksToWork(repo, path, work.take(), out);
        // A HEAD copy that is not its id's is the answer whatever else went wrong.
        if (sound && !sound->take()) return Error(unreadableCopyText(path.rel));
    }
    if (failed) return *failed;
    return out;
}

namespace {

using OdbPtr = GitPtr<git_odb, &GitApi::odb_free>;
using OdbStreamPtr = GitPtr<git_odb_stream, &GitApi::odb_stream_free>;

// A blob written through the object database's write stream, which hashes the bytes as they
// pass and moves the finished object file into place unless the object is there already: one
// pass over the content, where a write of one buffer hashes it once more first to look for the
// object. Small pieces are gathered so each write to the stream is of a useful size.
class BlobWriter {
public:
    std::optional<Error> open(git_repository* repo, size_t size) {
        git_odb* odb = nullptr;
        int rc = lg().repository_odb(&odb, repo);
        if (rc < 0) return lastError(rc);
        odb_.reset(odb);
        git_odb_stream* stream = nullptr;
        rc = lg().odb_open_wstream(&stream, odb, size, GIT_OBJECT_BLOB);
        if (rc < 0) return lastError(rc);
        stream_.reset(stream);
        pending_.reserve(kChunk);
        return std::nullopt;
    }

    void add(std::string_view bytes) {
        if (rc_ < 0) return;
        if (pending_.size() + bytes.size() <= kChunk) {
            pending_.append(bytes);
            return;
        }
        flush();
        // Large pieces go straight through, a chunk at a time, so each is hashed and deflated
        // while it is still in the cache.
        while (rc_ >= 0 && bytes.size() >= kChunk) {
            rc_ = lg().odb_stream_write(stream_.get(), bytes.data(), kChunk);
            bytes.remove_prefix(kChunk);
        }
        pending_.append(bytes);
    }

    Result<git_oid> finish() {
        flush();
        git_oid id;
        if (rc_ >= 0) rc_ = lg().odb_stream_finalize_write(&id, stream_.get());
        if (rc_ < 0) return lastError(rc_);
        return id;
    }

private:
    static constexpr size_t kChunk = size_t(256) << 10;

    void flush() {
        if (rc_ >= 0 && !pending_.empty()) rc_ = lg().odb_stream_write(stream_.get(), pending_.data(), pending_.size());
        pending_.clear();
    }

    OdbPtr odb_;
    OdbStreamPtr stream_;
    std::string pending_;
    int rc_ = 0;
};

std::optional<Error> setIndexEntry(git_repository* repo, const std::string& path, const git_oid& id) {
    git_index* raw = nullptr;
    int rc = lg().repository_index(&raw, repo);
    if (rc < 0) return lastError(rc);
    IndexPtr index(raw);
    const git_index_entry* current = nullptr;
    for (int stage = 0; stage <= 3 && !current; ++stage) current = lg().index_get_bypath(raw, path.c_str(), stage);
    git_index_entry entry;
    if (current) {
        entry = *current;
    } else {
        std::memset(&entry, 0, sizeof entry);
        entry.mode = GIT_FILEMODE_BLOB;
    }
    entry.path = path.c_str();
    lg().oid_cpy(&entry.id, &id);
    // The working file no longer has this content whenever other hunks stay unstaged; stat data
    // left in place would let a status that trusts size and time hide them.
    entry.file_size = 0;
    entry.mtime = {0, 0};
    entry.ctime = {0, 0};
    entry.dev = 0;
    entry.ino = 0;
    rc = lg().index_add(raw, &entry);
    if (rc < 0) return lastError(rc);
    rc = lg().index_write(raw);
    if (rc < 0) return lastError(rc);
    return std::nullopt;
}

}  // namespace

std::optional<Error> setIndexBlob(git_repository* repo, const std::string& path, std::string_view text) {
    BlobWriter writer;
    if (auto failed = writer.open(repo, text.size())) return failed;
    writer.add(text);
    auto id = writer.finish();
    if (!id) return id.error();
    return setIndexEntry(repo, path, id.value());
}

std::optional<Error> setIndexBlob(git_repository* repo, const std::string& path, const HunkSplice& text) {
    BlobWriter writer;
    if (auto failed = writer.open(repo, text.size())) return failed;
    text.forEachPiece([&](std::string_view piece) { writer.add(piece); });
    auto id = writer.finish();
    if (!id) return id.error();
    return setIndexEntry(repo, path, id.value());
}

namespace {

std::string failedHunk(std::string_view text) { return gitOKResult(false, "", text).encode(); }

// Where a hunk of HEAD to the working file begins in the index's text: its first context line
// found through the diff of the working file and the index, less the removed lines before it (a
// hunk at the start of a file begins with its changes).
size_t placeInIndex(std::string_view work, std::string_view index, const Hunk& hunk) {
    if (!hunk.hasContext || (hunk.leadingRemoved == 0 && hunk.leadingAdded == 0))
        return mapThroughDiff(work, index, hunk.newPos);
    const size_t anchor = mapThroughDiff(work, index, hunk.newPos + hunk.leadingAdded);
    return anchor >= hunk.leadingRemoved ? anchor - hunk.leadingRemoved : SIZE_MAX;
}

// The blob id of the index's entry for a path (the first stage that has one), without reading
// the blob; none when the index has no entry for it.
std::optional<git_oid> indexEntryId(git_repository* repo, const std::string& rel) {
    git_index* raw = nullptr;
    if (lg().repository_index(&raw, repo) < 0) {
        lg().error_clear();
        return std::nullopt;
    }
    IndexPtr index(raw);
    for (int stage = 0; stage <= 3; ++stage)
        if (const git_index_entry* e = lg().index_get_bypath(raw, rel.c_str(), stage)) return e->id;
    return std::nullopt;
}

std::optional<Error> writeWorkText(git_repository* repo, const WorkPath& path, const std::string& stored, bool link);

std::string moveHunk(const std::string& repoPath, const std::string& fileArg, int hunkIndex, bool discard) {
    auto opened = openRepoFile(repoPath, cutTrailingSlash(fileArg));
    if (!opened) return gitError(opened.error().message());
    const WorkPath& path = opened.value().path;
    git_repository* repo = opened.value().raw();
    if (auto outside = discard ? outsideSparseForRestore(opened.value().repo, path.rel)
                               : outsideSparseForAdd(opened.value().repo, path.rel))
        return gitError(*outside);

    auto hunks = worktreeDiffHunks(repo, path);
    if (!hunks)
        return failedHunk((discard ? "Cannot discard this hunk: " : "Cannot stage this hunk: ") +
                          hunks.error().message());
    const auto& list = hunks.value().hunks;
    if (hunkIndex < 0 || static_cast<size_t>(hunkIndex) >= list.size())
        return failedHunk("That hunk no longer exists; refresh.");
    const Hunk& hunk = list[static_cast<size_t>(hunkIndex)];

    // The hunk's place in the text it is applied to. The working file is the hunks' new side.
    // In the index, earlier staged changes have shifted HEAD's lines: the place is found from
    // the diff between the working file and the index, where what is already staged is
    // unchanged, so a run of repeated blocks cannot pull the hunk into a neighbouring block.
    // An index entry that is HEAD's blob is HEAD's text, where the header's place holds.
    StoredFile stored;
    std::string_view base = hunks.value().workText;
    size_t at = hunk.newPos;
    if (!discard) {
        const std::optional<git_oid> indexId = indexEntryId(repo, path.rel);
        if (indexId && hunks.value().headFound && lg().oid_equal(&*indexId, &hunks.value().headId)) {
            base = hunks.value().headText;
            at = hunk.oldPos;
        } else {
            stored = indexBlobContent(repo, path.rel, kHunkFileLimit);
            if (stored.unreadable) return gitError(unreadableCopyText(path.rel, "nothing was staged"));
            if (stored.tooLarge) return failedHunk("Cannot stage this hunk: " + std::string(kTooLargeForHunks));
            if (stored.found) {
                if (!withinHunkLines(stored.text))
                    return failedHunk("Cannot stage this hunk: " + std::string(kTooLargeForHunks));
                base = stored.text;
                at = placeInIndex(hunks.value().workText, base, hunk);
            } else {
                base = hunks.value().headText;
                at = hunk.oldPos;
            }
        }
    }
    auto applied = spliceHunk(base, hunk, discard, at);
    if (!applied) return failedHunk(applied.error().message());

    // Staged, the result goes to the object database in its pieces, never joined in memory.
    std::optional<Error> failed;
    if (discard)
        failed = writeWorkText(repo, path, joined(applied.value()), hunks.value().workIsLink);
    else
        failed = setIndexBlob(repo, path.rel, applied.value());
    if (failed) return gitError(failed->message());
    return gitOK();
}

// A text in stored form written over the working file in the form a checkout gives it.
std::optional<Error> writeWorkText(git_repository* repo, const WorkPath& path, const std::string& stored, bool link) {
    if (link) return writeWorkFile(path.full, stored, WorkKind::Link);
    auto text = toWorkForm(repo, path.rel, stored);
    if (!text) return text.error();
    return writeWorkFile(path.full, text.value(), WorkKind::KeepMode);
}

// One hunk of one side of a partly staged file: the unstaged side (index to working file) is
// staged or discarded, the staged side (HEAD to index) unstaged. Each side's hunks are applied
// at their own header's place, in the text they were computed from.
std::string sideHunk(const std::string& repoPath, const std::string& fileArg, const std::string& side,
                     const std::string& action, int hunkIndex) {
    const bool unstagedSide = side == "unstaged";
    if (!unstagedSide && side != "staged") return gitError("side must be staged or unstaged, not " + quotedText(side));
    if (unstagedSide ? action != "stage" && action != "discard" : action != "unstage")
        return gitError("a hunk of the " + side + " side cannot be given the action " + quotedText(action));
    const std::string prefix = "Cannot " + action + " this hunk: ";
    auto opened = openRepoFile(repoPath, cutTrailingSlash(fileArg));
    if (!opened) return gitError(opened.error().message());
    const WorkPath& path = opened.value().path;
    git_repository* repo = opened.value().raw();
    if (unstagedSide) {
        if (auto outside = action == "discard" ? outsideSparseForRestore(opened.value().repo, path.rel)
                                               : outsideSparseForAdd(opened.value().repo, path.rel))
            return gitError(*outside);
    }

    const StoredFile index = indexBlobContent(repo, path.rel, kHunkFileLimit);
    if (index.unreadable) return gitError(unreadableCopyText(path.rel, "nothing was changed"));
    if (index.tooLarge) return failedHunk(prefix + kTooLargeForHunks);
    // Each side's bytes held once: views of the index's, HEAD's or the working file's text.
    std::string workText;
    StoredFile head;
    std::string_view oldText, newText;
    bool workIsLink = false;
    if (unstagedSide) {
        struct stat st {};
        workIsLink = ::lstat(path.full.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        auto work = storedWorkForDiff(repo, path.rel, path.full, false, kHunkFileLimit);
        if (!work) return failedHunk(prefix + work.error().message());
        if (work.value().binary || binaryText(index.text)) return failedHunk(prefix + "binary file");
        if (work.value().tooLarge) return failedHunk(prefix + kTooLargeForHunks);
        workText = std::move(work.value().text);
        oldText = index.text;
        newText = workText;
    } else {
        head = headBlobContent(repo, path.rel, kHunkFileLimit);
        if (head.unreadable) return gitError(unreadableCopyText(path.rel, "nothing was changed"));
        if (head.tooLarge) return failedHunk(prefix + kTooLargeForHunks);
        if (binaryText(head.text) || binaryText(index.text)) return failedHunk(prefix + "binary file");
        oldText = head.text;
        newText = index.text;
    }
    const std::optional<std::string> diff = boundedHunks(oldText, newText);
    if (!diff) return failedHunk(prefix + kTooLargeForHunks);
    const auto hunks = parseDiffHunks(*diff);
    if (hunkIndex < 0 || static_cast<size_t>(hunkIndex) >= hunks.size())
        return failedHunk("That hunk no longer exists; refresh.");
    const Hunk& hunk = hunks[static_cast<size_t>(hunkIndex)];

    // stage: forward onto the index; discard: backward onto the working file; unstage:
    // backward onto the index.
    const bool reverse = action != "stage";
    const std::string_view base = action == "discard" ? newText : unstagedSide ? oldText : newText;
    auto applied = spliceHunk(base, hunk, reverse, reverse ? hunk.newPos : hunk.oldPos);
    if (!applied) return failedHunk(applied.error().message());
    std::optional<Error> failed = action == "discard" ? writeWorkText(repo, path, joined(applied.value()), workIsLink)
                                                      : setIndexBlob(repo, path.rel, applied.value());
    if (failed) return gitError(failed->message());
    return gitOK();
}

}  // namespace

}  // namespace qx::git

extern "C" QX_API char* QXGitStageHunk(const char* repo, const char* file, int hunkIndex) {
    qx::git::initLibgit2();
    return qx::guardChar([&] { return qx::git::moveHunk(qx::argText(repo), qx::argText(file), hunkIndex, false); });
}

extern "C" QX_API char* QXGitDiscardHunk(const char* repo, const char* file, int hunkIndex) {
    qx::git::initLibgit2();
    return qx::guardChar([&] { return qx::git::moveHunk(qx::argText(repo), qx::argText(file), hunkIndex, true); });
}

extern "C" QX_API char* QXGitSideHunk(const char* repo, const char* file, const char* side, const char* action,
                                      int hunkIndex) {
    qx::git::initLibgit2();
    return qx::guardChar([&] {
        return qx::git::sideHunk(qx::argText(repo), qx::argText(file), qx::argText(side), qx::argText(action),
                                 hunkIndex);
    });
}
