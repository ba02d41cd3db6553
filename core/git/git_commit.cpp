// QXGitCommit, QXGitHeadMessage and QXGitCommitAmend.
#include "git/git_commit.h"

#include "guard.h"
#include "text.h"

#include <cerrno>
#include <ctime>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qx::git {

// The members are filled before the body runs, so the pointers taken below refer to the stored
// strings and not to the parameters.
Signature::Signature(std::string name, std::string email) : name_(std::move(name)), email_(std::move(email)) {
    const time_t now = ::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    // tm_gmtoff counts seconds east of UTC, while git records minutes: UTC+5:30 gives 19800 / 60 =
    // 330, and UTC-3 gives -10800 / 60 = -180. Daylight saving time in force now is included.
    const int offset = static_cast<int>(local.tm_gmtoff / 60);
    // sig_ borrows these buffers and owns nothing, so it is valid only while name_ and email_ stay
    // alive, unchanged and in place.
    sig_.name = name_.data();
    sig_.email = email_.data();
    sig_.when.time = static_cast<git_time_t>(now);
    sig_.when.offset = offset;
    sig_.when.sign = offset < 0 ? '-' : '+';
}

// One non-empty value is enough to choose the given identity; the other is then used as it stands
// and is not filled in from the configuration. Just one of the result's two fields is set.
Result<Author> commitAuthor(git_repository* repo, const std::string& name, const std::string& email) {
    Author out;
    if (!name.empty() || !email.empty()) {
        out.given = std::make_unique<Signature>(name, email);
        return out;
    }
    git_signature* raw = nullptr;
    // Reads user.name and user.email from the configuration; when they are not set, the call fails
    // and the caller gets that error before any commit is made.
    const int rc = lg().signature_default(&raw, repo);
    if (rc < 0) return lastError(rc);
    out.configured.reset(raw);
    return out;
}

std::string trimmedMessage(std::string_view text) { return std::string(qx::text::trimSpace(text)); }

// The limit counts bytes, and the marker is added on top of it, so a cut text may be up to three
// bytes longer than the limit.
std::string cutWithMarker(std::string_view text, size_t limit) {
    if (text.size() <= limit) return std::string(text);
    // text[cut] is the first byte to be dropped. While it continues a UTF-8 sequence the cut moves
    // back, so no character is split: with limit 2, the bytes 61 C3 A9 62 have A9 at position 2,
    // the cut becomes 1 and only 61 is kept before the marker.
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "\xE2\x80\xA6";
}

namespace {

// Shared by commit and amend. The text names the size, so it has to change together with
// kMessageLimit.
constexpr std::string_view kTooLong = "commit message is too long (more than 1 MiB)";

// The index written as a tree.
Result<TreePtr> indexTree(git_repository* repo) {
    git_index* rawIndex = nullptr;
    int rc = lg().repository_index(&rawIndex, repo);
    if (rc < 0) return lastError(rc);
    IndexPtr index(rawIndex);
    git_oid treeId;
    // Writes tree objects to the repository but moves no reference, so a later failure leaves the
    // history as it was. An index with unresolved conflicts fails here, which keeps a
    // half-resolved merge from being committed.
    rc = lg().index_write_tree(&treeId, rawIndex);
    if (rc < 0) return lastError(rc);
    git_tree* rawTree = nullptr;
    rc = lg().tree_lookup(&rawTree, repo, &treeId);
    if (rc < 0) return lastError(rc);
    return TreePtr(rawTree);
}

// Whether a commit ends the state: a merge, a cherry-pick or a revert (one step of a sequence
// included). A rebase or a bisect keeps its own state.
bool commitEndsState(int state) {
    switch (state) {
    case GIT_REPOSITORY_STATE_MERGE:
    case GIT_REPOSITORY_STATE_CHERRYPICK:
    case GIT_REPOSITORY_STATE_CHERRYPICK_SEQUENCE:
    case GIT_REPOSITORY_STATE_REVERT:
    case GIT_REPOSITORY_STATE_REVERT_SEQUENCE:
        return true;
    default:
        return false;
    }
}

// Removes the files of a merge, cherry-pick or revert that a commit has finished, as git's
// commit does; a sequence's own folder stays for the next step. libgit2's state clean-up would
// also drop a rebase's and a bisect's state.
std::optional<std::string> clearPickState(const std::string& gitDir, int state) {
    if (!commitEndsState(state)) return std::nullopt;
    // A missing file is normal, since a merge leaves no CHERRY_PICK_HEAD and a cherry-pick no
    // MERGE_HEAD. Any other failure stops the loop and leaves the names after it untouched.
    for (const char* name : {"MERGE_HEAD", "MERGE_MODE", "MERGE_MSG", "CHERRY_PICK_HEAD", "REVERT_HEAD"}) {
        const std::string file = gitDir + "/" + name;
        if (::unlink(file.c_str()) != 0 && errno != ENOENT)
            return "the merge state could not be cleared: " + Error::fromErrno(errno, "remove", file).message();
    }
    return std::nullopt;
}

// The commits MERGE_HEAD names, in its order.
Result<std::vector<CommitPtr>> mergeHeads(git_repository* repo) {
    // The callback is a plain C function pointer, so its lambda captures nothing and reaches this
    // vector through the payload. It copies each id, because the pointer it gets is good only
    // during the call, and returns 0 to go on.
    std::vector<git_oid> ids;
    const int rc = lg().repository_mergehead_foreach(
        repo,
        [](const git_oid* id, void* payload) {
            static_cast<std::vector<git_oid>*>(payload)->push_back(*id);
            return 0;
        },
        &ids);
    if (rc < 0) return lastError(rc);
    std::vector<CommitPtr> out;
    for (const git_oid& id : ids) {
        git_commit* raw = nullptr;
        const int found = lg().commit_lookup(&raw, repo, &id);
        // One commit that cannot be loaded fails the whole list; skipping it would record a merge
        // that lacks one of its parents.
        if (found < 0) return lastError(found);
        out.emplace_back(raw);
    }
    return out;
}

// The message git prepared for the merge (or cherry-pick, revert) in progress, without its
// comment lines, trimmed; empty when there is none.
std::string preparedMessage(git_repository* repo) {
    git_buf buf = GIT_BUF_INIT;
    if (lg().repository_message(&buf, repo) < 0) {
        // Having no prepared message is an ordinary case here, so libgit2's error is dropped and
        // cannot turn up later as the reason for some other failure.
        lg().error_clear();
        return {};
    }
    const std::string raw(buf.ptr ? buf.ptr : "", buf.size);
    lg().buf_dispose(&buf);
    std::string kept;
    size_t from = 0;
    // Goes line by line: "Merge x\n# Conflicts:\n" keeps "Merge x" and drops the second line. Only
    // a "#" in the first column marks a comment. A last line without a newline ends at raw.size(),
    // and from then passes the end and stops the loop.
    while (from < raw.size()) {
        size_t lf = raw.find('\n', from);
        if (lf == std::string::npos) lf = raw.size();
        const std::string_view line(raw.data() + from, lf - from);
        if (line.empty() || line.front() != '#') {
            kept.append(line);
            kept += '\n';
        }
        from = lf + 1;
    }
    return trimmedMessage(kept);
}

// Message problems are answered through gitOKResult, repository and libgit2 failures through
// gitError. A failed open is reported only after the message checks, so an empty message is named
// first even when the path is bad.
std::string commitStaged(const std::string& repoPath, const std::string& message, const std::string& name,
                         const std::string& email) {
    // The trimmed length is what counts, so surrounding white space cannot push a message over the
    // limit; exactly kMessageLimit bytes still pass.
    if (qx::text::trimSpace(message).size() > kMessageLimit) return gitOKResult(false, "", kTooLong).encode();
    std::string text = trimmedMessage(message);
    auto opened = openRepo(repoPath);
    if (text.empty()) {
        // While merging (or picking), the message git prepared is the default.
        if (opened && commitEndsState(lg().repository_state(opened.value().repo.get())))
            text = preparedMessage(opened.value().repo.get());
        if (text.size() > kMessageLimit) return gitOKResult(false, "", kTooLong).encode();
        if (text.empty()) return gitOKResult(false, "", "Commit message is empty").encode();
    }
    if (!opened) return gitError(opened.error().message());
    git_repository* repo = opened.value().repo.get();
    // Read before the commit and kept, because it decides both the extra parents and which state
    // files are cleared afterwards.
    const int state = lg().repository_state(repo);

    auto tree = indexTree(repo);
    if (!tree) return gitError(tree.error().message());
    CommitPtr head = headCommit(repo);
    // A merge keeps every side it joins: HEAD first, then what MERGE_HEAD names, as git does.
    std::vector<CommitPtr> merged;
    if (state == GIT_REPOSITORY_STATE_MERGE) {
        auto heads = mergeHeads(repo);
        if (!heads) return gitError(heads.error().message());
        merged = std::move(heads.value());
    }
    // libgit2 would record a commit that changes nothing; git itself refuses one (a merge may
    // keep HEAD's tree).
    const git_oid* treeId = lg().tree_id(tree.value().get());
    // Without a HEAD commit there is no tree to compare with, so a first commit is refused only
    // when its tree has no entries. A cherry-pick or revert has no merged parents and is refused
    // like a plain commit when it changes nothing.
    if (merged.empty() && (head ? lg().oid_equal(lg().commit_tree_id(head.get()), treeId)
                                : lg().tree_entrycount(tree.value().get()) == 0))
        return gitError("nothing to commit");

    auto author = commitAuthor(repo, name, email);
    if (!author) return gitError(author.error().message());
    // Holds borrowed pointers; head and merged own the commits and must outlive the commit_create
    // call.
    std::vector<const git_commit*> parents;
    if (head) parents.push_back(head.get());
    for (const auto& c : merged) parents.push_back(c.get());
    git_oid id;
    // Also moves the branch HEAD points to. libgit2 requires the first parent to be that branch's
    // current tip, which is why head goes in before the merged commits.
    const int rc = lg().commit_create(&id, repo, "HEAD", author.value().get(), author.value().get(), nullptr,
                                      text.c_str(), tree.value().get(), parents.size(), parents.data());
    if (rc < 0) return gitError(lastErrorText(rc));
    // The commit already exists at this point, so the error carries its id and the caller can tell
    // that only the clean-up failed.
    if (auto failed = clearPickState(opened.value().gitDir, state))
        return gitError("the commit " + idText(&id) + " was made, but " + *failed);
    return gitOKResult(true, idText(&id), "").encode();
}

struct HeadMessage {
    std::string hash;
    std::string message;
};

Result<HeadMessage> gitHeadMessage(git_repository* repo) {
    CommitPtr head = headCommit(repo);
    if (!head) return Error("no commits yet");
    // The raw form keeps leading newlines. The pointer belongs to the commit, so the text is
    // copied into the result before head is released.
    const char* message = lg().commit_message_raw(head.get());
    return HeadMessage{idText(lg().commit_id(head.get())), message ? message : ""};
}

std::string headMessageReply(const std::string& repoPath) {
    auto opened = openRepo(repoPath);
    if (!opened) return gitError(opened.error().message());
    auto head = gitHeadMessage(opened.value().repo.get());
    if (!head) return gitError(head.error().message());
    nlohmann::json reply = nlohmann::json::object();
    reply["hash"] = head.value().hash;
    // The whole message up to the limit a commit may have; a longer one (made elsewhere) is cut.
    reply["message"] = cutWithMarker(head.value().message, kMessageLimit);
    reply["ok"] = true;
    return encodeMap(reply);
}

}  // namespace

// An empty result means the amend may go on. States not listed, such as a bisect, do not prevent
// it.
std::optional<std::string> amendRefusal(git_repository* repo, const std::string& gitDir) {
    const char* what = nullptr;
    switch (lg().repository_state(repo)) {
    case GIT_REPOSITORY_STATE_MERGE:
        what = "merge";
        break;
    case GIT_REPOSITORY_STATE_CHERRYPICK:
    case GIT_REPOSITORY_STATE_CHERRYPICK_SEQUENCE:
        what = "cherry-pick";
        break;
    case GIT_REPOSITORY_STATE_REVERT:
    case GIT_REPOSITORY_STATE_REVERT_SEQUENCE:
        what = "revert";
        break;
    case GIT_REPOSITORY_STATE_REBASE:
    case GIT_REPOSITORY_STATE_REBASE_INTERACTIVE:
    case GIT_REPOSITORY_STATE_REBASE_MERGE:
    case GIT_REPOSITORY_STATE_APPLY_MAILBOX_OR_REBASE: {
        // A rebase stopped to edit a commit is there to amend it; stopped anywhere else, an
        // amend would fold the step into the commit before it.
        struct stat st {};
        // Only the marker's presence matters, not its content; if lstat fails for whatever reason,
        // the rebase is treated as not stopped for editing and the amend is refused.
        if (::lstat((gitDir + "/rebase-merge/amend").c_str(), &st) == 0) return std::nullopt;
        what = "rebase";
        break;
    }
    default:
        return std::nullopt;
    }
    return std::string("You are in the middle of a ") + what + " -- cannot amend.";
}

namespace {

// Unlike commitStaged, there is no check for an unchanged tree, so an amend that only rewords the
// message goes through.
std::string gitCommitAmend(const std::string& repoPath, const std::string& message, const std::string& name,
                           const std::string& email) {
    auto opened = openRepo(repoPath);
    if (!opened) return gitError(opened.error().message());
    git_repository* repo = opened.value().repo.get();
    // Comes before the index is written as a tree, so a refused amend leaves nothing behind in the
    // repository.
    if (auto refused = amendRefusal(repo, opened.value().gitDir)) return gitError(*refused);
    std::string text = trimmedMessage(message);
    if (text.empty()) {
        // An empty message means keeping HEAD's own, which is trimmed and held to the same limit
        // as a typed one.
        if (auto head = gitHeadMessage(repo)) text = trimmedMessage(head.value().message);
    }
    if (text.empty()) return gitError("commit message is empty");
    if (text.size() > kMessageLimit) return gitError(kTooLong);

    CommitPtr head = headCommit(repo);
    if (!head) return gitError("no commits yet");
    // The new tree is the whole index, so staged changes are folded into the commit while unstaged
    // ones stay in the working tree.
    auto tree = indexTree(repo);
    if (!tree) return gitError(tree.error().message());
    auto author = commitAuthor(repo, name, email);
    if (!author) return gitError(author.error().message());
    git_oid id;
    // The parents are taken over from the amended commit, so an amended merge stays a merge.
    // libgit2 refuses when head is no longer the tip of HEAD's branch.
    const int rc = lg().commit_amend(&id, head.get(), "HEAD", author.value().get(), author.value().get(), nullptr,
                                     text.c_str(), tree.value().get());
    if (rc < 0) return gitError(lastErrorText(rc));
    return gitOKResult(true, idText(&id), "").encode();
}

}  // namespace

}  // namespace qx::git

extern "C" QX_API char* QXGitCommit(const char* repo, const char* message, const char* authorName,
                                    const char* authorEmail) {
    // Has to come first, because everything the lambda runs reaches libgit2 through lg().
    qx::git::initLibgit2();
    return qx::guardChar([&] {
        return qx::git::commitStaged(qx::argText(repo), qx::argText(message), qx::argText(authorName),
                                     qx::argText(authorEmail));
    });
}

extern "C" QX_API char* QXGitHeadMessage(const char* repo) {
    qx::git::initLibgit2();
    return qx::guardChar([&] { return qx::git::headMessageReply(qx::argText(repo)); });
}

// An empty message keeps the last commit's text; an empty name and email together select the
// configured identity.
extern "C" QX_API char* QXGitCommitAmend(const char* repo, const char* message, const char* authorName,
                                         const char* authorEmail) {
    qx::git::initLibgit2();
    return qx::guardChar([&] {
        return qx::git::gitCommitAmend(qx::argText(repo), qx::argText(message), qx::argText(authorName),
                                       qx::argText(authorEmail));
    });
}
