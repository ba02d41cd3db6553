// The git family's frame: libgit2 start-up, opening a working tree, the replies every git
// function shares, the checks on file arguments and the safe reads and writes of working files.
#pragma once

#include "errors.h"
#include "git/git_library.h"
#include "qx.h"
#include "reply.h"

#include <git2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct stat;

namespace qx::git {

// Loads libgit2 and runs its start once; every Git call of the interface asks first.
void initLibgit2();

template <class T, void (*GitApi::*Free)(T*)>
struct GitFree {
    void operator()(T* p) const {
        if (p) (lg().*Free)(p);
    }
};
template <class T, void (*GitApi::*Free)(T*)>
using GitPtr = std::unique_ptr<T, GitFree<T, Free>>;
using RepoPtr = GitPtr<git_repository, &GitApi::repository_free>;
using IndexPtr = GitPtr<git_index, &GitApi::index_free>;
using TreePtr = GitPtr<git_tree, &GitApi::tree_free>;
using CommitPtr = GitPtr<git_commit, &GitApi::commit_free>;
using BlobPtr = GitPtr<git_blob, &GitApi::blob_free>;
using RefPtr = GitPtr<git_reference, &GitApi::reference_free>;
using TreeEntryPtr = GitPtr<git_tree_entry, &GitApi::tree_entry_free>;
using StatusListPtr = GitPtr<git_status_list, &GitApi::status_list_free>;
using DiffPtr = GitPtr<git_diff, &GitApi::diff_free>;
using ConfigPtr = GitPtr<git_config, &GitApi::config_free>;
using ObjectPtr = GitPtr<git_object, &GitApi::object_free>;
using SignaturePtr = GitPtr<git_signature, &GitApi::signature_free>;
using TagPtr = GitPtr<git_tag, &GitApi::tag_free>;
using RemotePtr = GitPtr<git_remote, &GitApi::remote_free>;
using RefIterPtr = GitPtr<git_reference_iterator, &GitApi::reference_iterator_free>;

// Blanks the user information of every URL in a text ("https://user:pw@host" becomes
// "https://xxxxx@host"), so a failure text never carries a remote's credentials.
std::string scrubUrlCredentials(std::string text);
// libgit2's text for the last failure, scrubbed.
std::string lastErrorText(int code);
Error lastError(int code);

// An opened working tree and its top folder, resolved, without a trailing "/"; the git folder
// and the common folder of linked work trees, resolved the same way.
struct Repo {
    RepoPtr repo;
    std::string root;
    std::string gitDir;
    std::string commonDir;
};
// Opens exactly the top folder of a working tree; a subfolder, a git folder or a bare
// repository is "could not find repository at '<path>'".
Result<Repo> openRepo(const std::string& path);

// The error reply: {"error":<text>,"ok":false}, keys sorted.
std::string gitError(std::string_view text);
// {"message":<text>,"ok":true}, keys sorted (merge and the remote functions).
std::string gitMessage(std::string_view text);
// The plain success reply {"ok":true}.
std::string gitOK();
// gitOKResult: ok, hash, error (the last two left out when empty).
Record gitOKResult(bool ok, std::string_view hash, std::string_view error);

// The system configuration read for core.excludesfile ("/etc/gitconfig"); tests set another.
std::string systemConfigPath();
void setSystemConfigPath(std::string path);
// The first folder of libgit2's global search path (the home folder unless changed).
std::string globalConfigFolder();
// A boolean setting of the repository's configuration; `fallback` when it is unset or unreadable.
bool repoConfigBool(git_repository* repo, const char* name, bool fallback);

// ---- file arguments ----------------------------------------------------------------------

// A file argument checked against the working tree: relative, no "..", ".git" or NUL, its
// existing parent folders resolved inside the top folder, outside the git folder (and the
// common one) and outside any nested repository (a submodule). `full` is root + "/" + rel.
struct WorkPath {
    std::string rel;
    std::string full;
};
std::string outsideText(std::string_view file);  // "path is outside the working tree: <file>"
// Only the spelling: for names looked up in history, never on disk.
bool plainRelativePath(std::string_view file);
Result<WorkPath> checkWorkPath(const Repo& repo, std::string_view file);
// Opens the working tree and checks a file argument against it. Unless `anyKind`, what is on
// disk there must be a regular file, a link or a folder (a FIFO or device is refused).
struct RepoFile {
    Repo repo;
    WorkPath path;
    git_repository* raw() const { return repo.repo.get(); }
};
Result<RepoFile> openRepoFile(const std::string& repoPath, std::string_view file, bool anyKind = false);
// Cuts one trailing "/" (a collapsed untracked folder from the status list).
std::string cutTrailingSlash(std::string file);

// The working file's text as git sees it: a symbolic link's target text (never what it points
// at), a regular file's content; anything else (folder, FIFO, device) fails. Reading never
// blocks on a FIFO.
Result<std::string> readWorkFile(const std::string& full);
// The working file's text, "" when it cannot be read (a deleted file shows every line removed).
std::string workTextOrEmpty(const std::string& full);

// Binary as git decides it, from the first kBinaryProbe bytes: a NUL there, or bytes there that
// are not UTF-8 (a sequence cut by the end of the probe does not count).
inline constexpr size_t kBinaryProbe = 8000;
bool binaryStart(std::string_view text);
// A text for the diff: binary when its start is, or when any of it is not UTF-8.
bool binaryText(std::string_view text);
// The working file as readWorkFile reads it, but a file whose start is binary is not read past
// it: `binary` is set and `text` holds only that start.
struct WorkText {
    std::string text;
    bool binary = false;
    // A text file past the caller's limit: only its start is read; `size` is its length.
    bool tooLarge = false;
    uint64_t size = 0;
};
// The most of a file a diff or hunk reads on either side; a larger one is shown as too large to
// diff (it can still be staged or discarded whole).
inline constexpr size_t kDiffFileLimit = size_t(8) << 20;
// A diff of the working tree or the index, whose changes are offered as hunks, reads up to this
// much of a side; with a side past kDiffFileLimit, up to kHunkLineLimit lines of either and up to
// kDiffFileLimit bytes of hunks. Past any of them the file is too large to diff. The line bound
// keeps the differ's bookkeeping (a few words a line) in proportion to what the bytes allow.
inline constexpr size_t kHunkFileLimit = size_t(512) << 20;
inline constexpr size_t kHunkLineLimit = 8'000'000;
Result<WorkText> readWorkForDiff(const std::string& full, size_t limit = SIZE_MAX);
// readWorkForDiff, an unreadable file as empty text (as workTextOrEmpty).
WorkText workForDiffOrEmpty(const std::string& full);
// A working file's text in the form git stores it (TO_ODB: the attributes' eol and text
// conversions, ident), and a stored text in the form the working file takes (TO_WORKTREE), as
// git's checkout and add convert them. A link's target text is never converted.
Result<std::string> toStoredForm(git_repository* repo, const std::string& rel, std::string text);
Result<std::string> toWorkForm(git_repository* repo, const std::string& rel, std::string text);
// readWorkForDiff (workForDiffOrEmpty when `orEmpty`) with a regular text file's content in its
// stored form, so it compares with the index and HEAD as git compares them.
Result<WorkText> storedWorkForDiff(git_repository* repo, const std::string& rel, const std::string& full, bool orEmpty,
                                   size_t limit = kDiffFileLimit);
// The same from what readWorkForDiff gave, so the file can be read away from the repository.
Result<WorkText> storedWorkForDiff(git_repository* repo, const std::string& rel, const std::string& full, bool orEmpty,
                                   Result<WorkText> work);
// A regular file's bytes, at most `limit`, never through a link nor waiting on a FIFO.
Result<std::string> readRegular(const std::string& path, size_t limit);
// The same file's first `n` bytes (fewer when it is shorter).
Result<std::string> readRegularStart(const std::string& path, size_t n);
// Reads a regular file outside the tree (ignore files), at most `limit` bytes; none on failure.
std::optional<std::string> readRegularFile(const std::string& path, size_t limit);

// What a working file should become.
enum class WorkKind { Regular, Executable, Link, KeepMode };
// Writes the text without ever following a link: a new file goes to a temporary sibling that is
// renamed over the target, so an existing link is replaced itself. Regular and Executable set
// 0644 and 0755 (less the umask); KeepMode keeps an existing regular file's permission bits
// (0644 for a new file); Link makes a symbolic link whose target is the text.
std::optional<Error> writeWorkFile(const std::string& full, std::string_view text, WorkKind kind);
// Writes all of `text` to the descriptor; the error names `path`.
std::optional<Error> writeAllFd(int fd, std::string_view text, const std::string& path);
// Deletes a file, link or empty folder; one that is not there counts as deleted.
std::optional<Error> removeWorkFile(const std::string& full);
// The git file mode of a stat record (0 when git has none).
uint32_t gitModeOf(const struct stat& st);

// ---- objects --------------------------------------------------------------------------------

// A file's text and mode as stored; found is false when missing. An entry whose object (or the
// index, or HEAD's tree) exists but cannot be read is `unreadable`, never merely missing, so
// no caller takes it for a file to delete or to show as added.
// With a limit, a blob larger than it is `tooLarge`: found, its size and id known, its text not
// read.
struct StoredFile {
    bool found = false;
    bool unreadable = false;
    bool tooLarge = false;
    // The text came from a loose file and is not yet known to be the id's (BlobCheck::ByCaller).
    bool unchecked = false;
    std::string text;
    uint32_t mode = 0;
    uint64_t size = 0;
    git_oid id{};
};
// Whether a blob's text is checked against its id before it is handed back, or by the caller
// (with blobMatchesId, before anything it leads to is written), who can do it beside other work.
enum class BlobCheck { Now, ByCaller };
bool blobMatchesId(std::string_view text, const git_oid& id);
// "the repository's copy of <path> could not be read", then "; <consequence>" when given.
std::string unreadableCopyText(std::string_view path, std::string_view consequence = {});
StoredFile treeFileContents(git_repository* repo, git_tree* tree, const std::string& path, size_t limit = SIZE_MAX,
                            BlobCheck check = BlobCheck::Now);
TreePtr headTree(git_repository* repo);
StoredFile headBlobContent(git_repository* repo, const std::string& path, size_t limit = SIZE_MAX,
                           BlobCheck check = BlobCheck::Now);
StoredFile indexBlobContent(git_repository* repo, const std::string& path, size_t limit = SIZE_MAX);
// The text of one index entry, checked against its id.
StoredFile indexEntryContent(git_repository* repo, const git_index_entry& entry);

// The commit an id names (hexadecimal, its first 20 bytes; a short text names no commit), its
// tree and its first parent's tree (null when there is none or it cannot be read).
struct CommitTrees {
    CommitPtr commit;
    TreePtr tree;
    TreePtr parentTree;
};
Result<CommitTrees> commitTrees(git_repository* repo, std::string_view id);

// Decodes the first 20 bytes of a hexadecimal id; false (and a zero id) when the text is short
// or not hexadecimal.
bool idFromText(std::string_view id, git_oid* out);
// 40 lower-case hexadecimal digits.
std::string idText(const git_oid* id);
// The commit a reference resolves to (through tags and symbolic references).
Result<CommitPtr> peelToCommit(git_reference* ref);
// HEAD's commit; none when HEAD does not resolve to one (no commits yet).
CommitPtr headCommit(git_repository* repo);
// The error when HEAD names a commit that is there but cannot be read (no empty repository).
std::optional<std::string> unreadableHead(git_repository* repo);
// revparse of a HEAD-based spec ("HEAD^{tree}"), an error naming HEAD when its commit cannot be read.
int revparseHead(git_object** out, git_repository* repo, const char* spec);
// A signature's time in its own recorded offset: "YYYY-MM-DD HH:MM", or "YYYY-MM-DD" alone.
std::string signatureDate(const git_time& when, bool withClock);

}  // namespace qx::git
