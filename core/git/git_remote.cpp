// QXGitFetch, QXGitPull, QXGitPush, QXGitPushTags and QXGitAheadBehind.
#include "git/git_remote.h"

#include "git/git_diff.h"
#include "git/git_refs.h"
#include "guard.h"
#include "text.h"

#include <algorithm>
#include <arpa/inet.h>
#include <deque>
#include <map>
#include <unordered_set>

namespace qx::git {

// Fetches, pulls and pushes through libgit2, and counts how far a branch is ahead of or behind its
// upstream. A network call starts in openSession, which ties the repository, the remote and a
// CallState together; callbacksFor hands libgit2 the address of that state, so the callbacks can
// limit what is offered and report what happened. A push first lists the remote's references and
// uploads only when something differs. plainHttpBeyondLoopback is consulted twice, when a session
// opens and when libgit2 asks for the password. Ahead and behind are counted locally, without a
// connection.
bool plainHttpBeyondLoopback(std::string_view url) {
    constexpr std::string_view scheme = "http://";
    if (url.size() < scheme.size() || text::lower(url.substr(0, scheme.size())) != scheme) return false;
    std::string_view authority = url.substr(scheme.size());
    // Without a delimiter, find_first_of gives npos and substr keeps everything. The path is cut
    // off before the search for "@", so an "@" in the path is not taken for the end of the user
    // part.
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string host;
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        // An address that cannot be read counts as beyond loopback, so the password is withheld.
        if (close == std::string_view::npos) return true;
        host = std::string(authority.substr(1, close - 1));
    } else {
        host = text::lower(authority.substr(0, authority.find(':')));
    }
    if (host == "localhost") return false;
    unsigned char addr[16] = {};
    if (::inet_pton(AF_INET, host.c_str(), addr) == 1) return addr[0] != 127;
    if (::inet_pton(AF_INET6, host.c_str(), addr) == 1) {
        // The IPv6 loopback address ::1. Comparing bytes covers its longer spellings as well.
        static const unsigned char loop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return std::memcmp(addr, loop6, sizeof loop6) != 0;
    }
    // Other names are not resolved: they count as beyond loopback, whatever address they might
    // lead to.
    return true;
}

namespace {

constexpr std::string_view kPlainHttpText = "refusing to send a password over unencrypted HTTP; use an https:// remote";

// What one network call offers and what happened during it. Each kind of credential is offered
// once: libgit2 asks again after a refusal and would otherwise loop.
struct CallState {
    // May be empty; credentialsFor then offers "git".
    std::string user;
    std::string password;
    // The remote's URL as configured: the password goes to its scheme, host and port only.
    std::string url;
    // Each flag is set just before its credential is created, so finding it set means that libgit2
    // has come back for the same kind after a refusal.
    bool userpassOffered = false;
    bool agentOffered = false;
    bool usernameOffered = false;
    // Set by noteTip when a fetch moves a reference; it decides between "Fetched" or "Pulled" and
    // "Already up to date".
    bool tipsMoved = false;
    // One "reference: reason" text for each reference the remote turned down. upload treats a
    // non-empty list as failure.
    std::vector<std::string> rejected;
};

// The scheme, host and port of a URL ("scheme://[user@]host[:port]/..." or the short
// "[user@]host:path" of SSH), lower-cased, the port filled in from the scheme when not given;
// `shown` is host and port as written, for a message. None when it cannot be read.
struct Origin {
    std::string scheme, host, port, shown;
    // `shown` takes no part: "Host" and "host:443" are the same https origin although they are
    // written differently.
    bool operator==(const Origin& o) const { return scheme == o.scheme && host == o.host && port == o.port; }
};

std::optional<Origin> urlOrigin(std::string_view url) {
    Origin o;
    std::string_view rest;
    const size_t sep = url.find("://");
    if (sep != std::string_view::npos) {
        o.scheme = text::lower(url.substr(0, sep));
        rest = url.substr(sep + 3);
        rest = rest.substr(0, rest.find_first_of("/?#"));
    } else {
        // The short SSH form: everything before the first ":" that comes before any "/".
        const size_t colon = url.find(':');
        // A slash before the colon means a local path, such as "/srv/a:b", which has no origin.
        if (colon == std::string_view::npos || url.substr(0, colon).find('/') != std::string_view::npos)
            return std::nullopt;
        o.scheme = "ssh";
        rest = url.substr(0, colon);
        if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
        if (rest.empty()) return std::nullopt;
        o.host = text::lower(rest);
        // The short form has no place for a port, since what follows the colon is the path.
        // "git@Host:team/x.git" gives ssh, "host" and "22".
        o.port = "22";
        o.shown = std::string(rest);
        return o;
    }
    // Dropping the user part also keeps a password written in the URL out of `shown`, which ends
    // up in an error message.
    if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    std::string_view host = rest, port;
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // The brackets stay part of the host, and the port is looked for only after them, so the
        // colons of an IPv6 address are not mistaken for a port separator: "[::1]:8080" gives
        // "[::1]" and "8080".
        host = rest.substr(0, close + 1);
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else if (const size_t colon = rest.find(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    // An empty port, as in "host:", passes and takes the scheme's default below; "host:80x" is
    // refused.
    if (host.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    // `shown` goes into a message, so a URL with control characters in this part is treated as
    // unreadable.
    for (const char c : rest) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    }
    o.host = text::lower(host);
    o.shown = std::string(rest);
    if (!port.empty()) {
        o.port = std::string(port);
    } else {
        static const std::map<std::string, std::string, std::less<>> defaults = {
            {"http", "80"}, {"https", "443"}, {"ssh", "22"}, {"git", "9418"}};
        const auto it = defaults.find(o.scheme);
        // Without a port and with a scheme not listed here the origin stays unknown, and
        // credentialsFor then refuses to send the password.
        if (it == defaults.end()) return std::nullopt;
        o.port = it->second;
    }
    // Ports are compared as text, so leading zeros have to go. The limit of size() - 1 keeps one
    // digit of "000", where find_first_not_of gives npos; the port is never empty at this point.
    o.port.erase(0, std::min(o.port.find_first_not_of('0'), o.port.size() - 1));  // "080" is 80
    return o;
}

int refuse(std::string_view text) {
    // Leaves the text as libgit2's last error, so it comes out of lastError once the network call
    // fails. The view is copied into a string because the C function needs a terminating zero.
    lg().error_set_str(GIT_ERROR_NET, std::string(text).c_str());
    return GIT_EUSER;
}

// libgit2 calls this each time the server asks for authentication, with `allowed` as the set of
// kinds it accepts. A password, when given, is offered as plain user and password and rules the
// SSH agent out; without one the agent's keys are tried. A bare user name comes after both. Each
// other path ends in refuse, whose negative result aborts the call.
int credentialsFor(git_credential** out, const char* url, const char* userFromUrl, unsigned int allowed,
                   void* payload) {
    auto* state = static_cast<CallState*>(payload);
    const std::string urlUser = userFromUrl ? userFromUrl : "";
    if (!state->password.empty() && (allowed & GIT_CREDENTIAL_USERPASS_PLAINTEXT)) {
        // A redirect may have moved the call to another server; the password stays with the one
        // the remote names.
        const auto asked = urlOrigin(url ? url : "");
        const auto own = urlOrigin(state->url);
        // Both addresses must be readable and equal. With a remote on https and no port (443), a
        // request from the same host on port 8443 is refused.
        if (!asked || !own || !(*asked == *own))
            return refuse("the server sent the sign-in to another address (" +
                          (asked ? asked->shown : std::string("an unreadable address")) +
                          "); Orvel did not send the password there");
        if (state->userpassOffered) return refuse("unable to authenticate: the remote refused the user and password");
        // Checked again here: a redirect may have led elsewhere since the call began.
        if (url && plainHttpBeyondLoopback(url)) return refuse(kPlainHttpText);
        state->userpassOffered = true;
        // The name in the URL is not used with a password: the caller's user counts, or "git" when
        // it is empty.
        const std::string user = state->user.empty() ? "git" : state->user;
        return lg().credential_userpass_plaintext_new(out, user.c_str(), state->password.c_str());
    }
    if (state->password.empty() && (allowed & GIT_CREDENTIAL_SSH_KEY)) {
        if (state->agentOffered) return refuse("unable to authenticate: the remote refused the SSH agent's keys");
        state->agentOffered = true;
        // An SSH login takes its user from the URL, not from the caller's `user`.
        return lg().credential_ssh_key_from_agent(out, urlUser.empty() ? "git" : urlUser.c_str());
    }
    if (allowed & GIT_CREDENTIAL_USERNAME) {
        // For an SSH URL without a user, libgit2 asks for the name first and returns for the key
        // afterwards. That is why this has a flag separate from the agent's: one successful login
        // can pass through both.
        if (state->usernameOffered) return refuse("unable to authenticate: the remote refused the user name");
        state->usernameOffered = true;
        return lg().credential_username_new(out, urlUser.empty() ? "git" : urlUser.c_str());
    }
    // Reached with this bit set only when no password was given, since the first branch returns in
    // every other case. The message therefore says what is missing.
    if (allowed & GIT_CREDENTIAL_USERPASS_PLAINTEXT)
        return refuse("unable to authenticate: the remote asks for a user and password");
    return refuse("unable to authenticate: no credential the remote accepts");
}

int noteTip(const char*, const git_oid*, const git_oid*, void* payload) {
    // libgit2 calls this when a local tip is updated. Returning 0 lets the operation go on.
    static_cast<CallState*>(payload)->tipsMoved = true;
    return 0;
}

int noteRejection(const char* refname, const char* status, void* payload) {
    // A null status means that the remote accepted the reference. The result is 0 even for a
    // rejection, so the remaining references are still reported and upload can name them all.
    if (status) static_cast<CallState*>(payload)->rejected.push_back(std::string(refname) + ": " + status);
    return 0;
}

// No certificate_check is installed: libgit2 keeps verifying TLS and ~/.ssh/known_hosts itself.
git_remote_callbacks callbacksFor(CallState& state) {
    git_remote_callbacks cb = GIT_REMOTE_CALLBACKS_INIT;
    cb.credentials = credentialsFor;
    cb.update_tips = noteTip;
    cb.push_update_reference = noteRejection;
    // Only the address is stored, so the CallState has to outlive each call that uses these
    // callbacks.
    cb.payload = &state;
    return cb;
}

// Keeps together what one network call needs. `remote` is declared after `repo` and is therefore
// destroyed first, while its repository is still open. The object lives on the heap, so the
// address of `state` given to libgit2 stays the same when the owning pointer is passed on.
struct Session {
    Repo repo;
    RemotePtr remote;
    std::string remoteName;
    CallState state;
    git_repository* raw() const { return repo.repo.get(); }
};

// Opens the repository and looks the remote up ("" is origin). A password bound for plain HTTP
// beyond loopback is refused here, before any name lookup or connection.
Result<std::unique_ptr<Session>> openSession(const std::string& repoPath, const std::string& remoteName,
                                             const std::string& user, const std::string& password, bool push) {
    auto opened = openRepo(repoPath);
    if (!opened) return opened.error();
    auto s = std::make_unique<Session>();
    s->repo = std::move(opened.value());
    s->remoteName = remoteName.empty() ? "origin" : remoteName;
    git_remote* raw = nullptr;
    const int rc = lg().remote_lookup(&raw, s->raw(), s->remoteName.c_str());
    if (rc < 0) return lastError(rc);
    s->remote.reset(raw);
    // A push goes to the separate push URL when one is configured. The URL chosen here is also the
    // one credentialsFor later compares with, so it has to be the one really contacted.
    const char* url = push && lg().remote_pushurl(raw) ? lg().remote_pushurl(raw) : lg().remote_url(raw);
    if (!password.empty() && url && plainHttpBeyondLoopback(url)) return Error(std::string(kPlainHttpText));
    s->state.user = user;
    s->state.password = password;
    s->state.url = url ? url : "";
    return s;
}

std::optional<Error> fetchInto(Session& s) {
    git_fetch_options opts = GIT_FETCH_OPTIONS_INIT;
    opts.callbacks = callbacksFor(s.state);
    // The null refspecs select those configured for the remote, and the null message gives
    // libgit2's default reflog text.
    const int rc = lg().remote_fetch(s.remote.get(), nullptr, &opts, nullptr);
    if (rc < 0) return lastError(rc);
    return std::nullopt;
}

Result<std::string> gitFetch(const std::string& repoPath, const std::string& remote, const std::string& user,
                             const std::string& password) {
    auto s = openSession(repoPath, remote, user, password, false);
    if (!s) return s.error();
    if (auto failed = fetchInto(*s.value())) return *failed;
    // The state was filled in by the callbacks during fetchInto, so it can only be read
    // afterwards.
    return std::string(s.value()->state.tipsMoved ? "Fetched" : "Already up to date");
}

// HEAD's branch reference; "HEAD is detached" when it is on none.
Result<RefPtr> headBranch(git_repository* repo) {
    git_reference* raw = nullptr;
    const int rc = lg().repository_head(&raw, repo);
    if (rc < 0) return lastError(rc);
    RefPtr head(raw);
    if (!lg().reference_is_branch(raw)) return Error("HEAD is detached");
    return head;
}

// The branch's upstream (branch.<name>.remote and .merge), else the remote's branch of the
// same name; none when neither exists.
RefPtr upstreamOf(git_repository* repo, git_reference* branch, const std::string& remoteName) {
    git_reference* raw = nullptr;
    // Succeeds only when the tracking reference itself exists; a configured upstream that was
    // never fetched goes on to the fallback, as does a branch with no upstream.
    if (lg().branch_upstream(&raw, branch) == 0) return RefPtr(raw);
    lg().error_clear();
    // For the remote "origin" and the branch "main" this is "refs/remotes/origin/main".
    const std::string sameName = "refs/remotes/" + remoteName + "/" + lg().reference_shorthand(branch);
    if (lg().reference_lookup(&raw, repo, sameName.c_str()) == 0) return RefPtr(raw);
    lg().error_clear();
    return nullptr;
}

Result<std::string> gitPull(const std::string& repoPath, const std::string& remote, const std::string& user,
                            const std::string& password) {
    auto opened = openSession(repoPath, remote, user, password, false);
    if (!opened) return opened.error();
    Session& s = *opened.value();
    // Checked before the fetch, so a detached HEAD fails without any network traffic.
    auto head = headBranch(s.raw());
    if (!head) return head.error();
    if (auto failed = fetchInto(s)) return *failed;
    git_reference* branch = head.value().get();
    const std::string name = lg().reference_shorthand(branch);
    // Looked up after the fetch, which may have just created or moved the tracking reference.
    RefPtr upstream = upstreamOf(s.raw(), branch, s.remoteName);
    if (!upstream) return Error("no upstream for branch " + quotedText(name));
    auto theirs = peelToCommit(upstream.get());
    if (!theirs) return theirs.error();
    auto ours = peelToCommit(branch);
    if (!ours) return ours.error();
    // Both ids refer into the commits held by `theirs` and `ours`, so those must stay alive to the
    // end.
    const git_oid& theirId = *lg().commit_id(theirs.value().get());
    const git_oid& ourId = *lg().commit_id(ours.value().get());
    auto holds = reachableFrom(s.raw(), ourId, theirId);
    if (!holds) return holds.error();
    // The branch already contains the upstream. "Pulled" is still the answer when the fetch moved
    // some other reference.
    if (holds.value()) return std::string(s.state.tipsMoved ? "Pulled" : "Already up to date");
    auto forward = reachableFrom(s.raw(), theirId, ourId);
    if (!forward) return forward.error();
    if (!forward.value())
        return Error(quotedText(name) + " has diverged from " + quotedText(lg().reference_shorthand(upstream.get())) +
                     ", and only fast-forward merges are supported");
    // Ancestry has been established above, which fastForwardHead relies on. It refuses the move
    // when local files are in the way, and what was fetched stays.
    if (auto failed = fastForwardHead(s.raw(), theirs.value().get(), "pull: Fast-forward")) return *failed;
    return std::string("Pulled");
}

// Connects for a push and reads what the remote has: reference name to id.
Result<std::map<std::string, git_oid>> remoteRefs(Session& s, const git_remote_callbacks& cb) {
    git_proxy_options proxy = GIT_PROXY_OPTIONS_INIT;
    // The connection stays open on return, because upload sends over it.
    int rc = lg().remote_connect(s.remote.get(), GIT_DIRECTION_PUSH, &cb, &proxy, nullptr);
    if (rc < 0) return lastError(rc);
    const git_remote_head** heads = nullptr;
    size_t count = 0;
    rc = lg().remote_ls(&heads, &count, s.remote.get());
    if (rc < 0) return lastError(rc);
    std::map<std::string, git_oid> out;
    for (size_t k = 0; k < count; ++k) {
        // The list belongs to the remote, so names and ids are copied out of it.
        if (heads[k] && heads[k]->name) out[heads[k]->name] = heads[k]->oid;
    }
    return out;
}

// Sends the refspecs over the open connection and updates the remote-tracking references.
std::optional<Error> upload(Session& s, const git_remote_callbacks& cb, const std::vector<std::string>& specs) {
    std::vector<char*> ptrs;
    // The array only borrows these pointers, so `specs` has to stay unchanged until the upload
    // returns. The cast is there because git_strarray has non-const members.
    for (const auto& spec : specs) ptrs.push_back(const_cast<char*>(spec.c_str()));
    git_strarray array{ptrs.data(), ptrs.size()};
    git_push_options opts = GIT_PUSH_OPTIONS_INIT;
    opts.callbacks = cb;
    int rc = lg().remote_upload(s.remote.get(), &array, &opts);
    if (rc < 0) return lastError(rc);
    // The upload can succeed as a whole while the remote turns single references down; those
    // arrive through noteRejection. Returning here also skips the update of the tracking
    // references below.
    if (!s.state.rejected.empty()) {
        std::string text = "the remote rejected ";
        for (size_t k = 0; k < s.state.rejected.size(); ++k) text += (k ? ", " : "") + s.state.rejected[k];
        return Error(scrubUrlCredentials(text));
    }
    rc = lg().remote_update_tips(s.remote.get(), &cb, 0, GIT_REMOTE_DOWNLOAD_TAGS_UNSPECIFIED, nullptr);
    if (rc < 0) return lastError(rc);
    return std::nullopt;
}

// Where the current branch goes: its upstream's branch when that is on this remote, else the
// branch of the same name.
std::string pushDestination(git_repository* repo, const std::string& refName, const std::string& remoteName) {
    git_buf remoteBuf = GIT_BUF_INIT, mergeBuf = GIT_BUF_INIT;
    // The fallback: the same full name on the remote. With branch.topic.remote set to "origin" and
    // branch.topic.merge to "refs/heads/main", pushing "refs/heads/topic" to "origin" goes to
    // "refs/heads/main"; pushing it to another remote keeps "refs/heads/topic".
    std::string out = refName;
    if (lg().branch_upstream_remote(&remoteBuf, repo, refName.c_str()) == 0 &&
        lg().branch_upstream_merge(&mergeBuf, repo, refName.c_str()) == 0 && remoteBuf.ptr && mergeBuf.ptr &&
        remoteName == remoteBuf.ptr && std::string_view(mergeBuf.ptr).rfind("refs/heads/", 0) == 0)
        out = mergeBuf.ptr;
    // Disposed of on every path: the first call may have filled its buffer before the second one
    // failed.
    lg().buf_dispose(&remoteBuf);
    lg().buf_dispose(&mergeBuf);
    lg().error_clear();
    return out;
}

Result<std::string> gitPush(const std::string& repoPath, const std::string& remote, const std::string& user,
                            const std::string& password) {
    auto opened = openSession(repoPath, remote, user, password, true);
    if (!opened) return opened.error();
    Session& s = *opened.value();
    auto head = headBranch(s.raw());
    if (!head) return head.error();
    const std::string refName = lg().reference_name(head.value().get());
    auto tip = peelToCommit(head.value().get());
    if (!tip) return tip.error();
    const std::string destination = pushDestination(s.raw(), refName, s.remoteName);
    const git_remote_callbacks cb = callbacksFor(s.state);
    // Compared with what the remote reports now, not with the local tracking reference, which may
    // be out of date.
    auto theirs = remoteRefs(s, cb);
    if (!theirs) return theirs.error();
    const auto found = theirs.value().find(destination);
    if (found != theirs.value().end() && lg().oid_equal(&found->second, lg().commit_id(tip.value().get())))
        return std::string("Everything up to date");
    // Without a leading "+" the refspec is not a forced one, so a push that is not a fast-forward
    // is refused.
    if (auto failed = upload(s, cb, {refName + ":" + destination})) return *failed;
    return std::string("Pushed");
}

Result<std::string> gitPushTags(const std::string& repoPath, const std::string& remote, const std::string& user,
                                const std::string& password) {
    auto opened = openSession(repoPath, remote, user, password, true);
    if (!opened) return opened.error();
    Session& s = *opened.value();
    // libgit2 cannot push "refs/tags/*": each tag goes by name.
    std::map<std::string, git_oid> local;
    git_reference_iterator* rawIter = nullptr;
    int rc = lg().reference_iterator_glob_new(&rawIter, s.raw(), "refs/tags/*");
    if (rc < 0) return lastError(rc);
    {
        RefIterPtr iter(rawIter);
        git_reference* rawRef = nullptr;
        while (lg().reference_next(&rawRef, rawIter) == 0) {
            RefPtr ref(rawRef);
            git_oid id;
            // For an annotated tag this is the id of the tag object, which is also what the remote
            // lists under that name, so the two can be compared directly.
            if (lg().reference_name_to_id(&id, s.raw(), lg().reference_name(rawRef)) == 0)
                local[lg().reference_name(rawRef)] = id;
        }
    }
    lg().error_clear();
    // Without local tags the call ends before any connection is made.
    if (local.empty()) return std::string("Already up to date");
    const git_remote_callbacks cb = callbacksFor(s.state);
    auto theirs = remoteRefs(s, cb);
    if (!theirs) return theirs.error();
    std::vector<std::string> specs;
    for (const auto& [name, id] : local) {
        const auto found = theirs.value().find(name);
        // A tag is sent when the remote lacks it or has another id for it. Sending only those
        // means that an unchanged set of tags causes no upload.
        if (found == theirs.value().end() || !lg().oid_equal(&found->second, &id)) specs.push_back(name + ":" + name);
    }
    if (specs.empty()) return std::string("Already up to date");
    if (auto failed = upload(s, cb, specs)) return *failed;
    return std::string("Tags pushed");
}

// ---- ahead and behind -----------------------------------------------------------------------

constexpr size_t kAncestorLimit = 50000;

// Collects the start commit and its ancestors breadth first, until the queue is empty or the set
// reaches `limit`. A commit that cannot be looked up fails the whole walk, so a gap in the history
// is not passed off as a count.
Result<std::unordered_set<std::string>> ancestorSet(git_repository* repo, const git_oid& start, size_t limit) {
    std::unordered_set<std::string> set;
    std::deque<git_oid> queue{start};
    while (!queue.empty() && set.size() < limit) {
        const git_oid id = queue.front();
        queue.pop_front();
        // The raw id bytes serve as the key. The length is given because an id may contain zero
        // bytes.
        std::string key(reinterpret_cast<const char*>(id.id), GIT_OID_RAWSZ);
        // A commit can be queued more than once, for example as the common parent of two merged
        // lines, so repeats are dropped when they are taken out.
        if (set.count(key)) continue;
        git_commit* raw = nullptr;
        const int rc = lg().commit_lookup(&raw, repo, &id);
        if (rc < 0) return lastError(rc);
        CommitPtr commit(raw);
        set.insert(std::move(key));
        const unsigned int parents = lg().commit_parentcount(raw);
        for (unsigned int k = 0; k < parents; ++k) {
            if (const git_oid* parent = lg().commit_parent_id(raw, k)) queue.push_back(*parent);
        }
    }
    return set;
}

std::string configText(git_config* config, const std::string& key) {
    git_buf buf = GIT_BUF_INIT;
    std::string out;
    // A missing key and a null configuration both give "", and the error of a miss is cleared.
    if (config && lg().config_get_string_buf(&buf, config, key.c_str()) == 0 && buf.ptr) out = buf.ptr;
    lg().buf_dispose(&buf);
    lg().error_clear();
    return out;
}

// An empty `upstream` stands for a branch that has none to compare with; both counts are then 0.
Record aheadBehindRecord(const std::string& upstream, size_t ahead, size_t behind) {
    Record r;
    r.add("ok", true)
        .addNonEmpty("upstream", upstream)
        .add("ahead", static_cast<int64_t>(ahead))
        .add("behind", static_cast<int64_t>(behind));
    return r;
}

std::string gitAheadBehind(const std::string& repoPath) {
    auto opened = openRepo(repoPath);
    if (!opened) return gitError(opened.error().message());
    git_repository* repo = opened.value().repo.get();
    git_reference* rawHead = nullptr;
    // HEAD does not resolve in a repository without commits. Like a detached HEAD or a missing
    // tracking reference, that is answered with zero counts instead of an error.
    if (lg().repository_head(&rawHead, repo) < 0) {
        lg().error_clear();
        return aheadBehindRecord("", 0, 0).encode();
    }
    RefPtr head(rawHead);
    if (!lg().reference_is_branch(rawHead)) return aheadBehindRecord("", 0, 0).encode();
    const std::string branch = lg().reference_shorthand(rawHead);

    std::string remote = "origin", upstreamBranch = branch;
    git_config* rawConfig = nullptr;
    // A snapshot, so that the two values read below come from the same state of the configuration.
    if (lg().repository_config_snapshot(&rawConfig, repo) == 0) {
        ConfigPtr config(rawConfig);
        const std::string r = configText(rawConfig, "branch." + branch + ".remote");
        const std::string m = configText(rawConfig, "branch." + branch + ".merge");
        // Both settings are needed to name an upstream; with either missing, the branch of the
        // same name on "origin" is assumed.
        if (!r.empty() && !m.empty()) {
            remote = r;
            // "refs/heads/" has 11 characters, so "refs/heads/main" becomes "main" and the
            // upstream reads "origin/main".
            upstreamBranch = m.rfind("refs/heads/", 0) == 0 ? m.substr(11) : m;
        }
    }
    lg().error_clear();
    const std::string upstream = remote + "/" + upstreamBranch;
    git_oid theirs;
    if (lg().reference_name_to_id(&theirs, repo, ("refs/remotes/" + upstream).c_str()) < 0) {
        lg().error_clear();
        return aheadBehindRecord("", 0, 0).encode();
    }
    git_oid ours;
    const int rc = lg().reference_name_to_id(&ours, repo, lg().reference_name(rawHead));
    if (rc < 0) return gitError(lastErrorText(rc));
    auto mine = ancestorSet(repo, ours, kAncestorLimit);
    if (!mine) return gitError(mine.error().message());
    auto others = ancestorSet(repo, theirs, kAncestorLimit);
    if (!others) return gitError(others.error().message());
    size_t ahead = 0, behind = 0;
    // Each count is a set difference. With commits A, B and C here and A, B, D and E upstream,
    // ahead is 1 (C) and behind is 2 (D and E).
    for (const auto& id : mine.value()) ahead += others.value().count(id) ? 0 : 1;
    for (const auto& id : others.value()) behind += mine.value().count(id) ? 0 : 1;
    return aheadBehindRecord(upstream, ahead, behind).encode();
}

using RemoteWork = Result<std::string> (*)(const std::string&, const std::string&, const std::string&,
                                           const std::string&);

// Shared by the four network entry points, whose workers have the same signature. The argument
// conversion happens inside the guarded lambda, together with the work itself.
char* remoteCall(RemoteWork work, const char* repo, const char* remote, const char* user, const char* password) {
    return guardChar([&] {
        auto message = work(argText(repo), argText(remote), argText(user), argText(password));
        // Error text may quote the remote's URL, so it passes through scrubUrlCredentials here,
        // whichever worker failed.
        if (!message) return gitError(scrubUrlCredentials(message.error().message()));
        return gitMessage(message.value());
    });
}

}  // namespace

}  // namespace qx::git

extern "C" QX_API char* QXGitFetch(const char* repo, const char* remote, const char* user, const char* password) {
    qx::git::initLibgit2();
    return qx::git::remoteCall(qx::git::gitFetch, repo, remote, user, password);
}

extern "C" QX_API char* QXGitPull(const char* repo, const char* remote, const char* user, const char* password) {
    qx::git::initLibgit2();
    return qx::git::remoteCall(qx::git::gitPull, repo, remote, user, password);
}

extern "C" QX_API char* QXGitPush(const char* repo, const char* remote, const char* user, const char* password) {
    qx::git::initLibgit2();
    return qx::git::remoteCall(qx::git::gitPush, repo, remote, user, password);
}

extern "C" QX_API char* QXGitPushTags(const char* repo, const char* remote, const char* user, const char* password) {
    qx::git::initLibgit2();
    return qx::git::remoteCall(qx::git::gitPushTags, repo, remote, user, password);
}

extern "C" QX_API char* QXGitAheadBehind(const char* repo) {
    qx::git::initLibgit2();
    // Does not go through remoteCall: there is no remote or password, and the worker already
    // returns an encoded reply.
    return qx::guardChar([&] { return qx::git::gitAheadBehind(qx::argText(repo)); });
}
