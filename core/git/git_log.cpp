// QXGitLog, QXGitFileLog and QXGitBlame.
#include "git/git_log.h"

#include "git/git_commit.h"
#include "git/git_walk.h"

#include "guard.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <queue>
#include <unordered_map>
#include <unordered_set>

namespace qx::git {

std::optional<Error> walkHistory(git_repository* repo, const git_oid& start,
                                 const std::function<std::optional<Error>(const git_oid&, bool&)>& visit) {
    git_revwalk* rawWalk = nullptr;
    int rc = lg().revwalk_new(&rawWalk, repo);
    if (rc < 0) return lastError(rc);
    std::unique_ptr<git_revwalk, GitFree<git_revwalk, &GitApi::revwalk_free>> walk(rawWalk);
    // Newest first by commit time, and never a parent before a child: a merged branch's commits
    // show where their time puts them, as git log shows them.
    rc = lg().revwalk_sorting(rawWalk, GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME);
    if (rc >= 0) rc = lg().revwalk_push(rawWalk, &start);
    if (rc < 0) return lastError(rc);
    git_oid id;
    bool more = true;
    while (more && (rc = lg().revwalk_next(&id, rawWalk)) == 0)
        if (auto failed = visit(id, more)) return failed;
    if (more && rc != GIT_ITEROVER) return lastError(rc);
    return std::nullopt;
}

namespace {

// The most of a subject (and of an author's name) a log reply carries; the whole message is
// had from QXGitHeadMessage.
constexpr size_t kSubjectLimit = kEntryTextLimit;

void writeEntry(ReplyText& out, bool first, const git_oid& id, std::string_view subject, std::string_view name,
                const git_time& when) {
    if (!first) out.raw(',');
    out.raw(R"({"hash":)").string(idText(&id)).raw(R"(,"subject":)").string(cutWithMarker(subject, kSubjectLimit));
    out.raw(R"(,"author":)").string(cutWithMarker(name, kSubjectLimit));
    out.raw(R"(,"date":)").string(signatureDate(when, true)).raw('}');
}

// One commit of the reply as libgit2 reads it.
void writeEntry(ReplyText& out, bool first, git_commit* commit) {
    const char* message = lg().commit_message(commit);
    std::string_view subject = message ? message : "";
    subject = subject.substr(0, subject.find('\n'));
    if (const git_signature* author = lg().commit_author(commit)) {
        writeEntry(out, first, *lg().commit_id(commit), subject, author->name ? author->name : "", author->when);
        return;
    }
    if (!first) out.raw(',');
    out.raw(R"({"hash":)").string(idText(lg().commit_id(commit))).raw(R"(,"subject":)");
    out.string(cutWithMarker(subject, kSubjectLimit)).raw(R"(,"author":"","date":""})");
}

// One commit of the reply from the text of its raw object past the parents, read as
// git_commit_lookup reads it, without a parsed copy of every commit kept in libgit2's cache.
// False when the text is not of that plain form: libgit2's own reading then decides.
bool writeRawEntry(ReplyText& out, bool first, const git_oid& id, std::string_view rest) {
    PlainHeader header;
    if (!readPlainHeader(rest, header)) return false;
    git_signature* rawAuthor = nullptr;
    git_signature* rawCommitter = nullptr;
    const bool parsed = lg().signature_from_buffer(&rawAuthor, header.author.c_str()) == 0 &&
                        lg().signature_from_buffer(&rawCommitter, header.committer.c_str()) == 0;
    SignaturePtr author(rawAuthor), committer(rawCommitter);
    if (!parsed) {
        lg().error_clear();
        return false;
    }
    writeEntry(out, first, id, header.subject, author->name ? author->name : "", author->when);
    return true;
}

struct OidHash {
    size_t operator()(const git_oid& id) const {
        size_t h;
        std::memcpy(&h, id.id, sizeof h);
        return h;
    }
};
struct OidEqual {
    bool operator()(const git_oid& a, const git_oid& b) const { return lg().oid_equal(&a, &b); }
};

// What a commit's header names: its tree and its parents, read from the raw object without
// the whole parse (signatures, message) a log of one path never needs.
struct CommitLinks {
    git_oid tree{};
    std::vector<git_oid> parents;
    std::unique_ptr<git_odb_object, GitFree<git_odb_object, &GitApi::odb_object_free>> object;
    std::string_view rest;  // the object's text past the parents
};

std::optional<Error> readLinks(git_odb* odb, const git_oid& id, CommitLinks& out) {
    git_odb_object* raw = nullptr;
    const int rc = lg().odb_read(&raw, odb, &id);
    if (rc < 0) return lastError(rc);
    out.object.reset(raw);
    const auto damaged = [&] { return Error("the commit " + idText(&id) + " is damaged"); };
    if (lg().odb_object_type(raw) != GIT_OBJECT_COMMIT) return damaged();
    const std::string_view text(static_cast<const char*>(lg().odb_object_data(raw)), lg().odb_object_size(raw));
    const auto rest = readCommitLinks(text, out.tree, out.parents);
    if (!rest) return damaged();
    out.rest = *rest;
    return std::nullopt;
}

// The path's entry in a tree: its id and mode, or none.
struct PathEntry {
    bool found = false;
    git_oid id{};
    git_filemode_t mode = GIT_FILEMODE_UNREADABLE;
    bool operator==(const PathEntry& o) const {
        return found == o.found && (!found || (mode == o.mode && lg().oid_equal(&id, &o.id)));
    }
};

// A path's entry in trees, found as git_tree_entry_bypath finds it (a trailing "/" asks for a
// folder), each tree's answer kept by its id: a folder of the same id holds the same entries, so
// a folder that no commit of a long run changes is read once. A tree that cannot be read is an
// error, never a path that is not there.
class PathLookup {
public:
    PathLookup(git_repository* repo, git_odb* odb, std::string_view path) : repo_(repo), objects_(odb) {
        if (!path.empty() && path.back() == '/') {
            folderOnly_ = true;
            path.remove_suffix(1);
        }
        for (size_t from = 0;;) {
            const size_t slash = path.find('/', from);
            parts_.emplace_back(path.substr(from, slash == std::string_view::npos ? slash : slash - from));
            if (slash == std::string_view::npos) break;
            from = slash + 1;
        }
        known_.resize(parts_.size());
    }

    Result<PathEntry> in(const git_oid& tree) { return walkDown(tree); }

private:
    // Each depth's answers in a fixed table of slots by id, made when first needed (more for
    // the top, whose trees change most): a cache, so an answer pushed out of its slot only costs
    // reading that tree again.
    struct Slot {
        bool used = false;
        git_oid tree{};
        PathEntry entry;
    };
    Slot& slotFor(size_t depth, const git_oid& id) {
        std::vector<Slot>& slots = known_[depth];
        if (slots.empty()) slots.resize(depth == 0 ? 4096 : 256);
        return slots[OidHash{}(id) % slots.size()];
    }

    // Down the path one folder at a time (no recursion, however deep a hostile tree goes);
    // the answer from each tree on the way is the answer from the top.
    Result<PathEntry> walkDown(git_oid treeId) {
        pending_.clear();
        PathEntry out;
        for (size_t depth = 0;; ++depth) {
            Slot& slot = slotFor(depth, treeId);
            if (slot.used && lg().oid_equal(&slot.tree, &treeId)) {
                out = slot.entry;
                break;
            }
            pending_.emplace_back(&slot, treeId);
            auto named = entryNamed(treeId, parts_[depth]);
            if (!named) return named.error();
            const PathEntry& entry = named.value();
            const bool last = depth + 1 == parts_.size();
            const bool folder = entry.found && (entry.mode & 0170000) == GIT_FILEMODE_TREE;
            if (last) {
                if (entry.found && (!folderOnly_ || folder)) out = entry;
                break;
            }
            if (!folder) break;
            treeId = entry.id;
        }
        for (const auto& [slot, id] : pending_) *slot = {true, id, out};
        return out;
    }

    // The entry of that name in a tree, found in the raw object's text without it or a parsed
    // copy of it kept in libgit2's cache; a text not of the plain form (every entry an octal
    // mode, a space, a name, a NUL and an id) is read by libgit2, which judges the damage.
    Result<PathEntry> entryNamed(const git_oid& treeId, const std::string& name) {
        git_object_t type = GIT_OBJECT_INVALID;
        std::string_view text;
        if (auto failed = objects_.read(treeId, type, text)) return *failed;
        if (type == GIT_OBJECT_TREE)
            if (auto scanned = scanTree(text, name)) return *scanned;
        git_tree* raw = nullptr;
        if (const int rc = lg().tree_lookup(&raw, repo_, &treeId); rc < 0) return lastError(rc);
        TreePtr tree(raw);
        PathEntry out;
        if (const git_tree_entry* entry = name.empty() ? nullptr : lg().tree_entry_byname(raw, name.c_str()))
            out = {true, *lg().tree_entry_id(entry), lg().tree_entry_filemode_raw(entry)};
        return out;
    }

    // The named entry of a tree's text (none for an empty name), or nothing when the text is
    // not of the plain form.
    static std::optional<PathEntry> scanTree(std::string_view text, std::string_view name) {
        PathEntry out;
        while (!text.empty()) {
            uint32_t mode = 0;
            size_t k = 0;
            for (; k < text.size() && text[k] >= '0' && text[k] <= '7'; ++k)
                if ((mode = mode * 8 + uint32_t(text[k] - '0')) > 0xFFFF) return std::nullopt;
            if (k == 0 || k >= text.size() || text[k] != ' ') return std::nullopt;
            const size_t nul = text.find('\0', k + 1);
            if (nul == std::string_view::npos || text.size() - nul - 1 < GIT_OID_RAWSZ) return std::nullopt;
            if (!out.found && !name.empty() && text.substr(k + 1, nul - k - 1) == name) {
                out.found = true;
                out.mode = static_cast<git_filemode_t>(mode);
                lg().oid_fromraw(&out.id, reinterpret_cast<const unsigned char*>(text.data() + nul + 1));
            }
            text.remove_prefix(nul + 1 + GIT_OID_RAWSZ);
        }
        return out;
    }

    git_repository* repo_;
    RawObjects objects_;
    std::vector<std::string> parts_;
    bool folderOnly_ = false;
    std::vector<std::vector<Slot>> known_;
    std::vector<std::pair<Slot*, git_oid>> pending_;
};

// The log (or with a lookup, the path's history) over the compact graph of every commit from
// HEAD, each commit's object read once and none kept in libgit2's cache; the history's entries
// are read again when written, the log's come from the graph. Nothing when a commit is not of
// the plain form: libgit2's walk then answers.
std::optional<ReplyText> graphLog(git_repository* repo, git_odb* odb, const git_oid& head, PathLookup* lookup,
                                  int count) {
    RawObjects objects(odb);
    CommitGraph graph;
    Error error("");
    CommitGraph::Options options;
    options.trees = lookup != nullptr;
    options.entries = lookup == nullptr;
    ReplyText out;
    switch (graph.load(objects, head, options, error)) {
    case CommitGraph::Outcome::notPlain:
        return std::nullopt;
    case CommitGraph::Outcome::failed:
        return std::move(out.raw(gitError(error.message())));
    case CommitGraph::Outcome::read:
        break;
    }
    out.raw(R"({"ok":true,"commits":[)");
    // The commits the simplified history of the path still reaches.
    std::vector<bool> wanted;
    if (lookup) {
        wanted.assign(graph.size(), false);
        wanted[0] = true;
    }
    std::optional<Error> failed;
    std::vector<git_oid> scratch;
    int written = 0;
    graph.topological([&](uint32_t node) {
        const git_oid& id = graph.id(node);
        if (!lookup) {
            writeEntry(out, written == 0, id, graph.subject(node), graph.name(node), graph.entry(node).when);
            return ++written < count;
        }
        // As git simplifies a path's history: a commit whose entry is its parent's is left out
        // and only that parent followed, so a side whose change a merge dropped (or a main line
        // a merge replaced with its branch's entry) never shows.
        if (!wanted[node]) return true;
        wanted[node] = false;
        auto mine = lookup->in(graph.tree(node));
        if (!mine) {
            failed = mine.error();
            return false;
        }
        uint32_t parentCount = 0;
        const uint32_t* parents = graph.parents(node, parentCount);
        for (uint32_t k = 0; k < parentCount; ++k) {
            auto theirs = lookup->in(graph.tree(parents[k]));
            if (!theirs) {
                failed = theirs.error();
                return false;
            }
            if (mine.value() == theirs.value()) {
                wanted[parents[k]] = true;
                return true;
            }
        }
        for (uint32_t k = 0; k < parentCount; ++k) wanted[parents[k]] = true;
        if (parentCount == 0 && !mine.value().found) return true;
        git_object_t type = GIT_OBJECT_INVALID;
        std::string_view text;
        git_oid tree;
        if (auto unread = objects.read(id, type, text)) {
            failed = *unread;
            return false;
        }
        const auto rest = readCommitLinks(text, tree, scratch);
        if (!rest || !writeRawEntry(out, written == 0, id, *rest)) {
            git_commit* raw = nullptr;
            if (const int rc = lg().commit_lookup(&raw, repo, &id); rc < 0) {
                failed = lastError(rc);
                return false;
            }
            CommitPtr commit(raw);
            writeEntry(out, written == 0, raw);
        }
        return ++written < count;
    });
    if (failed) {
        ReplyText reply;
        return std::move(reply.raw(gitError(failed->message())));
    }
    return std::move(out.raw("]}"));
}

// Written straight into the reply's text as the walk goes, without a list of every commit
// first: up to `count` commits from HEAD; with a path, git log's history of it: the commits
// whose entry for it (id and mode) differs from every parent's (a root commit: where the path
// exists). A commit that cannot be read, or a parent of one, is an error, never the end of the
// history.
ReplyText gitLog(const std::string& repoPath, const std::string* file, int count) {
    ReplyText failed;
    auto opened = openRepo(repoPath);
    if (!opened) return std::move(failed.raw(gitError(opened.error().message())));
    // History only: the name is looked up in trees, never on disk.
    if (file && !plainRelativePath(*file)) return std::move(failed.raw(gitError(outsideText(*file))));
    git_repository* repo = opened.value().repo.get();
    ReplyText out;
    out.raw(R"({"ok":true,"commits":[)");
    if (auto damaged = unreadableHead(repo)) return std::move(failed.raw(gitError(*damaged)));
    CommitPtr head = headCommit(repo);
    if (!head || count <= 0) return std::move(out.raw("]}"));
    git_odb* rawOdb = nullptr;
    if (const int rc = lg().repository_odb(&rawOdb, repo); rc < 0)
        return std::move(failed.raw(gitError(lastErrorText(rc))));
    std::unique_ptr<git_odb, GitFree<git_odb, &GitApi::odb_free>> odb(rawOdb);
    std::optional<PathLookup> lookup;
    if (file) lookup.emplace(repo, rawOdb, *file);
    if (auto read = graphLog(repo, rawOdb, *lg().commit_id(head.get()), lookup ? &*lookup : nullptr, count))
        return std::move(*read);
    CommitLinks links, parentLinks;
    // The commits the simplified history of the path still reaches, each taken off when walked.
    std::unordered_set<git_oid, OidHash, OidEqual> wanted{*lg().commit_id(head.get())};
    int written = 0;
    auto walked =
        walkHistory(repo, *lg().commit_id(head.get()), [&](const git_oid& id, bool& more) -> std::optional<Error> {
            if (auto damaged = readLinks(rawOdb, id, links)) return damaged;
            bool listed = true;
            if (!lookup) {
                for (const git_oid& parent : links.parents)
                    if (auto damaged = readLinks(rawOdb, parent, parentLinks)) return damaged;
            } else {
                // As git simplifies a path's history: a commit whose entry is its parent's is left
                // out and only that parent followed, so a side whose change a merge dropped (or a
                // main line a merge replaced with its branch's entry) never shows.
                if (wanted.erase(id) == 0) return std::nullopt;
                auto mine = lookup->in(links.tree);
                if (!mine) return mine.error();
                std::optional<size_t> same;
                for (size_t k = 0; k < links.parents.size() && !same; ++k) {
                    if (auto damaged = readLinks(rawOdb, links.parents[k], parentLinks)) return damaged;
                    auto theirs = lookup->in(parentLinks.tree);
                    if (!theirs) return theirs.error();
                    if (mine.value() == theirs.value()) same = k;
                }
                if (same) {
                    wanted.insert(links.parents[*same]);
                    return std::nullopt;
                }
                wanted.insert(links.parents.begin(), links.parents.end());
                listed = !links.parents.empty() || mine.value().found;
            }
            if (!listed) return std::nullopt;
            if (writeRawEntry(out, written == 0, id, links.rest)) {
                more = ++written < count;
                return std::nullopt;
            }
            git_commit* raw = nullptr;
            if (const int rc = lg().commit_lookup(&raw, repo, &id); rc < 0) return lastError(rc);
            CommitPtr commit(raw);
            writeEntry(out, written == 0, raw);
            more = ++written < count;
            return std::nullopt;
        });
    if (walked) return std::move(failed.raw(gitError(walked->message())));
    return std::move(out.raw("]}"));
}

// A commit's author name (its e-mail when the name is empty) and author day.
std::pair<std::string, std::string> authorOf(git_repository* repo, const git_oid& id) {
    git_commit* raw = nullptr;
    if (lg().commit_lookup(&raw, repo, &id) < 0) {
        lg().error_clear();
        return {};
    }
    CommitPtr commit(raw);
    const git_signature* sig = lg().commit_author(raw);
    if (!sig) return {};
    std::string name = sig->name ? sig->name : "";
    if (name.empty() && sig->email) name = sig->email;
    return {name, signatureDate(sig->when, false)};
}

ReplyText failure(std::string_view text) {
    ReplyText out;
    out.raw(gitError(text));
    return out;
}

// Two texts' lines mapped to short stand-ins for the line diff, which reads of a line only
// whether it equals another and, for the indent heuristic, its indent and whether it is blank:
// equal lines get one stand-in and different lines different ones; a stand-in starts with the
// line's indent as tabs and spaces (at most git's cap of 200 columns), and a blank line's is
// whitespace only, so the diff places every change where it would on the texts themselves
// while it hashes a few bytes a line (and libgit2 the two buffers whole) instead of every byte.
class LineTokens {
public:
    // False when the texts hold more distinct blank lines than the stand-ins can tell apart, or
    // a line too long to number; the texts are then diffed as they are.
    bool map(std::string_view a, std::string_view b, std::string& ta, std::string& tb) {
        size_t lines = 0;
        for (const char* at = a.data(); at && at < a.data() + a.size(); ++lines) {
            const void* lf = std::memchr(at, '\n', size_t(a.data() + a.size() - at));
            at = lf ? static_cast<const char*>(lf) + 1 : nullptr;
        }
        if (lines >= UINT32_MAX / 4) return false;
        size_t slots = 64;
        while (slots < 2 * lines + 64) slots *= 2;
        slots_.assign(slots, 0);
        kinds_.clear();
        kinds_.reserve(lines + 16);
        firstKinds_.clear();
        firstKinds_.reserve(lines);
        spelled_.clear();
        plain_ = blank_ = 0;
        const bool mapped = mapFirst(a, ta) && mapSecond(b, tb);
        // A large file's table is given back before the diff makes its own.
        if (slots > (size_t(1) << 20)) {
            std::vector<uint64_t>().swap(slots_);
            std::vector<Kind>().swap(kinds_);
            std::vector<uint32_t>().swap(firstKinds_);
            std::string().swap(spelled_);
        }
        return mapped;
    }

private:
    struct Kind {
        const char* at;
        uint32_t size;
        uint32_t firstLine;  // where it stands in the first text, or UINT32_MAX
        uint32_t spelledAt;
        uint32_t spelledSize;
    };
    struct Line {
        const char* at;
        size_t size;
        uint64_t hash;
        bool lf;
    };
    static constexpr uint32_t kNowhere = UINT32_MAX;

    // Leading whitespace as git's diff measures it: a tab to the next multiple of 8, a space
    // one column, a carriage return nothing; -1 for a line of whitespace only, and 200 once past
    // it. A vertical tab or form feed is no whitespace in git's classes, though libgit2's diff
    // of the texts themselves counts them, so a form-feed line was blank to it and not to git.
    static int indentOf(std::string_view line) {
        constexpr int kMaxIndent = 200;
        int indent = 0;
        for (const char c : line) {
            if (c == ' ')
                indent += 1;
            else if (c == '\t')
                indent += 8 - indent % 8;
            else if (c != '\r')
                return indent;
            if (indent >= kMaxIndent) return kMaxIndent;
        }
        return -1;
    }

    // A new line's stand-in: its indent, then its number in printable non-space characters; a
    // blank line's number (from 2, so never empty) in spaces and tabs after its leading 1 bit,
    // at most 24 of them, which stay under the cap.
    bool spell(std::string_view line) {
        const int indent = indentOf(line);
        if (indent < 0) {
            const uint32_t n = blank_++ + 2;
            if (n >= (uint32_t(1) << 25)) return false;
            for (int bit = 30 - __builtin_clz(n); bit >= 0; --bit) spelled_ += (n >> bit) & 1 ? '\t' : ' ';
            return true;
        }
        spelled_.append(size_t(indent / 8), '\t').append(size_t(indent % 8), ' ');
        char digits[8];
        int count = 0;
        uint32_t n = plain_++;
        do {
            digits[count++] = char('!' + n % 94);
            n /= 94;
        } while (n > 0);
        while (count > 0) spelled_ += digits[--count];
        return true;
    }

    static bool nextLine(const char*& at, const char* end, Line& line) {
        if (at >= end) return false;
        const char* lf = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
        line.at = at;
        line.size = size_t((lf ? lf : end) - at);
        line.lf = lf != nullptr;
        line.hash = std::hash<std::string_view>{}(std::string_view(at, line.size));
        at = lf ? lf + 1 : end;
        return true;
    }

    // The line's kind, made when new; nothing when it cannot be numbered.
    std::optional<uint32_t> kindOf(const Line& line, uint32_t lineNo) {
        const size_t mask = slots_.size() - 1;
        const auto tag = uint32_t(line.hash >> 32);
        size_t slot = line.hash & mask;
        for (; slots_[slot] != 0; slot = (slot + 1) & mask) {
            if (uint32_t(slots_[slot] >> 32) != tag) continue;
            const auto k = uint32_t(slots_[slot]) - 1;
            const Kind& kind = kinds_[k];
            if (kind.size == line.size && std::memcmp(kind.at, line.at, line.size) == 0) return k;
        }
        const size_t from = spelled_.size();
        if (line.size > UINT32_MAX || !spell(std::string_view(line.at, line.size)) || spelled_.size() > UINT32_MAX ||
            kinds_.size() >= UINT32_MAX / 2)
            return std::nullopt;
        kinds_.push_back({line.at, uint32_t(line.size), lineNo, uint32_t(from), uint32_t(spelled_.size() - from)});
        slots_[slot] = (uint64_t(tag) << 32) | uint32_t(kinds_.size());
        if (2 * kinds_.size() > slots_.size()) grow();
        return uint32_t(kinds_.size() - 1);
    }

    void grow() {
        std::vector<uint64_t> slots(slots_.size() * 2, 0);
        const size_t mask = slots.size() - 1;
        for (size_t k = 0; k < kinds_.size(); ++k) {
            const uint64_t hash = std::hash<std::string_view>{}(std::string_view(kinds_[k].at, kinds_[k].size));
            size_t slot = hash & mask;
            while (slots[slot] != 0) slot = (slot + 1) & mask;
            slots[slot] = (uint64_t(uint32_t(hash >> 32)) << 32) | uint32_t(k + 1);
        }
        slots_ = std::move(slots);
    }

    void emit(uint32_t kind, bool lf, std::string& out) const {
        out.append(spelled_, kinds_[kind].spelledAt, kinds_[kind].spelledSize);
        if (lf) out += '\n';
    }

    // Every line of the first text through the table, each hashed some lines ahead of its
    // look-up so that its slot is in the cache by then.
    bool mapFirst(std::string_view text, std::string& out) {
        out.clear();
        constexpr size_t kAhead = 16;
        Line ahead[kAhead];
        const char* at = text.data();
        const char* end = text.data() + text.size();
        size_t read = 0;
        for (; read < kAhead && nextLine(at, end, ahead[read]); ++read)
            __builtin_prefetch(&slots_[ahead[read].hash & (slots_.size() - 1)]);
        for (size_t k = 0; k < read; ++k) {
            const Line line = ahead[k % kAhead];
            if (nextLine(at, end, ahead[read % kAhead])) {
                __builtin_prefetch(&slots_[ahead[read % kAhead].hash & (slots_.size() - 1)]);
                ++read;
            }
            const auto kind = kindOf(line, uint32_t(k));
            if (!kind) return false;
            firstKinds_.push_back(*kind);
            emit(*kind, line.lf, out);
        }
        return true;
    }

    // The second text's lines mostly stand where the first's do: each is compared with the
    // first text's line after the last one it matched, and only looked up when that differs.
    bool mapSecond(std::string_view text, std::string& out) {
        out.clear();
        const char* at = text.data();
        const char* end = text.data() + text.size();
        size_t next = 0;  // the first text's line expected next
        while (at < end) {
            const char* lf = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
            const size_t size = size_t((lf ? lf : end) - at);
            std::optional<uint32_t> kind;
            if (next < firstKinds_.size()) {
                const Kind& expected = kinds_[firstKinds_[next]];
                if (expected.size == size && std::memcmp(expected.at, at, size) == 0) kind = firstKinds_[next];
            }
            if (kind) {
                ++next;
            } else {
                const Line line{at, size, std::hash<std::string_view>{}(std::string_view(at, size)), lf != nullptr};
                kind = kindOf(line, kNowhere);
                if (!kind) return false;
                const uint32_t first = kinds_[*kind].firstLine;
                next = first == kNowhere ? next + 1 : size_t(first) + 1;
            }
            emit(*kind, lf != nullptr, out);
            at = lf ? lf + 1 : end;
        }
        return true;
    }

    std::vector<uint64_t> slots_;  // a kind's tag (its hash's top half) and number plus one; 0 for none
    std::vector<Kind> kinds_;
    std::vector<uint32_t> firstKinds_;  // the kind of each line of the first text
    std::string spelled_;
    uint32_t plain_ = 0;
    uint32_t blank_ = 0;
};

// Blame by git's rules: a queue of suspect commits, newest committer time first; each passes
// its lines to its parents, whole to a parent holding the same blob, otherwise the lines a diff
// of the two copies leaves unchanged; a merge offers them to each parent in order, and what no
// parent takes is the commit's. Commits are read from the raw objects as the log reads them.
class BlamePass {
public:
    BlamePass(git_repository* repo, git_odb* odb) : repo_(repo), odb_(odb), objects_(odb) {
        git_config* raw = nullptr;
        if (lg().repository_config_snapshot(&raw, repo) == 0) {
            ConfigPtr config(raw);
            int value = 1;
            const int rc = lg().config_get_bool(&value, raw, "diff.indentHeuristic");
            if (rc == 0)
                indentHeuristic_ = value != 0;
            else if (rc != GIT_ENOTFOUND)
                failed_ = "bad boolean config value for 'diff.indentHeuristic'";
        }
        lg().error_clear();
    }

    // Why the pass stopped on a damaged repository, which libgit2's blame must not paper over;
    // empty when it only gave up on a history of a form it does not read.
    const std::string& failure() const { return failed_; }

    std::optional<std::vector<BlameRun>> run(const git_oid& head, const std::string& path) {
        if (!failed_.empty()) return std::nullopt;
        const auto start = commitNode(head);
        if (!start) return std::nullopt;
        auto entry = lookup(path).in(commits_[*start].tree);
        if (!entry) return fail(entry.error().message());
        if (!entry.value().found || !blobMode(entry.value().mode)) return std::nullopt;
        const uint32_t first = originFor(*start, path, entry.value());
        if (!load(first)) return std::nullopt;
        const size_t lines = lineCount(origins_[first]);
        if (lines > UINT32_MAX / 2) return std::nullopt;
        if (lines > 0) origins_[first].suspects.push_back({0, uint32_t(lines), 0});
        enqueue(*start);
        std::vector<BlameRun> runs;
        while (!queue_.empty()) {
            const uint32_t node = queue_.top().node;
            queue_.pop();
            commits_[node].queued = false;
            // Passing makes origins of other commits only, but may grow the list: walk it by index.
            for (size_t k = 0; k < commits_[node].origins.size(); ++k) {
                const uint32_t origin = commits_[node].origins[k];
                if (origins_[origin].suspects.empty()) continue;
                if (!pass(origin)) return std::nullopt;
                Origin& o = origins_[origin];
                for (const Entry& e : o.suspects)
                    runs.push_back(
                        {size_t(e.final) + 1, e.count, commits_[node].id, size_t(e.suspect) + 1, paths_[o.path]});
                o.suspects.clear();
                o.loaded.reset();
            }
        }
        std::sort(runs.begin(), runs.end(),
                  [](const BlameRun& a, const BlameRun& b) { return a.firstLine < b.firstLine; });
        return runs;
    }

private:
    // Lines of a suspect: `count` lines from `final` in the blamed file, from `suspect` in the
    // suspect's copy (0-based).
    struct Entry {
        uint32_t final = 0;
        uint32_t count = 0;
        uint32_t suspect = 0;
    };
    // A commit's copy of the file under one path, with the lines it is suspected of.
    struct Origin {
        uint32_t commit = 0;
        uint32_t path = 0;
        git_oid blob{};
        uint32_t mode = 0;
        // The copy's bytes, held by a reader of its own while the origin has lines to pass.
        std::unique_ptr<RawObjects> loaded;
        std::string_view text;
        std::vector<Entry> suspects;
    };
    struct Commit {
        git_oid id{};
        git_oid tree{};
        int64_t time = 0;
        std::vector<uint32_t> parents;
        bool read = false;
        bool queued = false;
        std::vector<uint32_t> origins;
    };
    struct Queued {
        int64_t time;
        uint64_t order;
        uint32_t node;
        // The top is the newest; of the same time, the one queued first.
        bool operator<(const Queued& o) const { return time != o.time ? time < o.time : order > o.order; }
    };
    // xdiff's numbering: a side's start is the count of lines before the change.
    struct Hunk {
        uint32_t parentStart, parentCount, start, count;
    };

    std::nullopt_t fail(std::string why) {
        if (failed_.empty()) failed_ = std::move(why);
        return std::nullopt;
    }

    static bool blobMode(uint32_t mode) {
        const uint32_t type = mode & 0170000;
        return type == 0100000 || type == 0120000;
    }

    PathLookup& lookup(const std::string& path) {
        auto& slot = lookups_[path];
        if (!slot) slot = std::make_unique<PathLookup>(repo_, odb_, path);
        return *slot;
    }

    uint32_t nodeFor(const git_oid& id) {
        const auto [at, added] = nodes_.try_emplace(id, uint32_t(commits_.size()));
        if (added) {
            commits_.emplace_back();
            commits_.back().id = id;
        }
        return at->second;
    }

    // The commit read once, as the log's walk reads it; nothing when it is not of that form.
    std::optional<uint32_t> commitNode(const git_oid& id) {
        const uint32_t node = nodeFor(id);
        if (commits_[node].read) return node;
        git_object_t type = GIT_OBJECT_INVALID;
        std::string_view text;
        if (auto error = objects_.read(id, type, text)) {
            lg().error_clear();
            return fail("the commit " + idText(&id) + " could not be read: " + error->message());
        }
        // The raw read does not check the id, and a commit naming its own descendant as a parent
        // would hand lines round the loop for ever.
        git_oid actual;
        if (type != GIT_OBJECT_COMMIT || lg().odb_hash(&actual, text.data(), text.size(), GIT_OBJECT_COMMIT) < 0 ||
            !lg().oid_equal(&actual, &id)) {
            lg().error_clear();
            return fail("the commit " + idText(&id) + " is damaged: its contents do not match its id");
        }
        git_oid tree;
        std::vector<git_oid> parents;
        const auto rest = readCommitLinks(text, tree, parents);
        PlainHeader header;
        if (!rest || !readPlainHeader(*rest, header)) return std::nullopt;
        git_signature* raw = nullptr;
        if (lg().signature_from_buffer(&raw, header.committer.c_str()) < 0) {
            lg().error_clear();
            return std::nullopt;
        }
        SignaturePtr committer(raw);
        std::vector<uint32_t> parentNodes;
        for (const git_oid& parent : parents) parentNodes.push_back(nodeFor(parent));
        Commit& c = commits_[node];
        c.tree = tree;
        c.time = committer->when.time;
        c.parents = std::move(parentNodes);
        c.read = true;
        return node;
    }

    uint32_t originFor(uint32_t node, const std::string& path, const PathEntry& entry) {
        for (uint32_t o : commits_[node].origins)
            if (paths_[origins_[o].path] == path) return o;
        auto known = std::find(paths_.begin(), paths_.end(), path);
        if (known == paths_.end()) known = paths_.insert(paths_.end(), path);
        const auto pathIndex = uint32_t(known - paths_.begin());
        origins_.emplace_back();
        Origin& o = origins_.back();
        o.commit = node;
        o.path = pathIndex;
        o.blob = entry.id;
        o.mode = uint32_t(entry.mode);
        commits_[node].origins.push_back(uint32_t(origins_.size() - 1));
        return uint32_t(origins_.size() - 1);
    }

    bool load(uint32_t origin) {
        Origin& o = origins_[origin];
        if (o.loaded) return true;
        auto reader = std::make_unique<RawObjects>(odb_);
        git_object_t type = GIT_OBJECT_INVALID;
        if (reader->read(o.blob, type, o.text) || type != GIT_OBJECT_BLOB) {
            lg().error_clear();
            fail(unreadableCopyText(paths_[o.path] + " in " + idText(&commits_[o.commit].id)));
            return false;
        }
        o.loaded = std::move(reader);
        return true;
    }

    static size_t lineCount(const Origin& o) {
        const char* data = o.text.data();
        const size_t size = o.text.size();
        size_t lines = 0;
        for (const char* at = data; at < data + size; ++lines) {
            const void* lf = std::memchr(at, '\n', size_t(data + size - at));
            at = lf ? static_cast<const char*>(lf) + 1 : data + size;
        }
        return lines;
    }

    void enqueue(uint32_t node) {
        if (commits_[node].queued) return;
        commits_[node].queued = true;
        queue_.push({commits_[node].time, order_++, node});
    }

    // The parent's copy under the same path, when it holds one of the same kind (a file stays a
    // file, a link a link).
    std::optional<PathEntry> samePath(uint32_t parent, const std::string& path, uint32_t mode, bool& failed) {
        auto entry = lookup(path).in(commits_[parent].tree);
        if (!entry) {
            fail(entry.error().message());
            failed = true;
            return std::nullopt;
        }
        if (!entry.value().found || (entry.value().mode & 0170000) != (mode & 0170000)) return std::nullopt;
        return entry.value();
    }

    // The parent's path that this commit renamed to `path`, as a tree diff with rename detection
    // finds it.
    std::optional<std::pair<std::string, PathEntry>> renamedFrom(uint32_t node, uint32_t parent,
                                                                 const std::string& path, bool& failed) {
        git_tree *rawOld = nullptr, *rawNew = nullptr;
        if (lg().tree_lookup(&rawOld, repo_, &commits_[parent].tree) < 0 ||
            lg().tree_lookup(&rawNew, repo_, &commits_[node].tree) < 0) {
            TreePtr a(rawOld), b(rawNew);
            fail(lastErrorText(-1));
            lg().error_clear();
            failed = true;
            return std::nullopt;
        }
        TreePtr oldTree(rawOld), newTree(rawNew);
        git_diff_options options = GIT_DIFF_OPTIONS_INIT;
        git_diff* rawDiff = nullptr;
        if (lg().diff_tree_to_tree(&rawDiff, repo_, rawOld, rawNew, &options) < 0) {
            fail(lastErrorText(-1));
            lg().error_clear();
            failed = true;
            return std::nullopt;
        }
        DiffPtr diff(rawDiff);
        git_diff_find_options find = GIT_DIFF_FIND_OPTIONS_INIT;
        find.flags = GIT_DIFF_FIND_RENAMES;
        if (lg().diff_find_similar(rawDiff, &find) < 0) {
            fail(lastErrorText(-1));
            lg().error_clear();
            failed = true;
            return std::nullopt;
        }
        const size_t count = lg().diff_num_deltas(rawDiff);
        for (size_t k = 0; k < count; ++k) {
            const git_diff_delta* d = lg().diff_get_delta(rawDiff, k);
            if (!d || d->status != GIT_DELTA_RENAMED || !d->new_file.path || !d->old_file.path ||
                path != d->new_file.path || !blobMode(d->old_file.mode))
                continue;
            return std::make_pair(std::string(d->old_file.path),
                                  PathEntry{true, d->old_file.id, static_cast<git_filemode_t>(d->old_file.mode)});
        }
        return std::nullopt;
    }

    // As git's diff without context lines does: the common tail dropped in whole 1 KB blocks, less
    // the part before the first line feed in them, which can move where a change is placed.
    static void trimCommonTail(std::string_view& a, std::string_view& b) {
        constexpr size_t kBlock = 1024;
        const size_t smaller = std::min(a.size(), b.size());
        size_t trimmed = 0;
        while (trimmed + kBlock <= smaller &&
               std::memcmp(a.data() + a.size() - trimmed - kBlock, b.data() + b.size() - trimmed - kBlock, kBlock) == 0)
            trimmed += kBlock;
        const char* dropped = a.data() + a.size() - trimmed;
        size_t kept = 0;
        while (kept < trimmed)
            if (dropped[kept++] == '\n') break;
        a.remove_suffix(trimmed - kept);
        b.remove_suffix(trimmed - kept);
    }

    // A large file's stand-ins are not kept while the next copy loads.
    static void releaseLarge(std::string& text) {
        if (text.capacity() > (size_t(1) << 24)) std::string().swap(text);
    }

    static int collectHunk(const git_diff_delta*, const git_diff_hunk* hunk, void* payload) {
        const auto side = [](int start, int count) { return uint32_t(count > 0 ? start - 1 : start); };
        static_cast<std::vector<Hunk>*>(payload)->push_back(
            {side(hunk->old_start, hunk->old_lines), uint32_t(hunk->old_lines), side(hunk->new_start, hunk->new_lines),
             uint32_t(hunk->new_lines)});
        return 0;
    }

    // The lines of `target` its diff with `parent` leaves unchanged go to the parent; the rest stay.
    bool passToParent(uint32_t target, uint32_t parent) {
        if (!load(target) || !load(parent)) return false;
        hunks_.clear();
        git_diff_options options = GIT_DIFF_OPTIONS_INIT;
        options.context_lines = 0;
        options.interhunk_lines = 0;
        options.max_size = -1;
        options.flags = GIT_DIFF_FORCE_TEXT | (indentHeuristic_ ? GIT_DIFF_INDENT_HEURISTIC : 0);
        std::string_view before = origins_[parent].text, after = origins_[target].text;
        trimCommonTail(before, after);
        if (tokens_.map(before, after, tokensBefore_, tokensAfter_)) {
            before = tokensBefore_;
            after = tokensAfter_;
        }
        const bool diffed = lg().diff_buffers(before.empty() ? "" : before.data(), before.size(), nullptr,
                                              after.empty() ? "" : after.data(), after.size(), nullptr, &options,
                                              nullptr, nullptr, &BlamePass::collectHunk, nullptr, &hunks_) >= 0;
        releaseLarge(tokensBefore_);
        releaseLarge(tokensAfter_);
        if (!diffed) {
            fail(lastErrorText(-1));
            lg().error_clear();
            return false;
        }
        std::vector<Entry> kept;
        std::vector<Entry>& given = origins_[parent].suspects;
        const bool hadSuspects = !given.empty();
        for (const Entry& e : origins_[target].suspects) {
            const uint32_t end = e.suspect + e.count;
            // The first hunk that ends past the entry's first line; those before it are behind.
            auto h = std::partition_point(hunks_.begin(), hunks_.end(),
                                          [&](const Hunk& x) { return x.start + x.count <= e.suspect; });
            for (uint32_t at = e.suspect; at < end;) {
                const uint32_t final = e.final + (at - e.suspect);
                if (h == hunks_.end()) {
                    const int64_t offset = hunks_.empty()
                                               ? 0
                                               : int64_t(hunks_.back().parentStart + hunks_.back().parentCount) -
                                                     int64_t(hunks_.back().start + hunks_.back().count);
                    given.push_back({final, end - at, uint32_t(int64_t(at) + offset)});
                    break;
                }
                if (at < h->start) {
                    const uint32_t stop = std::min(end, h->start);
                    given.push_back({final, stop - at, at - h->start + h->parentStart});
                    at = stop;
                } else if (at < h->start + h->count) {
                    const uint32_t stop = std::min(end, h->start + h->count);
                    kept.push_back({final, stop - at, at});
                    at = stop;
                } else {
                    ++h;
                }
            }
        }
        origins_[target].suspects = std::move(kept);
        if (!given.empty()) {
            if (hadSuspects)
                std::sort(given.begin(), given.end(), [](const Entry& a, const Entry& b) {
                    return a.suspect != b.suspect ? a.suspect < b.suspect : a.final < b.final;
                });
            enqueue(origins_[parent].commit);
        } else {
            origins_[parent].loaded.reset();
        }
        return true;
    }

    // One suspect's lines offered to its commit's parents.
    bool pass(uint32_t origin) {
        const uint32_t node = origins_[origin].commit;
        const std::string path = paths_[origins_[origin].path];
        const std::vector<uint32_t> parents = commits_[node].parents;
        std::vector<std::optional<uint32_t>> chosen(parents.size());
        bool failed = false;
        // The same path first in every parent, then a rename in those without it.
        for (int round = 0; round < 2; ++round) {
            for (size_t i = 0; i < parents.size(); ++i) {
                if (chosen[i]) continue;
                const auto parent = commitNode(commits_[parents[i]].id);
                if (!parent) return false;
                std::optional<std::pair<std::string, PathEntry>> found;
                if (round == 0) {
                    if (auto entry = samePath(*parent, path, origins_[origin].mode, failed))
                        found.emplace(path, *entry);
                } else {
                    found = renamedFrom(node, *parent, path, failed);
                }
                if (failed) return false;
                if (!found) continue;
                const uint32_t theirs = originFor(*parent, found->first, found->second);
                if (lg().oid_equal(&origins_[theirs].blob, &origins_[origin].blob)) {
                    // The same copy: every line is the parent's.
                    std::vector<Entry>& given = origins_[theirs].suspects;
                    const bool hadSuspects = !given.empty();
                    given.insert(given.end(), origins_[origin].suspects.begin(), origins_[origin].suspects.end());
                    if (hadSuspects)
                        std::sort(given.begin(), given.end(), [](const Entry& a, const Entry& b) {
                            return a.suspect != b.suspect ? a.suspect < b.suspect : a.final < b.final;
                        });
                    origins_[origin].suspects.clear();
                    if (!origins_[theirs].loaded) {
                        origins_[theirs].loaded = std::move(origins_[origin].loaded);
                        origins_[theirs].text = origins_[origin].text;
                    }
                    enqueue(*parent);
                    return true;
                }
                bool same = false;
                for (size_t j = 0; j < i && !same; ++j)
                    same = chosen[j] && lg().oid_equal(&origins_[*chosen[j]].blob, &origins_[theirs].blob);
                if (!same) chosen[i] = theirs;
            }
        }
        for (size_t i = 0; i < parents.size(); ++i) {
            if (!chosen[i]) continue;
            if (!passToParent(origin, *chosen[i])) return false;
            if (origins_[origin].suspects.empty()) break;
        }
        return true;
    }

    git_repository* repo_;
    git_odb* odb_;
    RawObjects objects_;
    bool indentHeuristic_ = true;
    std::string failed_;
    std::map<std::string, std::unique_ptr<PathLookup>> lookups_;
    std::unordered_map<git_oid, uint32_t, OidHash, OidEqual> nodes_;
    std::vector<Commit> commits_;
    std::vector<Origin> origins_;
    std::vector<std::string> paths_;
    std::priority_queue<Queued> queue_;
    uint64_t order_ = 0;
    std::vector<Hunk> hunks_;
    LineTokens tokens_;
    std::string tokensBefore_, tokensAfter_;
};

// Each line written straight into the reply from the one copy of the file's text, with its
// commit's author looked up once per commit. Blame's own state (it holds the file too) is gone
// before the file is read and the reply written, so the two never weigh at once.
ReplyText blameReply(const std::string& repoPath, const std::string& file) {
    auto opened = openRepo(repoPath);
    if (!opened) return failure(opened.error().message());
    if (!plainRelativePath(file)) return failure(outsideText(file));
    git_repository* repo = opened.value().repo.get();
    if (auto damaged = unreadableHead(repo)) return failure(*damaged);
    lg().error_clear();
    CommitPtr head = headCommit(repo);
    if (!head) return failure("no commits yet");

    git_tree* rawTree = nullptr;
    int rc = lg().commit_tree(&rawTree, head.get());
    if (rc < 0) return failure(lastErrorText(rc));
    TreePtr tree(rawTree);
    // A path HEAD lacks is answered here: libgit2 1.5.1's blame leaks its state when it fails.
    git_tree_entry* rawEntry = nullptr;
    rc = lg().tree_entry_bypath(&rawEntry, rawTree, file.c_str());
    if (rc < 0) return failure(lastErrorText(rc));
    TreeEntryPtr entry(rawEntry);
    auto storedOrFailure = [&](StoredFile& stored, size_t limit) -> std::optional<ReplyText> {
        stored = treeFileContents(repo, rawTree, file, limit);
        if (stored.unreadable) return failure(unreadableCopyText(file));
        if (!stored.found) return failure("the path '" + file + "' is not a file in HEAD");
        return std::nullopt;
    };

    // A path that is no file and a blob whose header cannot be read are told before blame runs
    // (its failure leaks), from the header alone: the whole text is read after blame is gone.
    {
        StoredFile probe;
        if (auto answer = storedOrFailure(probe, 0)) return std::move(*answer);
    }
    // The file as committed at HEAD: the working tree plays no part.
    std::vector<BlameRun> runs;
    std::string ownFailure;
    if (auto own = blameRuns(repo, file, &ownFailure)) {
        runs = std::move(*own);
    } else if (!ownFailure.empty()) {
        return failure(ownFailure);
    } else {
        git_blame_options opts = GIT_BLAME_OPTIONS_INIT;
        opts.newest_commit = *lg().commit_id(head.get());
        git_blame* rawBlame = nullptr;
        rc = lg().blame_file(&rawBlame, repo, file.c_str(), &opts);
        if (rc < 0) {
            // A file that cannot be read is told as such, whatever blame made of it.
            const std::string failed = lastErrorText(rc);
            StoredFile stored;
            if (auto answer = storedOrFailure(stored, SIZE_MAX)) return std::move(*answer);
            return failure(failed);
        }
        std::unique_ptr<git_blame, GitFree<git_blame, &GitApi::blame_free>> blame(rawBlame);
        const uint32_t count = lg().blame_get_hunk_count(rawBlame);
        runs.reserve(count);
        for (uint32_t k = 0; k < count; ++k)
            if (const git_blame_hunk* hunk = lg().blame_get_hunk_byindex(rawBlame, k))
                runs.push_back({hunk->final_start_line_number, hunk->lines_in_hunk, hunk->final_commit_id,
                                hunk->orig_start_line_number, hunk->orig_path ? hunk->orig_path : file});
    }
    std::sort(runs.begin(), runs.end(), [](const BlameRun& a, const BlameRun& b) { return a.firstLine < b.firstLine; });
    StoredFile stored;
    if (auto answer = storedOrFailure(stored, SIZE_MAX)) return std::move(*answer);

    ReplyText out;
    out.raw(R"({"ok":true,"lines":[)");
    std::map<std::string, std::pair<std::string, std::string>> authors;  // id: author, day
    const std::string_view text = stored.text;
    size_t from = 0;
    auto run = runs.begin();
    std::string hash;
    const std::pair<std::string, std::string>* author = nullptr;
    const std::pair<std::string, std::string> nobody;
    for (size_t lineNo = 1; from < text.size(); ++lineNo) {
        size_t lf = text.find('\n', from);
        if (lf == std::string_view::npos) lf = text.size();
        while (run != runs.end() && run->firstLine + run->lines <= lineNo) {
            ++run;
            author = nullptr;
        }
        const bool inRun = run != runs.end() && run->firstLine <= lineNo;
        if (!inRun) {
            hash.clear();
            author = &nobody;
        } else if (!author || author == &nobody) {
            hash = idText(&run->commit);
            // The commit's own author: blame's copy goes through libgit2's signature
            // constructor, which drops a signature with an empty name.
            auto known = authors.find(hash);
            if (known == authors.end()) known = authors.emplace(hash, authorOf(repo, run->commit)).first;
            author = &known->second;
        }
        if (lineNo > 1) out.raw(',');
        out.raw(R"({"hash":)").string(hash).raw(R"(,"author":)").string(author->first);
        out.raw(R"(,"date":)").string(author->second).raw(R"(,"text":)");
        out.string(text.substr(from, lf - from)).raw('}');
        from = lf + 1;
    }
    out.raw("]}");
    return out;
}

}  // namespace

std::optional<std::vector<BlameRun>> blameRuns(git_repository* repo, const std::string& file, std::string* failed) {
    // A shallow clone's cut parents are told by its own list, which the raw reading never sees.
    if (lg().repository_is_shallow(repo) != 0) return std::nullopt;
    CommitPtr head = headCommit(repo);
    if (!head) return std::nullopt;
    git_odb* rawOdb = nullptr;
    if (lg().repository_odb(&rawOdb, repo) < 0) {
        lg().error_clear();
        return std::nullopt;
    }
    std::unique_ptr<git_odb, GitFree<git_odb, &GitApi::odb_free>> odb(rawOdb);
    BlamePass pass(repo, rawOdb);
    auto runs = pass.run(*lg().commit_id(head.get()), file);
    if (!runs && failed) *failed = pass.failure();
    return runs;
}

}  // namespace qx::git

extern "C" QX_API char* QXGitLog(const char* repo, int count) {
    qx::git::initLibgit2();
    return qx::guardChar([&] { return qx::git::gitLog(qx::argText(repo), nullptr, count); });
}

extern "C" QX_API char* QXGitFileLog(const char* repo, const char* file, int count) {
    qx::git::initLibgit2();
    return qx::guardChar([&] {
        const std::string path = qx::argText(file);
        return qx::git::gitLog(qx::argText(repo), &path, count);
    });
}

extern "C" QX_API char* QXGitBlame(const char* repo, const char* file) {
    qx::git::initLibgit2();
    return qx::guardChar([&] { return qx::git::blameReply(qx::argText(repo), qx::argText(file)); });
}
