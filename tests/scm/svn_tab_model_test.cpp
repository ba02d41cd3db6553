// The working-copy tab's model on real file:// working copies and scripted svn output: what a
// refresh reads and keeps, the commit set, the selection and its diff, the changes, read-only
// connections, stale and late results, and a model dropped while svn still runs.
#include "SVNTabFixture.h"

#include "common/HomePaths.h"
#include "telemetry/analytics/ConnectionAnalyticsTarget.h"

#include <QDirIterator>
#include <QSignalSpy>

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace svn_tab_model_test {

using namespace svn_tab_fixture;

// Writes what svn's XML status would print, in the order given. Paths go in unescaped, so a name
// with an ampersand, a quote or an angle bracket would make the document unreadable. The
// tree-conflicted attribute is written only when set, so the reader also meets entries that lack
// it.
QByteArray statusXml(const QList<SVNStatusEntry>& entries) {
    QByteArray xml = "<?xml version=\"1.0\"?>\n<status>\n<target path=\".\">\n";
    for (const SVNStatusEntry& e : entries)
        xml += "<entry path=\"" + e.path.toUtf8() + "\"><wc-status item=\"" + e.item.toUtf8() + "\" props=\"" +
               e.props.toUtf8() + "\"" + (e.treeConflicted ? " tree-conflicted=\"true\"" : "") + "/></entry>\n";
    return xml + "</target>\n</status>\n";
}

QByteArray infoXml(const QString& root) {
    return "<?xml version=\"1.0\"?>\n<info><entry kind=\"dir\" path=\".\" revision=\"3\"><url>" + root.toUtf8() +
           "/trunk</url><repository><root>" + root.toUtf8() +
           "</root><uuid>u</uuid></repository><wc-info><wcroot-abspath>/wc</wcroot-abspath></wc-info></entry></info>\n";
}

// Serves both as input for statusXml and as the expected value. Tests compare such an entry with
// one the model has parsed, so fields not set here must keep the same defaults that the reader
// leaves.
SVNStatusEntry scripted(const QString& path, const QString& item, const QString& props = "none", bool tree = false) {
    SVNStatusEntry e;
    e.path = path;
    e.item = item;
    e.props = props;
    e.treeConflicted = tree;
    return e;
}

using SVNTabModelTest = SVNTab;

TEST_F(SVNTabModelTest, RefreshReadsInfoStatusSelectionAndDiff) {
    makeCopy({{"a.txt", "one\n"}, {"b.txt", "two\n"}});
    write("a.txt", "one changed\n");
    write("b.txt", "two changed\n");
    write("new.txt", "new\n");
    // Attached before the load, so the count of 2 below means loading went on once and off once
    // for the whole refresh, not once per svn run.
    QSignalSpy loading(&model(), &SVNTabModel::loadingChanged);
    ASSERT_TRUE(awaited(model().loadIfNeeded()));
    ASSERT_TRUE(model().info());
    EXPECT_EQ(model().info()->repositoryRoot, "file://" + base_ + "/repo");
    // svn's own order, read by the same reader from the real tool.
    const auto reference = SVNStatusEntry::parse(svnStatus());
    ASSERT_TRUE(reference);
    ASSERT_EQ(reference->size(), 3);
    // Compares order as well as content: the model must not sort what svn reports.
    EXPECT_EQ(model().entries(), *reference);
    EXPECT_EQ(model().selection(), model().changedEntries().first().path);
    // The expected diff comes from an engine the model itself makes, so folder and tool are the
    // same and only the model's handling of the text can differ.
    SVNEngine engine = *model().makeEngine();
    EXPECT_EQ(model().diffText(), engine.diff(model().changedEntries().first()).value());
    EXPECT_TRUE(model().diffText().contains("+one changed")) << model().diffText().toStdString();
    EXPECT_EQ(connection_->statusRaw(), "connected");
    EXPECT_EQ(analytics_->named("Connected").size(), 1);
    EXPECT_TRUE(analytics_->named("ConnectionFailed").isEmpty());
    EXPECT_EQ(loading.count(), 2);
    EXPECT_FALSE(model().loading());
    EXPECT_TRUE(model().loaded());
    EXPECT_EQ(model().unversionedCount(), 1);
    // Loaded once: asked again, nothing runs.
    const qsizetype infos = runsOf("info");
    ASSERT_TRUE(awaited(model().loadIfNeeded()));
    EXPECT_EQ(runsOf("info"), infos);
}

TEST_F(SVNTabModelTest, TildeFolderIsUnderTheAccountsHome) {
    // A null value means HOME was not set at all; it is then unset again below rather than set to
    // an empty string, so later tests see the environment they started with.
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", base_.toUtf8());
    setPath(QStringLiteral("~/wc"));
    // The engine is made while HOME points at the test's own folder. An expansion that trusted
    // HOME would give base_ + "/wc" and miss the account's folder checked below.
    const auto engine = model().makeEngine();
    if (home.isNull())
        qunsetenv("HOME");
    else
        qputenv("HOME", home);
    ASSERT_TRUE(engine);
    const passwd* account = ::getpwuid(::getuid());
    ASSERT_TRUE(account);
    EXPECT_EQ(engine->root, QString::fromLocal8Bit(account->pw_dir) + "/wc");
    EXPECT_EQ(engine->tool, base_ + "/tool/svn");
    EXPECT_FALSE(engine->username);
    EXPECT_FALSE(engine->password);
}

TEST_F(SVNTabModelTest, RefreshThatCannotReadTheCopy) {
    ASSERT_TRUE(QDir().mkpath(base_ + "/plain"));
    // The first three values after the name set up a case, the rest is what to expect. "before" in
    // notWorkingCopy means that the value set ahead of the refresh is kept. The first case has
    // neither tool nor folder, and the missing tool is the one reported.
    struct Case {
        const char* name;
        std::optional<QString> path;
        bool tool;
        bool sandboxed;
        bool missing;
        std::optional<QString> notWorkingCopy;  // "E155007": svn's message for the folder
        // The message the recorded error class is worked out from; "E155007" stands for whatever
        // message the model then holds, and nullopt for no failure recorded.
        std::optional<QString> failure;
        std::optional<QString> kind;
    };
    const QString noFolder = "No working copy folder is set for this connection.";
    const Case cases[] = {
        {"no svn, no folder", std::nullopt, false, false, true, QString("before"), "svn not installed", "toolMissing"},
        {"no folder", QString(), true, false, false, noFolder, "no working copy folder", "notFound"},
        {"plain folder", base_ + "/plain", true, false, false, QString("E155007"), "E155007", std::nullopt},
        {"sandboxed", base_ + "/plain", true, true, false, QString("before"), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old model goes before the connection it was made for is replaced; the next call to
        // model() makes one for the new connection, so no case inherits state from the one before.
        model_.reset();
        connection_ = std::make_unique<Connection>(QUuid::createUuid(), QStringLiteral("Copy"), QString(),
                                                   ConnectionKind::svnWorkingCopy, false, QString(), nullptr, nullptr);
        setPath(c.path);
        {
            // The inner block gives the lock back before the refresh starts, so code that records
            // an event under the same mutex is not kept waiting.
            QMutexLocker hold(&analytics_->mutex);
            analytics_->events.clear();
        }
        SVNEngineTesting::setToolCandidates(c.tool ? QStringList{base_ + "/tool/svn"} : QStringList{});
        const qsizetype infos = runsOf("info");
        if (c.sandboxed) qputenv("APP_SANDBOX_CONTAINER_ID", "test");
        // Marks the state ahead of the refresh. A refresh that stops early leaves the entry "kept"
        // in place, one that svn answered with an error clears the list, and without these two
        // values the outcomes would look alike.
        model().setNotWorkingCopy(QStringLiteral("before"));
        model().setEntries({scripted("kept", "modified")});
        QSignalSpy loading(&model(), &SVNTabModel::loadingChanged);
        const bool done = awaited(model().refresh());
        // Removed before the assertion, which would leave the test on failure and let the variable
        // reach the tests that follow.
        qunsetenv("APP_SANDBOX_CONTAINER_ID");
        ASSERT_TRUE(done);
        EXPECT_TRUE(model().loaded());
        EXPECT_EQ(model().toolMissing(), c.missing);
        // Only the plain folder gets as far as running svn: loading goes on and off, and the list
        // is emptied. The other cases are settled before any run, so the entry stays and loading
        // never changes.
        if (c.notWorkingCopy == "E155007") {
            ASSERT_TRUE(model().notWorkingCopy());
            // The expected text is asked from the real svn at run time, so the test does not
            // depend on the wording of the installed version.
            SVNEngine plain;
            plain.root = base_ + "/plain";
            plain.tool = realSvn_;
            EXPECT_EQ(*model().notWorkingCopy(), plain.info().error().message);
            EXPECT_FALSE(model().info());
            EXPECT_TRUE(model().entries().isEmpty());
            EXPECT_EQ(loading.count(), 2);
        } else {
            EXPECT_EQ(model().notWorkingCopy(), c.notWorkingCopy);
            EXPECT_EQ(model().entries().size(), 1);
            EXPECT_EQ(loading.count(), 0);
        }
        const auto failed = analytics_->named("ConnectionFailed");
        EXPECT_TRUE(analytics_->named("Connected").isEmpty());
        // A sandboxed refresh is neither a success nor a failure: no event is recorded and the
        // count of info runs stands still.
        if (c.sandboxed) {
            EXPECT_TRUE(failed.isEmpty());
            EXPECT_EQ(runsOf("info"), infos);
            continue;
        }
        ASSERT_EQ(failed.size(), 1);
        EXPECT_EQ(failed.first().value("Trigger"), "open");
        EXPECT_FALSE(failed.first().contains("ConnectSeconds"));
        const QString message = *c.failure == "E155007" ? *model().notWorkingCopy() : *c.failure;
        EXPECT_EQ(failed.first().value("ErrorClass"),
                  ConnectionAnalyticsTarget::errorClass({message, std::nullopt, c.kind}));
    }
}

// An exclusion lasts only while its path is in the status. Were it kept after the revert, the next
// edit of a.txt would silently be left out of the commit.
TEST_F(SVNTabModelTest, AnExcludedFileThatLeftComesBackIncluded) {
    makeCopy({{"a.txt", "one\n"}, {"b.txt", "two\n"}});
    write("a.txt", "changed\n");
    write("b.txt", "changed\n");
    ASSERT_TRUE(awaited(model().refresh()));
    model().setIncluded("a.txt", false);
    EXPECT_EQ(model().commitPaths(), QStringList{"b.txt"});
    // Reverted by svn directly, not through the model, so the model learns of it only at the next
    // refresh.
    ASSERT_EQ(svn({"revert", "-q", "a.txt"}), 0);
    ASSERT_TRUE(awaited(model().refresh()));
    EXPECT_TRUE(model().excludedFromCommit().isEmpty());
    write("a.txt", "again\n");
    ASSERT_TRUE(awaited(model().refresh()));
    EXPECT_EQ(model().commitPaths(), (QStringList{"a.txt", "b.txt"}));
}

TEST_F(SVNTabModelTest, CommitSetFromScriptedStatus) {
    ASSERT_TRUE(QDir().mkpath(base_ + "/wc"));
    tool("out.info", infoXml("file:///repo"));
    tool("out.diff", "");
    // Ten entries, four of them committable. A normal item counts when its properties are modified
    // (props.txt). A conflict in text, properties or tree rules an entry out even when its item
    // alone would qualify, and so do missing and unversioned.
    tool("out.status", statusXml({
                           scripted("props.txt", "normal", "modified"),
                           scripted("conflicted-props.txt", "modified", "conflicted"),
                           scripted("tree-added.txt", "added", "none", true),
                           scripted("tree-normal.txt", "normal", "modified", true),
                           scripted("mod.txt", "modified"),
                           scripted("del.txt", "deleted"),
                           scripted("rep.txt", "replaced"),
                           scripted("conflicted.txt", "conflicted"),
                           scripted("missing.txt", "missing"),
                           scripted("new.txt", "unversioned"),
                       }));
    ASSERT_TRUE(awaited(model().refresh()));
    const QStringList committable = {"props.txt", "mod.txt", "del.txt", "rep.txt"};
    EXPECT_EQ(model().commitPaths(), committable);
    // Counts what could be committed, not what is chosen: it is still 4 below, after mod.txt has
    // been excluded.
    EXPECT_EQ(model().committableCount(), 4);
    model().setIncluded("mod.txt", false);
    EXPECT_EQ(model().commitPaths(), (QStringList{"props.txt", "del.txt", "rep.txt"}));
    EXPECT_EQ(model().committableCount(), 4);
    model().setAllIncluded(false);
    // Excluding everything names just the committable paths; conflicted, missing and unversioned
    // ones do not enter the set.
    EXPECT_EQ(model().excludedFromCommit(), QSet<QString>(committable.begin(), committable.end()));
    EXPECT_TRUE(model().commitPaths().isEmpty());
    model().setAllIncluded(true);
    EXPECT_TRUE(model().excludedFromCommit().isEmpty());

    // canCommit: no busy, no loading, a path and a message that is more than blanks.
    struct Case {
        const char* name;
        QString message;
        std::optional<QString> busy;
        bool loading;
        bool excludeAll;
        bool can;
    };
    const Case cases[] = {
        {"ready", " fix ", std::nullopt, false, false, true},
        {"blank message", " \n\t ", std::nullopt, false, false, false},
        {"busy", "fix", QString("Updating…"), false, false, false},
        {"loading", "fix", std::nullopt, true, false, false},
        {"no path", "fix", std::nullopt, false, true, false},
    };
    // Each round sets message, busy, loading and inclusion anew, so no case depends on the one
    // before it.
    for (const Case& c : cases) {
        model().setCommitMessage(c.message);
        model().setBusy(c.busy);
        model().setLoading(c.loading);
        model().setAllIncluded(!c.excludeAll);
        EXPECT_EQ(model().canCommit(), c.can) << c.name;
    }
    model().setBusy(std::nullopt);
    model().setLoading(false);
}

TEST_F(SVNTabModelTest, SelectionAfterARefresh) {
    ASSERT_TRUE(QDir().mkpath(base_ + "/wc"));
    tool("out.info", infoXml("file:///repo"));
    tool("out.diff", "");
    struct Case {
        const char* name;
        std::optional<QString> selected;
        bool showUnversioned;
        QList<SVNStatusEntry> status;
        std::optional<QString> after;
    };
    const Case cases[] = {
        {"gone: first change",
         "gone.txt",
         true,
         {scripted("u.txt", "unversioned"), scripted("m.txt", "modified"), scripted("n.txt", "added")},
         "m.txt"},
        {"gone, only unversioned: first shown",
         "gone.txt",
         true,
         {scripted("u.txt", "unversioned"), scripted("v.txt", "unversioned")},
         "u.txt"},
        {"gone, unversioned hidden: none", "gone.txt", false, {scripted("u.txt", "unversioned")}, std::nullopt},
        {"selected unversioned stays while hidden",
         "v.txt",
         false,
         {scripted("m.txt", "modified"), scripted("v.txt", "unversioned")},
         "v.txt"},
        {"none yet: first change", std::nullopt, true, {scripted("m.txt", "modified")}, "m.txt"},
    };
    // One model serves all the cases, so the flag and the selection are set each time, nullopt
    // included; otherwise the path chosen in the last round would carry over.
    for (const Case& c : cases) {
        tool("out.status", statusXml(c.status));
        model().setShowUnversioned(c.showUnversioned);
        model().setSelection(c.selected);
        ASSERT_TRUE(awaited(model().refresh()));
        EXPECT_EQ(model().selection(), c.after) << c.name;
    }
}

TEST_F(SVNTabModelTest, TheSecondOfTwoQuickSelectionsKeepsItsDiff) {
    makeCopy({{"a.txt", "a\n"}, {"b.txt", "b\n"}});
    write("a.txt", "a changed\n");
    write("b.txt", "b changed\n");
    ASSERT_TRUE(awaited(model().refresh()));
    // Holds the diff of a.txt only; the diff of b.txt passes, so the second request finishes while
    // the first is still inside svn.
    tool("hold.diff", "a.txt");
    model().setSelection("a.txt");
    QFuture<void> first = model().loadDiff();
    // Without this wait the selection could move on before the first svn run had started, and
    // there would be no late answer to test.
    ASSERT_TRUE(heldNow("diff"));
    model().setSelection("b.txt");
    ASSERT_TRUE(awaited(model().loadDiff()));
    EXPECT_TRUE(model().diffText().contains("+b changed"));
    release("diff");
    ASSERT_TRUE(awaited(first));
    // The answer for a.txt arrives last but belongs to a selection that is gone, so it must
    // neither replace the text nor show up as an error.
    EXPECT_TRUE(model().diffText().contains("+b changed")) << model().diffText().toStdString();
    EXPECT_FALSE(model().diffText().contains("a changed"));
    EXPECT_FALSE(model().actionError());
}

TEST_F(SVNTabModelTest, AnOlderRefreshThatEndsLateChangesNothing) {
    ASSERT_TRUE(QDir().mkpath(base_ + "/wc"));
    tool("out.info", infoXml("file:///repo"));
    tool("out.diff", "");
    tool("out.status", statusXml({scripted("old.txt", "modified")}));
    tool("hold.status", "");
    QFuture<void> older = model().refresh();
    ASSERT_TRUE(heldNow("status"));
    // The second refresh gets through its status while the first is still held in its own, so the
    // two end in reverse order.
    tool("out.status", statusXml({scripted("new.txt", "modified")}));
    ASSERT_TRUE(awaited(model().refresh()));
    EXPECT_FALSE(model().loading());
    EXPECT_EQ(model().entries(), QList<SVNStatusEntry>{scripted("new.txt", "modified")});
    release("status");
    ASSERT_TRUE(awaited(older));
    EXPECT_EQ(model().entries(), QList<SVNStatusEntry>{scripted("new.txt", "modified")});
    EXPECT_EQ(model().selection(), "new.txt");
    // The older refresh must not touch the loading flag either, which the newer one has already
    // switched off.
    EXPECT_FALSE(model().loading());
    EXPECT_TRUE(model().loaded());
}

// An older refresh that a newer one overtook is done when the newer is, so whoever waited on it
// (a refresh verb) reads what the newer one read.
TEST_F(SVNTabModelTest, AnOvertakenRefreshEndsWithTheNewerOne) {
    ASSERT_TRUE(QDir().mkpath(base_ + "/wc"));
    tool("out.info", infoXml("file:///repo"));
    tool("out.diff", "");
    tool("out.status", statusXml({scripted("old.txt", "modified")}));
    tool("hold.status", "");
    QFuture<void> older = model().refresh();
    ASSERT_TRUE(heldNow("status"));
    // The newer refresh is stopped at its first step, so the older one gets its status answer
    // while the newer has read nothing yet.
    tool("hold.info", "");
    QFuture<void> newer = model().refresh();
    ASSERT_TRUE(heldNow("info"));
    // Stays empty if the continuation never runs, which is told apart from a run that found the
    // newer refresh unfinished.
    std::optional<bool> newerDone;
    QList<SVNStatusEntry> entriesThen;
    // Launched as Sync, the continuation runs at the moment the older future finishes and records
    // the state then. A check after awaited() would come later and could see entries that were not
    // there yet.
    auto check = older.then(QtFuture::Launch::Sync, [&] {
        newerDone = newer.isFinished();
        entriesThen = model().entries();
    });
    release("status");
    QTest::qWait(300);  // the older run's answer arrives while the newer one still waits
    // Written before info is released, so the newer refresh, which has yet to ask for status, is
    // certain to read new.txt.
    tool("out.status", statusXml({scripted("new.txt", "modified")}));
    release("info");
    ASSERT_TRUE(awaited(older));
    ASSERT_TRUE(newerDone.has_value());
    EXPECT_TRUE(*newerDone);
    EXPECT_EQ(entriesThen, QList<SVNStatusEntry>{scripted("new.txt", "modified")});
    EXPECT_FALSE(model().loading());
}

// Commit and update outcomes from scripted svn output: the report, the row and the history flag.
TEST_F(SVNTabModelTest, ScriptedCommitAndUpdateOutcomes) {
    ASSERT_TRUE(QDir().mkpath(base_ + "/wc"));
    tool("out.info", infoXml("file:///repo"));
    tool("out.diff", "");
    tool("out.status", statusXml({scripted("a.txt", "modified")}));
    ASSERT_TRUE(awaited(model().refresh()));
    using Report = SVNTabModel::Report;
    // The report holds a title, svn's output without its final line feed, and whether there were
    // conflicts. The row ends with 1 or 0 for success and then the error text. Output that names
    // no revision gives the plain title "Updated" and an empty detail, not a guessed number.
    struct UpdateCase {
        QByteArray output;
        Report report;
        QString row;
    };
    const UpdateCase updates[] = {
        {"Updating '.':\nC    a.txt\nSummary of conflicts:\n  Text conflicts: 1\n",
         {"Updated", "Updating '.':\nC    a.txt\nSummary of conflicts:\n  Text conflicts: 1", true},
         "Updated||0|1|"},
        {"Updating '.':\nU    a.txt\nUpdated to revision 7.\n",
         {"Updated to revision 7", "Updating '.':\nU    a.txt\nUpdated to revision 7.", false},
         "Updated|to r7|0|1|"},
        {"Updating '.':\nAt revision 7.\n",
         {"Updated to revision 7", "Updating '.':\nAt revision 7.", false},
         "Updated|to r7|0|1|"},
    };
    for (const UpdateCase& c : updates) {
        tool("out.update", c.output);
        // Set before each update so that its clearing can be seen. Even "At revision 7.", where no
        // file changed, makes the history count as not loaded.
        model().setHistoryLoaded(true);
        const auto result = awaited(model().update());
        ASSERT_TRUE(result && result->ok());
        EXPECT_EQ(model().report(), c.report) << c.output.toStdString();
        EXPECT_EQ(rows().last(), c.row);
        EXPECT_FALSE(model().historyLoaded());
        EXPECT_FALSE(model().busy());
    }
    // A message that starts with a line feed leaves nothing behind "rN: ".
    tool("out.commit", "Sending        a.txt\nCommitted revision 8.\n");
    // Only the first line of the message goes into the row. Here that line is empty, so the detail
    // is "r8: " and "rest" does not appear.
    const auto committed = awaited(model().commit("\nrest", {"a.txt"}));
    ASSERT_TRUE(committed && committed->ok());
    EXPECT_EQ(committed->value(), 8);
    EXPECT_EQ(rows().last(), "Committed|r8: |1|1|");
    // A failed update keeps the report and records its reason.
    tool("out.update", "");
    // The failure is made of three parts: no standard output, a message on standard error and exit
    // status 1. The output is emptied first because the text of the last update case is still
    // scripted.
    tool("err.update", "svn: E155004: Working copy '/wc' locked.\n");
    tool("status.update", "1");
    const Report before = *model().report();
    const auto failed = awaited(model().update());
    ASSERT_TRUE(failed && !failed->ok());
    EXPECT_EQ(model().report(), before);
    EXPECT_EQ(model().actionError(), failed->error().message);
    EXPECT_EQ(rows().last(), "Updated||0|0|" + failed->error().message);
}

TEST_F(SVNTabModelTest, AddAndAMissingTool) {
    makeCopy({{"kept.txt", "k\n"}});
    write("a.txt", "a\n");
    write("b.txt", "b\n");
    ASSERT_TRUE(awaited(model().refresh()));
    // Both files go in one call and give one row with the names joined, not a row per file.
    const auto result = awaited(model().add(model().unversionedEntries()));
    EXPECT_EQ(result, std::nullopt);
    EXPECT_EQ(rows(), QStringList{"Added|a.txt, b.txt|0|1|"});
    ASSERT_TRUE(entry("a.txt") && entry("b.txt"));
    EXPECT_EQ(entry("a.txt")->item, "added");
    EXPECT_EQ(entry("b.txt")->item, "added");
    EXPECT_EQ(entry("a.txt")->label(), "Added");

    // A failed change: its message in actionError and in the row, and the tab read again.
    const qsizetype infos = runsOf("info");
    // The file does not exist on disk, so svn itself refuses the add. The attempt still counts as
    // a change that ran: it gets a row with 0 for success, and one more refresh follows.
    const auto failed = awaited(model().add({scripted("no-such.txt", "unversioned")}));
    ASSERT_TRUE(failed);
    EXPECT_EQ(model().actionError(), failed);
    EXPECT_EQ(rows().last(), "Added|no-such.txt|0|0|" + *failed);
    EXPECT_EQ(runsOf("info"), infos + 1);

    // svn gone: refused at once, nothing changes, nothing is recorded or read.
    SVNEngineTesting::setToolCandidates(QStringList{});
    // A marker: this refusal is told only through the returned text, and an error already on
    // display stays. A read-only connection differs, since its refusal does go into actionError.
    model().setActionError(QStringLiteral("earlier"));
    QSignalSpy loading(&model(), &SVNTabModel::loadingChanged);
    const auto refused = awaited(model().runAction(
        "Reverted", "a.txt", [](const SVNEngine& svn) { return svn.perform({"revert"}, {"a.txt"}); }));
    EXPECT_EQ(refused, QStringLiteral("svn is not available for this working copy"));
    EXPECT_EQ(model().actionError(), QStringLiteral("earlier"));
    EXPECT_EQ(rows().size(), 2);
    EXPECT_EQ(loading.count(), 0);
    EXPECT_EQ(runsOf("info"), infos + 1);
}

TEST_F(SVNTabModelTest, AReadOnlyConnectionWritesNothing) {
    makeCopy({{"a.txt", "one\n"}, {"b.txt", "two\n"}});
    write("a.txt", "changed\n");
    write("new.txt", "new\n");
    const QString text = "Copy is read-only. Change Access in the connection editor to allow writes.";
    // "readOnly", and a text no version knows, which reads as read-only.
    for (const char* mode : {"readOnly", "laterMode"}) {
        SCOPED_TRACE(mode);
        // A new model for each mode, so the second round starts without the message and errors of
        // the first.
        model_.reset();
        connection_->setAccessModeRaw(QString::fromLatin1(mode));
        const auto before = SVNStatusEntry::parse(svnStatus());
        ASSERT_TRUE(before);
        ASSERT_TRUE(awaited(model().refresh()));
        model().setCommitMessage("m");
        // canCommit does not look at the access mode. It is true here, and the refusal comes only
        // from the commit itself.
        ASSERT_TRUE(model().canCommit());
        // Taken after the refresh. The tool logs one line per run, so an equal count at the end
        // proves that the refused calls never started svn, not even to read.
        const qsizetype runs = toolFile("runs").count('\n');

        const auto* changed = entry("a.txt");
        ASSERT_TRUE(changed);
        // A copy, which the lambda then captures by value, so the action does not depend on a
        // pointer into the model's list.
        const SVNStatusEntry a = *changed;
        EXPECT_EQ(awaited(model().runAction("Reverted", "a.txt", [a](const SVNEngine& svn) { return svn.revert(a); })),
                  text);
        EXPECT_EQ(model().actionError(), text);
        // Cleared between the calls so that each has to set the text itself; a value left by the
        // one before would hide a silent refusal.
        model().setActionError(std::nullopt);
        EXPECT_EQ(awaited(model().add(model().unversionedEntries())), text);
        model().setActionError(std::nullopt);
        ASSERT_TRUE(awaited(model().commit()));
        EXPECT_EQ(model().actionError(), text);
        // Nothing was committed, so the text the user typed is still there.
        EXPECT_EQ(model().commitMessage(), "m");
        model().setActionError(std::nullopt);
        EXPECT_EQ(awaited(model().commit("m", {"a.txt"})), std::nullopt);
        EXPECT_EQ(model().actionError(), text);
        model().setActionError(std::nullopt);
        EXPECT_EQ(awaited(model().update()), std::nullopt);
        EXPECT_EQ(model().actionError(), text);
        EXPECT_FALSE(model().busy());
        EXPECT_EQ(toolFile("runs").count('\n'), runs);
        EXPECT_TRUE(rows().isEmpty());
        EXPECT_EQ(SVNStatusEntry::parse(svnStatus()), before);
        // Reads still work.
        ASSERT_TRUE(awaited(model().refresh()));
        ASSERT_TRUE(awaited(model().loadDiff()));
        EXPECT_TRUE(model().diffText().contains("+changed"));
    }
}

TEST_F(SVNTabModelTest, ADroppedModelGetsNoResultsAndItsChangeStillRecords) {
    makeCopy({{"a.txt", "one\n"}});
    write("new.txt", "new\n");
    // A refresh held in svn while the model goes.
    tool("hold.info", "");
    QFuture<void> refresh = model().refresh();
    ASSERT_TRUE(heldNow("info"));
    // The future outlives the model and must still finish; otherwise whoever waits on it would
    // hang.
    model_.reset();
    release("info");
    ASSERT_TRUE(awaited(refresh));
    // Drains the shared pool and then the event queue, so a result still on its way to the dropped
    // model would be delivered here, inside the test, and not during a later one.
    CoreCallExecutor::shared().pool().waitForDone();
    QCoreApplication::processEvents();

    // A change held in svn while the model goes: its row is still written.
    ASSERT_TRUE(awaited(model().refresh()));
    tool("hold.add", "");
    auto added = model().add(model().unversionedEntries());
    ASSERT_TRUE(heldNow("add"));
    model_.reset();
    release("add");
    EXPECT_TRUE(QTest::qWaitFor([&] { return added.isFinished(); }, 60000));
    // Waited for separately, because the row need not be written by the time the future is done.
    EXPECT_TRUE(QTest::qWaitFor([&] { return rows().size() == 1; }, 60000));
    EXPECT_EQ(rows(), QStringList{"Added|new.txt|0|1|"});
}

namespace {

// The svn processes this process started that are still there.
int svnChildren() {
    int n = 0;
    // Lists every folder in /proc, not just processes. One without a readable stat file is skipped
    // below, as is a process that ends between the listing and the open.
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString dir = it.next();
        QFile stat(dir + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = stat.readAll();
        // pid (comm) state ppid …; the name may hold spaces, so read from its closing parenthesis.
        const qsizetype close = line.lastIndexOf(')');
        // Skips the parenthesis and the space after it: "812 (svn) S 400 1" leaves "S 400 1", so
        // rest[0] is the state and rest[1] the parent's id.
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        const QByteArray name = line.mid(line.indexOf('(') + 1, close - line.indexOf('(') - 1);
        // Counts direct children only. A zombie has already ended and is just waiting to be
        // collected, so it does not count as running.
        if (rest.size() > 1 && rest[1].toLongLong() == ::getpid() && name == "svn" && rest[0] != "Z") ++n;
    }
    return n;
}

// A loopback svn:// listener that takes connections and never says a word: svn waits for its
// greeting, deaf to SIGTERM.
struct SilentListener {
    int fd = -1;
    int port = 0;
    // A constructor cannot return a failure, so port stays 0 when any step fails, and the test
    // checks for that first.
    SilentListener() {
        // Close-on-exec keeps the svn processes started later from inheriting the listening
        // socket.
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        // The port in the zeroed address is 0, which lets the kernel pick a free one; getsockname
        // then reads it back. The kernel completes connections up to the backlog without an accept
        // call, so svn gets connected and then waits for a greeting.
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 128) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port = ntohs(address.sin_port);
    }
    ~SilentListener() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

// History loads against a server that never answers wait on svn's own threads: other core calls
// still answer, each run ends at its time limit, and closing the tab ends every svn process.
TEST_F(SVNTabModelTest, ASilentServerHoldsNoSharedThreadAndClosingTheTabEndsItsRuns) {
    const SilentListener silent;
    ASSERT_GT(silent.port, 0);
    makeCopy({{"a.txt", "one\n"}});
    // The copy's repository moves to the silent server, as a relocation would write it.
    const QString url = QStringLiteral("svn://127.0.0.1:%1/repo").arg(silent.port);
    // Writes the root straight into the working copy's database, since an svn command that
    // relocates would want an answer from the server. Info and status read only local data, so the
    // refresh below still works.
    ASSERT_EQ(runTool("python3", {"-c",
                                  "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
                                  "c.execute('update REPOSITORY set root=?', (sys.argv[2],)); c.commit()",
                                  base_ + "/wc/.svn/wc.db", url}),
              0);
    ASSERT_TRUE(awaited(model().refresh()));
    ASSERT_TRUE(model().info());
    ASSERT_EQ(model().info()->repositoryRoot, url);

    // A run of its own ends at its time limit.
    SVNEngine limited = *model().makeEngine();
    // Clears stop on this copy of the engine, so the run does not hang on the model's own handle
    // and the 200 ms limit is what ends it.
    limited.stop.reset();
    limited.timeLimit = std::chrono::milliseconds(200);
    const SVNResult<QList<SVNLogEntry>> timedOut = limited.log(1);
    ASSERT_FALSE(timedOut.ok());
    EXPECT_TRUE(timedOut.error().message.contains("Orvel stopped it")) << timedOut.error().message.toStdString();

    std::vector<QFuture<void>> loads;
    for (int i = 0; i < 20; ++i) loads.push_back(model().loadHistory());
    // All 20 must be alive at the same moment. If the loads waited in line for a limited number of
    // threads, the count would never get there.
    ASSERT_TRUE(QTest::qWaitFor([] { return svnChildren() == 20; }, 60000)) << svnChildren();
    // Answers only if the shared executor has a free thread while the 20 runs are blocked.
    EXPECT_EQ(awaited(CoreCallExecutor::shared().submit([] { return 42; }, CoreCallPriority::userInitiated)), 42);

    // Dropping the model is what closing the tab does. The server still says nothing, so the
    // processes can only go because they are ended from this side, and the futures must finish as
    // well.
    model_.reset();
    EXPECT_TRUE(QTest::qWaitFor([] { return svnChildren() == 0; }, 60000)) << svnChildren();
    for (QFuture<void>& load : loads) EXPECT_TRUE(awaited(load));
}

}  // namespace svn_tab_model_test
