// QXGitCommit, QXGitHeadMessage and QXGitCommitAmend.
#include "git/git_commit.h"

#include "guard.h"
#include "text.h"

#include <ctime>

namespace qx::git {

Signature::Signature(std::string name, std::string email) : name_(std::move(name)), email_(std::move(email)) {
    const time_t now = ::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    const int offset = static_cast<int>(local.tm_gmtoff / 60);
    sig_.name = name_.data();
    sig_.email = email_.data();
    sig_.when.time = static_cast<git_time_t>(now);
    sig_.when.offset = offset;
    sig_.when.sign = offset < 0 ? '-' : '+';
}

Result<Author> commitAuthor(git_repository* repo, const std::string& name, const std::string& email) {
    Author out;
    if (!name.empty() || !email.empty()) {
        out.given = std::make_unique<Signature>(name, email);
        return out;
    }
    git_signature* raw = nullptr;
    const int rc = git_signature_default(&raw, repo);
    if (rc < 0) return lastError(rc);
    out.configured.reset(raw);
    return out;
}

std::string trimmedMessage(std::string_view text) {
    return std::string(qx::text::trimSpace(text));
}

std::string cutWithMarker(std::string_view text, size_t limit) {
    if (text.size() <= limit) return std::string(text);
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "\xE2\x80\xA6";
}

namespace {

constexpr std::string_view kTooLong = "commit message is too long (more than 1 MiB)";

// The index written as a tree.
Result<TreePtr> indexTree(git_repository* repo) {
    git_index* rawIndex = nullptr;
    int rc = git_repository_index(&rawIndex, repo);
    if (rc < 0) return lastError(rc);
    IndexPtr index(rawIndex);
    git_oid treeId;
    rc = git_index_write_tree(&treeId, rawIndex);
    if (rc < 0) return lastError(rc);
    git_tree* rawTree = nullptr;
    rc = git_tree_lookup(&rawTree, repo, &treeId);
    if (rc < 0) return lastError(rc);
    return TreePtr(rawTree);
}

std::string commitStaged(const std::string& repoPath, const std::string& message, const std::string& name,
                         const std::string& email) {
    if (qx::text::trimSpace(message).size() > kMessageLimit) return gitOKResult(false, "", kTooLong).encode();
    const std::string text = trimmedMessage(message);
    if (text.empty()) return gitOKResult(false, "", "Commit message is empty").encode();
    auto opened = openRepo(repoPath);
    if (!opened) return gitError(opened.error().message());
    git_repository* repo = opened.value().repo.get();

    auto tree = indexTree(repo);
    if (!tree) return gitError(tree.error().message());
    CommitPtr head = headCommit(repo);
    // libgit2 would record a commit that changes nothing; git itself refuses one.
    const git_oid* treeId = git_tree_id(tree.value().get());
    if (head ? git_oid_equal(git_commit_tree_id(head.get()), treeId) : git_tree_entrycount(tree.value().get()) == 0)
        return gitError("nothing to commit");

    auto author = commitAuthor(repo, name, email);
    if (!author) return gitError(author.error().message());
    const git_commit* parents[1] = {head.get()};
    git_oid id;
    const int rc = git_commit_create(&id, repo, "HEAD", author.value().get(), author.value().get(), nullptr,
                                     text.c_str(), tree.value().get(), head ? 1 : 0, parents);
    if (rc < 0) return gitError(lastErrorText(rc));
    return gitOKResult(true, idText(&id), "").encode();
}

struct HeadMessage {
    std::string hash;
    std::string message;
};

Result<HeadMessage> gitHeadMessage(git_repository* repo) {
    CommitPtr head = headCommit(repo);
    if (!head) return Error("no commits yet");
    const char* message = git_commit_message_raw(head.get());
    return HeadMessage{idText(git_commit_id(head.get())), message ? message : ""};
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

std::string gitCommitAmend(const std::string& repoPath, const std::string& message, const std::string& name,
                           const std::string& email) {
    auto opened = openRepo(repoPath);
    if (!opened) return gitError(opened.error().message());
    git_repository* repo = opened.value().repo.get();
    std::string text = trimmedMessage(message);
    if (text.empty()) {
        if (auto head = gitHeadMessage(repo)) text = trimmedMessage(head.value().message);
    }
    if (text.empty()) return gitError("commit message is empty");
    if (text.size() > kMessageLimit) return gitError(kTooLong);

    CommitPtr head = headCommit(repo);
    if (!head) return gitError("no commits yet");
    auto tree = indexTree(repo);
    if (!tree) return gitError(tree.error().message());
    auto author = commitAuthor(repo, name, email);
    if (!author) return gitError(author.error().message());
    git_oid id;
    const int rc = git_commit_amend(&id, head.get(), "HEAD", author.value().get(), author.value().get(), nullptr,
                                    text.c_str(), tree.value().get());
    if (rc < 0) return gitError(lastErrorText(rc));
    return gitOKResult(true, idText(&id), "").encode();
}

}  // namespace

}  // namespace qx::git

extern "C" QX_API char* QXGitCommit(const char* repo, const char* message, const char* authorName,
                                    const char* authorEmail) {
    return qx::guardChar([&] {
        return qx::git::commitStaged(qx::argText(repo), qx::argText(message), qx::argText(authorName),
                                     qx::argText(authorEmail));
    });
}

extern "C" QX_API char* QXGitHeadMessage(const char* repo) {
    return qx::guardChar([&] { return qx::git::headMessageReply(qx::argText(repo)); });
}

extern "C" QX_API char* QXGitCommitAmend(const char* repo, const char* message, const char* authorName,
                                         const char* authorEmail) {
    return qx::guardChar([&] {
        return qx::git::gitCommitAmend(qx::argText(repo), qx::argText(message), qx::argText(authorName),
                                       qx::argText(authorEmail));
    });
}
