// A walk of the commits reachable from one commit, read from the raw objects into a compact
// graph, in the order libgit2's time-sorted topological revwalk gives them.
#pragma once

#include "git/git.h"

#include <git2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::git {

// The most of a subject (and of an author's name) a log entry carries.
constexpr size_t kEntryTextLimit = 4096;

// A commit's text past its parents, of the plain form libgit2's commit parser reads the same
// way: the first author, a committer, the message after the first empty line with its leading
// line feeds and anything from a NUL on dropped. False when the text is not of that form.
struct PlainHeader {
    std::string author;  // the lines without their keys, NUL-terminated for the signature parser
    std::string committer;
    std::string_view subject;
};
bool readPlainHeader(std::string_view rest, PlainHeader& out);

// A commit object's tree and parents; the text past them, or nothing when the header does not
// begin with a tree and its parents.
std::optional<std::string_view> readCommitLinks(std::string_view text, git_oid& tree, std::vector<git_oid>& parents);

// Objects read straight from the object database's backends, in the database's own order,
// so a walk over every commit leaves none of them in libgit2's object cache. An object no
// backend has (or one a backend fails on) goes through git_odb_read, which refreshes the packs
// and tells the error.
class RawObjects {
public:
    explicit RawObjects(git_odb* odb);
    ~RawObjects();
    RawObjects(const RawObjects&) = delete;
    RawObjects& operator=(const RawObjects&) = delete;

    // The object's bytes, valid until the next read.
    std::optional<Error> read(const git_oid& id, git_object_t& type, std::string_view& bytes);

private:
    void release();

    git_odb* odb_;
    std::vector<git_odb_backend*> backends_;
    git_odb_backend* owner_ = nullptr;
    void* data_ = nullptr;
    git_odb_object* object_ = nullptr;
};

// The graph of every commit reachable from `start`. Each commit's header is read once: its
// parents and committer time, its tree when asked for, and when asked for its author and
// subject for the log's entry.
class CommitGraph {
public:
    struct Options {
        bool trees = false;    // keep each commit's tree id
        bool entries = false;  // keep each commit's author and subject
    };
    struct Entry {
        git_time when{};
        size_t text = 0;  // author's name, then subject, in texts_
        uint32_t nameSize = 0;
        uint32_t subjectSize = 0;
    };

    // notPlain when a commit is not of the plain form read here (the caller then walks with
    // libgit2); failed, with the error, when a commit cannot be read.
    enum class Outcome { read, notPlain, failed };
    Outcome load(RawObjects& objects, const git_oid& start, Options options, Error& error);

    // Libgit2's GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME: no commit before any of its children, and
    // among those ready the newest committer time first, ties as its binary heap breaks them.
    // `visit` answers false to stop.
    template <class Visit>
    void topological(Visit&& visit);

    size_t size() const { return nodes_.size(); }
    const git_oid& id(uint32_t node) const { return nodes_[node].id; }
    const git_oid& tree(uint32_t node) const { return trees_[node]; }
    const uint32_t* parents(uint32_t node, uint32_t& count) const {
        count = nodes_[node].parentCount;
        return parentList_.data() + nodes_[node].parents;
    }
    const Entry& entry(uint32_t node) const { return entries_[node]; }
    std::string_view name(uint32_t node) const {
        return {texts_.data() + entries_[node].text, entries_[node].nameSize};
    }
    std::string_view subject(uint32_t node) const {
        const Entry& e = entries_[node];
        return {texts_.data() + e.text + e.nameSize, e.subjectSize};
    }

private:
    struct Node {
        git_oid id{};
        int64_t time = 0;
        uint32_t parents = 0;  // first index in parentList_
        uint32_t parentCount = 0;
        uint32_t inDegree = 0;
    };
    static constexpr uint32_t kEmpty = UINT32_MAX;

    uint32_t findOrAdd(const git_oid& id, bool& added);
    // libgit2's git_commit_list_time_cmp: newer first.
    int compare(uint32_t a, uint32_t b) const {
        const int64_t ta = nodes_[a].time, tb = nodes_[b].time;
        return ta < tb ? 1 : (ta > tb ? -1 : 0);
    }
    void heapPush(std::vector<uint32_t>& heap, uint32_t node) const;
    uint32_t heapPop(std::vector<uint32_t>& heap) const;

    std::vector<Node> nodes_;
    std::vector<uint32_t> parentList_;
    std::vector<git_oid> trees_;
    std::vector<Entry> entries_;
    std::string texts_;
    std::vector<uint32_t> slots_;  // open addressing by id: node numbers
};

template <class Visit>
void CommitGraph::topological(Visit&& visit) {
    if (nodes_.empty()) return;
    for (Node& node : nodes_) node.inDegree = 1;
    for (const Node& node : nodes_)
        for (uint32_t k = 0; k < node.parentCount; ++k)
            if (Node& parent = nodes_[parentList_[node.parents + k]]; parent.inDegree) ++parent.inDegree;
    std::vector<uint32_t> heap;
    for (uint32_t n = 0; n < nodes_.size(); ++n)
        if (nodes_[n].inDegree == 1) heapPush(heap, n);
    while (!heap.empty()) {
        const uint32_t next = heapPop(heap);
        const Node& node = nodes_[next];
        for (uint32_t k = 0; k < node.parentCount; ++k) {
            const uint32_t p = parentList_[node.parents + k];
            if (nodes_[p].inDegree == 0) continue;
            if (--nodes_[p].inDegree == 1) heapPush(heap, p);
        }
        nodes_[next].inDegree = 0;
        if (!visit(next)) return;
    }
}

}  // namespace qx::git
