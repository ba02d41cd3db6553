// QXGitTags, QXGitTagCreate, QXGitTagDelete, QXGitBranches, QXGitCheckout, QXGitMergeFF,
// QXGitBranchCreate and QXGitBranchDelete.
#include "git/git_refs.h"

#include "git/git_commit.h"
#include "git/git_diff.h"
#include "git/git_status.h"
#include "guard.h"

#include <algorithm>
#include <sys/stat.h>

namespace qx::git {

// Answers tag, branch, checkout and fast-forward requests with encoded reply text, each on a
// repository opened afresh for the call. Each exported function at the end initialises libgit2,
// converts its C strings and hands over to a worker in an unnamed namespace, which replies with
// either an error or a success. Checkout and fast-forward share checkoutThenMove, which locks the
// reference, checks the files out and only then moves the reference. Early returns rely on owning
// pointers to free the libgit2 handles. The name check that opens the code is applied when a tag
// or a branch is created.
bool branchNameValid(std::string_view name) {
    // The empty test has to come first: front() and back() are undefined on an empty view. "@"
    // alone is git's shorthand for HEAD.
    if (name.empty() || name == "@") return false;
    const char first = name.front(), last = name.back();
    if (first == '-' || first == '/' || first == '.') return false;
    if (last == '/' || last == '.') return false;
    // git locks a reference by creating "<name>.lock" beside it, so that ending is reserved. The
    // size test keeps the subtraction from wrapping: "a.lock" has 6 characters, and substr(1) is
    // ".lock".
    if (name.size() >= 5 && name.substr(name.size() - 5) == ".lock") return false;
    // ".." and "@{" are revision syntax (ranges and the reflog). "/." finds a later path component
    // that starts with a dot, as in "feature/.x"; the first component was covered by the test on
    // `first`.
    for (const std::string_view bad : {"..", "//", "@{", "/."}) {
        if (name.find(bad) != std::string_view::npos) return false;
    }
    // Byte by byte: every byte of a multi-byte (or broken) UTF-8 sequence is 0x80 or above.
    for (const char c : name) {
        // Without the cast, a signed char would turn the bytes of non-ASCII names negative and the
        // next test would refuse them: 0xC3 would be -61, but as unsigned it is 195 and passes.
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f) return false;
        // These characters have a meaning in revisions, refspecs or glob patterns, so a name
        // holding one could not be written there unambiguously.
        if (std::string_view("~^:?*[\\").find(c) != std::string_view::npos) return false;
    }
    return true;
}

Result<bool> reachableFrom(git_repository* repo, const git_oid& descendant, const git_oid& ancestor) {
    // graph_descendant_of does not count a commit as its own descendant, so equality is answered
    // here.
    if (lg().oid_equal(&descendant, &ancestor)) return true;
    const int rc = lg().graph_descendant_of(repo, &descendant, &ancestor);
    // The result has three outcomes: negative is a failure, 0 is no, 1 is yes. A failure must not
    // be read as "not reachable", or callers would report a divergence that was never established.
    if (rc < 0) return lastError(rc);
    return rc == 1;
}

std::optional<Error> safeCheckout(git_repository* repo, const git_commit* target) {
    // libgit2 writes the working files first and the index last: with the index lock held
    // elsewhere it would leave the files switched and the index not. Refuse up front instead.
    struct stat st {};
    // lstat looks at the entry itself, so even a symbolic link that points nowhere counts as a
    // lock. The file name is appended directly because repository_path ends in a slash.
    if (::lstat((std::string(lg().repository_path(repo)) + "index.lock").c_str(), &st) == 0)
        return Error("the index is locked; this might be due to a concurrent or crashed process");
    git_checkout_options opts = GIT_CHECKOUT_OPTIONS_INIT;
    opts.checkout_strategy = GIT_CHECKOUT_SAFE;
    // The cast works because libgit2's commit is an object type, and checkout_tree accepts a
    // commit and uses its tree. With no baseline in the options, libgit2 takes HEAD's tree as what
    // the files should hold now, so HEAD must still be at the old commit when this runs.
    const int rc = lg().checkout_tree(repo, reinterpret_cast<const git_object*>(target), &opts);
    if (rc < 0) return lastError(rc);
    return std::nullopt;
}

namespace {

using TransactionPtr = GitPtr<git_transaction, &GitApi::transaction_free>;

// Moves a reference once the working tree has been checked out, with the reference locked from
// before the checkout: when the lock is held elsewhere, nothing changes at all.
std::optional<Error> checkoutThenMove(git_repository* repo, const git_commit* target, const std::string& refName,
                                      const git_oid* newId, const std::string* symbolic, const std::string& why) {
    git_transaction* rawTx = nullptr;
    int rc = lg().transaction_new(&rawTx, repo);
    if (rc < 0) return lastError(rc);
    // Freeing a transaction that was not committed drops its locks and changes nothing, so each
    // early return below leaves the reference as it was.
    TransactionPtr tx(rawTx);
    rc = lg().transaction_lock_ref(rawTx, refName.c_str());
    if (rc < 0) return lastError(rc);
    // The checkout has to come before the move. It judges local changes against HEAD's tree, and
    // with HEAD already moved the untouched old files would look like edits.
    if (auto refused = safeCheckout(repo, target)) return refused;
    // One of the two targets is used: a non-null `symbolic` wins and newId may then be null (a
    // branch switch), otherwise newId is the commit to point at (a fast-forward). The null
    // signature makes libgit2 take the reflog identity from the configuration; `why` is the reflog
    // message.
    rc = symbolic
             ? lg().transaction_set_symbolic_target(rawTx, refName.c_str(), symbolic->c_str(), nullptr, why.c_str())
             : lg().transaction_set_target(rawTx, refName.c_str(), newId, nullptr, why.c_str());
    // The calls above only queue the change; the commit writes it and releases the lock.
    if (rc == 0) rc = lg().transaction_commit(rawTx);
    if (rc < 0) return lastError(rc);
    return std::nullopt;
}

}  // namespace

// repository_head resolves HEAD to the branch it points at, so the branch moves while HEAD stays
// symbolic. On a detached HEAD the resolved name would be "HEAD" itself, so callers check for a
// branch first. Ancestry is not checked here either: the caller must already have established that
// `target` descends from the current commit.
std::optional<Error> fastForwardHead(git_repository* repo, const git_commit* target, const std::string& why) {
    git_reference* rawHead = nullptr;
    const int rc = lg().repository_head(&rawHead, repo);
    if (rc < 0) return lastError(rc);
    RefPtr head(rawHead);
    return checkoutThenMove(repo, target, lg().reference_name(rawHead), lg().commit_id(target), nullptr, why);
}

namespace {

// A reference by full name, not followed; none when there is none.
RefPtr lookupRef(git_repository* repo, const std::string& name) {
    git_reference* raw = nullptr;
    // Any lookup failure counts as no reference, a malformed name included. A miss is an expected
    // answer here, so the message it leaves in libgit2 is cleared.
    if (lg().reference_lookup(&raw, repo, name.c_str()) < 0) {
        lg().error_clear();
        return nullptr;
    }
    return RefPtr(raw);
}

// ---- tags -----------------------------------------------------------------------------------

struct TagRow {
    // `hash` is the tagged object's id for an annotated tag, not the id of the tag object. `date`
    // stays empty when there is no signature to take it from.
    std::string name, hash, date;
};

Result<std::vector<TagRow>> gitTags(git_repository* repo) {
    git_reference_iterator* rawIter = nullptr;
    int rc = lg().reference_iterator_glob_new(&rawIter, repo, "refs/tags/*");
    if (rc < 0) return lastError(rc);
    RefIterPtr iter(rawIter);
    std::vector<TagRow> out;
    git_reference* rawRef = nullptr;
    while (lg().reference_next(&rawRef, rawIter) == 0) {
        RefPtr ref(rawRef);
        TagRow row;
        row.name = lg().reference_shorthand(rawRef);
        git_oid id;
        // This follows symbolic references down to an id. A reference that leads nowhere is left
        // out of the list instead of failing it.
        if (lg().reference_name_to_id(&id, repo, lg().reference_name(rawRef)) < 0) {
            lg().error_clear();
            continue;
        }
        // Starts as the id the reference holds, which is final for a lightweight tag. If the
        // object cannot be loaded below, the row is still listed with this id and no date.
        row.hash = idText(&id);
        git_object* rawObj = nullptr;
        if (lg().object_lookup(&rawObj, repo, &id, GIT_OBJECT_ANY) == 0) {
            ObjectPtr obj(rawObj);
            if (lg().object_type(rawObj) == GIT_OBJECT_TAG) {
                auto* tag = reinterpret_cast<git_tag*>(rawObj);
                // An annotated tag points at its own object, so the id is replaced by that of its
                // target. Only one level is followed: a tag of a tag shows the inner tag's id.
                row.hash = idText(lg().tag_target_id(tag));
                if (const git_signature* tagger = lg().tag_tagger(tag)) row.date = signatureDate(tagger->when, true);
            } else if (lg().object_type(rawObj) == GIT_OBJECT_COMMIT) {
                // A lightweight tag has no tagger, so the commit's author date stands in. A tag on
                // a tree or a blob gets no date.
                if (const git_signature* author = lg().commit_author(reinterpret_cast<git_commit*>(rawObj)))
                    row.date = signatureDate(author->when, true);
            }
        }
        lg().error_clear();
        out.push_back(std::move(row));
    }
    lg().error_clear();
    // Dates are compared as text in descending order, so rows with an empty date go last. The
    // stable sort keeps the iteration order between equal dates.
    std::stable_sort(out.begin(), out.end(), [](const TagRow& a, const TagRow& b) { return a.date > b.date; });
    return out;
}

std::string tagsReply(const std::string& repoPath) {
    auto opened = openRepo(repoPath);
    if (!opened) return gitError(opened.error().message());
    auto tags = gitTags(opened.value().repo.get());
    if (!tags) return gitError(tags.error().message());
    // Made an array explicitly: a default-constructed value is null, and a repository without tags
    // would then not reply with an empty list.
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& t : tags.value()) {
        Record r;
        r.add("name", t.name).add("hash", t.hash).add("date", t.date);
        array.push_back(r.json());
    }
    Record reply;
    return reply.add("ok", true).add("tags", array).encode();
}

// The name is checked and looked up before the target commit is resolved, so a bad or taken name
// is reported first. An empty commitId stands for HEAD's commit, and an empty message selects a
// lightweight tag.
std::string gitTagCreate(const std::string& repoPath, const std::string& name, const std::string& message,
                         const std::string& commitId, const std::string& taggerName, const std::string& taggerEmail) {
    auto opened = openRepo(repoPath);
    if (!opened) return gitError(opened.error().message());
    git_repository* repo = opened.value().repo.get();
    if (!branchNameValid(name)) return gitError("invalid tag name " + quotedText(name));
    // This check gives a clear message. The 0 for "force" in both create calls below still makes
    // libgit2 refuse a tag that appears in the meantime.
    if (lookupRef(repo, "refs/tags/" + name)) return gitError("tag " + quotedText(name) + " already exists");

    CommitPtr target;
    if (!commitId.empty()) {
        git_oid id;
        git_commit* raw = nullptr;
        // The order matters: `id` is only filled in once idFromText succeeds. The text has to name
        // a commit, so the id of a tree, a blob or a tag object is refused too.
        if (!idFromText(commitId, &id) || lg().commit_lookup(&raw, repo, &id) < 0) {
            lg().error_clear();
            return gitError("no commit " + commitId);
        }
        target.reset(raw);
    } else {
        target = headCommit(repo);
        if (!target) return gitError("no commits yet");
    }
    const auto* object = reinterpret_cast<const git_object*>(target.get());
    git_oid made;
    int rc = 0;
    // A lightweight tag is only a reference. An annotated one is an object that carries a message
    // and a tagger, so the tagger arguments are used in that case alone.
    if (message.empty()) {
        rc = lg().tag_create_lightweight(&made, repo, name.c_str(), object, 0);
    } else {
        const Signature tagger(taggerName, taggerEmail);
        rc = lg().tag_create(&made, repo, name.c_str(), object, tagger.get(), message.c_str(), 0);
    }
    if (rc < 0) return gitError(lastErrorText(rc));
    return gitOK();
}

std::string gitTagDelete(const std::string& repoPath, const std::string& name) {
    auto opened = openRepo(repoPath);
    if (!opened) return gitError(opened.error().message());
    // There is no lookup beforehand: an unknown tag comes back as libgit2's own error text.
    const int rc = lg().tag_delete(opened.value().repo.get(), name.c_str());
    if (rc < 0) return gitError(lastErrorText(rc));
    return gitOK();
}

// ---- branches -------------------------------------------------------------------------------

// HEAD's branch short name; "" when detached or unresolved.
std::string currentBranch(git_repository* repo) {
    git_reference* raw = nullptr;
    if (lg().repository_head(&raw, repo) < 0) {
        lg().error_clear();
        return {};
    }
    RefPtr head(raw);
    // The short name points into the reference, but it is copied into the returned string before
    // `head` frees that reference.
    return lg().reference_is_branch(raw) ? lg().reference_shorthand(raw) : "";
}

std::string branchesReply(const std::string& repoPath) {
    auto opened = openRepo(repoPath);
    if (!opened) return gitError(opened.error().message());
    git_repository* repo = opened.value().repo.get();
    const std::string current = currentBranch(repo);
    git_reference_iterator* rawIter = nullptr;
    const int rc = lg().reference_iterator_glob_new(&rawIter, repo, "refs/heads/*");
    if (rc < 0) return gitError(lastErrorText(rc));
    RefIterPtr iter(rawIter);
    std::vector<std::string> names;
    git_reference* rawRef = nullptr;
    while (lg().reference_next(&rawRef, rawIter) == 0) {
        RefPtr ref(rawRef);
        // The name belongs to the reference, which is freed at the end of each round, so it is
        // copied.
        names.emplace_back(lg().reference_shorthand(rawRef));
    }
    lg().error_clear();
    std::sort(names.begin(), names.end());
    Record reply;
    reply.add("ok", true).add("current", current).add("branches", names);
    // A name that is not UTF-8 is shown with U+FFFD; its bytes go beside it, so it can be named.
    if (!validUtf8(current)) reply.add("currentBase64", base64Encode(current));
    // One bad name makes the reply carry all names encoded, in the same order as "branches", so
    // that entry k of one list matches entry k of the other.
    if (!std::all_of(names.begin(), names.end(), [](const std::string& n) { return validUtf8(n); })) {
        std::vector<std::string> raw;
        for (const auto& n : names) raw.push_back(base64Encode(n));
        reply.add("branchesBase64", raw);
    }
    return reply.encode();
}

// Clean when every listed entry is untracked.
std::optional<std::string> dirtyTree(const std::string& repoPath, std::string_view dirtyText) {
    // The result is none for a clean tree and otherwise the text to show. A status that could not
    // be read is returned as text as well, so it is not taken for clean.
    const StatusOutcome status = gitStatusFor(repoPath);
    if (!status.ok) return status.error;
    for (const auto& f : status.files) {
        if (f.index != '?' || f.work != '?') return std::string(dirtyText);
    }
    return std::nullopt;
}

std::string gitCheckoutBranch(const std::string& repoPath, const std::string& branch) {
    auto opened = openRepo(repoPath);
    if (!opened) return gitError(opened.error().message());
    git_repository* repo = opened.value().repo.get();
    // Refused before the branch is even looked up. Untracked files get past this test;
    // safeCheckout is what keeps them from being overwritten.
    if (auto dirty = dirtyTree(repoPath, "the working tree has uncommitted changes; commit, stage-and-commit, or "
                                         "discard them before switching branches"))
        return gitError(*dirty);
    const std::string refName = "refs/heads/" + branch;
    git_reference* rawRef = nullptr;
    // Looked up directly instead of through lookupRef, so libgit2's own error text reaches the
    // reply.
    int rc = lg().reference_lookup(&rawRef, repo, refName.c_str());
    if (rc < 0) return gitError(lastErrorText(rc));
    RefPtr ref(rawRef);
    auto target = peelToCommit(rawRef);
    if (!target) return gitError(target.error().message());
    // HEAD is locked first, so a checkout is never left without the switch that goes with it.
    if (auto failed =
            checkoutThenMove(repo, target.value().get(), "HEAD", nullptr, &refName, "checkout: moving to " + branch))
        return gitError(failed->message());
    return gitOK();
}

// Creates the branch and also switches to it. In a repository without commits HEAD does not
// resolve, so the call fails before anything is made.
std::string gitBranchCreate(const std::string& repoPath, const std::string& name) {
    auto opened = openRepo(repoPath);
    if (!opened) return gitError(opened.error().message());
    git_repository* repo = opened.value().repo.get();
    if (!branchNameValid(name)) return gitError("invalid branch name " + quotedText(name));
    const std::string refName = "refs/heads/" + name;
    if (lookupRef(repo, refName)) return gitError("branch " + quotedText(name) + " already exists");
    // The new branch starts at HEAD's commit, so the index and working tree already match it.
    git_reference* rawHead = nullptr;
    int rc = lg().repository_head(&rawHead, repo);
    if (rc < 0) return gitError(lastErrorText(rc));
    RefPtr head(rawHead);
    auto start = peelToCommit(rawHead);
    if (!start) return gitError(start.error().message());
    git_reference* made = nullptr;
    // The 0 means an existing branch is not overwritten, even one made since the lookup above. The
    // returned handle is of no further use and is freed at once.
    rc = lg().branch_create(&made, repo, name.c_str(), start.value().get(), 0);
    if (rc < 0) return gitError(lastErrorText(rc));
    lg().reference_free(made);
    // HEAD is pointed at the full name, "refs/heads/topic" for a branch "topic".
    rc = lg().repository_set_head(repo, refName.c_str());
    if (rc < 0) return gitError(lastErrorText(rc));
    return gitOK();
}

// Removes every entry of the section branch.<name> from the repository's own configuration.
std::optional<Error> dropBranchSection(git_repository* repo, const std::string& name) {
    git_config* rawAll = nullptr;
    int rc = lg().repository_config(&rawAll, repo);
    if (rc < 0) return lastError(rc);
    ConfigPtr all(rawAll);
    git_config* rawLocal = nullptr;
    // Only the repository's own level is opened, so settings for the same branch in the user's or
    // the system's configuration stay. With no such level there is nothing to remove, which is a
    // success.
    rc = lg().config_open_level(&rawLocal, rawAll, GIT_CONFIG_LEVEL_LOCAL);
    if (rc == GIT_ENOTFOUND) {
        lg().error_clear();
        return std::nullopt;
    }
    if (rc < 0) return lastError(rc);
    ConfigPtr local(rawLocal);
    // libgit2 gives entry names with the section lower-cased and the subsection as written.
    const std::string prefix = "branch." + name + ".";
    // Keys are gathered first and deleted once the iterator is gone, so the configuration does not
    // change while it is being walked.
    std::vector<std::string> keys;
    git_config_iterator* rawIter = nullptr;
    rc = lg().config_iterator_new(&rawIter, rawLocal);
    if (rc < 0) return lastError(rc);
    {
        std::unique_ptr<git_config_iterator, GitFree<git_config_iterator, &GitApi::config_iterator_free>> iter(rawIter);
        git_config_entry* entry = nullptr;
        while (lg().config_next(&entry, rawIter) == 0) {
            const std::string key = entry->name ? entry->name : "";
            // A further dot after the prefix means another branch's section. For the name "a" the
            // prefix is "branch.a.", which also begins "branch.a.b.remote", an entry of the branch
            // "a.b"; "branch.a.remote" has no later dot and is taken. A key with several values is
            // met once per value but kept once.
            if (key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0 &&
                key.find('.', prefix.size()) == std::string::npos &&
                std::find(keys.begin(), keys.end(), key) == keys.end())
                keys.push_back(key);
        }
    }
    lg().error_clear();
    for (const auto& key : keys) {
        // The pattern ".*" matches every value, so one call clears a key that has several. A key
        // that is already gone is not an error.
        rc = lg().config_delete_multivar(rawLocal, key.c_str(), ".*");
        if (rc < 0 && rc != GIT_ENOTFOUND) return lastError(rc);
    }
    lg().error_clear();
    return std::nullopt;
}

std::string gitBranchDelete(const std::string& repoPath, const std::string& name, bool force) {
    auto opened = openRepo(repoPath);
    if (!opened) return gitError(opened.error().message());
    git_repository* repo = opened.value().repo.get();
    RefPtr ref = lookupRef(repo, "refs/heads/" + name);
    if (!ref) return gitError("no branch named " + quotedText(name));
    git_reference* rawHead = nullptr;
    int rc = lg().repository_head(&rawHead, repo);
    // HEAD has to resolve even for a forced delete, since the test for the current branch depends
    // on it.
    if (rc < 0) return gitError(lastErrorText(rc));
    RefPtr head(rawHead);
    // Not covered by `force`. On a detached HEAD no branch is current, so this test lets every
    // name through.
    if (lg().reference_is_branch(rawHead) && lg().reference_shorthand(rawHead) == name)
        return gitError("cannot delete the current branch " + quotedText(name));
    if (!force) {
        auto branchTip = peelToCommit(ref.get());
        if (!branchTip) return gitError(branchTip.error().message());
        auto headTip = peelToCommit(rawHead);
        if (!headTip) return gitError(headTip.error().message());
        // "Merged" means that the branch tip is reachable from HEAD's commit; the branch's
        // upstream is not considered.
        auto merged =
            reachableFrom(repo, *lg().commit_id(headTip.value().get()), *lg().commit_id(branchTip.value().get()));
        if (!merged) return gitError(merged.error().message());
        if (!merged.value()) return gitError("branch " + quotedText(name) + " is not fully merged");
    }
    rc = lg().reference_delete(ref.get());
    if (rc < 0) return gitError(lastErrorText(rc));
    // Runs after the reference is gone, so an error from here means that the branch itself has
    // already been deleted.
    if (auto failed = dropBranchSection(repo, name)) return gitError(failed->message());
    return gitOK();
}

// ---- fast-forward merge ---------------------------------------------------------------------

std::string gitMergeFF(const std::string& repoPath, const std::string& branch) {
    auto opened = openRepo(repoPath);
    if (!opened) return gitError(opened.error().message());
    git_repository* repo = opened.value().repo.get();
    RefPtr ref = lookupRef(repo, "refs/heads/" + branch);
    if (!ref) return gitError("no branch named " + quotedText(branch));
    git_reference* rawHead = nullptr;
    const int rc = lg().repository_head(&rawHead, repo);
    if (rc < 0) return gitError(lastErrorText(rc));
    RefPtr head(rawHead);
    // Required by fastForwardHead, which moves whatever reference HEAD resolves to.
    if (!lg().reference_is_branch(rawHead)) return gitError("HEAD is detached");
    const std::string current = lg().reference_shorthand(rawHead);
    if (current == branch) return gitError("cannot merge " + quotedText(branch) + " into itself");
    if (auto dirty = dirtyTree(repoPath, "the working tree has uncommitted changes; commit or discard them first"))
        return gitError(*dirty);

    auto theirs = peelToCommit(ref.get());
    if (!theirs) return gitError(theirs.error().message());
    auto ours = peelToCommit(rawHead);
    if (!ours) return gitError(ours.error().message());
    // These refer into the commits owned by `theirs` and `ours`, which have to stay alive as long
    // as the ids are used.
    const git_oid& theirId = *lg().commit_id(theirs.value().get());
    const git_oid& ourId = *lg().commit_id(ours.value().get());
    // Equal, or behind HEAD: nothing to bring in.
    auto behind = reachableFrom(repo, ourId, theirId);
    if (!behind) return gitError(behind.error().message());
    if (behind.value()) return gitMessage("Already up to date");
    // In a history A-B-C with HEAD on B and the other branch on C, C is not reachable from B but B
    // is reachable from C, so HEAD can move forward. If each side has a commit of its own, both
    // answers are no and the branches have diverged.
    auto ahead = reachableFrom(repo, theirId, ourId);
    if (!ahead) return gitError(ahead.error().message());
    if (!ahead.value())
        return gitError(quotedText(branch) + " has diverged from " + quotedText(current) +
                        ", and only fast-forward merges are supported");
    if (auto failed = fastForwardHead(repo, theirs.value().get(), "merge " + branch + ": Fast-forward"))
        return gitError(failed->message());
    return gitMessage("Fast-forwarded to " + idText(&theirId).substr(0, 7));
}

}  // namespace

}  // namespace qx::git

// initLibgit2 comes before the worker, whose calls into libgit2 depend on it. The same order holds
// for each entry point below.
extern "C" QX_API char* QXGitTags(const char* repo) {
    qx::git::initLibgit2();
    return qx::guardChar([&] { return qx::git::tagsReply(qx::argText(repo)); });
}

extern "C" QX_API char* QXGitTagCreate(const char* repo, const char* name, const char* message, const char* commit,
                                       const char* taggerName, const char* taggerEmail) {
    qx::git::initLibgit2();
    return qx::guardChar([&] {
        return qx::git::gitTagCreate(qx::argText(repo), qx::argText(name), qx::argText(message), qx::argText(commit),
                                     qx::argText(taggerName), qx::argText(taggerEmail));
    });
}

extern "C" QX_API char* QXGitTagDelete(const char* repo, const char* name) {
    qx::git::initLibgit2();
    return qx::guardChar([&] { return qx::git::gitTagDelete(qx::argText(repo), qx::argText(name)); });
}

extern "C" QX_API char* QXGitBranches(const char* repo) {
    qx::git::initLibgit2();
    return qx::guardChar([&] { return qx::git::branchesReply(qx::argText(repo)); });
}

extern "C" QX_API char* QXGitCheckout(const char* repo, const char* branch) {
    qx::git::initLibgit2();
    return qx::guardChar([&] { return qx::git::gitCheckoutBranch(qx::argText(repo), qx::argText(branch)); });
}

extern "C" QX_API char* QXGitMergeFF(const char* repo, const char* branch) {
    qx::git::initLibgit2();
    return qx::guardChar([&] { return qx::git::gitMergeFF(qx::argText(repo), qx::argText(branch)); });
}

extern "C" QX_API char* QXGitBranchCreate(const char* repo, const char* name) {
    qx::git::initLibgit2();
    return qx::guardChar([&] { return qx::git::gitBranchCreate(qx::argText(repo), qx::argText(name)); });
}

extern "C" QX_API char* QXGitBranchDelete(const char* repo, const char* name, int force) {
    qx::git::initLibgit2();
    // Any non-zero `force` skips the merged test.
    return qx::guardChar([&] { return qx::git::gitBranchDelete(qx::argText(repo), qx::argText(name), force != 0); });
}
