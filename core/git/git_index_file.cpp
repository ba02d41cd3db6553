// The index read from its bytes, and written back with new stat data behind its lock.
#include "git/git_index_file.h"

#include "big_endian.h"
#include "git/git.h"
#include "guard.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace qx::git {

namespace {

constexpr size_t kHashSize = 20;
constexpr size_t kFixedEntry = 62;  // the stat data, mode, sizes, id and flags of an entry
// Deeper folder nesting than any tree could hold; a cached-tree list past it is damage.
constexpr size_t kMostTreeDepth = 4096;
// Longer than any path a file system takes: such an index is left to libgit2.
constexpr size_t kMostPath = 4096;
// Spelled out, version 4's paths take a few times the file; many times is a file made to blow up.
constexpr size_t kMostNamesPerByte = 16;

using qx::bytes::be16;
using qx::bytes::be32;
using qx::bytes::putBe32;

bool sha1Of(std::string_view bytes, unsigned char out[kHashSize]) {
    unsigned int size = 0;
    return EVP_Digest(bytes.data(), bytes.size(), out, &size, EVP_sha1(), nullptr) == 1 && size == kHashSize;
}

// git's offset varint of version 4's path compression.
bool readVarint(std::string_view& in, size_t& value) {
    if (in.empty()) return false;
    auto c = static_cast<unsigned char>(in.front());
    in.remove_prefix(1);
    value = c & 127;
    while (c & 128) {
        if (in.empty() || value > (SIZE_MAX >> 8)) return false;
        c = static_cast<unsigned char>(in.front());
        in.remove_prefix(1);
        value = ((value + 1) << 7) | (c & 127);
    }
    return true;
}

bool readCount(std::string_view& in, char end, long& value) {
    const size_t stop = in.find(end);
    if (stop == std::string_view::npos || stop == 0 || stop > 11) return false;
    const std::string text(in.substr(0, stop));
    char* after = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &after, 10);
    if (errno != 0 || *after != '\0' || value < -1) return false;
    in.remove_prefix(stop + 1);
    return true;
}

// The cached trees, in the file's order: each folder, then its subfolders.
bool readTrees(std::string_view in, std::unordered_map<std::string, IndexFile::CachedTree>& out) {
    struct Open {
        std::string path;
        long left;
    };
    std::vector<Open> stack;
    bool first = true;
    while (!in.empty()) {
        while (!stack.empty() && stack.back().left == 0) stack.pop_back();
        if (!first && stack.empty()) return false;  // more than the top's subfolders
        const size_t nul = in.find('\0');
        if (nul == std::string_view::npos) return false;
        const std::string_view name = in.substr(0, nul);
        in.remove_prefix(nul + 1);
        long entries = 0, subtrees = 0;
        if (!readCount(in, ' ', entries) || !readCount(in, '\n', subtrees) || subtrees < 0) return false;
        std::string path;
        if (!stack.empty()) {
            --stack.back().left;
            if (stack.back().path.size() + name.size() + 1 > kMostPath) return false;
            path = stack.back().path.empty() ? std::string(name) : stack.back().path + "/" + std::string(name);
        } else if (!name.empty()) {
            return false;
        }
        if (entries >= 0) {
            if (in.size() < kHashSize) return false;
            git_oid id;
            std::memcpy(id.id, in.data(), kHashSize);
            in.remove_prefix(kHashSize);
            out[path] = {id, static_cast<size_t>(entries)};
        }
        if (stack.size() >= kMostTreeDepth) return false;
        stack.push_back({std::move(path), subtrees});
        first = false;
    }
    return true;
}

bool inOrder(const git_index_entry& a, const git_index_entry& b) {
    const int c = std::strcmp(a.path, b.path);
    return c < 0 || (c == 0 && GIT_INDEX_ENTRY_STAGE(&a) < GIT_INDEX_ENTRY_STAGE(&b));
}

}  // namespace

std::unique_ptr<IndexFile> readIndexFile(const std::string& path) {
    auto made = std::make_unique<IndexFile>();
    IndexFile& file = *made;
    if (::stat(path.c_str(), &file.read) != 0 || !S_ISREG(file.read.st_mode)) return nullptr;
    auto bytes = readRegular(path, SIZE_MAX);
    if (!bytes || bytes.value().size() < 12 + kHashSize) return nullptr;
    file.bytes = std::move(bytes.value());
    const std::string_view all = file.bytes;
    // The checksum alongside the entries: it costs about as much as reading them.
    bool checksumOk = false;
    const auto check = [&] {
        unsigned char sum[kHashSize];
        checksumOk = sha1Of(all.substr(0, all.size() - kHashSize), sum) &&
                     std::memcmp(sum, all.data() + all.size() - kHashSize, kHashSize) == 0;
    };
    std::thread checker;
    try {
        checker = startThread("git-index-sum", check);
    } catch (...) {
        check();  // no thread to be had: checked here
    }
    const auto parse = [&]() -> bool {
        if (all.substr(0, 4) != "DIRC") return false;
        const uint32_t version = be32(all.data() + 4);
        if (version < 2 || version > 4) return false;
        const uint32_t count = be32(all.data() + 8);
        const std::string_view body = all.substr(0, all.size() - kHashSize);
        if (count > body.size() / kFixedEntry) return false;
        file.entries.reserve(count);
        file.offsets.reserve(count);
        std::vector<size_t> nameAt;  // version 4: where each path starts in `names`
        std::string previous;
        size_t at = 12;
        for (uint32_t k = 0; k < count; ++k) {
            if (body.size() - at < kFixedEntry) return false;
            const char* p = body.data() + at;
            git_index_entry e{};
            e.ctime.seconds = static_cast<int32_t>(be32(p));
            e.ctime.nanoseconds = be32(p + 4);
            e.mtime.seconds = static_cast<int32_t>(be32(p + 8));
            e.mtime.nanoseconds = be32(p + 12);
            e.dev = be32(p + 16);
            e.ino = be32(p + 20);
            e.mode = be32(p + 24);
            e.uid = be32(p + 28);
            e.gid = be32(p + 32);
            e.file_size = be32(p + 36);
            std::memcpy(e.id.id, p + 40, kHashSize);
            e.flags = be16(p + 60);
            size_t fixed = kFixedEntry;
            if (e.flags & GIT_INDEX_ENTRY_EXTENDED) {
                if (version < 3 || body.size() - at < kFixedEntry + 2) return false;
                e.flags_extended = be16(p + 62);
                // Bits no version of git writes yet: another git's index, left to libgit2.
                if (e.flags_extended & ~GIT_INDEX_ENTRY_EXTENDED_FLAGS) return false;
                fixed += 2;
            }
            std::string_view rest = body.substr(at + fixed);
            if (version == 4) {
                size_t strip = 0;
                if (!readVarint(rest, strip) || strip > previous.size()) return false;
                const size_t nul = rest.find('\0');
                // A path longer than any file system takes is left to libgit2; spelled out
                // whole here, such paths could make far more than the file.
                if (nul == std::string_view::npos || previous.size() - strip + nul > kMostPath) return false;
                previous.resize(previous.size() - strip);
                previous.append(rest.substr(0, nul));
                if (file.names.size() > kMostNamesPerByte * all.size()) return false;
                nameAt.push_back(file.names.size());
                file.names.append(previous).push_back('\0');
                at = static_cast<size_t>(rest.data() - body.data()) + nul + 1;
            } else {
                const size_t nul = rest.find('\0');
                if (nul == std::string_view::npos || nul > kMostPath) return false;
                e.path = rest.data();
                // Padded with one to eight NULs to a multiple of eight bytes.
                const size_t size = (fixed + nul + 8) & ~size_t(7);
                if (body.size() - at < size) return false;
                at += size;
            }
            // A path of the form git never stores (empty, absolute, with "." or ".." parts):
            // libgit2's reader words the refusal.
            if (e.path && !plainRelativePath(e.path)) return false;
            file.entries.push_back(e);
            file.offsets.push_back(static_cast<size_t>(p - body.data()));
        }
        for (size_t k = 0; k < nameAt.size(); ++k) {
            file.entries[k].path = file.names.data() + nameAt[k];
            if (!plainRelativePath(file.entries[k].path)) return false;
        }
        for (size_t k = 1; k < file.entries.size(); ++k)
            if (!inOrder(file.entries[k - 1], file.entries[k])) return false;
        // Extensions: the cached trees are read; an optional one (upper-case first letter) is
        // passed over; a required one (a split or sparse index) is beyond this reader.
        while (at < body.size()) {
            if (body.size() - at < 8) return false;
            const std::string_view signature = body.substr(at, 4);
            const uint32_t size = be32(body.data() + at + 4);
            at += 8;
            if (size > body.size() - at) return false;
            if (signature == "TREE") {
                if (!readTrees(body.substr(at, size), file.trees)) return false;
            } else if (signature[0] < 'A' || signature[0] > 'Z') {
                return false;
            }
            at += size;
        }
        return true;
    };
    bool parsed = false;
    try {
        parsed = parse();
    } catch (...) {
        if (checker.joinable()) checker.join();
        throw;
    }
    if (checker.joinable()) checker.join();
    if (!parsed || !checksumOk) return nullptr;
    return made;
}

void writeRefreshedIndex(IndexFile& file, const std::string& path,
                         const std::vector<std::pair<size_t, struct stat>>& refreshed,
                         const std::vector<size_t>& smudged) {
    // Patched where it was read, not copied: the index can be tens of megabytes.
    std::string& bytes = file.bytes;
    for (const auto& [k, st] : refreshed) {
        char* p = bytes.data() + file.offsets[k];
        putBe32(p, static_cast<uint32_t>(st.st_ctim.tv_sec));
        putBe32(p + 4, static_cast<uint32_t>(st.st_ctim.tv_nsec));
        putBe32(p + 8, static_cast<uint32_t>(st.st_mtim.tv_sec));
        putBe32(p + 12, static_cast<uint32_t>(st.st_mtim.tv_nsec));
        putBe32(p + 16, static_cast<uint32_t>(st.st_dev));
        putBe32(p + 20, static_cast<uint32_t>(st.st_ino));
        putBe32(p + 28, static_cast<uint32_t>(st.st_uid));
        putBe32(p + 32, static_cast<uint32_t>(st.st_gid));
        putBe32(p + 36, static_cast<uint32_t>(st.st_size));
    }
    for (const size_t k : smudged) putBe32(bytes.data() + file.offsets[k] + 36, 0);
    unsigned char sum[kHashSize];
    if (!sha1Of(std::string_view(bytes).substr(0, bytes.size() - kHashSize), sum)) return;
    std::memcpy(bytes.data() + bytes.size() - kHashSize, sum, kHashSize);

    const std::string lock = path + ".lock";
    const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return;  // another program holds the lock: its index wins
    // Changed since it was read (its lock taken and let go in between): theirs wins too.
    struct stat now {};
    const bool same =
        ::lstat(path.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_ino == file.read.st_ino &&
        now.st_dev == file.read.st_dev && now.st_size == file.read.st_size &&
        now.st_mtim.tv_sec == file.read.st_mtim.tv_sec && now.st_mtim.tv_nsec == file.read.st_mtim.tv_nsec &&
        now.st_ctim.tv_sec == file.read.st_ctim.tv_sec && now.st_ctim.tv_nsec == file.read.st_ctim.tv_nsec;
    bool written = same && !writeAllFd(fd, bytes, lock) && ::fchmod(fd, now.st_mode & 07777) == 0;
    if (::close(fd) != 0) written = false;
    if (!written || ::rename(lock.c_str(), path.c_str()) != 0) ::unlink(lock.c_str());
}

}  // namespace qx::git
