// The working-copy tab's model against svnserve and Apache with mod_dav_svn, the credential's
// password in the keyring peer: history and revision diffs, commit, update with conflicts, a
// refused password, and a password held back from a plain http:// server elsewhere.
#include "SVNTabFixture.h"

#include "security/KeychainStore.h"
#include "support/HttpStub.h"
#include "support/Peers.h"

#include <QProcess>
#include <QSignalSpy>
#include <QUuid>

namespace svn_tab_peers_test {

using namespace svn_tab_fixture;

// Fixture for the tests in which the model takes its password from the Secret Service. A test
// usually calls server() for a url, user and password, checkout() to get a working copy, and
// storePassword() to set what the model will find in the keyring. The engines built here take
// their password from that map instead, so a test can store a wrong password, or none yet, and
// still prepare the repository.
class SVNTabPeers : public SVNTab {
protected:
    static void SetUpTestSuite() { orveltest::useTestKeyring(); }
    void SetUp() override {
        KeychainStore::setBackend(nullptr);  // the Secret Service
        // The blanks around the name are deliberate: the tests expect svn to be given "tester", so
        // the model has to trim it. The fixture must keep this credential's id, as both saving and
        // deleting the password go by it.
        credential_ = std::make_unique<Credential>(QStringLiteral("login"), CredentialType::usernamePassword,
                                                   QStringLiteral(" tester\t"), QString(), 0);
        SVNTab::SetUp();
    }
    void TearDown() override {
        // The keyring item lives outside base_, so it is deleted by hand.
        if (credential_) KeychainStore::deleteItem(credential_->id(), SecretSlot::secret);
        // Stopping the server comes before the base class's teardown because its folder lies under
        // base_. An empty ownServer_ means that this test has no server to stop.
        if (!ownServer_.isEmpty()) QProcess::execute("bash", {serverScript(), "stop", ownServer_});
        SVNTab::TearDown();
    }
    // The item is saved under credential_'s id and the secret slot, the same pair that TearDown
    // deletes.
    void storePassword(const QString& password) {
        ASSERT_TRUE(KeychainStore::save(password, credential_->id(), SecretSlot::secret, SecretScope::thisDevice));
    }
    static QString serverScript() {
        return QString::fromLocal8Bit(qgetenv("ORVEL_SOURCE_DIR")) + "/tests/peers/svnserve.sh";
    }
    // The url, user and password of a server: a peer of the run, or one of this test's own that
    // it may stop.
    QMap<QString, QString> server(const char* peer) {
        // With a peer name the three values come from that shared server. With nullptr a server is
        // started under base_, which the test may stop and whose revision numbers nobody else
        // advances.
        QMap<QString, QString> env;
        if (peer) {
            const auto p = orveltest::requirePeer(peer);
            for (const char* key : {"url", "user", "password"}) env[key] = QString::fromStdString(p.get(key));
            return env;
        }
        // Set before the start is tried, so TearDown also runs the stop script after a start that
        // failed.
        ownServer_ = base_ + "/server";
        EXPECT_EQ(QProcess::execute("bash", {serverScript(), "start", ownServer_}), 0);
        QFile envFile(ownServer_ + "/env");
        EXPECT_TRUE(envFile.open(QIODevice::ReadOnly));
        for (const QByteArray& line : envFile.readAll().split('\n')) {
            // Only the first equals sign splits a line, so "password=a=b" gives the key "password"
            // and the value "a=b". Lines without a sign, such as the empty piece after the last
            // newline, give -1 and are skipped, and so is a line that starts with one.
            const qsizetype eq = line.indexOf('=');
            if (eq > 0) env[QString::fromUtf8(line.left(eq))] = QString::fromUtf8(line.mid(eq + 1));
        }
        return env;
    }
    // A fresh folder of the server's repository checked out into `folder`, with the right password.
    void checkout(const QMap<QString, QString>& env, const QString& folder = "wc") {
        SVNEngine svn;
        svn.tool = realSvn_;
        svn.root = base_;
        svn.username = env["user"];
        svn.password = env["password"];
        // Only the first call of a test makes the folder, under a random name, so that runs
        // against a shared peer do not meet. A second call finds url_ set and checks out the same
        // folder, which gives two working copies that can get ahead of each other.
        if (url_.isEmpty()) {
            url_ = env["url"] + "/" + QUuid::createUuid().toString(QUuid::WithoutBraces);
            const auto made = svn.run({"mkdir", "-m", "test folder"}, {url_}, true);
            ASSERT_EQ(made.status, 0) << made.stderr.toStdString();
        }
        const auto out = svn.run({"checkout"}, {url_, base_ + "/" + folder}, true);
        ASSERT_EQ(out.status, 0) << out.stderr.toStdString();
    }
    // An engine rooted in one working copy, for commits made behind the model's back. What it does
    // leaves no row in the list that rows() reads.
    SVNEngine copyEngine(const QMap<QString, QString>& env, const QString& folder) {
        SVNEngine svn;
        svn.tool = realSvn_;
        svn.root = base_ + "/" + folder;
        svn.username = env["user"];
        svn.password = env["password"];
        return svn;
    }
    // Only schedules the file; nothing reaches the server before a commit. The parent folder must
    // already be under version control, which is why "sub" is made with svn mkdir before
    // "sub/f.txt" is added.
    void add(const QString& name, const QByteArray& text) {
        write(name, text);
        ASSERT_EQ(svn({"add", "-q", name}), 0);
    }
    // Folder of the server this test started, or empty when there is none to stop.
    QString ownServer_;
    // The test's own folder in the repository; empty until the first checkout.
    QString url_;
};

TEST_F(SVNTabPeers, HistoryAndRevisionDiffs) {
    // A server of the test's own, for two reasons: it is stopped halfway through, and the check
    // for consecutive revision numbers holds only while nobody else commits.
    const auto env = server(nullptr);
    checkout(env);
    storePassword(env["password"]);
    SVNEngine svnAuth = copyEngine(env, "wc");
    // 104 folder-only revisions, then one with a folder and a file in it.
    for (int i = 0; i < 104; ++i) {
        // Each mkdir on a URL is a commit of its own and passes the working copy by, so the copy
        // needs the update after the loop to catch up.
        const auto out =
            svnAuth.run({"mkdir", "-m", "m" + QString::number(i)}, {url_ + "/d" + QString::number(i)}, true);
        ASSERT_EQ(out.status, 0) << out.stderr.toStdString();
    }
    ASSERT_TRUE(svnAuth.update().ok());
    ASSERT_EQ(svn({"mkdir", "-q", "sub"}), 0);
    add("sub/f.txt", "file\n");
    const auto newest = svnAuth.commit("newest", {"sub", "sub/f.txt"});
    ASSERT_TRUE(newest.ok() && newest.value()) << newest.error().message.toStdString();

    ASSERT_TRUE(awaited(model().refresh()));
    ASSERT_TRUE(awaited(model().loadHistoryIfNeeded()));
    EXPECT_FALSE(model().historyError()) << model().historyError()->toStdString();
    // The test folder has 106 revisions by now: its own creation, the 104 folders and the newest.
    // The list stops at 100 of them, newest first.
    ASSERT_EQ(model().history().size(), 100);
    EXPECT_EQ(model().history().first().revision, *newest.value());
    for (qsizetype i = 1; i < model().history().size(); ++i)
        EXPECT_EQ(model().history()[i].revision, model().history()[i - 1].revision - 1);
    EXPECT_TRUE(model().historyLoaded());
    EXPECT_FALSE(model().historyLoading());
    // The newest revision, its first changed path that is not a folder, and that path's diff.
    EXPECT_EQ(model().selectedRevision(), *newest.value());
    ASSERT_TRUE(model().selectedChangedPath());
    EXPECT_TRUE(model().selectedChangedPath()->startsWith("A/")) << model().selectedChangedPath()->toStdString();
    EXPECT_TRUE(model().selectedChangedPath()->endsWith("/sub/f.txt")) << model().selectedChangedPath()->toStdString();
    EXPECT_TRUE(model().revisionDiffText().contains("+file")) << model().revisionDiffText().toStdString();
    // The key joins the revision and the path's id with a NUL, a character that cannot occur in a
    // path, so two different pairs cannot give the same key.
    EXPECT_EQ(model().revisionDiffKey(),
              QString::number(*newest.value()) + QChar(u'\0') + *model().selectedChangedPath());
    // The password went on standard input only.
    EXPECT_EQ(toolFile("stdin.log"), env["password"].toUtf8() + "\n");
    EXPECT_TRUE(toolArgs("log").contains("tester"));
    EXPECT_FALSE(toolArgs("log").contains(env["password"]));

    // The same revision and path are read once.
    const qsizetype diffs = runsOf("diff");
    // Both calls end at the same diff, and the key already matches it, so neither may start svn
    // again.
    ASSERT_TRUE(awaited(model().revisionSelectionChanged()));
    ASSERT_TRUE(awaited(model().loadRevisionDiff()));
    EXPECT_EQ(runsOf("diff"), diffs);

    // A reload keeps a revision still listed, else takes the newest again.
    const qint64 older = model().history()[5].revision;
    model().setSelectedRevision(older);
    ASSERT_TRUE(awaited(model().revisionSelectionChanged()));
    EXPECT_EQ(model().selectedChangedPath(), model().history()[5].paths.first().id());
    ASSERT_TRUE(awaited(model().loadHistory()));
    EXPECT_EQ(model().selectedRevision(), older);
    EXPECT_EQ(model().selectedChangedPath(), model().history()[5].paths.first().id());
    // Revision 1 exists but is not listed: the newest is at least 106, so the oldest of the 100
    // entries is at least 7. The reload therefore has to drop this selection.
    model().setSelectedRevision(1);
    ASSERT_TRUE(awaited(model().loadHistory()));
    EXPECT_EQ(model().selectedRevision(), *newest.value());
    EXPECT_TRUE(model().selectedChangedPath()->endsWith("/sub/f.txt"));

    // The server stopped: a failed read clears the key and is read again when chosen again.
    ASSERT_EQ(QProcess::execute("bash", {serverScript(), "stop", ownServer_}), 0);
    // Cleared so that TearDown does not stop the server a second time.
    ownServer_.clear();
    model().setSelectedRevision(older);
    model().setSelectedChangedPath(std::nullopt);
    ASSERT_TRUE(awaited(model().revisionSelectionChanged()));
    ASSERT_TRUE(model().historyError());
    EXPECT_TRUE(model().historyError()->startsWith("Subversion could not reach the repository server."))
        << model().historyError()->toStdString();
    EXPECT_EQ(model().revisionDiffKey(), std::nullopt);
    EXPECT_TRUE(model().revisionDiffText().isEmpty());
    const qsizetype failedReads = runsOf("diff");
    // Because the failed read left no key, the same selection counts as unread and svn runs once
    // more. After a successful read this call ran nothing.
    ASSERT_TRUE(awaited(model().loadRevisionDiff()));
    EXPECT_EQ(runsOf("diff"), failedReads + 1);
    // A failed history read leaves what was read and is not retried on its own.
    ASSERT_TRUE(awaited(model().loadHistory()));
    EXPECT_EQ(model().history().size(), 100);
    EXPECT_TRUE(model().historyLoaded());
    const qsizetype logs = runsOf("log");
    ASSERT_TRUE(awaited(model().loadHistoryIfNeeded()));
    EXPECT_EQ(runsOf("log"), logs);
}

TEST_F(SVNTabPeers, CommitThroughSvnserve) {
    const auto env = server("svnserve");
    checkout(env);
    storePassword(env["password"]);
    // d.txt is committed ahead of the model's work so that it can later serve as a versioned file
    // without changes.
    add("d.txt", "d\n");
    ASSERT_TRUE(copyEngine(env, "wc").commit("d", {"d.txt"}).ok());
    add("a.txt", "a\n");
    add("b.txt", "b\n");
    add("c.txt", "c\n");
    ASSERT_TRUE(awaited(model().refresh()));
    ASSERT_TRUE(awaited(model().loadHistory()));
    ASSERT_TRUE(model().historyLoaded());
    model().setIncluded("c.txt", false);
    model().setCommitMessage("  Fix\nmore \n");
    QStringList busy;
    // Records each change of the busy text, with "none" for no work, so the comparison below also
    // catches an extra or a missing signal.
    QObject::connect(&model(), &SVNTabModel::busyChanged,
                     [&] { busy << model().busy().value_or(QStringLiteral("none")); });
    ASSERT_TRUE(awaited(model().commit()));
    EXPECT_EQ(busy, (QStringList{"Committing…", "none"}));
    EXPECT_FALSE(model().actionError()) << model().actionError()->toStdString();
    ASSERT_TRUE(model().report());
    const QString committed = model().report()->title;
    ASSERT_TRUE(committed.startsWith("Committed revision "));
    // "Committed revision " is 19 characters long, so "Committed revision 42" leaves "42".
    const QString n = committed.mid(19);
    EXPECT_EQ(model().report()->detail, "");
    EXPECT_FALSE(model().report()->isWarning);
    // The fields are the action, its summary, the number of files, 1 for success or 0 for failure,
    // and the error text. The count is 2 because c.txt was left out, and the summary keeps only
    // the trimmed first line of the message.
    EXPECT_EQ(rows(), QStringList{"Committed|r" + n + ": Fix|2|1|"});
    EXPECT_EQ(model().commitMessage(), "");
    // The commit made the list out of date, so the next loadHistoryIfNeeded has to read it again.
    EXPECT_FALSE(model().historyLoaded());
    EXPECT_TRUE(model().commitPaths().isEmpty());
    // c.txt is still changed and could be committed; it is merely not ticked, which is why
    // commitPaths is empty while this count is 1.
    EXPECT_EQ(model().committableCount(), 1);
    EXPECT_FALSE(toolArgs("commit").contains(env["password"]));
    EXPECT_EQ(toolFile("stdin.commit"), env["password"].toUtf8() + "\n");

    // Three unchanged paths: svn commits nothing, a warning.
    const auto nothing = awaited(model().commit("again", {"a.txt", "b.txt", "d.txt"}));
    // Nothing to commit is not an error: the result is ok but holds no revision. The row therefore
    // shows the message without a revision number before it.
    ASSERT_TRUE(nothing && nothing->ok());
    EXPECT_FALSE(nothing->value());
    EXPECT_EQ(model().report(), (SVNTabModel::Report{"Nothing was committed",
                                                     "svn found no changes to commit in the selected files.", true}));
    EXPECT_EQ(rows().last(), "Committed|again|3|1|");

    // An update while a commit runs is refused and records nothing.
    model().setCommitMessage("c");
    model().setIncluded("c.txt", true);
    // The scripted svn now waits inside its commit until release() is called, which keeps the
    // model busy for as long as the checks need.
    tool("hold.commit", "");
    QFuture<void> holding = model().commit();
    ASSERT_TRUE(heldNow("commit"));
    EXPECT_EQ(model().busy(), QStringLiteral("Committing…"));
    const auto refused = model().update();
    // Checked before any waiting: the refusal has to be there when update() returns, not after the
    // commit ends.
    EXPECT_TRUE(refused.isFinished());
    EXPECT_EQ(awaited(refused), std::nullopt);
    EXPECT_EQ(runsOf("update"), 0);
    release("commit");
    ASSERT_TRUE(awaited(holding));
    EXPECT_EQ(rows().size(), 3);
    EXPECT_TRUE(rows().last().startsWith("Committed|r")) << rows().last().toStdString();
}

TEST_F(SVNTabPeers, UpdateWithAConflictThenResolveAndCommit) {
    const auto env = server("svnserve");
    checkout(env);
    storePassword(env["password"]);
    add("f.txt", "base\n");
    ASSERT_TRUE(copyEngine(env, "wc").commit("base", {"f.txt"}).ok());
    // Checked out after the base commit, so both copies start from the same f.txt. Changing its
    // only line in each then makes the update conflict.
    checkout(env, "other");
    SVNEngine other = copyEngine(env, "other");
    {
        // The inner block closes the file, which writes out its contents before svn reads them.
        QFile f(base_ + "/other/f.txt");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("theirs\n");
    }
    const auto theirs = other.commit("theirs", {"f.txt"});
    ASSERT_TRUE(theirs.ok() && theirs.value());
    write("f.txt", "mine\n");
    ASSERT_TRUE(awaited(model().refresh()));
    const auto updated = awaited(model().update());
    ASSERT_TRUE(updated && updated->ok()) << updated->error().message.toStdString();
    EXPECT_TRUE(updated->value().hasConflicts);
    ASSERT_TRUE(model().report());
    EXPECT_EQ(model().report()->title, "Updated to revision " + QString::number(*theirs.value()) + ", with conflicts");
    EXPECT_EQ(model().report()->detail, updated->value().output);
    EXPECT_TRUE(model().report()->isWarning);
    EXPECT_EQ(rows(), QStringList{"Updated|to r" + QString::number(*theirs.value()) + "|0|1|"});
    const SVNStatusEntry* conflicted = entry("f.txt");
    ASSERT_TRUE(conflicted);
    EXPECT_FALSE(conflicted->isCommittable());
    EXPECT_FALSE(model().commitPaths().contains("f.txt"));

    // Resolving turns the entry back into an ordinary modified file, so it appears in commitPaths
    // and can be committed.
    EXPECT_EQ(awaited(model().resolve({*conflicted})), std::nullopt);
    EXPECT_EQ(rows().last(), "Marked resolved|f.txt|0|1|");
    EXPECT_EQ(model().commitPaths(), QStringList{"f.txt"});
    model().setCommitMessage("merged");
    ASSERT_TRUE(awaited(model().commit()));
    EXPECT_FALSE(model().actionError());
    EXPECT_TRUE(model().report()->title.startsWith("Committed revision "));
    EXPECT_TRUE(model().entries().isEmpty());
}

// An external on another server (a loopback HTTP server that asks for a login and records what
// it is sent) gets no password on Update; the repository's own server still signs the person in.
TEST_F(SVNTabPeers, UpdateOffersThePasswordToTheRepositorysOwnServerOnly) {
    orveltest::HttpStub other;
    // The stub answers 401 with a Basic challenge to every request, so an svn that held a password
    // for it would send an Authorization header.
    other.setDefault(orveltest::HttpStub::reply(401, {}, {{"WWW-Authenticate", "Basic realm=\"other\""}}));
    const auto env = server("svnserve");
    checkout(env);
    // Checked out before the external is set: the test's own svn runs offer the password anywhere.
    checkout(env, "other");
    storePassword(env["password"]);
    ASSERT_EQ(svn({"propset", "-q", "svn:externals", "ext " + other.origin() + "/repo", "."}), 0);
    ASSERT_TRUE(copyEngine(env, "wc").commit("external", {"."}).ok());
    {
        // The second copy commits a new file so that the update has something to fetch from the
        // repository's own server. Its arrival proves that sign-in worked, even though the update
        // as a whole fails on the external.
        QFile f(base_ + "/other/new.txt");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("new\n");
    }
    SVNEngine theirs = copyEngine(env, "other");
    ASSERT_EQ(theirs.run({"add", "-q"}, {"new.txt"}).status, 0);
    ASSERT_TRUE(theirs.commit("new", {"new.txt"}).ok());
    ASSERT_TRUE(awaited(model().refresh()));

    const auto updated = awaited(model().update());
    ASSERT_TRUE(updated);
    EXPECT_TRUE(QFile::exists(base_ + "/wc/new.txt")) << "the repository's own server took the sign-in";
    ASSERT_FALSE(updated->ok());
    const QString shown = updated->error().message;
    EXPECT_TRUE(shown.contains(SVNEngine::otherServerNotice())) << shown.toStdString();
    EXPECT_EQ(model().actionError(), shown);
    EXPECT_FALSE(shown.contains(env["password"]));
    // Without a single request the loop below would pass with nothing checked.
    ASSERT_FALSE(other.requests().empty()) << "svn reached the external's server";
    for (const orveltest::HttpStub::Request& r : other.requests())
        EXPECT_FALSE(r.header("Authorization")) << r.header("Authorization")->toStdString();
}

// Files of an external on another server are committed without the password; those of the
// working copy's own repository with it.
TEST_F(SVNTabPeers, ACommitOfAnExternalsFilesGoesWithoutThePassword) {
    storePassword("pw-secret");
    ASSERT_TRUE(QDir().mkpath(base_ + "/wc"));
    const auto entry = [](const char* path, const char* root) -> QByteArray {
        return QByteArray("<entry kind=\"file\" path=\"") + path + "\" revision=\"1\"><url>" + root + "/" + path +
               "</url><repository><root>" + root + "</root></repository></entry>";
    };
    const QByteArray status = "<?xml version=\"1.0\"?><status><target path=\".\"><entry path=\"a.txt\"><wc-status "
                              "item=\"modified\" props=\"none\"/></entry></target></status>";
    // No server is involved here: these files script the output, the error text and the exit
    // status of each svn command. Every commit fails with a sign-in error, so each case has a
    // message to check.
    tool("out.status", status);
    tool("out.diff", "");
    tool("out.commit", "");
    tool("err.commit", "svn: E170001: Authentication required for '<svn://elsewhere:3690> x'\n");
    tool("status.commit", "1");
    const struct {
        const char* name;
        const char* fileRoot;
        bool sends;
    } cases[] = {
        {"same server", "svn://svn.example.invalid/repo", true},
        {"same server, port written out", "svn://SVN.example.invalid:3690/other", true},
        {"another host", "svn://elsewhere.example.invalid/repo", false},
        {"another port", "svn://svn.example.invalid:3691/repo", false},
        {"another scheme", "svn+ssh://svn.example.invalid/repo", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh model for each case, so that no info read for the previous one decides where the
        // password goes.
        model_.reset();
        tool("out.info", "<?xml version=\"1.0\"?><info>" + entry(".", "svn://svn.example.invalid/repo") +
                             entry("a.txt", c.fileRoot) + "</info>");
        ASSERT_TRUE(awaited(model().refresh()));
        // Removes the arguments of the previous case, which could otherwise be taken for those of
        // this one.
        QFile::remove(base_ + "/tool/args.commit");
        const auto result = awaited(model().commit("m", {"a.txt"}));
        ASSERT_TRUE(result && !result->ok());
        const QStringList args = toolArgs("commit");
        EXPECT_EQ(args.contains("--password-from-stdin"), c.sends);
        EXPECT_EQ(toolFile("stdin.commit"), c.sends ? QByteArray("pw-secret\n") : QByteArray());
        EXPECT_EQ(result->error().message.startsWith(SVNEngine::otherServerNotice()), !c.sends)
            << result->error().message.toStdString();
    }
}

TEST_F(SVNTabPeers, AWrongPasswordGetsTheSignInAdvice) {
    const auto env = server("svnserve");
    checkout(env);
    storePassword("not-the-password");
    add("a.txt", "a\n");
    ASSERT_TRUE(awaited(model().refresh()));
    model().setCommitMessage("m");
    ASSERT_TRUE(awaited(model().commit()));
    ASSERT_TRUE(model().actionError());
    EXPECT_TRUE(model().actionError()->startsWith(SVNError::signInAdvice())) << model().actionError()->toStdString();
    EXPECT_FALSE(model().actionError()->contains("not-the-password"));
    // A failed commit is recorded too, with 0 for the result and the shown error in the last
    // field. The message stays in its box for another try, and no report appears.
    EXPECT_EQ(rows(), QStringList{"Committed|m|1|0|" + *model().actionError()});
    EXPECT_EQ(model().commitMessage(), "m");
    EXPECT_FALSE(model().report());
}

TEST_F(SVNTabPeers, CommitThroughDAVOnThisComputer) {
    const auto env = server("svn-dav");
    // The address has to be loopback, since the model withholds the password from plain http
    // anywhere else.
    ASSERT_TRUE(env["url"].startsWith("http://127.0.0.1"));
    checkout(env);
    storePassword(env["password"]);
    add("a.txt", "a\n");
    ASSERT_TRUE(awaited(model().refresh()));
    model().setCommitMessage("over dav");
    ASSERT_TRUE(awaited(model().commit()));
    EXPECT_FALSE(model().actionError()) << model().actionError()->toStdString();
    ASSERT_TRUE(model().report());
    EXPECT_TRUE(model().report()->title.startsWith("Committed revision "));
    EXPECT_EQ(toolFile("stdin.commit"), env["password"].toUtf8() + "\n");
}

// Where the scripted info says the repository is, and whether the password goes with a commit.
TEST_F(SVNTabPeers, ThePasswordGoesOnlyWhereNobodyElseReadsIt) {
    storePassword("pw-secret");
    ASSERT_TRUE(QDir().mkpath(base_ + "/wc"));
    const QByteArray status = "<?xml version=\"1.0\"?><status><target path=\".\"><entry path=\"a.txt\"><wc-status "
                              "item=\"modified\" props=\"none\"/></entry></target></status>";
    tool("out.status", status);
    tool("out.diff", "");
    tool("out.commit", "");
    tool("err.commit", "svn: E170001: Authentication required for '<svn://x> orvel'\n");
    tool("status.commit", "1");
    struct Case {
        const char* name;
        std::optional<QString> root;  // none: no info read before the commit
        bool sends;
    };
    const Case cases[] = {
        {"http elsewhere", QString("http://svn.example.invalid/repo"), false},
        {"HTTP elsewhere", QString("HTTP://svn.example.invalid/repo"), false},
        {"nothing read yet", std::nullopt, false},
        {"http to a loopback address", QString("http://127.0.0.2:8080/repo"), true},
        {"http to ::1", QString("http://[::1]/repo"), true},
        {"http to localhost", QString("http://localhost/repo"), true},
        {"https elsewhere", QString("https://svn.example.invalid/repo"), true},
        {"svn elsewhere", QString("svn://svn.example.invalid/repo"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model_.reset();
        if (c.root) {
            tool("out.info", "<?xml version=\"1.0\"?><info><entry kind=\"dir\" path=\".\" revision=\"1\"><url>" +
                                 c.root->toUtf8() + "</url><repository><root>" + c.root->toUtf8() +
                                 "</root></repository></entry></info>");
            ASSERT_TRUE(awaited(model().refresh()));
            // Makes sure the scripted root was really read; otherwise the case would test the
            // unknown address instead.
            ASSERT_TRUE(model().info());
        }
        QFile::remove(base_ + "/tool/args.commit");
        const auto result = awaited(model().commit("m", {"a.txt"}));
        ASSERT_TRUE(result && !result->ok());
        const QStringList args = toolArgs("commit");
        ASSERT_FALSE(args.isEmpty());
        EXPECT_EQ(args.contains("--username"), c.sends);
        EXPECT_EQ(args.contains("--password-from-stdin"), c.sends);
        EXPECT_EQ(toolFile("stdin.commit"), c.sends ? QByteArray("pw-secret\n") : QByteArray());
        EXPECT_FALSE(args.contains("pw-secret"));
        if (c.sends) EXPECT_EQ(args.mid(args.indexOf("--username"), 2), (QStringList{"--username", "tester"}));
        const QString shown = *model().actionError();
        EXPECT_EQ(result->error().message, shown);
        // The plain http notice belongs only to a known address that was refused the password.
        // With nothing read yet the password is withheld as well, but the message is the sign-in
        // advice alone.
        const bool explained = c.root && !c.sends;
        EXPECT_EQ(shown.startsWith(SVNTabModel::plainHttpNotice() + u' ' + SVNError::signInAdvice()), explained)
            << shown.toStdString();
        if (!explained) EXPECT_TRUE(shown.startsWith(SVNError::signInAdvice()));
        EXPECT_FALSE(shown.contains("pw-secret"));
    }
}

}  // namespace svn_tab_peers_test
