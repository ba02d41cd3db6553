// QXGitCommit, QXGitHeadMessage and QXGitCommitAmend.
#include "GitTestRepo.h"

#include "qx.h"
#include "reply.h"

namespace git_commit_test {

namespace {

using gittest::parsed;
using gittest::take;
using gittest::TempRepo;
using nlohmann::json;

// git ends its output with a line feed, so the first 40 characters are the bare SHA-1 id, the form
// the replies' hash field is compared with.
std::string headId(const TempRepo& repo) { return repo.git("rev-parse HEAD").substr(0, 40); }

// The refused calls run first and must leave a.txt staged, because the first successful commit
// below is made from that same index.
TEST(GitCommit, BlankMessageNothingStagedAndTheCommitItself) {
    TempRepo repo;
    const std::string path = repo.path();
    repo.write("a.txt", "a\n");
    repo.git("add a.txt");
    // Blank: refused before the repository is opened; nothing changes.
    EXPECT_EQ(take(QXGitCommit(path.c_str(), "  \n ", "Ann", "ann@example.invalid")),
              R"({"ok":false,"error":"Commit message is empty"})");
    // The folder does not exist, yet the reply is about the message, which shows that the message
    // is checked first.
    EXPECT_EQ(take(QXGitCommit("/no/such/folder", "\t", "Ann", "")),
              R"({"ok":false,"error":"Commit message is empty"})");
    EXPECT_FALSE(gittest::shell("cd '" + path + "' && git rev-parse -q --verify HEAD").first);
    EXPECT_EQ(repo.git("status --porcelain"), "A  a.txt\n");

    // A name and no e-mail: the signature carries both as given; message trimmed.
    const json made = parsed(take(QXGitCommit(path.c_str(), "\n  First line\n\nBody  \n", "Ann", "")));
    ASSERT_EQ(made["ok"], true) << made;
    EXPECT_EQ(made["hash"], headId(repo));
    // Success carries ok and hash and no third field.
    EXPECT_EQ(made.size(), 2u);
    // The raw commit object shows the signature as stored. The space after "<>" is the one before
    // the timestamp, so an empty e-mail must still leave its brackets.
    const std::string object = repo.git("cat-file -p HEAD");
    EXPECT_NE(object.find("\nauthor Ann <> "), std::string::npos) << object;
    EXPECT_NE(object.find("\ncommitter Ann <> "), std::string::npos) << object;
    // git log adds a line feed of its own after %B, so the stored message ends at "Body" with the
    // surrounding blanks gone and the inner empty line kept.
    EXPECT_EQ(repo.git("log -1 --format=%B"), "First line\n\nBody\n");
    EXPECT_EQ(repo.git("symbolic-ref HEAD"), "refs/heads/main\n");

    // Nothing staged: no empty commit.
    EXPECT_EQ(take(QXGitCommit(path.c_str(), "again", "Ann", "ann@example.invalid")),
              R"({"error":"nothing to commit","ok":false})");
    EXPECT_EQ(made["hash"], headId(repo));

    // The next commit has the previous one as parent and moves the branch.
    repo.write("b.txt", "b\n");
    repo.git("add b.txt");
    const json next = parsed(take(QXGitCommit(path.c_str(), "second", "", "bob@example.invalid")));
    ASSERT_EQ(next["ok"], true) << next;
    // Asking for main by name, not HEAD, catches a commit that would move a detached HEAD and
    // leave the branch behind.
    EXPECT_EQ(repo.git("rev-parse main").substr(0, 40), next["hash"].get<std::string>());
    EXPECT_EQ(repo.git("rev-parse HEAD~1").substr(0, 40), made["hash"].get<std::string>());
    // Two spaces before the bracket: the empty name sits between the separator after "author" and
    // the one before the e-mail.
    EXPECT_NE(repo.git("cat-file -p HEAD").find("\nauthor  <bob@example.invalid> "), std::string::npos);
}

TEST(GitCommit, NoAuthorTakesTheConfiguredIdentity) {
    TempRepo repo;
    repo.git("config user.name 'Configured Person'");
    repo.git("config user.email configured@example.invalid");
    repo.write("a.txt", "a\n");
    repo.git("add a.txt");
    const json made = parsed(take(QXGitCommit(repo.path().c_str(), "m", "", "")));
    ASSERT_EQ(made["ok"], true) << made;
    EXPECT_EQ(repo.git("log -1 --format=%an/%ae/%cn"),
              "Configured Person/configured@example.invalid/Configured Person\n");

    // A repository without commits has no HEAD tree to compare with, and an empty index there gets
    // the same refusal.
    TempRepo empty;
    EXPECT_EQ(take(QXGitCommit(empty.path().c_str(), "m", "Ann", "a@b")),
              R"({"error":"nothing to commit","ok":false})");
}

// Replies are compared byte for byte, so key order counts: here the keys are sorted, error before
// ok, while the refusals of QXGitCommit for a blank or overlong message put ok first.
TEST(GitCommit, HeadMessageIsSortedAndWhole) {
    TempRepo repo;
    EXPECT_EQ(take(QXGitHeadMessage(repo.path().c_str())), R"({"error":"no commits yet","ok":false})");
    repo.git("commit -q --allow-empty -m 'Title' -m 'Body'");
    EXPECT_EQ(take(QXGitHeadMessage(repo.path().c_str())),
              R"({"hash":")" + headId(repo) + R"(","message":"Title\n\nBody\n","ok":true})");
}

// A message past 1 MiB is refused before anything is written; one made elsewhere reaches a
// reply cut at a character boundary with a marker: its subject in the log, its whole in
// QXGitHeadMessage up to the same 1 MiB.
TEST(GitCommit, LongMessagesAreRefusedAndCutInReplies) {
    TempRepo repo;
    const std::string path = repo.path();
    repo.write("a.txt", "a\n");
    repo.commitAll("first");
    const std::string before = headId(repo);
    repo.write("a.txt", "b\n");
    repo.git("add a.txt");
    // 1,048,577 bytes, one past the limit, with no blanks that trimming could take away.
    const std::string tooLong((1u << 20) + 1, 'm');
    EXPECT_EQ(take(QXGitCommit(path.c_str(), tooLong.c_str(), "Ann", "a@b")),
              R"x({"ok":false,"error":"commit message is too long (more than 1 MiB)"})x");
    EXPECT_EQ(take(QXGitCommitAmend(path.c_str(), tooLong.c_str(), "Ann", "a@b")),
              R"x({"error":"commit message is too long (more than 1 MiB)","ok":false})x");
    EXPECT_EQ(headId(repo), before);
    // Exactly 1 MiB, blanks around it aside, is taken.
    const std::string atLimit = "  " + std::string(1u << 20, 'm') + "\n";
    // The argument is 1,048,579 bytes long, so it passes only because the limit applies to the
    // trimmed text of 1,048,576.
    EXPECT_EQ(parsed(take(QXGitCommit(path.c_str(), atLimit.c_str(), "Ann", "a@b")))["ok"], true);

    // Three-byte characters, so a cut at the byte limit would land inside one.
    std::string subject;
    // This makes 2,100,000 bytes. Neither limit is a multiple of three: 4,096 is 1,365 characters
    // and one byte over, 1,048,576 is 349,525 characters and one byte over.
    for (int k = 0; k < 700000; ++k) subject += "\xE2\x82\xAC";
    gittest::writeText(repo.outside() / "message.txt", subject + "\n\nbody\n");
    // The message goes through a file because Linux does not accept a single argument of this
    // length.
    repo.git("commit -q --allow-empty -F '" + (repo.outside() / "message.txt").string() + "'");
    const json log = parsed(take(QXGitLog(path.c_str(), 1)));
    const std::string shown = log["commits"][0]["subject"];
    // The three extra bytes are the ellipsis that marks the cut; they come on top of the limit.
    EXPECT_LE(shown.size(), 4096u + 3);
    EXPECT_EQ(shown.substr(shown.size() - 3), "\xE2\x80\xA6");
    EXPECT_EQ(shown.substr(0, shown.size() - 3), subject.substr(0, shown.size() - 3));
    EXPECT_TRUE(qx::validUtf8(shown));
    const json head = parsed(take(QXGitHeadMessage(path.c_str())));
    const std::string message = head["message"];
    EXPECT_LE(message.size(), (1u << 20) + 3);
    EXPECT_EQ(message.substr(message.size() - 3), "\xE2\x80\xA6");
    EXPECT_EQ(message.substr(0, 30), subject.substr(0, 30));
    EXPECT_TRUE(qx::validUtf8(message));
}

TEST(GitCommitAmend, EmptyMessageKeepsHeadsAndBothEmptyIsAnError) {
    TempRepo repo;
    const std::string path = repo.path();
    EXPECT_EQ(take(QXGitCommitAmend(path.c_str(), "", "Ann", "a@b")),
              R"({"error":"commit message is empty","ok":false})");
    repo.write("a.txt", "a\n");
    repo.commitAll("base");
    const std::string base = headId(repo);
    // git strips the trailing blank lines here but keeps the two leading spaces, so the log check
    // after the amend shows that a kept message is trimmed as well.
    repo.git("commit -q --allow-empty -m '  Kept title  \n\n'");
    const std::string old = headId(repo);
    repo.write("b.txt", "b\n");
    repo.git("add b.txt");

    const json amended = parsed(take(QXGitCommitAmend(path.c_str(), " \n", "Ann", "ann@example.invalid")));
    ASSERT_EQ(amended["ok"], true) << amended;
    EXPECT_NE(amended["hash"], old);
    EXPECT_EQ(amended["hash"], headId(repo));
    EXPECT_EQ(repo.git("log -1 --format=%B"), "Kept title\n");
    EXPECT_EQ(repo.git("rev-parse HEAD~1").substr(0, 40), base);  // replaced, not stacked
    // The replaced commit was empty, so b.txt can only have come from the index at the time of the
    // amend.
    EXPECT_EQ(repo.git("show --name-only --format= HEAD"), "b.txt\n");
    // The passed name becomes the author, whereas git's own amend would keep the earlier one.
    EXPECT_EQ(repo.git("log -1 --format=%an"), "Ann\n");

    // Nothing new is staged: a changed message alone is enough for an amend.
    const json renamed = parsed(take(QXGitCommitAmend(path.c_str(), "New words", "Ann", "ann@example.invalid")));
    ASSERT_EQ(renamed["ok"], true) << renamed;
    EXPECT_EQ(repo.git("log -1 --format=%B"), "New words\n");

    // Now HEAD has no message to fall back on, so a blank argument ends in the same error as in a
    // repository without commits.
    repo.git("commit -q --allow-empty --allow-empty-message -m ''");
    EXPECT_EQ(take(QXGitCommitAmend(path.c_str(), "   ", "Ann", "ann@example.invalid")),
              R"({"error":"commit message is empty","ok":false})");
}

}  // namespace

}  // namespace git_commit_test
