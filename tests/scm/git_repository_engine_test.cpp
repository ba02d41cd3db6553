#include "connect/CoreCallExecutor.h"
#include "scm/GitEngine.h"
#include "scm/GitRepositoryConnectorEngine.h"
#include "support/Futures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <pwd.h>
#include <unistd.h>

namespace git_repository_engine_test {

ConnectorRequest repoRequest(const std::optional<QString>& path) {
    ConnectorRequest r;
    r.kind = ConnectionKind::gitRepository;
    r.fields.path = path;
    return r;
}

ConnectionTestResult answer(const std::optional<QString>& path) {
    return orveltest::resultOf(GitRepositoryConnectorEngine().test(repoRequest(path)));
}

// The git tool in a folder, with a fixed identity and no system or global settings.
bool git(const QString& folder, const QStringList& args) {
    QProcess p;
    p.setWorkingDirectory(folder);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GIT_CONFIG_NOSYSTEM"), QStringLiteral("1"));
    env.insert(QStringLiteral("GIT_CONFIG_GLOBAL"), QStringLiteral("/dev/null"));
    env.insert(QStringLiteral("GIT_AUTHOR_NAME"), QStringLiteral("Orvel Test"));
    env.insert(QStringLiteral("GIT_AUTHOR_EMAIL"), QStringLiteral("test@orvel.invalid"));
    env.insert(QStringLiteral("GIT_COMMITTER_NAME"), QStringLiteral("Orvel Test"));
    env.insert(QStringLiteral("GIT_COMMITTER_EMAIL"), QStringLiteral("test@orvel.invalid"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("git"), args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void writeFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

class GitRepo : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        repo_ = dir_.filePath(QStringLiteral("repo"));
        ASSERT_TRUE(QDir().mkpath(repo_ + QStringLiteral("/src")));
        ASSERT_TRUE(
            git(repo_, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main")}));
    }
    void commitAll() {
        writeFile(repo_ + QStringLiteral("/src/a.txt"), "one\n");
        writeFile(repo_ + QStringLiteral("/b.txt"), "two\n");
        ASSERT_TRUE(git(repo_, {QStringLiteral("add"), QStringLiteral(".")}));
        ASSERT_TRUE(git(
            repo_, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("first")}));
    }

    QTemporaryDir dir_;
    QString repo_;
};

TEST_F(GitRepo, BranchAndChangeCount) {
    commitAll();
    EXPECT_EQ(answer(repo_),
              ConnectionTestResult::succeeded(QStringLiteral("Repository on main \u00B7 no uncommitted changes")));

    writeFile(repo_ + QStringLiteral("/src/a.txt"), "changed\n");
    EXPECT_EQ(answer(repo_), ConnectionTestResult::succeeded(QStringLiteral("Repository on main \u00B7 1 change")));

    writeFile(repo_ + QStringLiteral("/new.txt"), "new\n");
    ASSERT_TRUE(git(
        repo_, {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("feature/x")}));
    EXPECT_EQ(answer(repo_),
              ConnectionTestResult::succeeded(QStringLiteral("Repository on feature/x \u00B7 2 changes")));
}

TEST_F(GitRepo, ARepositoryWithoutCommitsNamesNoBranch) {
    writeFile(repo_ + QStringLiteral("/b.txt"), "two\n");
    const ConnectionTestResult r = answer(repo_);
    EXPECT_TRUE(r.success) << r.message.toStdString();
    EXPECT_TRUE(r.message.startsWith(QStringLiteral("Repository on \u2014 \u00B7 "))) << r.message.toStdString();
}

TEST_F(GitRepo, ASubfolderOrAPlainFolderIsNoRepository) {
    commitAll();
    QTemporaryDir plain;
    for (const QString& path : QStringList{repo_ + QStringLiteral("/src"), plain.path()}) {
        EXPECT_EQ(answer(path), ConnectionTestResult::failed(
                                    QStringLiteral("That folder isn\u2019t a git repository."),
                                    QStringLiteral("Pick the folder containing .git, not a subfolder of it.")))
            << path.toStdString();
    }
}

TEST_F(GitRepo, PathsThatAreNoFolder) {
    commitAll();
    const QString missing = QStringLiteral("orvel-missing-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const passwd* me = ::getpwuid(::getuid());
    ASSERT_NE(me, nullptr);
    const QString home = QFile::decodeName(me->pw_dir);
    // A NUL would cut the core's C text short and name the repository itself.
    const QString withNul = repo_ + QChar(0) + QStringLiteral("/elsewhere");
    const struct {
        std::optional<QString> path;
        QString message;
    } cases[] = {
        {std::nullopt, QStringLiteral("No repository path set.")},
        {QString(), QStringLiteral("No repository path set.")},
        // Unlike the local folder's, the path is not trimmed.
        {QStringLiteral("   "), QStringLiteral("Nothing exists at    .")},
        {QStringLiteral("~/") + missing, QStringLiteral("Nothing exists at ") + home + u'/' + missing + u'.'},
        {repo_ + QStringLiteral("/b.txt"), QStringLiteral("That path is a file, not a repository folder.")},
        {withNul, QStringLiteral("Nothing exists at ") + withNul + u'.'},
    };
    for (const auto& c : cases) {
        const ConnectionTestResult r = answer(c.path);
        EXPECT_EQ(r, ConnectionTestResult::failed(c.message)) << c.path.value_or("<none>").toStdString();
    }
}

TEST(GitStatusReply, MalformedRepliesDidNotWork) {
    for (const char* text :
         {"", "[]", "{\"branch\":\"main\"}", "{\"ok\":false,\"branch\":\"main\"}", "{\"ok\":true,\"files\":{}}",
          "{\"ok\":true,\"files\":[{\"index\":\"MM\",\"work\":\" \",\"path\":\"a\"}]}", "{\"ok\":true,\"branch\":7}"}) {
        const GitEngine::Snapshot s = GitEngine::statusFromReply(QByteArray(text), true);
        EXPECT_FALSE(s.isRepo) << text;
        EXPECT_TRUE(s.branch.isEmpty()) << text;
        EXPECT_TRUE(s.entries.isEmpty()) << text;
    }
    EXPECT_FALSE(GitEngine::statusFromReply({}, false).isRepo);

    const GitEngine::Snapshot ok = GitEngine::statusFromReply(
        R"({"ok":true,"files":[{"index":"M","work":" ","path":"a b.txt"},{"index":"?","work":"?","path":"new"}]})",
        true);
    EXPECT_TRUE(ok.isRepo);
    EXPECT_EQ(ok.branch, QStringLiteral("\u2014"));
    ASSERT_EQ(ok.entries.size(), 2);
    EXPECT_EQ(ok.entries[0], (GitEngine::StatusEntry{u'M', u' ', QStringLiteral("a b.txt")}));
}

}  // namespace git_repository_engine_test
