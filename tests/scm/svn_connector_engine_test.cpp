// The working-copy connection test through the engine table, on real working copies and with fake
// tools; it never passes a credential and never asks for trust.
#include "SVNTestTools.h"
#include "scm/SVNConnectorEngine.h"
#include "scm/SVNEngine.h"
#include "scm/SVNEngineTesting.h"
#include "support/Futures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>

#include <pwd.h>
#include <unistd.h>

namespace svn_connector_engine_test {

using svn_test_tools::runTool;
using svn_test_tools::writeTool;

// Fixture for both tests: answer() builds a request, gets the engine from the table and waits for
// its result. SetUp has to register the engine first, because the lookup in answer() depends on
// it. The tool candidates are set through a static call, so they outlive a test object and
// TearDown has to reset them.
class SVNConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // Symbolic links in the temporary path are resolved once here, so the paths built from
        // base_ name real folders.
        base_ = QDir(dir_.path()).canonicalPath();
        SVNConnectorEngine::registerEngine();
    }
    // No value drops the test's own list. That differs from an empty list, which means there is no
    // tool to find.
    void TearDown() override { SVNEngineTesting::setToolCandidates(std::nullopt); }
    // An absent path stays absent in the request, so the unset case and the blank case can be told
    // apart here. With a credential, the name and secret are filled in so that a test can check
    // the tool's arguments for them.
    ConnectionTestResult answer(const std::optional<QString>& path, bool withCredential = false) {
        ConnectorRequest r;
        r.kind = ConnectionKind::svnWorkingCopy;
        r.fields.path = path;
        if (withCredential) {
            r.identity = QStringLiteral("someone");
            r.secret = QStringLiteral("never-sent");
        }
        const auto engine = connectorEngine(ConnectionKind::svnWorkingCopy);
        // Without this check a different engine registered for the same kind could answer and the
        // cases would test the wrong code.
        EXPECT_NE(dynamic_cast<SVNConnectorEngine*>(engine.get()), nullptr);
        const ConnectionTestResult result = orveltest::resultOf(engine->test(r));
        EXPECT_FALSE(result.trustChallenge.has_value());
        return result;
    }
    QTemporaryDir dir_;
    QString base_;
};

TEST_F(SVNConnectionTest, FoldersThatAreNoWorkingCopy) {
    // The expected home folder comes from the account's password entry, not from the HOME
    // variable, so the "~" case passes if the engine expands to that same folder.
    const passwd* me = ::getpwuid(::getuid());
    ASSERT_NE(me, nullptr);
    const QString home = QFile::decodeName(me->pw_dir);
    // A random name keeps the missing path from existing by chance in a real home folder.
    const QString missing = QStringLiteral("orvel-missing-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QFile file(base_ + "/file");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(QDir().mkpath(base_ + "/plain"));
    // The link target is relative and is resolved from the link's own folder, so it leads to
    // base_/file.
    ASSERT_EQ(symlink("file", (base_ + "/to-file").toUtf8().constData()), 0);
    ASSERT_EQ(symlink("plain", (base_ + "/to-plain").toUtf8().constData()), 0);
    const QString notWc = QStringLiteral("That folder isn\u2019t a Subversion working copy.");
    const QString notWcHint = QStringLiteral(
        "Pick the folder you checked out (the one containing .svn), or check one out with svn checkout first.");
    // Surrounding white space does not count: two spaces and a line break give the same answer as
    // no path, and " <base>/file" with a line break after it still finds the file. Links are
    // followed, so a link gets the answer of its target.
    const struct {
        std::optional<QString> path;
        ConnectionTestResult result;
    } cases[] = {
        {std::nullopt, ConnectionTestResult::failed("No working copy folder set.")},
        {QStringLiteral("  \n"), ConnectionTestResult::failed("No working copy folder set.")},
        {"~/" + missing, ConnectionTestResult::failed("Nothing exists at " + home + "/" + missing + ".")},
        {" " + base_ + "/file\n", ConnectionTestResult::failed("That path is a file, not a working copy folder.")},
        {base_ + "/to-file", ConnectionTestResult::failed("That path is a file, not a working copy folder.")},
        {base_ + "/plain", ConnectionTestResult::failed(notWc, notWcHint)},
        {base_ + "/to-plain", ConnectionTestResult::failed(notWc, notWcHint)},
    };
    for (const auto& c : cases) EXPECT_EQ(answer(c.path), c.result) << c.path.value_or("<none>").toStdString();

    // An empty list leaves no svn to run. The same plain folder that was refused above as no
    // working copy now gets the advice to install the tool.
    SVNEngineTesting::setToolCandidates(QStringList{});
    EXPECT_EQ(answer(base_ + "/plain"),
              ConnectionTestResult::failed("Subversion's svn tool isn\u2019t installed on this computer.",
                                           "Install it with apt: sudo apt install subversion"));
}

TEST_F(SVNConnectionTest, AWorkingCopyOfTrunk) {
    ASSERT_EQ(runTool("svnadmin", {"create", base_ + "/repo"}), 0);
    const QString url = QUrl::fromLocalFile(base_ + "/repo").toString();
    SVNEngine e;
    e.tool = *SVNEngine::findTool();
    // The working copy does not exist yet, so the first two runs start in the base folder; the
    // root moves to the copy after checkout.
    e.root = base_;
    // A mkdir on a URL commits at once, which makes trunk revision 1.
    ASSERT_EQ(e.run({"mkdir", "-m", "t"}, {url + "/trunk"}).status, 0);
    ASSERT_EQ(e.run({"checkout"}, {url + "/trunk", base_ + "/wc"}).status, 0);
    e.root = base_ + "/wc";
    // Each pass makes one commit, so the files become r2 and r3.
    for (const char* name : {"a", "b"}) {
        QFile f(e.root + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x\n");
        f.close();
        ASSERT_TRUE(e.perform({"add"}, {name}).ok());
        ASSERT_TRUE(e.commit("c", {name}).ok());
    }
    // A commit raises the revision of the committed file, not of the folder above it. Without this
    // update the folder would still be at r1 and the answer below would not say r3.
    ASSERT_TRUE(e.update().ok());
    EXPECT_EQ(answer(e.root, true), ConnectionTestResult::succeeded("Working copy of ^/trunk at r3"));

    // The full URL when svn gives no relative one; and the tool got no credential words.
    const QByteArray info =
        "<?xml version=\"1.0\"?><info><entry kind=\"dir\" path=\".\" "
        "revision=\"7\"><url>file:///r/x</url><relative-url></relative-url><repository><root>file:///r</root></repository></"
        "entry></info>";
    const QString tool = base_ + "/fake-svn";
    // The fake tool writes its arguments to a file, one to a line, and then prints the fixed
    // document, so one run shows both what was asked and how the answer is read.
    ASSERT_TRUE(
        writeTool(tool, "printf '%s\\n' \"$@\" > '" + base_.toUtf8() + "/args'\ncat <<'XML'\n" + info + "\nXML\n"));
    SVNEngineTesting::setToolCandidates(QStringList{tool});
    EXPECT_EQ(answer(e.root, true), ConnectionTestResult::succeeded("Working copy of file:///r/x at r7"));
    QFile args(base_ + "/args");
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    // The whole argument list is compared, so an added user name or password option would fail
    // here. The "@" after the dot is an empty peg revision, and "--" ends the options.
    EXPECT_EQ(args.readAll(), "info\n--xml\n--non-interactive\n--\n.@\n");
}

}  // namespace svn_connector_engine_test
