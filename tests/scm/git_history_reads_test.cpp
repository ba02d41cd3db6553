// A git tab's history detail read on request, on repositories made with the git CLI: a commit's
// files, a file's history and its blame, and late answers for what is no longer chosen.

#include "GitTestRepo.h"

#include "library/records/Connection.h"
#include "library/records/ConnectionFields.h"
#include "qx.h"
#include "scm/GitIdentityTesting.h"
#include "scm/GitTabModel.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace git_history_reads_test {

using namespace gittest;

// The real core, slow for anything about a.txt while asked to be.
std::atomic<bool> slowA{false};
// The flag is read once, as the call begins, so clearing slowA later does not shorten a wait that
// has already started.
void maybeWait(const char* file) {
    if (slowA && std::strcmp(file, "a.txt") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(800));
}
char* slowBlame(const char* repo, const char* file) {
    maybeWait(file);
    return QXGitBlame(repo, file);
}
char* slowFileLog(const char* repo, const char* file, int count) {
    maybeWait(file);
    return QXGitFileLog(repo, file, count);
}
// This call gets no file name to compare, so the flag alone decides and every commit is slowed
// while it is set.
char* slowCommitFiles(const char* repo, const char* commit) {
    if (slowA) std::this_thread::sleep_for(std::chrono::milliseconds(800));
    return QXGitCommitFiles(repo, commit);
}
// Starts from the real table and swaps three entries, so all other calls go straight to the real
// core. The table is a static built on the first call, so the returned reference stays good for
// any model that holds it.
const GitCoreApi& slowCore() {
    static const GitCoreApi api = [] {
        GitCoreApi a = GitCoreApi::real();
        a.blame = slowBlame;
        a.fileLog = slowFileLog;
        a.commitFiles = slowCommitFiles;
        return a;
    }();
    return api;
}

// Gives each test a new repository on branch main and a connection whose path points at it. dir_
// is declared first and so destroyed last: the folder is still there while connection_ goes away.
class GitHistoryReadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // Points the identity lookup at a folder under the temporary directory instead of the home
        // of whoever runs the tests. TearDown has to undo this.
        GitIdentityTesting::setHome(GitIdentityTesting::Home{dir_.filePath(QStringLiteral("home")), std::nullopt});
        repo_ = dir_.filePath(QStringLiteral("repo"));
        ASSERT_TRUE(QDir().mkpath(repo_));
        ASSERT_TRUE(git(repo_, QStringLiteral("init -q -b main")));
        connection_ = std::make_unique<Connection>(QUuid::createUuid(), QStringLiteral("Repo"), QString(),
                                                   ConnectionKind::gitRepository, false, QString(), nullptr, nullptr);
        ConnectionFields fields;
        fields.path = repo_;
        connection_->setFields(fields);
    }
    // Both settings outlive the fixture object. TearDown also runs after a failed ASSERT in the
    // test body, so a test that stops while slowA is set does not slow the next one.
    void TearDown() override {
        GitIdentityTesting::setHome(std::nullopt);
        slowA = false;
    }
    // --allow-empty lets a commit succeed with nothing staged, which the "nothing" commit needs.
    // The message is its own list element, so its spaces do not split it. A failed ASSERT here
    // returns only from this helper, and the calling test runs on.
    void commitAll(const QString& message) {
        ASSERT_TRUE(git(repo_, QStringLiteral("add -A")));
        bool ok = false;
        gitOut(repo_,
               {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--allow-empty"), QStringLiteral("-m"),
                message},
               &ok);
        ASSERT_TRUE(ok);
    }
    // The trim drops the newline that rev-parse prints; with it, no comparison with a hash from
    // the model could match.
    QString head() { return gitOut(repo_, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}).trimmed(); }

    QTemporaryDir dir_;
    QString repo_;
    std::unique_ptr<Connection> connection_;
};

TEST_F(GitHistoryReadsTest, ACommitsFilesAFilesHistoryAndBlame) {
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/a.txt"), "a\n"));
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/b.txt"), "b\n"));
    commitAll(QStringLiteral("two files"));
    const QString two = head();
    commitAll(QStringLiteral("nothing"));
    const QString empty = head();
    for (int i = 0; i < 205; ++i) {
        ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/h.txt"), QByteArray::number(i) + '\n'));
        commitAll(QStringLiteral("h%1").arg(i));
    }
    GitTabModel model(connection_.get());
    GitHistoryReads& reads = model.history();

    reads.setSelectedCommit(two);
    ASSERT_TRUE(finished(reads.loadCommitFiles()));
    ASSERT_EQ(reads.commitFiles().size(), 2);
    // No file was chosen, so the first of the two is selected by itself, and its diff is already
    // there when the future finishes.
    EXPECT_EQ(reads.selectedCommitFile(), QStringLiteral("a.txt"));
    EXPECT_TRUE(reads.commitDiffText().contains(QStringLiteral("+a"))) << reads.commitDiffText().toStdString();
    // A commit without files must also clear what the previous one left behind: the list, the
    // selected a.txt and its diff.
    reads.setSelectedCommit(empty);
    ASSERT_TRUE(finished(reads.loadCommitFiles()));
    EXPECT_TRUE(reads.commitFiles().isEmpty());
    EXPECT_EQ(reads.selectedCommitFile(), std::nullopt);
    EXPECT_EQ(reads.commitDiffText(), QString());

    const QFuture<void> history = reads.openFileHistory(QStringLiteral("h.txt"));
    // The path is set before the answer arrives, so it is checked ahead of the wait.
    EXPECT_EQ(reads.fileHistoryPath(), QStringLiteral("h.txt"));
    ASSERT_TRUE(finished(history));
    EXPECT_EQ(reads.fileHistoryCommits().size(), 200);
    EXPECT_EQ(reads.fileHistorySelection(), head());
    EXPECT_TRUE(reads.fileHistoryDiff().contains(QStringLiteral("+204"))) << reads.fileHistoryDiff().toStdString();

    ASSERT_TRUE(finished(reads.openBlame(QStringLiteral("a.txt"))));
    ASSERT_EQ(reads.blameLines().size(), 1);
    EXPECT_EQ(reads.blameLines().first().text, QStringLiteral("a"));
    // Blame names the commit that last changed the line, not HEAD: 206 commits follow this one and
    // none touches a.txt.
    EXPECT_EQ(reads.blameLines().first().hash, two);

    // new.txt is written but never committed, so its blame fails. The path is reset, the line
    // shown for a.txt goes away, and the error is reported on the model.
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/new.txt"), "n\n"));
    ASSERT_TRUE(finished(reads.openBlame(QStringLiteral("new.txt"))));
    EXPECT_EQ(reads.blamePath(), std::nullopt);
    EXPECT_TRUE(reads.blameLines().isEmpty());
    EXPECT_TRUE(model.actionError().has_value());
}

// Each part starts a slow read, chooses something else before it ends, and waits for both futures
// before checking. Checking after the second alone could pass before the late answer had a chance
// to overwrite anything.
TEST_F(GitHistoryReadsTest, LateAnswersStayWithWhatTheyWereReadFor) {
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/a.txt"), "a\n"));
    commitAll(QStringLiteral("first a"));
    const QString first = head();
    ASSERT_TRUE(writeFile(repo_ + QStringLiteral("/b.txt"), "b\n"));
    commitAll(QStringLiteral("then b"));
    const QString second = head();
    GitTabModel model(connection_.get(), slowCore());
    GitHistoryReads& reads = model.history();
    slowA = true;

    // Blame of a.txt still running when the sheet shows b.txt.
    const QFuture<void> blameA = reads.openBlame(QStringLiteral("a.txt"));
    // Only a.txt waits 800 ms in the core, so the blame of b.txt, though asked for second, can be
    // answered first.
    const QFuture<void> blameB = reads.openBlame(QStringLiteral("b.txt"));
    ASSERT_TRUE(finished(blameA));
    ASSERT_TRUE(finished(blameB));
    EXPECT_EQ(reads.blamePath(), QStringLiteral("b.txt"));
    ASSERT_EQ(reads.blameLines().size(), 1);
    EXPECT_EQ(reads.blameLines().first().text, QStringLiteral("b"));

    // The same for a file's history.
    const QFuture<void> historyA = reads.openFileHistory(QStringLiteral("a.txt"));
    const QFuture<void> historyB = reads.openFileHistory(QStringLiteral("b.txt"));
    ASSERT_TRUE(finished(historyA));
    ASSERT_TRUE(finished(historyB));
    EXPECT_EQ(reads.fileHistoryPath(), QStringLiteral("b.txt"));
    ASSERT_EQ(reads.fileHistoryCommits().size(), 1);
    // b.txt was added by the second commit alone, so that is its whole history and the entry
    // selected.
    EXPECT_EQ(reads.fileHistorySelection(), second);
    EXPECT_TRUE(reads.fileHistoryDiff().contains(QStringLiteral("+b")));

    // A commit's files read slowly, then another commit chosen and read.
    reads.setSelectedCommit(first);
    const QFuture<void> filesFirst = reads.loadCommitFiles();
    reads.setSelectedCommit(second);
    // slowCommitFiles cannot tell one commit from another, so the flag goes off before the second
    // read starts, which leaves that read without a delay.
    slowA = false;
    const QFuture<void> filesSecond = reads.loadCommitFiles();
    ASSERT_TRUE(finished(filesFirst));
    ASSERT_TRUE(finished(filesSecond));
    // Each of the two commits holds one file, so the count would be 1 for either; the path below
    // tells which answer was kept.
    ASSERT_EQ(reads.commitFiles().size(), 1);
    EXPECT_EQ(reads.commitFiles().first().path, QStringLiteral("b.txt"));
    EXPECT_EQ(reads.selectedCommitFile(), QStringLiteral("b.txt"));
}

}  // namespace git_history_reads_test
