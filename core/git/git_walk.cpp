// The compact commit graph behind the log and a file's history.
#include "git/git_walk.h"

#include <git2/sys/odb_backend.h>

#include <cstring>

namespace qx::git {

// The database's backends are collected once in its own order, leaving out those without a read
// function. The pointers are borrowed, so the database has to outlive this object.
RawObjects::RawObjects(git_odb* odb) : odb_(odb) {
    const size_t count = lg().odb_num_backends(odb);
    for (size_t k = 0; k < count; ++k) {
        git_odb_backend* backend = nullptr;
        if (lg().odb_get_backend(&backend, odb, k) == 0 && backend && backend->read) backends_.push_back(backend);
    }
    lg().error_clear();
}

RawObjects::~RawObjects() { release(); }

// At most one object is held at a time, either as a backend's buffer or as an object from the
// database. The buffer goes back to the backend that allocated it, which is why owner_ is kept
// beside data_.
void RawObjects::release() {
    if (data_) lg().odb_backend_data_free(owner_, data_);
    data_ = nullptr;
    owner_ = nullptr;
    if (object_) lg().odb_object_free(object_);
    object_ = nullptr;
}

// Releasing first is what ends the life of the previous bytes: views into them, such as a header's
// subject, must be copied before the next call.
std::optional<Error> RawObjects::read(const git_oid& id, git_object_t& type, std::string_view& bytes) {
    release();
    for (git_odb_backend* backend : backends_) {
        void* data = nullptr;
        size_t size = 0;
        git_object_t found = GIT_OBJECT_INVALID;
        const int rc = backend->read(&data, &size, &found, backend, &id);
        if (rc == 0) {
            owner_ = backend;
            data_ = data;
            type = found;
            bytes = {static_cast<const char*>(data), data ? size : 0};
            return std::nullopt;
        }
        lg().error_clear();
        // "Not found" and "pass through" let the next backend try; any other error ends the loop
        // and leaves the answer to odb_read below.
        if (rc != GIT_ENOTFOUND && rc != GIT_PASSTHROUGH) break;
    }
    if (const int rc = lg().odb_read(&object_, odb_, &id); rc < 0) return lastError(rc);
    type = lg().odb_object_type(object_);
    bytes = {static_cast<const char*>(lg().odb_object_data(object_)), lg().odb_object_size(object_)};
    return std::nullopt;
}

// The author and committer are copied, but the subject stays a view into the caller's bytes.
bool readPlainHeader(std::string_view rest, PlainHeader& out) {
    const auto field = [&](std::string_view key, std::string& value) {
        if (rest.substr(0, key.size()) != key) return false;
        const size_t lf = rest.find('\n');
        if (lf == std::string_view::npos) return false;
        value.assign(rest.substr(key.size(), lf - key.size()));
        rest.remove_prefix(lf + 1);
        // The signature parser takes a C string, so a NUL inside the line would silently cut it
        // short.
        return value.find('\0') == std::string::npos;
    };
    if (!field("author ", out.author)) return false;
    // Further author lines are read into out.committer as scratch space, so the first author
    // stays; the real committer line then overwrites it.
    while (rest.substr(0, 7) == "author ")
        if (!field("author ", out.committer)) return false;
    if (!field("committer ", out.committer)) return false;
    // The header ends at the first empty line; no empty line, no message.
    std::string_view message;
    // Other headers may follow the committer. With "encoding X\n\nFix" the empty line is found at
    // 10 and the message starts at 12; when the rest starts with a line feed, it starts at 1.
    const size_t blank = rest.substr(0, 1) == "\n" ? 0 : rest.find("\n\n");
    if (blank != std::string_view::npos) message = rest.substr(blank == 0 ? 1 : blank + 2);
    message = message.substr(0, message.find('\0'));
    while (!message.empty() && message.front() == '\n') message.remove_prefix(1);
    out.subject = message.substr(0, message.find('\n'));
    return true;
}

std::optional<std::string_view> readCommitLinks(std::string_view text, git_oid& tree, std::vector<git_oid>& parents) {
    constexpr size_t kHex = GIT_OID_HEXSZ;
    const auto idAfter = [&](std::string_view key, git_oid& id) {
        // The length is tested first, so the index of the line feed stays in range. A parent line
        // takes 7 + 40 + 1 = 48 bytes.
        if (text.size() < key.size() + kHex + 1 || text.substr(0, key.size()) != key || text[key.size() + kHex] != '\n')
            return false;
        if (lg().oid_fromstrn(&id, text.data() + key.size(), kHex) < 0) {
            lg().error_clear();
            return false;
        }
        text.remove_prefix(key.size() + kHex + 1);
        return true;
    };
    if (!idAfter("tree ", tree)) return std::nullopt;
    parents.clear();
    // A malformed parent line ends the loop and stays in the returned text, where readPlainHeader
    // then rejects it for not being an author line.
    for (git_oid parent; idAfter("parent ", parent);) parents.push_back(parent);
    return text;
}

uint32_t CommitGraph::findOrAdd(const git_oid& id, bool& added) {
    // The table stays at most half full, so probing always meets an empty slot. Sizes are powers
    // of two, as the masks require: 1024 slots serve 512 nodes, and adding the 513th doubles them.
    if ((nodes_.size() + 1) * 2 > slots_.size()) {
        std::vector<uint32_t> grown(std::max<size_t>(1024, slots_.size() * 2), kEmpty);
        const size_t mask = grown.size() - 1;
        for (uint32_t n = 0; n < nodes_.size(); ++n) {
            size_t at;
            // An id is already a hash, so its first bytes serve as the slot number.
            std::memcpy(&at, nodes_[n].id.id, sizeof at);
            for (at &= mask; grown[at] != kEmpty; at = (at + 1) & mask) {
            }
            grown[at] = n;
        }
        slots_.swap(grown);
    }
    const size_t mask = slots_.size() - 1;
    size_t at;
    std::memcpy(&at, id.id, sizeof at);
    for (at &= mask; slots_[at] != kEmpty; at = (at + 1) & mask)
        if (lg().oid_equal(&nodes_[slots_[at]].id, &id)) {
            added = false;
            return slots_[at];
        }
    added = true;
    slots_[at] = uint32_t(nodes_.size());
    nodes_.push_back({});
    nodes_.back().id = id;
    return slots_[at];
}

// nodes_ is both the result and the queue: parents found here are appended and reached later by
// the same loop. It expects an empty graph, since a second load would append to trees_ and
// entries_ again and break their match with node numbers.
CommitGraph::Outcome CommitGraph::load(RawObjects& objects, const git_oid& start, Options options, Error& error) {
    bool added = false;
    findOrAdd(start, added);
    std::vector<git_oid> parents;
    PlainHeader header;
    git_oid tree;
    // Node numbers are given in the order commits are first named, and each is read once.
    for (uint32_t next = 0; next < nodes_.size(); ++next) {
        const git_oid id = nodes_[next].id;
        git_object_t type = GIT_OBJECT_INVALID;
        std::string_view text;
        if (auto failed = objects.read(id, type, text)) {
            error = *failed;
            return Outcome::failed;
        }
        if (type != GIT_OBJECT_COMMIT) return Outcome::notPlain;
        const auto rest = readCommitLinks(text, tree, parents);
        if (!rest || parents.size() > UINT16_MAX || !readPlainHeader(*rest, header)) return Outcome::notPlain;
        git_signature* rawCommitter = nullptr;
        git_signature* rawAuthor = nullptr;
        const bool parsed = lg().signature_from_buffer(&rawCommitter, header.committer.c_str()) == 0 &&
                            (!options.entries || lg().signature_from_buffer(&rawAuthor, header.author.c_str()) == 0);
        // Ownership is taken before the check, so a parsed committer is freed even when the author
        // fails.
        SignaturePtr committer(rawCommitter), author(rawAuthor);
        if (!parsed) {
            lg().error_clear();
            return Outcome::notPlain;
        }
        nodes_[next].time = committer->when.time;
        nodes_[next].parents = uint32_t(parentList_.size());
        nodes_[next].parentCount = uint32_t(parents.size());
        // findOrAdd may reallocate nodes_, so no reference to a node is held across this call.
        for (const git_oid& parent : parents) parentList_.push_back(findOrAdd(parent, added));
        if (options.trees) trees_.push_back(tree);
        if (options.entries) {
            const std::string_view name = author->name ? author->name : "";
            // What the entry's cut to its limit reads: one byte past the limit tells that it was cut.
            const std::string_view subject = header.subject.substr(0, kEntryTextLimit + 1);
            const std::string_view shortName = name.substr(0, kEntryTextLimit + 1);
            // The offset is taken before the append. With 10 bytes stored, "Ann" and "Fix" give
            // text 10 and sizes 3 and 3, so the subject starts at 13.
            entries_.push_back({author->when, texts_.size(), uint32_t(shortName.size()), uint32_t(subject.size())});
            texts_.append(shortName).append(subject);
        }
    }
    return Outcome::read;
}

void CommitGraph::heapPush(std::vector<uint32_t>& heap, uint32_t node) const {
    size_t at = heap.size();
    heap.push_back(node);
    while (at > 0) {
        const size_t up = (at - 1) >> 1;
        // Stopping on equal times keeps the earlier node above, which is part of the tie order.
        if (compare(heap[up], node) <= 0) break;
        heap[at] = heap[up];
        at = up;
    }
    heap[at] = node;
}

// The heap must not be empty. Times 30, 20, 25, 10 give up 30; the last, 10, sinks past 25,
// leaving 25, 20, 10.
uint32_t CommitGraph::heapPop(std::vector<uint32_t>& heap) const {
    const uint32_t top = heap.front();
    if (heap.size() == 1) {
        heap.pop_back();
        return top;
    }
    const uint32_t moved = heap.back();
    heap.pop_back();
    size_t at = 0;
    for (;;) {
        size_t kid = 2 * at + 1;
        if (kid >= heap.size()) break;
        // On equal times the left child is taken.
        if (kid + 1 < heap.size() && compare(heap[kid], heap[kid + 1]) > 0) ++kid;
        if (compare(moved, heap[kid]) <= 0) break;
        heap[at] = heap[kid];
        at = kid;
    }
    heap[at] = moved;
    return top;
}

}  // namespace qx::git
