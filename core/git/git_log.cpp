// QXGitLog, QXGitFileLog and QXGitBlame.
#include "git/git_log.h"

#include "git/git_commit.h"

#include "guard.h"

#include <map>
#include <unordered_set>

namespace qx::git {

std::optional<Error> walkHistory(git_repository* repo, const git_oid& start,
                                 const std::function<bool(git_commit*)>& visit) {
    git_revwalk* rawWalk = nullptr;
    int rc = git_revwalk_new(&rawWalk, repo);
    if (rc < 0) return lastError(rc);
    std::unique_ptr<git_revwalk, GitFree<git_revwalk, git_revwalk_free>> walk(rawWalk);
    // Newest first by commit time, and never a parent before a child: a merged branch's commits
    // show where their time puts them, as git log shows them.
    rc = git_revwalk_sorting(rawWalk, GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME);
    if (rc >= 0) rc = git_revwalk_push(rawWalk, &start);
    if (rc < 0) return lastError(rc);
    git_oid id;
    while ((rc = git_revwalk_next(&id, rawWalk)) == 0) {
        git_commit* raw = nullptr;
        rc = git_commit_lookup(&raw, repo, &id);
        if (rc < 0) return lastError(rc);
        CommitPtr commit(raw);
        // A parent that cannot be read is damage, never the end of the history.
        for (unsigned int k = 0; k < git_commit_parentcount(raw); ++k) {
            git_commit* parent = nullptr;
            rc = git_commit_parent(&parent, raw, k);
            if (rc < 0) return lastError(rc);
            git_commit_free(parent);
        }
        if (!visit(raw)) return std::nullopt;
    }
    if (rc != GIT_ITEROVER) return lastError(rc);
    return std::nullopt;
}

namespace {

// The most of a subject (and of an author's name) a log reply carries; the whole message is
// had from QXGitHeadMessage.
constexpr size_t kSubjectLimit = 4096;

LogEntry logEntry(git_commit* commit) {
    LogEntry e;
    e.hash = idText(git_commit_id(commit));
    const char* message = git_commit_message(commit);
    std::string_view subject = message ? message : "";
    subject = subject.substr(0, subject.find('\n'));
    e.subject = cutWithMarker(subject, kSubjectLimit);
    if (const git_signature* author = git_commit_author(commit)) {
        e.author = cutWithMarker(author->name ? author->name : "", kSubjectLimit);
        e.date = signatureDate(author->when, true);
    }
    return e;
}

// The path's entry in a tree: its id and mode, or none.
struct PathEntry {
    bool found = false;
    git_oid id{};
    git_filemode_t mode = GIT_FILEMODE_UNREADABLE;
    bool operator==(const PathEntry& o) const {
        return found == o.found && (!found || (mode == o.mode && git_oid_equal(&id, &o.id)));
    }
};

PathEntry pathEntry(git_commit* commit, const std::string& path) {
    PathEntry out;
    git_tree* rawTree = nullptr;
    if (!commit || git_commit_tree(&rawTree, commit) < 0) {
        git_error_clear();
        return out;
    }
    TreePtr tree(rawTree);
    git_tree_entry* rawEntry = nullptr;
    if (git_tree_entry_bypath(&rawEntry, rawTree, path.c_str()) < 0) {
        git_error_clear();
        return out;
    }
    TreeEntryPtr entry(rawEntry);
    out.found = true;
    out.id = *git_tree_entry_id(rawEntry);
    out.mode = git_tree_entry_filemode_raw(rawEntry);
    return out;
}

bool changesPath(git_commit* commit, const std::string& path) {
    const PathEntry mine = pathEntry(commit, path);
    if (git_commit_parentcount(commit) == 0) return mine.found;
    git_commit* rawParent = nullptr;
    if (git_commit_parent(&rawParent, commit, 0) < 0) {
        git_error_clear();
        return mine.found;
    }
    CommitPtr parent(rawParent);
    return !(mine == pathEntry(rawParent, path));
}

}  // namespace

Result<std::vector<LogEntry>> gitFileLog(const std::string& repoPath, const std::string* file, int count) {
    auto opened = openRepo(repoPath);
    if (!opened) return opened.error();
    // History only: the name is looked up in trees, never on disk.
    if (file && !plainRelativePath(*file)) return Error(outsideText(*file));
    std::vector<LogEntry> out;
    git_repository* repo = opened.value().repo.get();
    CommitPtr head = headCommit(repo);
    if (!head || count <= 0) return out;
    auto failed = walkHistory(repo, *git_commit_id(head.get()), [&](git_commit* commit) {
        if (!file || changesPath(commit, *file)) out.push_back(logEntry(commit));
        return out.size() < static_cast<size_t>(count);
    });
    if (failed) return *failed;
    return out;
}

namespace {

// Written straight into the reply's text, without a tree of every commit first.
ReplyText logReply(const std::vector<LogEntry>& log) {
    ReplyText out;
    out.raw(R"({"ok":true,"commits":[)");
    for (size_t k = 0; k < log.size(); ++k) {
        const LogEntry& e = log[k];
        if (k > 0) out.raw(',');
        out.raw(R"({"hash":)").string(e.hash).raw(R"(,"subject":)").string(e.subject);
        out.raw(R"(,"author":)").string(e.author).raw(R"(,"date":)").string(e.date).raw('}');
    }
    out.raw("]}");
    return out;
}

ReplyText gitLog(const std::string& repoPath, const std::string* file, int count) {
    auto log = gitFileLog(repoPath, file, count);
    if (!log) {
        ReplyText failed;
        failed.raw(gitError(log.error().message()));
        return failed;
    }
    return logReply(log.value());
}

// A commit's author name (its e-mail when the name is empty) and author day.
std::pair<std::string, std::string> authorOf(git_repository* repo, const git_oid& id) {
    git_commit* raw = nullptr;
    if (git_commit_lookup(&raw, repo, &id) < 0) {
        git_error_clear();
        return {};
    }
    CommitPtr commit(raw);
    const git_signature* sig = git_commit_author(raw);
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

// Each line written straight into the reply from the one copy of the file's text, with its
// commit's author looked up once per commit.
ReplyText blameReply(const std::string& repoPath, const std::string& file) {
    auto opened = openRepo(repoPath);
    if (!opened) return failure(opened.error().message());
    if (!plainRelativePath(file)) return failure(outsideText(file));
    git_repository* repo = opened.value().repo.get();
    CommitPtr head = headCommit(repo);
    if (!head) return failure("no commits yet");

    git_tree* rawTree = nullptr;
    int rc = git_commit_tree(&rawTree, head.get());
    if (rc < 0) return failure(lastErrorText(rc));
    TreePtr tree(rawTree);
    // A path HEAD lacks is answered here: libgit2 1.5.1's blame leaks its state when it fails.
    git_tree_entry* rawEntry = nullptr;
    rc = git_tree_entry_bypath(&rawEntry, rawTree, file.c_str());
    if (rc < 0) return failure(lastErrorText(rc));
    TreeEntryPtr entry(rawEntry);
    const StoredFile stored = treeFileContents(repo, rawTree, file);
    if (stored.unreadable) return failure(unreadableCopyText(file));
    if (!stored.found) return failure("the path '" + file + "' is not a file in HEAD");

    // The file as committed at HEAD: the working tree plays no part.
    git_blame_options opts = GIT_BLAME_OPTIONS_INIT;
    opts.newest_commit = *git_commit_id(head.get());
    git_blame* rawBlame = nullptr;
    rc = git_blame_file(&rawBlame, repo, file.c_str(), &opts);
    if (rc < 0) return failure(lastErrorText(rc));
    std::unique_ptr<git_blame, GitFree<git_blame, git_blame_free>> blame(rawBlame);

    ReplyText out;
    out.raw(R"({"ok":true,"lines":[)");
    std::map<std::string, std::pair<std::string, std::string>> authors;  // id: author, day
    const std::string_view text = stored.text;
    size_t from = 0;
    for (size_t lineNo = 1; from < text.size(); ++lineNo) {
        size_t lf = text.find('\n', from);
        if (lf == std::string_view::npos) lf = text.size();
        std::string hash;
        const std::pair<std::string, std::string>* author = nullptr;
        if (const git_blame_hunk* hunk = git_blame_get_hunk_byline(rawBlame, lineNo)) {
            hash = idText(&hunk->final_commit_id);
            // The commit's own author: blame's copy goes through libgit2's signature
            // constructor, which drops a signature with an empty name.
            auto known = authors.find(hash);
            if (known == authors.end()) known = authors.emplace(hash, authorOf(repo, hunk->final_commit_id)).first;
            author = &known->second;
        }
        if (lineNo > 1) out.raw(',');
        out.raw(R"({"hash":)").string(hash).raw(R"(,"author":)").string(author ? author->first : "");
        out.raw(R"(,"date":)").string(author ? author->second : "").raw(R"(,"text":)");
        out.string(text.substr(from, lf - from)).raw('}');
        from = lf + 1;
    }
    out.raw("]}");
    return out;
}

}  // namespace

}  // namespace qx::git

extern "C" QX_API char* QXGitLog(const char* repo, int count) {
    return qx::guardChar([&] { return qx::git::gitLog(qx::argText(repo), nullptr, count); });
}

extern "C" QX_API char* QXGitFileLog(const char* repo, const char* file, int count) {
    return qx::guardChar([&] {
        const std::string path = qx::argText(file);
        return qx::git::gitLog(qx::argText(repo), &path, count);
    });
}

extern "C" QX_API char* QXGitBlame(const char* repo, const char* file) {
    return qx::guardChar([&] { return qx::git::blameReply(qx::argText(repo), qx::argText(file)); });
}
