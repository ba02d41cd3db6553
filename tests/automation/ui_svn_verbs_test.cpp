// The ui.svn.* verbs over real Subversion tabs of a real window state, on working copies of
// file:// repositories made by svnadmin: the state report, refresh, diffs and the log, add,
// resolve, commit and update, the access rule and the busy rule, each request through the
// control service from a local-socket caller.
#include "ui_git_tools.h"

#include "../scm/SVNTestTools.h"
#include "automation/verbs/window/UISvnVerbsTesting.h"
#include "files/browser/LocalChangeCenter.h"
#include "scm/SVNEngine.h"
#include "scm/SVNEngineTesting.h"
#include "scm/SVNTabModel.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <set>

namespace ui_svn_verbs_test {

namespace {

using namespace uigittest;
using svn_test_tools::runTool;

// Keeps two ways to svn apart: helpers run the tool found in SetUp directly to prepare
// repositories, while verbs go through the tab's engine, whose tool and loading limit a test may
// replace. Everything lies below the canonical temporary folder, with a repository named "repo-"
// plus the name of its working copy.
class UISvnVerbs : public GitVerbsFixture {
protected:
    void SetUp() override {
        GitVerbsFixture::SetUp();
        const std::optional<QString> tool = SVNEngine::findTool();
        ASSERT_TRUE(tool);
        // Held as a path, so preparing repositories still works after a test has replaced the
        // candidates the engine searches.
        svn_ = *tool;
        base_ = QDir(dir_.path()).canonicalPath();
    }
    void TearDown() override {
        // A held svn of a failed test lets go before the fixture waits for the tab's work.
        for (const char* name : {"/tool/hold", "/tool/held"}) QFile::remove(base_ + QString::fromLatin1(name));
        // Both overrides are process-wide; unless they are cleared, the next test would inherit a
        // short wait or a missing svn.
        UISvnVerbsTesting::setLoadingLimit(std::nullopt);
        SVNEngineTesting::setToolCandidates(std::nullopt);
        GitVerbsFixture::TearDown();
    }
    // A repository and a working copy of it in `name`, the files committed as revision 1.
    QString makeCopy(const QString& name, const QMap<QString, QByteArray>& files) {
        // The repository lies beside the working copy under a derived name: "wc" gets "repo-wc".
        // secondCopy builds the same name, and some tests write it out.
        const QString repo = base_ + QStringLiteral("/repo-") + name;
        const QString wc = base_ + u'/' + name;
        EXPECT_EQ(runTool(QStringLiteral("svnadmin"), {QStringLiteral("create"), repo}), 0);
        EXPECT_EQ(
            runTool(svn_, {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("file://") + repo, wc}), 0);
        for (auto it = files.begin(); it != files.end(); ++it) write(wc, it.key(), it.value());
        // With no files nothing is committed, so the repository stays at revision 0.
        if (!files.isEmpty()) {
            // --parents also adds the unversioned folders above a file, so "lib/a.c" brings "lib"
            // with it.
            QStringList add{QStringLiteral("add"), QStringLiteral("-q"), QStringLiteral("--parents")};
            add += files.keys();
            EXPECT_EQ(svn(wc, add), 0);
            EXPECT_EQ(svn(wc, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"),
                               QStringLiteral("start")}),
                      0);
            // The commit leaves the top folder at revision 0, as only committed items move. This
            // update brings it to 1, the revision the state tests expect.
            EXPECT_EQ(svn(wc, {QStringLiteral("update"), QStringLiteral("-q")}), 0);
        }
        return wc;
    }
    // A second working copy of the same repository.
    QString secondCopy(const QString& name, const QString& copyName) {
        const QString wc = base_ + u'/' + copyName;
        // `name` is the one given to makeCopy, not the path it returned. The copy starts at the
        // newest revision of that moment, so later commits from one copy leave the other behind.
        EXPECT_EQ(runTool(svn_, {QStringLiteral("checkout"), QStringLiteral("-q"),
                                 QStringLiteral("file://") + base_ + QStringLiteral("/repo-") + name, wc}),
                  0);
        return wc;
    }
    static void write(const QString& wc, const QString& name, const QByteArray& text) {
        const QString path = wc + u'/' + name;
        // Missing folders are made, so one call can create an unversioned folder with a file in
        // it.
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // Returns the exit code, 0 for success. The added option keeps svn from waiting for an answer
    // at a prompt that no one would give.
    int svn(const QString& wc, const QStringList& args) {
        return runTool(svn_, args + QStringList{QStringLiteral("--non-interactive")}, wc);
    }
    SVNTabModel* openSvnTab(Connection* c) {
        QList<Connection*> open = ui_->openConnections();
        // The setter replaces the whole list, so tabs opened earlier in the test are kept by
        // appending.
        open.append(c);
        ui_->setOpenConnections(open);
        // Null when the tab's model is of another type, which the tests check before using it.
        return qobject_cast<SVNTabModel*>(ui_->svnModel(*c));
    }
    SVNTabModel* svnTab(const QString& name, const QString& wc,
                        ConnectionAccessMode access = ConnectionAccessMode::readWrite) {
        return openSvnTab(connection(name, ConnectionKind::svnWorkingCopy, wc, access));
    }
    // A set makes comparisons independent of the order svn lists paths in. An entry without a path
    // counts as "".
    static std::set<std::string> pathsOf(const Json& entries) {
        std::set<std::string> out;
        for (const Json& e : entries) out.insert(e.value("path", ""));
        return out;
    }
    // Returns a pointer into `entries`, or null when the path is absent. It must not be kept
    // longer than the Json searched: after a call made inside the expression, it is valid only to
    // the end of that statement.
    static const Json* entryOf(const Json& entries, const std::string& path) {
        for (const Json& e : entries)
            if (e.value("path", "") == path) return &e;
        return nullptr;
    }

    QString svn_;
    QString base_;
};

}  // namespace

TEST_F(UISvnVerbs, StateRefreshRoutingAndAMissingTool) {
    const QString wc = makeCopy(QStringLiteral("wc"), {{QStringLiteral("lib/a.c"), "one\n"}});
    // Same length as the committed text but different content, so the file counts as modified.
    write(wc, QStringLiteral("lib/a.c"), "two\n");
    SVNTabModel* model = svnTab(QStringLiteral("Copy"), wc);
    ASSERT_NE(model, nullptr);

    // Never shown: the plain read answers at once and starts no load.
    Json reply = call({{"cmd", "ui.svn.state"}, {"connection", "copy"}});
    // The request said "copy" while the connection is "Copy": names are matched without regard to
    // case.
    EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
    // The default passed to value() is the opposite of what is expected, so a reply lacking the
    // field fails too. The same trick is used throughout these tests.
    EXPECT_EQ(reply.value("loaded", true), false);
    EXPECT_EQ(reply["entries"], Json::array());
    EXPECT_EQ(reply.value("mode", ""), "changes");
    // The address comes from svn's info, which has not been read yet.
    EXPECT_FALSE(reply.contains("url"));
    EXPECT_FALSE(model->loading());
    EXPECT_FALSE(model->loaded());

    // Set before the first load, to see that the load keeps the person's choice for a path that
    // then turns up.
    model->setExcludedFromCommit({QStringLiteral("lib/a.c")});
    reply = call({{"cmd", "ui.svn.state"}, {"connection", "Copy"}, {"refresh", true}});
    EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply.value("loaded", false), true);
    ASSERT_EQ(reply["entries"].size(), 1u) << reply.dump();
    // A reference into `reply`, valid until that is assigned again further down.
    const Json& entry = reply["entries"][0];
    EXPECT_EQ(entry.value("path", ""), "lib/a.c");
    EXPECT_EQ(entry.value("status", ""), "M");
    EXPECT_EQ(entry.value("label", ""), "Modified");
    EXPECT_EQ(entry.value("committable", false), true);
    EXPECT_EQ(entry.value("conflict", true), false);
    EXPECT_EQ(entry.value("unversioned", true), false);
    EXPECT_EQ(entry.value("included", true), false) << "the person unticked it";
    EXPECT_EQ(reply["committable"], Json::array({"lib/a.c"})) << "committable whether ticked or not";
    EXPECT_EQ(reply.value("url", "").rfind("file://", 0), 0u);
    EXPECT_EQ(reply.value("revision", 0), 1);
    EXPECT_EQ(reply.value("lastChangedAuthor", "x").empty(), false);
    EXPECT_TRUE(reply.contains("lastChangedRevision"));
    EXPECT_FALSE(reply.contains("report"));

    // Routing and the pre-check's refusals; none is recorded.
    Connection* db = connection(QStringLiteral("prod"), ConnectionKind::postgres);
    // The PostgreSQL tab is really open, so the refusals below are about its kind and not about a
    // tab that is missing.
    openTab(db);
    const qsizetype before = audits();
    struct Case {
        Json request;
        std::string error;
    };
    // Blank input counts as missing: an empty `path` together with a list holding one empty name
    // leaves no path, and a message of spaces, tabs and newlines leaves no message.
    const Case cases[] = {
        {{{"cmd", "ui.svn.state"}, {"connection", "prod"}},
         "prod is a PostgreSQL connection, not a Subversion working copy"},
        {{{"cmd", "ui.svn.refresh"}, {"connection", "prod"}},
         "prod is a PostgreSQL connection, not a Subversion working copy"},
        {{{"cmd", "ui.svn.merge"}, {"connection", "Copy"}}, "unknown command: ui.svn.merge"},
        {{{"cmd", "ui.svn.add"}, {"connection", "Copy"}, {"path", ""}, {"paths", Json::array({""})}}, "missing path"},
        {{{"cmd", "ui.svn.commit"}, {"connection", "Copy"}, {"message", " \n\t \n"}}, "missing message"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.request.dump());
        EXPECT_EQ(error(call(row.request)), row.error);
    }
    // Five refusals and no new record: these requests were turned away before the stage at which
    // verbs are written to the log.
    EXPECT_EQ(audits(), before);

    // svn gone from the tool search: a plain read says so, a settling verb refuses.
    SVNEngineTesting::setToolCandidates(QStringList{base_ + QStringLiteral("/no/svn")});
    const std::string missing =
        "svn is not installed on this computer; the person can install it with sudo apt install subversion";
    EXPECT_EQ(error(call({{"cmd", "ui.svn.state"}, {"connection", "Copy"}, {"refresh", true}})), missing);
    // Without refresh the verb needs no svn, so it still answers from what the tab holds and adds
    // a flag.
    reply = call({{"cmd", "ui.svn.state"}, {"connection", "Copy"}});
    EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply.value("svnMissing", false), true);
    EXPECT_EQ(error(call({{"cmd", "ui.svn.diff"}, {"connection", "Copy"}})), missing);
}

TEST_F(UISvnVerbs, DiffsMatchClipAndLeaveOutLinksOutOfTheCopy) {
    // Three files share the name a.c in different folders, which the tests of ambiguous names
    // need.
    const QString wc = makeCopy(
        QStringLiteral("wc"),
        {{QStringLiteral("lib/a.c"), "one\n"}, {QStringLiteral("x/a.c"), "x\n"}, {QStringLiteral("y/a.c"), "y\n"}});
    write(wc, QStringLiteral("lib/a.c"), "two\n");
    SVNTabModel* model = svnTab(QStringLiteral("Copy"), wc);
    ASSERT_NE(model, nullptr);

    // `files` is compared only for rows whose `error` is empty.
    struct Case {
        const char* path;
        std::vector<std::string> files;
        std::string error;
    };
    // Only lib/a.c changed first.
    const Case single[] = {
        {"./lib/a.c", {"lib/a.c"}, ""},
        {"A.C", {"lib/a.c"}, ""},
        {"LIB/A.C", {"lib/a.c"}, ""},
        {"b.c",
         {},
         "no changed path matching b.c (svn status lists a new folder, not the files inside it; name the folder)"},
    };
    // A leading "./" is dropped, a bare name matches the last part of a changed path, and case is
    // ignored. "A.C" is unambiguous at this point because x/a.c and y/a.c are still unchanged.
    for (const Case& row : single) {
        SCOPED_TRACE(row.path);
        const Json reply = call({{"cmd", "ui.svn.diff"}, {"connection", "Copy"}, {"path", row.path}});
        EXPECT_EQ(error(reply), row.error) << reply.dump();
        if (row.error.empty()) EXPECT_EQ(reply["files"], Json(row.files));
    }

    write(wc, QStringLiteral("x/a.c"), "x2\n");
    write(wc, QStringLiteral("y/a.c"), "y2\n");
    // An unversioned link to a file outside the working copy must not send that file.
    const QString secret = base_ + QStringLiteral("/id_ed25519");
    // Written with base_ as the folder, so the file lies beside the working copy, not in it.
    write(base_, QStringLiteral("id_ed25519"), "PRIVATE KEY BYTES\n");
    ASSERT_TRUE(QFile::link(secret, wc + QStringLiteral("/key")));
    write(wc, QStringLiteral("new.txt"), "fresh\n");
    // Back to the committed text, which takes lib/a.c off the list of changes; the ambiguous name
    // then has two matches and not three.
    write(wc, QStringLiteral("lib/a.c"), "one\n");
    // The tab still holds the list from the first diff, so refresh is needed for it to see the
    // files just written.
    Json reply = call({{"cmd", "ui.svn.diff"}, {"connection", "Copy"}, {"path", "a.c"}, {"refresh", true}});
    EXPECT_EQ(error(reply), "a.c matches more than one changed path (x/a.c, y/a.c); pass the full path");

    write(wc, QStringLiteral("lib/a.c"), "two\n");
    reply = call({{"cmd", "ui.svn.diff"}, {"connection", "Copy"}, {"refresh", true}});
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    // Separates two cases: the link is known to the tab and was left out of the diff on purpose,
    // rather than never having been listed.
    EXPECT_EQ(pathsOf(call({{"cmd", "ui.svn.state"}, {"connection", "Copy"}})["entries"]).count("key"), 1u)
        << "the link is listed as unversioned";
    // Built as a set, since the order of the files is not what is tested here.
    const std::set<std::string> files(reply["files"].begin(), reply["files"].end());
    EXPECT_EQ(files, (std::set<std::string>{"lib/a.c", "new.txt", "x/a.c", "y/a.c"})) << reply.dump();
    const std::string diff = reply.value("diff", "");
    EXPECT_EQ(diff.find("PRIVATE KEY"), std::string::npos);
    // An unversioned file has no base to compare with, so its whole content appears as added
    // lines.
    EXPECT_NE(diff.find("+fresh"), std::string::npos);
    EXPECT_NE(diff.find("+x2"), std::string::npos);
    const int64_t bytes = reply.value("bytes", int64_t(0));
    EXPECT_EQ(bytes, static_cast<int64_t>(diff.size()));
    EXPECT_EQ(reply.value("truncated", true), false);
    EXPECT_FALSE(reply.contains("errors"));

    // `sentAtMost` is the limit in force after the requested one was brought into range.
    struct Limit {
        int64_t maxBytes;
        int64_t sentAtMost;
    };
    // A request for 0 is raised to 1, 40 is used as it is, and 20000000 is lowered to 16777216.
    // The diff here is longer than 40 bytes but far below the top limit, so the first two rows are
    // cut and the third is sent whole.
    for (const Limit& row : {Limit{0, 1}, Limit{40, 40}, Limit{20000000, 16777216}}) {
        SCOPED_TRACE(row.maxBytes);
        const Json clipped = call({{"cmd", "ui.svn.diff"}, {"connection", "Copy"}, {"maxBytes", row.maxBytes}});
        // The size of the full diff is reported even when less is sent, so a caller can tell how
        // much is left out.
        EXPECT_EQ(clipped.value("bytes", int64_t(0)), bytes);
        EXPECT_LE(static_cast<int64_t>(clipped.value("diff", "").size()), row.sentAtMost);
        EXPECT_EQ(clipped.value("truncated", false), bytes > row.sentAtMost);
    }

    // One file whose diff fails: its line in errors, the rest sent.
    // lib/a.c's pristine copy gone: svn cannot diff it.
    const QString sha = QString::fromLatin1(QCryptographicHash::hash("one\n", QCryptographicHash::Sha1).toHex());
    // Subversion files the unmodified text under its SHA-1, in a folder named by the first two
    // digits: a hash starting "5b" lies in .svn/pristine/5b/. The hash is taken of "one\n", the
    // text committed for lib/a.c.
    ASSERT_TRUE(
        QFile::remove(wc + QStringLiteral("/.svn/pristine/") + sha.left(2) + u'/' + sha + QStringLiteral(".svn-base")));
    // No refresh here: the diff works from the list of changes the tab already has, which still
    // includes lib/a.c.
    reply = call({{"cmd", "ui.svn.diff"}, {"connection", "Copy"}});
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    ASSERT_TRUE(reply.contains("errors")) << reply.dump();
    EXPECT_EQ(reply["errors"].size(), 1u);
    // The line begins with the path, so the caller can tell which file is missing from `files`.
    EXPECT_EQ(reply["errors"][0].get<std::string>().rfind("lib/a.c: ", 0), 0u) << reply.dump();
    const std::set<std::string> rest(reply["files"].begin(), reply["files"].end());
    EXPECT_EQ(rest, (std::set<std::string>{"new.txt", "x/a.c", "y/a.c"})) << reply.dump();
    EXPECT_EQ(audits(), 0) << "diffs are never recorded";
}

TEST_F(UISvnVerbs, LogLimitsAndEntries) {
    const QString wc = makeCopy(QStringLiteral("wc"), {{QStringLiteral("a.txt"), "1\n"}});
    // makeCopy made revision 1, so these commits are 2 and 3, and the copy to b.txt below becomes
    // 4.
    for (int i = 2; i <= 3; ++i) {
        write(wc, QStringLiteral("a.txt"), QByteArray::number(i) + '\n');
        ASSERT_EQ(svn(wc, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"),
                           QStringLiteral("change ") + QString::number(i)}),
                  0);
    }
    ASSERT_EQ(svn(wc, {QStringLiteral("copy"), QStringLiteral("-q"), QStringLiteral("a.txt"), QStringLiteral("b.txt")}),
              0);
    ASSERT_EQ(svn(wc, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("copied")}),
              0);
    // The commits moved just the files they sent; this brings the folder itself to revision 4.
    ASSERT_EQ(svn(wc, {QStringLiteral("update"), QStringLiteral("-q")}), 0);
    svnTab(QStringLiteral("Copy"), wc);
    struct Case {
        Json limit;
        size_t count;
    };
    // With four revisions in the repository, 0 is raised to 1, 500 gives all four, a request
    // without a limit gives four as well, and 2 gives two.
    for (const Case& row : {Case{0, 1}, Case{500, 4}, Case{nullptr, 4}, Case{2, 2}}) {
        SCOPED_TRACE(row.limit.dump());
        Json request = {{"cmd", "ui.svn.log"}, {"connection", "Copy"}};
        // Null in the table means that the field is left out, which is a different request from
        // one that sends null.
        if (!row.limit.is_null()) request["limit"] = row.limit;
        const Json reply = call(request);
        ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
        EXPECT_EQ(reply["entries"].size(), row.count);
    }
    const Json reply = call({{"cmd", "ui.svn.log"}, {"connection", "Copy"}, {"limit", 1}});
    // Entries come newest first, so index 0 is the commit of the copy.
    const Json& top = reply["entries"][0];
    EXPECT_EQ(top.value("revision", 0), 4);
    EXPECT_EQ(top.value("message", ""), "copied");
    EXPECT_FALSE(top.value("author", "").empty());
    const std::string date = top.value("date", "");
    // The form is yyyy-mm-ddThh:mm:ssZ: 10 characters of date, T at index 10, 8 of time and Z,
    // which makes 20.
    ASSERT_EQ(date.size(), 20u) << date;
    EXPECT_EQ(date.back(), 'Z');
    EXPECT_EQ(date[10], 'T');
    ASSERT_EQ(top["paths"].size(), 1u) << top.dump();
    const Json& changed = top["paths"][0];
    EXPECT_EQ(changed.value("action", ""), "A");
    EXPECT_EQ(changed.value("path", ""), "/b.txt");
    EXPECT_EQ(changed.value("kind", ""), "file");
    // Repository paths start with a slash, unlike the paths of working copy entries. The source
    // revision is 3 because a.txt was last committed there before it was copied.
    EXPECT_EQ(changed.value("copyFromPath", ""), "/a.txt");
    EXPECT_EQ(changed.value("copyFromRevision", 0), 3);
    // Revision 3, an ordinary modification. The value is copied out because the reply it belongs
    // to is a temporary. Both copy fields are present but null when nothing was copied.
    const Json plain = call({{"cmd", "ui.svn.log"}, {"connection", "Copy"}, {"limit", 2}})["entries"][1]["paths"][0];
    EXPECT_TRUE(plain["copyFromPath"].is_null()) << plain.dump();
    EXPECT_TRUE(plain["copyFromRevision"].is_null());
    EXPECT_EQ(audits(), 0);
}

TEST_F(UISvnVerbs, AddResolveCommitAndUpdateWithAConflict) {
    const QString wc =
        makeCopy(QStringLiteral("wc"), {{QStringLiteral("lib/a.c"), "one\n"}, {QStringLiteral("c.txt"), "base\n"}});
    // Taken at revision 1, before this copy changes anything, so both start from the same c.txt.
    const QString other = secondCopy(QStringLiteral("wc"), QStringLiteral("other"));
    SVNTabModel* model = svnTab(QStringLiteral("Copy"), wc);
    ASSERT_NE(model, nullptr);

    // Only unversioned changes: nothing is committable.
    for (const char* name : {"n1.txt", "n2.txt", "n3.txt"}) write(wc, QString::fromLatin1(name), "n\n");
    // The three new files are all unversioned, so the refusal points to the step that is missing
    // instead of claiming that there are no changes. The second request below checks the singular
    // wording.
    EXPECT_EQ(error(call({{"cmd", "ui.svn.commit"}, {"connection", "Copy"}, {"message", "m"}, {"refresh", true}})),
              "nothing is committable: 3 unversioned paths must be added first (ui.svn.add)");
    QFile::remove(wc + QStringLiteral("/n2.txt"));
    QFile::remove(wc + QStringLiteral("/n3.txt"));
    EXPECT_EQ(error(call({{"cmd", "ui.svn.commit"}, {"connection", "Copy"}, {"message", "m"}, {"refresh", true}})),
              "nothing is committable: 1 unversioned path must be added first (ui.svn.add)");

    // A conflict: the other copy commits the same line first, then this copy updates.
    write(other, QStringLiteral("c.txt"), "theirs\n");
    // This commit is revision 2 and leaves `wc` one revision behind.
    ASSERT_EQ(svn(other, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("t")}),
              0);
    write(wc, QStringLiteral("c.txt"), "mine\n");
    // The files written here cover the states needed below: a modified file, single unversioned
    // files, and an unversioned folder that svn lists as "docs" without its content.
    write(wc, QStringLiteral("lib/a.c"), "two\n");
    write(wc, QStringLiteral("new.txt"), "new\n");
    write(wc, QStringLiteral("again.txt"), "again\n");
    write(wc, QStringLiteral("docs/inside.md"), "doc\n");
    // Created before the update so that a signal sent while the verb runs is not missed.
    QSignalSpy changes(&LocalChangeCenter::shared(), &LocalChangeCenter::localDidChange);
    Json reply = call({{"cmd", "ui.svn.update"}, {"connection", "Copy"}});
    // An update that ends in conflicts still succeeds; the conflicts are told in fields of their
    // own.
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply.value("conflicts", false), true);
    EXPECT_EQ(reply["conflicted"], Json::array({"c.txt"}));
    EXPECT_EQ(reply.value("updatedTo", 0), 2);
    EXPECT_FALSE(reply.value("output", "").empty());
    EXPECT_EQ(reply.value("revision", 0), 2);
    // The signal may arrive after the reply, so the test waits for it and does not look just once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !changes.isEmpty(); }, 5000));
    EXPECT_EQ(changes.first().value(0).toString(), wc);

    struct Case {
        Json request;
        std::string error;
    };
    // Each row breaks one rule of its verb. The resolve row mixes a conflicted path with one that
    // is not in conflict, to show that a list is checked as a whole before anything is done.
    const Case refusals[] = {
        {{{"cmd", "ui.svn.add"}, {"path", "inside.md"}},
         "no changed path matching inside.md (svn status lists a new folder, not the files inside it; name the "
         "folder)"},
        {{{"cmd", "ui.svn.add"}, {"path", "lib/a.c"}}, "lib/a.c is already under version control (modified)"},
        {{{"cmd", "ui.svn.resolve"}, {"paths", {"c.txt", "lib/a.c"}}}, "lib/a.c is not in conflict"},
        {{{"cmd", "ui.svn.commit"}, {"path", "c.txt"}, {"message", "m"}},
         "c.txt is in conflict; resolve it first (ui.svn.resolve)"},
        {{{"cmd", "ui.svn.commit"}, {"path", "new.txt"}, {"message", "m"}},
         "new.txt is unversioned; add it first (ui.svn.add)"},
    };
    const qsizetype before = audits();
    for (const Case& row : refusals) {
        SCOPED_TRACE(row.request.dump());
        Json request = row.request;
        // Filled in here so that the table holds only what differs between rows.
        request["connection"] = "Copy";
        EXPECT_EQ(error(call(request)), row.error);
    }
    EXPECT_EQ(audits(), before + 5) << "refusals after the pre-check are recorded";
    EXPECT_TRUE(
        entryOf(call({{"cmd", "ui.svn.state"}, {"connection", "Copy"}})["entries"], "c.txt")->value("conflict", false))
        << "the refused resolve changed nothing";

    // `path` and `paths` are joined into one list: new.txt appears in both and is added once,
    // ahead of docs. The folder is named itself, since svn did not list the file in it.
    reply = call({{"cmd", "ui.svn.add"}, {"connection", "Copy"}, {"path", "new.txt"}, {"paths", {"new.txt", "docs"}}});
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply["added"], Json::array({"new.txt", "docs"}));
    EXPECT_EQ(entryOf(reply["entries"], "new.txt")->value("status", ""), "A");
    // Adding is a local step, so the revision stays where the update left it.
    EXPECT_EQ(reply.value("revision", 0), 2);

    // Two names of one file add it once.
    reply = call({{"cmd", "ui.svn.add"}, {"connection", "Copy"}, {"path", "again.txt"}, {"paths", {"./again.txt"}}});
    // "again.txt" and "./again.txt" come down to the same path before duplicates are dropped.
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply["added"], Json::array({"again.txt"}));
    EXPECT_EQ(entryOf(reply["entries"], "again.txt")->value("status", ""), "A");

    reply = call({{"cmd", "ui.svn.resolve"}, {"connection", "Copy"}, {"path", "C.TXT"}});
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    // The answer gives the path as svn lists it, not in the spelling of the request.
    EXPECT_EQ(reply["resolved"], Json::array({"c.txt"}));
    EXPECT_EQ(entryOf(reply["entries"], "c.txt")->value("conflict", true), false);

    // Without names every committable entry goes, the one the person unticked too.
    model->setExcludedFromCommit({QStringLiteral("lib/a.c")});
    // Line breaks and spaces around the message do not make it count as missing, as long as text
    // remains.
    reply = call({{"cmd", "ui.svn.commit"}, {"connection", "Copy"}, {"message", "\n  all of it \n"}});
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    const std::set<std::string> committed(reply["committed"].begin(), reply["committed"].end());
    // docs/inside.md is here because adding the folder took in its content. n1.txt is absent: it
    // was never added, and unversioned files are not committable.
    EXPECT_EQ(committed, (std::set<std::string>{"again.txt", "c.txt", "docs", "docs/inside.md", "lib/a.c", "new.txt"}))
        << reply.dump();
    // Revision 2 was the other copy's commit, so this one is 3.
    EXPECT_EQ(reply.value("committedRevision", 0), 3);
    EXPECT_FALSE(reply.contains("note"));
    EXPECT_EQ(reply.value("revision", 0), 2) << "the copy's own revision moves with an update only";
    EXPECT_EQ(pathsOf(reply["entries"]).count("lib/a.c"), 0u) << "the tab refreshed after the commit";
    // Two names of one file commit it once.
    write(wc, QStringLiteral("lib/a.c"), "three\n");
    reply = call({{"cmd", "ui.svn.commit"},
                  {"connection", "Copy"},
                  {"message", "m"},
                  {"refresh", true},
                  {"paths", {"lib/a.c", "./LIB/A.C"}}});
    // "lib/a.c" and "./LIB/A.C" differ in prefix and case but stand for one changed path.
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply["committed"], Json::array({"lib/a.c"}));
    EXPECT_EQ(reply.value("committedRevision", 0), 4);
    // While n1.txt remains, the refusal would be the one about unversioned paths; with it gone
    // there are no changes at all.
    QFile::remove(wc + QStringLiteral("/n1.txt"));
    EXPECT_EQ(error(call({{"cmd", "ui.svn.commit"}, {"connection", "Copy"}, {"message", "m"}, {"refresh", true}})),
              "nothing to commit: the working copy has no changes");
    const QStringList commands = auditCommands();
    // Seven: two refusals for unversioned files only, two from the table (c.txt and new.txt), two
    // commits that went through, and the last one with nothing to commit.
    EXPECT_EQ(commands.count(QStringLiteral("ui.svn.commit")), 7);
    EXPECT_EQ(commands.count(QStringLiteral("ui.svn.update")), 1);
}

// svn wrapped so that `info` can be held until the test lets it go, or answered with the test's
// own XML; every other command runs the real svn.
TEST_F(UISvnVerbs, AStillLoadingTabPastTheWaitAndInfoWithoutALastChange) {
    // Made and changed with the real svn, before the wrapper takes its place in the engine's
    // search.
    const QString wc = makeCopy(QStringLiteral("wc"), {{QStringLiteral("a.txt"), "1\n"}});
    write(wc, QStringLiteral("a.txt"), "2\n");
    const QString tools = base_ + QStringLiteral("/tool");
    ASSERT_TRUE(QDir().mkpath(tools));
    const QByteArray d = tools.toUtf8();
    // Renaming hold to held tells the test that `info` has begun, and also makes the hold work
    // once: later calls find no hold file and pass. The script then waits until held is deleted.
    // The exec line names the svn found in SetUp, so the wrapper never calls itself.
    ASSERT_TRUE(svn_test_tools::writeTool(
        tools + QStringLiteral("/svn"),
        "D='" + d +
            "'\nif [ \"$1\" = info ]; then\n"
            "  if [ -f \"$D/hold\" ]; then mv \"$D/hold\" \"$D/held\"; while [ -f \"$D/held\" ]; do sleep 0.02; "
            "done; fi\n"
            "  if [ -f \"$D/info.xml\" ]; then cat \"$D/info.xml\"; exit 0; fi\nfi\nexec '" +
            svn_.toUtf8() + "' \"$@\"\n"));
    // Set before the tab is opened, so that its first load already goes through the wrapper.
    SVNEngineTesting::setToolCandidates(QStringList{tools + QStringLiteral("/svn")});
    SVNTabModel* model = svnTab(QStringLiteral("Copy"), wc);
    ASSERT_NE(model, nullptr);

    // The person's view started the load and svn hangs: past the wait the verb answers with the
    // tab as it is, still loading.
    write(tools, QStringLiteral("hold"), "");
    // Shortened so that the test does not sit through the normal wait; 200 ms is ample for the
    // verb to give up while svn is held.
    UISvnVerbsTesting::setLoadingLimit(std::chrono::milliseconds(200));
    model->loadIfNeeded();
    // The request is sent only once svn is known to be hanging; earlier, the verb might meet a
    // load that has not reached `info`.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(tools + QStringLiteral("/held")); }, 30000));
    Json reply = call({{"cmd", "ui.svn.state"}, {"connection", "Copy"}, {"open", true}});
    // Put back at once, because the refresh further down has to wait for its load to finish.
    UISvnVerbsTesting::setLoadingLimit(std::nullopt);
    EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply.value("loading", false), true);
    EXPECT_EQ(reply.value("loaded", true), false);
    EXPECT_EQ(reply["entries"], Json::array());
    // Shows that the verb returned because its wait ran out and not because the load had ended.
    EXPECT_TRUE(QFile::exists(tools + QStringLiteral("/held"))) << "svn was still held when the verb answered";
    // Ends the wrapper's loop. The load is then awaited, so that the next request starts from a
    // tab at rest.
    QFile::remove(tools + QStringLiteral("/held"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->loaded() && !model->loading(); }, 60000));

    // Info whose root svn gives no last change: lastChangedRevision is null.
    const QByteArray url = "file://" + base_.toUtf8() + "/repo-wc";
    // Gives the folder's revision, address and root but no commit element, which is where svn puts
    // the last change's revision, author and date.
    write(tools, QStringLiteral("info.xml"),
          "<?xml version=\"1.0\"?><info><entry kind=\"dir\" path=\".\" revision=\"1\"><url>" + url +
              "</url><repository><root>" + url + "</root></repository></entry></info>");
    reply = call({{"cmd", "ui.svn.state"}, {"connection", "Copy"}, {"refresh", true}});
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    // Checked first because operator[] on a Json that is not const inserts null for a missing key;
    // without this line the null check would pass for a field that was never sent.
    ASSERT_TRUE(reply.contains("lastChangedRevision")) << reply.dump();
    EXPECT_TRUE(reply["lastChangedRevision"].is_null()) << reply.dump();
    EXPECT_EQ(reply.value("lastChangedAuthor", "x"), "");
    EXPECT_EQ(reply.value("revision", 0), 1);
    // Only `info` is answered from the file; the status still comes from the real svn, so the
    // change to a.txt is listed.
    EXPECT_EQ(reply["committable"], Json::array({"a.txt"}));
}

TEST_F(UISvnVerbs, ARepositoryGoneAwayFailsUpdateKeepsHistoryAndStillNotesTheFolder) {
    const QString wc = makeCopy(QStringLiteral("wc"), {{QStringLiteral("a.txt"), "1\n"}});
    SVNTabModel* model = svnTab(QStringLiteral("Copy"), wc);
    Json reply = call({{"cmd", "ui.svn.log"}, {"connection", "Copy"}});
    // Fills the tab's history while the repository can still be reached.
    ASSERT_EQ(reply["entries"].size(), 1u) << reply.dump();

    ASSERT_TRUE(QDir().rename(base_ + QStringLiteral("/repo-wc"), base_ + QStringLiteral("/moved")));
    // The history held from before is sent although reading it again failed.
    reply = call({{"cmd", "ui.svn.log"}, {"connection", "Copy"}, {"refresh", true}});
    EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply["entries"].size(), 1u);
    // The tab keeps both the old entries and the error, so a successful answer alone does not mean
    // that the history is fresh.
    EXPECT_TRUE(model->historyError()) << "the second reading failed";

    // Created before the request, as the folder may be noted while the verb is still running.
    QSignalSpy changes(&LocalChangeCenter::shared(), &LocalChangeCenter::localDidChange);
    reply = call({{"cmd", "ui.svn.update"}, {"connection", "Copy"}});
    EXPECT_EQ(reply.value("ok", true), false) << reply.dump();
    EXPECT_FALSE(error(reply).empty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !changes.isEmpty(); }, 5000)) << "the folder is noted after a failure too";
    // Guarded because first() on an empty list is invalid; the expectation above does not stop the
    // test.
    if (!changes.isEmpty()) EXPECT_EQ(changes.first().value(0).toString(), wc);
    // The update got past the checks and ran, so it is recorded although it failed.
    EXPECT_EQ(auditCommands().count(QStringLiteral("ui.svn.update")), 1);
}

TEST_F(UISvnVerbs, ReadOnlyConnectionsAndTheBusyRule) {
    const QString wc = makeCopy(QStringLiteral("wc"), {{QStringLiteral("a.txt"), "1\n"}});
    // A real change, so the commit below has something to send and is refused for the access mode
    // alone.
    write(wc, QStringLiteral("a.txt"), "2\n");
    svnTab(QStringLiteral("Locked"), wc, ConnectionAccessMode::readOnly);
    const std::string readOnly = "Locked is read-only: nothing may change data through it.";
    const qsizetype before = audits();
    for (const Json& request : {Json{{"cmd", "ui.svn.add"}, {"path", "a.txt"}},
                                Json{{"cmd", "ui.svn.commit"}, {"message", "m"}}, Json{{"cmd", "ui.svn.update"}}}) {
        SCOPED_TRACE(request.dump());
        Json r = request;
        r["connection"] = "Locked";
        const std::string refusal = error(call(r));
        // Just the beginning is compared, as more text may follow the sentence.
        EXPECT_EQ(refusal.rfind(readOnly, 0), 0u) << refusal;
    }
    EXPECT_EQ(audits(), before + 3) << "each refusal recorded";
    // Reading and refreshing change no data, so a read-only connection allows them. `committable`
    // describes the files' state and not the permission to commit.
    Json reply = call({{"cmd", "ui.svn.state"}, {"connection", "Locked"}, {"refresh", true}});
    EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply["committable"], Json::array({"a.txt"}));

    // The person's commit runs in the background tab: refresh is refused, recorded, and the tab
    // comes to the front all the same.
    const QString wc2 = makeCopy(QStringLiteral("wc2"), {{QStringLiteral("b.txt"), "1\n"}});
    SVNTabModel* busy = svnTab(QStringLiteral("Busy"), wc2);
    ASSERT_NE(busy, nullptr);
    // Loaded before the tab is made busy, because refreshing is refused while it is.
    ASSERT_EQ(call({{"cmd", "ui.svn.state"}, {"connection", "Busy"}, {"refresh", true}}).value("ok", false), true);
    // With no tab active, the check below can show that the refused verb itself brought this tab
    // forward.
    ui_->setActiveConnectionID(std::nullopt);
    // Stands in for a running commit without starting one, so the test decides exactly when the
    // tab is busy.
    busy->setBusy(QStringLiteral("Committing…"));
    busy->setActionError(QStringLiteral("old"));
    const qsizetype atBusy = audits();
    EXPECT_EQ(error(call({{"cmd", "ui.svn.refresh"}, {"connection", "Busy"}})),
              "the tab is busy (Committing…); try again when it finishes");
    // The busy rule is applied after the pre-check, so unlike a wrong connection kind this refusal
    // is recorded.
    EXPECT_EQ(audits(), atBusy + 1);
    EXPECT_EQ(ui_->activeConnectionID(), std::optional<QUuid>(busy->connection()->id()));
    EXPECT_EQ(busy->actionError(), std::optional<QString>(QStringLiteral("old"))) << "a refused verb changes nothing";
    // Reading verbs run while the tab is busy.
    reply = call({{"cmd", "ui.svn.state"}, {"connection", "Busy"}});
    EXPECT_EQ(reply.value("busy", ""), "Committing…");
    EXPECT_EQ(call({{"cmd", "ui.svn.diff"}, {"connection", "Busy"}}).value("ok", false), true);
    busy->setBusy(std::nullopt);
    reply = call({{"cmd", "ui.svn.refresh"}, {"connection", "Busy"}});
    EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply.value("revision", 0), 1);
    // The same verb left this error in place while it was refused; it is cleared only once the
    // busy rule has passed.
    EXPECT_FALSE(busy->actionError()) << "a driving verb clears the old action error";
    // One for the refused refresh and one for the one that ran; the state and diff requests in
    // between add none.
    EXPECT_EQ(audits(), atBusy + 2);

    // Another operation gets in after the busy rule passed: the tab's commit and update start
    // nothing, and the verb says so without the tab's description.
    write(wc2, QStringLiteral("b.txt"), "2\n");
    // Lets the tab list b.txt as changed; otherwise the commit would be refused for having nothing
    // to commit and never reach the point under test.
    ASSERT_EQ(call({{"cmd", "ui.svn.refresh"}, {"connection", "Busy"}}).value("ok", false), true);
    for (const Json& request : {Json{{"cmd", "ui.svn.commit"}, {"connection", "Busy"}, {"message", "m"}},
                                Json{{"cmd", "ui.svn.update"}, {"connection", "Busy"}}}) {
        SCOPED_TRACE(request.dump());
        // Set before the handler is connected, so that this change does not trigger it.
        busy->setActionError(QStringLiteral("old"));
        // The busy rule clears the old error; the person's operation starts right then.
        const QMetaObject::Connection race = QObject::connect(busy, &SVNTabModel::actionErrorChanged, busy, [busy] {
            // Reacts when the error is cleared, not when one is set. That moment lies between the
            // verb's busy check and the start of the tab's operation, so the tab turns busy
            // exactly in that gap.
            if (!busy->actionError()) busy->setBusy(QStringLiteral("Updating…"));
        });
        EXPECT_EQ(error(call(request)), "the tab is busy; try again when it finishes");
        // Disconnected before the next round; a handler left behind would run again in the second
        // request and in later verbs that clear the error.
        QObject::disconnect(race);
        busy->setBusy(std::nullopt);
    }
    reply = call({{"cmd", "ui.svn.state"}, {"connection", "Busy"}, {"refresh", true}});
    // b.txt is still listed as changed, and the revision below is still 1, so neither the commit
    // nor the update ran.
    EXPECT_EQ(reply["committable"], Json::array({"b.txt"})) << "nothing was committed";
    EXPECT_EQ(reply.value("revision", 0), 1);
}

}  // namespace ui_svn_verbs_test
