// Commits: QXGitCommit, QXGitHeadMessage and QXGitCommitAmend, and the signatures they and
// annotated tags are made with.
#pragma once

#include "git/git.h"

#include <optional>
#include <string>

namespace qx::git {

// A signature filled in by hand: libgit2's own constructors refuse an empty name or e-mail,
// which callers may pass on purpose. The time is now, with the local zone's offset.
class Signature {
public:
    Signature(std::string name, std::string email);
    Signature(const Signature&) = delete;
    Signature& operator=(const Signature&) = delete;
    const git_signature* get() const { return &sig_; }

private:
    std::string name_, email_;
    git_signature sig_{};
};

// The author of a commit: name and e-mail as given when either is set, else the configured
// identity (git_signature_default, whose failure text is the error).
struct Author {
    std::unique_ptr<Signature> given;
    SignaturePtr configured;
    const git_signature* get() const { return given ? given->get() : configured.get(); }
};
Result<Author> commitAuthor(git_repository* repo, const std::string& name, const std::string& email);

// White space cut from both ends.
std::string trimmedMessage(std::string_view text);

// The longest commit message taken, and the most of one a reply carries.
inline constexpr size_t kMessageLimit = 1u << 20;
// The text cut to at most `limit` bytes at a character boundary, with "…" after it when cut.
std::string cutWithMarker(std::string_view text, size_t limit);

// Git's refusal of an amend while a merge, cherry-pick, revert or rebase waits for its commit
// ("You are in the middle of a merge -- cannot amend."); none when an amend may go ahead.
std::optional<std::string> amendRefusal(git_repository* repo, const std::string& gitDir);

}  // namespace qx::git
