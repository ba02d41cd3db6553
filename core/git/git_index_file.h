// The index file read straight from its bytes for the status pass, as git reads it: libgit2's
// reader copies and hashes every entry into a map, which costs a large index more than the
// whole status. Only the forms this reader knows are read (versions 2 to 4, optional
// extensions besides the cached trees); anything else is left to libgit2's reader.
#pragma once

#include <git2.h>

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>

namespace qx::git {

// Its paths point into its own strings: it stays where it was made.
struct IndexFile {
    IndexFile() = default;
    IndexFile(const IndexFile&) = delete;
    IndexFile& operator=(const IndexFile&) = delete;

    std::string bytes;
    // In the file's order (sorted by path, then stage); the paths point into `bytes` or, for
    // version 4, into `names`.
    std::vector<git_index_entry> entries;
    std::vector<size_t> offsets;  // where each entry starts in `bytes`
    std::string names;
    // The cached tree of every folder whose tree is known ("" is the top): its id and how many
    // entries it covers.
    struct CachedTree {
        git_oid id;
        size_t entries;
    };
    std::unordered_map<std::string, CachedTree> trees;
    // The file as it was when read: a write-back is given up when it has changed since.
    struct stat read {};
};

// None when the file is not there, not regular, damaged (its checksum included) or of a form
// this reader leaves to libgit2 (split or sparse index, an unknown required extension,
// entries out of order).
std::unique_ptr<IndexFile> readIndexFile(const std::string& path);

// Writes the index back as it was read, but with the file stat data of `refreshed` entries
// (index, stat) and the recorded size of `smudged` ones cleared, so a later reader reads their
// files again. Behind index.lock, as git writes it; nothing when the lock is held or the index
// changed since it was read. The file's bytes are patched in place: it is spent afterwards.
void writeRefreshedIndex(IndexFile& file, const std::string& path,
                         const std::vector<std::pair<size_t, struct stat>>& refreshed,
                         const std::vector<size_t>& smudged);

}  // namespace qx::git
