// The git difftool and mergetool setup: which tool path it names, the
// confirmation it shows, the six entries it writes through the real git into a
// temporary HOME, its failures, the command git then runs through its own sh
// with a hostile tool folder, and the entry of the git tab's more-actions menu
// in the view start-up registers.

#include "../GitTestRepo.h"

#include "common/CommandLineToolPathTesting.h"
#include "connect/CoreCallExecutor.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionFields.h"
#include "scm/GitIdentityTesting.h"
#include "scm/GitTabModel.h"
#include "scm/GitToolSetup.h"
#include "scm/GitToolSetupTesting.h"
#include "scm/ui/GitRepositoryView.h"
#include "scm/ui/GitToolSetupAlerts.h"
#include "shell/UIState.h"
#include "window/OrvelApp.h"
#include "window/ViewRegistry.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <sys/stat.h>

namespace git_tool_setup_test {

namespace {

using GitToolSetup::ConfigEntry;

// Drives the git tool setup through its calls and its alerts inside one temporary folder. The
// fixture points HOME, the link path and the tool path into that folder, and the tests put small
// shell scripts there to act as the tool or as git. Tests of the alerts open the confirmation,
// press a button and read the outcome back with the real git; the others call GitToolSetup
// directly. The environment and the testing overrides outlast a test, so TearDown has to undo
// them. The keys stand in the order the entries are written, and the tests use the same index, 0
// to 5, for a key and its entry.
const QString keys[] = {QStringLiteral("diff.tool"),           QStringLiteral("difftool.orvel.cmd"),
                        QStringLiteral("difftool.prompt"),     QStringLiteral("merge.tool"),
                        QStringLiteral("mergetool.orvel.cmd"), QStringLiteral("mergetool.orvel.trustExitCode")};

// False when either the write or the chmod fails. The mode is set by chmod after the write, so the
// umask does not alter it; 0644 gives a file that is there but cannot be run.
bool writeScript(const QString& path, const QByteArray& text, mode_t mode = 0755) {
    return gittest::writeFile(path, text) && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// The boxes have no parent widget, so they are found among the application's top-level widgets.
// Hidden ones are skipped: a box that was closed but not yet deleted does not count as shown.
QList<QMessageBox*> boxesNamed(const QString& name) {
    QList<QMessageBox*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->objectName() == name && box->isVisible()) out << box;
    return out;
}

// Matches the whole label and returns null when no button has it, so callers check the result
// before they click.
QAbstractButton* buttonTitled(QMessageBox* box, const QString& title) {
    for (QAbstractButton* b : box->buttons())
        if (b->text() == title) return b;
    return nullptr;
}

// A word of a sh command: the text in single quotes.
QString quotedForSh(const QString& text) {
    // Inside single quotes sh gives no character a meaning, but a single quote ends the word. Each
    // one therefore closes the word, adds an escaped quote and opens it again: it's becomes
    // 'it'\''s'.
    QString q = text;
    q.replace(QStringLiteral("'"), QStringLiteral("'\\''"));
    return u'\'' + q + u'\'';
}

// Gives each test a folder of its own with an empty home, and paths for the link and the tool at
// which no file exists yet. A test starts without a tool and makes one with tool() where it needs
// it.
class GitToolSetupTest : public ::testing::Test {
protected:
    // The menu test asks ViewRegistry for its view, so the registrations made at start-up must be
    // in place before it runs. They are made once for the suite and dropped after it.
    static void SetUpTestSuite() { OrvelApp::registerAreas(); }
    static void TearDownTestSuite() { ViewRegistry::shared().reset(); }

    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        home_ = dir_.filePath(QStringLiteral("home"));
        ASSERT_TRUE(QDir().mkpath(home_));
        savedHome_ = qgetenv("HOME");
        // Set in the process environment, so that a git started without an environment of its own
        // inherits it and writes its global file under the test's home.
        qputenv("HOME", QFile::encodeName(home_));
        // git's own global file would be read in place of HOME's.
        savedGlobal_ = qEnvironmentVariableIsSet("GIT_CONFIG_GLOBAL")
                           ? std::optional<QByteArray>(qgetenv("GIT_CONFIG_GLOBAL"))
                           : std::nullopt;
        qunsetenv("GIT_CONFIG_GLOBAL");
        GitIdentityTesting::setHome(GitIdentityTesting::Home{home_, std::nullopt});
        // Nothing at the link path and nothing beside the app unless a test puts it
        // there.
        GitToolSetupTesting::setLinkPath(dir_.filePath(QStringLiteral("bin/orvel")));
        // This only names a path; no file is made there. gitToolCommandPath therefore answers none
        // until a test creates an executable at one of the two paths.
        CommandLineToolPath::testing::setToolPath(dir_.filePath(QStringLiteral("app/orvel")));
        GitToolSetupTesting::setGitProgram(std::nullopt);
    }
    void TearDown() override {
        // TearDown also runs after a failed ASSERT, when an alert may still be up. The boxes are
        // closed and the pending events run while the paths, the git program and HOME still belong
        // to the test.
        for (const QString& name : {QStringLiteral("gitToolSetupConfirmation"), QStringLiteral("gitToolSetupResult")})
            for (QMessageBox* box : boxesNamed(name)) box->close();
        QCoreApplication::processEvents();
        views_.clear();
        GitToolSetupTesting::setLinkPath(std::nullopt);
        GitToolSetupTesting::setGitProgram(std::nullopt);
        CommandLineToolPath::testing::setToolPath(std::nullopt);
        GitIdentityTesting::setHome(std::nullopt);
        qputenv("HOME", savedHome_);
        // None means the variable was not set before the test, and then it stays unset.
        if (savedGlobal_) qputenv("GIT_CONFIG_GLOBAL", *savedGlobal_);
    }

    // An executable stand-in for the tool at path, its folders made.
    QString tool(const QString& path, mode_t mode = 0755) {
        // Helpers that return a value use EXPECT, since gtest's ASSERT macros need a function
        // returning void. The helper thus goes on after a failure, and the test is still marked as
        // failed.
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        EXPECT_TRUE(writeScript(path, "#!/bin/sh\nexit 0\n", mode));
        return path;
    }
    // A git that records its arguments, one line each in brackets and a blank
    // line after each run, then fails for failKey or hands on to the real git.
    QString recordingGit(const QString& failKey = QString()) {
        const QString path = dir_.filePath(QStringLiteral("fake-git"));
        // Quoting "$@" and "$a" keeps an argument with blanks or quotes on one bracketed line, so
        // a value that was split on its way would show up as additional lines.
        QByteArray script = "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done >> " +
                            QFile::encodeName(quotedForSh(record())) + "\necho >> " +
                            QFile::encodeName(quotedForSh(record())) + "\n";
        // The runs have the form config --global key value, so $3 is the key. The test comes after
        // the recording: a failing run is still in the record, but it exits with 1 before the real
        // git can write anything.
        if (!failKey.isEmpty()) script += "[ \"$3\" = " + failKey.toUtf8() + " ] && exit 1\n";
        // exec replaces the shell with the real git, so git's own exit code and output reach the
        // caller.
        script += "exec /usr/bin/git \"$@\"\n";
        EXPECT_TRUE(writeScript(path, script));
        return path;
    }
    // The file does not exist until the recording git has run once, so its absence shows that no
    // run took place.
    QString record() const { return dir_.filePath(QStringLiteral("git-record")); }
    // What `git config --global --get` answers for key with HOME at the test's
    // home; none when unset.
    std::optional<QString> globalValue(const QString& key) {
        QProcess git;
        git.start(QStringLiteral("/usr/bin/git"),
                  {QStringLiteral("config"), QStringLiteral("--global"), QStringLiteral("--get"), key});
        // git config --get exits with a nonzero code for an unset key, which becomes none here. A
        // git that does not finish within a minute gives none as well.
        if (!git.waitForFinished(60000) || git.exitCode() != 0) return std::nullopt;
        QString out = QString::fromUtf8(git.readAllStandardOutput());
        // Removes just the line feed git prints after the value: "orvel\n" becomes "orvel", and
        // blanks at the end of a value are kept.
        if (out.endsWith(u'\n')) out.chop(1);
        return out;
    }
    // The confirmation, answered with the button titled answer; the run's result
    // alert, if any.
    QMessageBox* answer(GitToolSetupAlerts* run, const QString& title) {
        EXPECT_TRUE(run);
        if (!run) return nullptr;
        // Connected before the click that starts the writes, as the spy knows only signals sent
        // after it was made.
        QSignalSpy shown(run, &GitToolSetupAlerts::resultShown);
        QAbstractButton* button = buttonTitled(run->confirmation(), title);
        EXPECT_TRUE(button) << title.toStdString();
        if (!button) return nullptr;
        QTest::mouseClick(button, Qt::LeftButton);
        // Another answer starts no writes and brings no result alert, so there is nothing to wait
        // for and null is the expected return.
        if (title != QStringLiteral("Add Settings")) return nullptr;
        EXPECT_TRUE(shown.wait(60000));
        // The signal's first argument is the result box itself. Null here means the signal did not
        // come in time, so callers assert the pointer before they read the box.
        return shown.isEmpty() ? nullptr : shown.first().first().value<QMessageBox*>();
    }

    QTemporaryDir dir_;
    QString home_;
    QByteArray savedHome_;
    std::optional<QByteArray> savedGlobal_;
    UIState ui_;
    std::unique_ptr<Connection> connection_;
    // Members are destroyed in reverse order, so the views go before the connection and the UI
    // state they were made with, and the temporary folder goes last. Keep this member below those
    // two.
    std::vector<std::unique_ptr<GitRepositoryView>> views_;
};

// The steps build on one another: each starts from the files the step before left at the two
// paths, so their order matters.
TEST_F(GitToolSetupTest, ThePathIsTheLinkWhenItRunsElseTheToolBesideTheApp) {
    const QString link = dir_.filePath(QStringLiteral("bin/orvel"));
    const QString beside = dir_.filePath(QStringLiteral("app/orvel"));

    // Neither: no path, and the action shows nothing at all.
    EXPECT_EQ(GitToolSetup::gitToolCommandPath(), std::nullopt);
    EXPECT_EQ(GitToolSetupAlerts::confirmGitToolSetup(), nullptr);
    // Runs the pending events first, so that a box shown from a queued call would be found by the
    // two checks below.
    QCoreApplication::processEvents();
    EXPECT_TRUE(boxesNamed(QStringLiteral("gitToolSetupConfirmation")).isEmpty());
    EXPECT_TRUE(boxesNamed(QStringLiteral("gitToolSetupResult")).isEmpty());

    // The link present but not executable: the tool beside the app.
    tool(link, 0644);
    // There is still no tool beside the app, so none shows that the file without the execute bit
    // is itself turned down, and not merely ranked after the other path.
    EXPECT_EQ(GitToolSetup::gitToolCommandPath(), std::nullopt);
    tool(beside);
    EXPECT_EQ(GitToolSetup::gitToolCommandPath(), beside);
    // A folder at the link path is no tool either.
    QFile::remove(link);
    // A folder normally has its execute bits set, so a check of permissions alone would accept it;
    // the path has to be a file too.
    ASSERT_TRUE(QDir().mkpath(link));
    EXPECT_EQ(GitToolSetup::gitToolCommandPath(), beside);
    ASSERT_TRUE(QDir(link).removeRecursively());
    // An executable link, or a link to an executable: the link.
    ASSERT_TRUE(QFile::link(beside, link));
    // The answer is the link's own path and not the file it leads to, although both exist and can
    // be run.
    EXPECT_EQ(GitToolSetup::gitToolCommandPath(), link);
    // Removes the symbolic link and leaves its target. Without this step, tool(link) would write
    // through the link into the file beside the app, and the link path would hold no file of its
    // own.
    QFile::remove(link);
    tool(link);
    EXPECT_EQ(GitToolSetup::gitToolCommandPath(), link);

    // git reads the command through `eval $cmd` with IFS a line feed: a path
    // with a line feed or a pattern character is offered nowhere; blanks and
    // tabs pass as they stand (the run through git below holds them).
    QFile::remove(link);
    // The link path is empty now and every folder gets an executable tool, so none can only come
    // from the characters in the path.
    for (const QString& folder :
         {QStringLiteral("star*"), QStringLiteral("what?"), QStringLiteral("[set]"), QStringLiteral("line\nbreak")}) {
        const QString path = tool(dir_.filePath(folder + QStringLiteral("/orvel")));
        CommandLineToolPath::testing::setToolPath(path);
        EXPECT_EQ(GitToolSetup::gitToolCommandPath(), std::nullopt) << folder.toStdString();
    }
    for (const QString& folder :
         {QStringLiteral("one blank"), QStringLiteral("two  blanks"), QStringLiteral("tab\there")}) {
        const QString path = tool(dir_.filePath(folder + QStringLiteral("/orvel")));
        CommandLineToolPath::testing::setToolPath(path);
        // The path must come back unchanged: a double blank that was shortened to one would name
        // another folder.
        EXPECT_EQ(GitToolSetup::gitToolCommandPath(), path) << folder.toStdString();
    }
}

TEST_F(GitToolSetupTest, TheConfirmationListsTheEntriesAndCancelWritesNothing) {
    // The \\n is a backslash and the letter n, not a line feed, so the path is still accepted. The
    // slash in </b> divides the name: tool() makes a folder ending in "bold<" and inside it one
    // named "b>".
    const QString path = tool(dir_.filePath(QStringLiteral("it's \"odd\" $HOME `x` \\n <b>bold</b>/orvel")));
    CommandLineToolPath::testing::setToolPath(path);
    ASSERT_EQ(GitToolSetup::gitToolCommandPath(), path);
    // Written out by hand and not built with quotedForSh, so the expected value does not rest on
    // the test's own quoting. Only the single quote changes; the other characters stand as they
    // are.
    const QString word = u'\'' + dir_.path() + QStringLiteral(R"(/it'\''s "odd" $HOME `x` \n <b>bold</b>/orvel')");
    const QList<ConfigEntry> entries = GitToolSetup::gitToolConfigEntries(path);
    // The tool's path is in single quotes and stays literal, while $LOCAL, $REMOTE and $MERGED are
    // in double quotes, so the shell fills them in and still passes each as one argument.
    const QList<ConfigEntry> expected{
        {keys[0], QStringLiteral("orvel")},
        {keys[1], word + QStringLiteral(R"( diff "$LOCAL" "$REMOTE" --wait)")},
        {keys[2], QStringLiteral("false")},
        {keys[3], QStringLiteral("orvel")},
        {keys[4], word + QStringLiteral(R"( merge "$MERGED" --wait)")},
        {keys[5], QStringLiteral("true")},
    };
    EXPECT_EQ(entries, expected);

    GitToolSetupTesting::setGitProgram(recordingGit());
    // The empty title stands for the Escape key, which has to count as a refusal just as the
    // Cancel button does.
    for (const QString& title : {QStringLiteral("Cancel"), QString()}) {
        GitToolSetupAlerts* run = GitToolSetupAlerts::confirmGitToolSetup();
        ASSERT_TRUE(run);
        QMessageBox* box = run->confirmation();
        ASSERT_TRUE(box);
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(boxesNamed(QStringLiteral("gitToolSetupConfirmation")).size(), 1);
        EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
        EXPECT_EQ(box->parent(), nullptr) << "no tab or window takes it down";
        EXPECT_EQ(box->text(), QStringLiteral("Use Orvel for git difftool and mergetool?"));
        QStringList lines;
        for (const ConfigEntry& e : expected) lines << e.key + QStringLiteral(" = ") + e.value;
        EXPECT_EQ(box->informativeText(), QStringLiteral("These settings are added to your global git "
                                                         "config (~/.gitconfig):\n\n") +
                                              lines.join(u'\n') +
                                              QStringLiteral("\n\nThey apply to every repository on this "
                                                             "computer. Remove them with git config "
                                                             "--global --unset."));
        // A path reads as text, never as markup.
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        // The path appears in the informative text, which Qt shows in a label of its own, found
        // here by its object name. Its format is checked apart from that of the box.
        auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        ASSERT_TRUE(informative);
        EXPECT_EQ(informative->textFormat(), Qt::PlainText);
        ASSERT_EQ(box->buttons().size(), 2);
        ASSERT_TRUE(buttonTitled(box, QStringLiteral("Add Settings")));
        EXPECT_EQ(box->defaultButton(), buttonTitled(box, QStringLiteral("Add Settings")));
        EXPECT_TRUE(buttonTitled(box, QStringLiteral("Cancel")));

        QSignalSpy declined(run, &GitToolSetupAlerts::declined);
        QSignalSpy started(run, &GitToolSetupAlerts::writesStarted);
        if (title.isEmpty())
            QTest::keyClick(box, Qt::Key_Escape);  // any answer but the first
        else
            answer(run, title);
        EXPECT_EQ(declined.size(), 1);
        EXPECT_TRUE(started.isEmpty());
    }
    // Lets work on the shared pool end and then gives the event loop a moment, so that a write or
    // an alert started by mistake would show before its absence is checked.
    CoreCallExecutor::shared().pool().waitForDone();
    QTest::qWait(50);
    EXPECT_FALSE(QFile::exists(record())) << "no process started";
    EXPECT_TRUE(boxesNamed(QStringLiteral("gitToolSetupResult")).isEmpty());
}

TEST_F(GitToolSetupTest, AddSettingsWritesTheShownValuesThroughTheRealGit) {
    const QString path = tool(dir_.filePath(QStringLiteral("tools/it's \"odd\"/orvel")));
    // The tool is set as the link this time, with nothing beside the app, so the setup runs with
    // the first of the two places.
    GitToolSetupTesting::setLinkPath(path);
    GitToolSetupAlerts* run = GitToolSetupAlerts::confirmGitToolSetup();
    ASSERT_TRUE(run);
    // The values behind "key = " in the confirmation, in order.
    QStringList shown;
    // Takes everything after the first " = ", so "diff.tool = orvel" gives "orvel" and a value
    // holding the same characters would stay whole. Splitting by line works because a path with a
    // line feed is never offered.
    for (const QString& line : run->confirmation()->informativeText().split(u'\n'))
        if (line.contains(QStringLiteral(" = "))) shown << line.section(QStringLiteral(" = "), 1);
    // The loops below index shown from 0 to 5, so the count has to be right before they run.
    ASSERT_EQ(shown.size(), 6);

    QMessageBox* result = answer(run, QStringLiteral("Add Settings"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text(), QStringLiteral("git difftool and git mergetool now open Orvel"));
    EXPECT_EQ(result->informativeText(), QStringLiteral("Run git difftool to compare, or git mergetool "
                                                        "after a merge stops on a conflict."));
    EXPECT_EQ(result->windowModality(), Qt::ApplicationModal);
    QTest::qWait(50);
    EXPECT_EQ(boxesNamed(QStringLiteral("gitToolSetupResult")).size(), 1) << "one alert";

    EXPECT_EQ(globalValue(keys[0]), QStringLiteral("orvel"));
    EXPECT_EQ(globalValue(keys[2]), QStringLiteral("false"));
    EXPECT_EQ(globalValue(keys[3]), QStringLiteral("orvel"));
    EXPECT_EQ(globalValue(keys[5]), QStringLiteral("true"));
    // git escapes quotes and backslashes in its file and undoes that when it reads, so the value
    // must equal what the person was shown, character for character.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(globalValue(keys[i]), shown[i]) << keys[i].toStdString();
    EXPECT_TRUE(QFile::exists(home_ + QStringLiteral("/.gitconfig")));

    // Dismissed, the run is gone; running it again sets the same values.
    QPointer<GitToolSetupAlerts> gone(run);
    QTest::mouseClick(result->buttons().first(), Qt::LeftButton);
    // The QPointer turns null once the run is destroyed. The wait leaves room for a deletion that
    // happens later in the event loop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return gone.isNull(); }, 5000));
    // None is success; a failure would come back as text. Setting a key that has one value
    // replaces it, so a second run leaves no duplicates.
    EXPECT_EQ(GitToolSetup::writeGitToolConfig(path), std::nullopt);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(globalValue(keys[i]), shown[i]) << keys[i].toStdString();
}

TEST_F(GitToolSetupTest, AFailureStopsTheWritesAndSaysWhich) {
    const QString path = tool(dir_.filePath(QStringLiteral("app/orvel")));
    GitToolSetupTesting::setGitProgram(recordingGit(QStringLiteral("difftool.prompt")));
    QMessageBox* result = answer(GitToolSetupAlerts::confirmGitToolSetup(), QStringLiteral("Add Settings"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text(), QStringLiteral("Couldn't update the git config"));
    EXPECT_EQ(result->informativeText(), QStringLiteral("git config difftool.prompt failed"));
    // Three runs, four arguments each, the value whole; the last three never ran.
    const QList<ConfigEntry> entries = GitToolSetup::gitToolConfigEntries(path);
    // The failing key is the third, at index 2. Its run is in the record because the script writes
    // its arguments before it exits with 1.
    QByteArray expected;
    for (int i = 0; i < 3; ++i)
        expected += "[config]\n[--global]\n[" + entries[i].key.toUtf8() + "]\n[" + entries[i].value.toUtf8() + "]\n\n";
    EXPECT_EQ(gittest::readFile(record()), expected);
    // The two values written before the failure stay in place: the setup stops there and does not
    // take them back.
    EXPECT_EQ(globalValue(keys[0]), QStringLiteral("orvel"));
    EXPECT_EQ(globalValue(keys[1]), entries[1].value);
    for (int i = 2; i < 6; ++i) EXPECT_EQ(globalValue(keys[i]), std::nullopt) << keys[i].toStdString();
    result->close();

    // A git that cannot be started: the launch error's own text, nothing written.
    const QString missing = dir_.filePath(QStringLiteral("no-such/git"));
    GitToolSetupTesting::setGitProgram(missing);
    // Removes the file the first half wrote, so that its absence at the end speaks for the second
    // half alone.
    QFile::remove(home_ + QStringLiteral("/.gitconfig"));
    // Starts the same missing program directly to get the expected text from QProcess, so the test
    // does not depend on the wording of the error.
    QProcess probe;
    probe.start(missing, {});
    ASSERT_FALSE(probe.waitForStarted());
    result = answer(GitToolSetupAlerts::confirmGitToolSetup(), QStringLiteral("Add Settings"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text(), QStringLiteral("Couldn't update the git config"));
    EXPECT_EQ(result->informativeText(), probe.errorString());
    EXPECT_FALSE(result->informativeText().isEmpty());
    EXPECT_FALSE(QFile::exists(home_ + QStringLiteral("/.gitconfig")));
}

// git runs the written command through its own sh: a folder name full of shell
// syntax reaches the tool as one path, and none of it runs.
TEST_F(GitToolSetupTest, GitRunsTheToolAsOneWordWhateverItsFolderHolds) {
    // The name holds two command substitutions and characters that could end a quoted word. If a
    // shell ran either substitution, a file named canary would appear in that shell's working
    // folder.
    const QString folder = dir_.filePath(QStringLiteral("we ird  \t\"$(touch canary)\" `touch canary` 'q' \\ $HOME"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/orvel");
    const QString calls = dir_.filePath(QStringLiteral("calls"));
    // The braces send the loop and the closing echo to the file through one redirection. A call is
    // recorded as one bracketed line per argument and then an empty line.
    ASSERT_TRUE(writeScript(path, "#!/bin/sh\n{ for a in \"$@\"; do printf "
                                  "'[%s]\\n' \"$a\"; done; echo; } >> " +
                                      QFile::encodeName(quotedForSh(calls)) + "\nexit 0\n"));
    CommandLineToolPath::testing::setToolPath(path);
    ASSERT_EQ(GitToolSetup::gitToolCommandPath(), path);
    // Writes without the alerts, since this test is about what git later does with the values.
    ASSERT_EQ(GitToolSetup::writeGitToolConfig(path), std::nullopt);

    // git as a person runs it: HOME holds the written configuration, nothing else
    // configured.
    const QString repo = dir_.filePath(QStringLiteral("repo"));
    ASSERT_TRUE(QDir().mkpath(repo));
    ASSERT_TRUE(gittest::git(repo, QStringLiteral("init -q -b main")));
    ASSERT_TRUE(gittest::writeFile(repo + QStringLiteral("/a.txt"), "one\n"));
    ASSERT_TRUE(gittest::commitAll(repo, QStringLiteral("first")));
    // Leaves a change that is not committed, so difftool has one file to compare.
    ASSERT_TRUE(gittest::writeFile(repo + QStringLiteral("/a.txt"), "two\n"));
    // Inherits the test's HOME and shuts out the system-wide configuration. The author and
    // committer come from the environment, because the written file holds no identity.
    const auto run = [&](const QStringList& args, const QByteArray& input = {}) {
        QProcess git;
        git.setWorkingDirectory(repo);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("GIT_CONFIG_NOSYSTEM"), QStringLiteral("1"));
        env.insert(QStringLiteral("GIT_AUTHOR_NAME"), QStringLiteral("T"));
        env.insert(QStringLiteral("GIT_AUTHOR_EMAIL"), QStringLiteral("t@orvel.invalid"));
        env.insert(QStringLiteral("GIT_COMMITTER_NAME"), QStringLiteral("T"));
        env.insert(QStringLiteral("GIT_COMMITTER_EMAIL"), QStringLiteral("t@orvel.invalid"));
        git.setProcessEnvironment(env);
        git.start(QStringLiteral("/usr/bin/git"), args);
        git.write(input);
        // Ends the input, so a prompt that was not expected reads the end of the stream and does
        // not wait for an answer.
        git.closeWriteChannel();
        EXPECT_TRUE(git.waitForFinished(60000));
        return git.exitCode();
    };
    EXPECT_EQ(run({QStringLiteral("difftool"), QStringLiteral("-y")}), 0);
    QStringList words = QString::fromUtf8(gittest::readFile(calls)).split(u'\n');
    // Four arguments and the empty line make at least five pieces, which the indexes 0 to 4 below
    // need.
    ASSERT_GE(words.size(), 5) << gittest::readFile(calls).toStdString();
    EXPECT_EQ(words[0], QStringLiteral("[diff]"));
    // The committed side is a temporary copy that git makes, so its path is absolute and differs
    // between runs; only its start and end are compared. The changed side is the file in the
    // working folder, under its relative name.
    EXPECT_TRUE(words[1].startsWith(QStringLiteral("[/")) && words[1].endsWith(QStringLiteral("a.txt]")))
        << words[1].toStdString();
    EXPECT_EQ(words[2], QStringLiteral("[a.txt]"));
    EXPECT_EQ(words[3], QStringLiteral("[--wait]"));
    EXPECT_EQ(words[4], QString()) << "exactly four arguments";

    // mergetool likewise, its prompt answered with return.
    ASSERT_TRUE(gittest::commitAll(repo, QStringLiteral("two")));
    // The branch starts at the first commit, so main turns "one" into "two" and other turns it
    // into "three". The same line differs on both sides, and the merge below has to stop on a
    // conflict.
    ASSERT_TRUE(gittest::git(repo, QStringLiteral("checkout -q -b other HEAD~1")));
    ASSERT_TRUE(gittest::writeFile(repo + QStringLiteral("/a.txt"), "three\n"));
    ASSERT_TRUE(gittest::commitAll(repo, QStringLiteral("three")));
    ASSERT_TRUE(gittest::git(repo, QStringLiteral("checkout -q main")));
    EXPECT_FALSE(gittest::git(repo, QStringLiteral("merge -q other")));
    // Clears the difftool call, so the exact comparison below covers the mergetool call alone.
    QFile::remove(calls);
    // The script never edits a.txt. git still takes the merge as resolved because the tool exits
    // with 0 and mergetool.orvel.trustExitCode is true.
    EXPECT_EQ(run({QStringLiteral("mergetool")}, "\n"), 0);
    EXPECT_EQ(gittest::readFile(calls), "[merge]\n[a.txt]\n[--wait]\n\n");

    QStringList canaries;
    // Hidden entries are included so that the search also reaches the repository's .git folder.
    // The test's own working folder lies outside this tree and is checked separately below.
    for (QDirIterator it(dir_.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
         it.hasNext();) {
        it.next();
        if (it.fileName() == QStringLiteral("canary")) canaries << it.filePath();
    }
    EXPECT_TRUE(canaries.isEmpty()) << canaries.join(u' ').toStdString();
    EXPECT_FALSE(QFile::exists(QDir::current().filePath(QStringLiteral("canary"))));
}

// The entry as a person finds it: the more-actions menu of the git tab start-up
// registers.
TEST_F(GitToolSetupTest, TheGitTabsMenuOffersTheSetupWhileThereIsATool) {
    const QString repo = dir_.filePath(QStringLiteral("repo"));
    ASSERT_TRUE(QDir().mkpath(repo));
    ASSERT_TRUE(gittest::git(repo, QStringLiteral("init -q -b main")));
    connection_ = std::make_unique<Connection>(QUuid::createUuid(), QStringLiteral("Repo"), QString(),
                                               ConnectionKind::gitRepository, false, QString(), nullptr, nullptr);
    ConnectionFields fields;
    fields.path = repo;
    connection_->setFields(fields);
    ViewRegistry::ViewContext c;
    c.ui = &ui_;
    c.connection = connection_.get();
    c.model = ui_.gitModel(*connection_);
    auto* view =
        qobject_cast<GitRepositoryView*>(ViewRegistry::shared().makeView(ViewRegistry::View::gitRepository, c));
    ASSERT_TRUE(view);
    // Takes ownership at once, so a later failed ASSERT still leaves the view to be deleted in
    // TearDown.
    views_.emplace_back(view);
    view->resize(900, 600);
    view->show();
    // Waits for the first load to finish, so that the menu is opened on a view that is not still
    // reading the repository.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->model()->loaded() && !view->model()->loading(); }, 60000));
    QToolButton* more = view->moreActionsButton();
    ASSERT_TRUE(more);
    EXPECT_TRUE(more->isVisible());
    EXPECT_EQ(more->toolTip(), QStringLiteral("More actions"));
    const auto entry = [&]() -> QAction* {
        QTest::mouseClick(more, Qt::LeftButton);
        // Deletes objects already marked for deletion, such as a menu from an earlier opening,
        // before the current menu is asked for.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QPointer<QMenu> menu = view->moreActionsMenu();
        // Null can mean that no menu opened or that the menu lacks the entry. The check without a
        // tool therefore also asserts that a menu is there.
        if (!menu || !QTest::qWaitFor([&] { return menu && menu->isVisible(); }, 5000)) return nullptr;
        return menu->findChild<QAction*>(QStringLiteral("gitUseOrvelForGitTools"));
    };

    // No tool: the menu lacks the entry.
    EXPECT_EQ(entry(), nullptr);
    ASSERT_TRUE(view->moreActionsMenu());
    view->moreActionsMenu()->close();

    // The view is not told about the new file. The entry has to appear because the tool is looked
    // for again when the menu is opened.
    const QString path = tool(dir_.filePath(QStringLiteral("app/orvel")));
    QAction* action = entry();
    ASSERT_TRUE(action);
    EXPECT_EQ(action->text(), QStringLiteral("Use Orvel for git difftool and mergetool…"));
    action->trigger();
    view->moreActionsMenu()->close();
    ASSERT_EQ(boxesNamed(QStringLiteral("gitToolSetupConfirmation")).size(), 1);
    QMessageBox* box = boxesNamed(QStringLiteral("gitToolSetupConfirmation")).first();
    EXPECT_TRUE(
        box->informativeText().contains(quotedForSh(path) + QStringLiteral(R"( diff "$LOCAL" "$REMOTE" --wait)")));

    // The tab closes while the question is up: the question stays, and its answer
    // still counts.
    GitToolSetupTesting::setGitProgram(recordingGit());
    // Destroys the view while the box is open. The box has no parent, so it stays, and the count
    // below confirms this before the pointer is used again.
    views_.clear();
    QCoreApplication::processEvents();
    ASSERT_EQ(boxesNamed(QStringLiteral("gitToolSetupConfirmation")).size(), 1);
    QTest::mouseClick(buttonTitled(box, QStringLiteral("Add Settings")), Qt::LeftButton);
    // The menu action hands the test no run object, so the result is awaited by the name of its
    // window and not through answer().
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxesNamed(QStringLiteral("gitToolSetupResult")).size() == 1; }, 60000));
    EXPECT_EQ(boxesNamed(QStringLiteral("gitToolSetupResult")).first()->text(),
              QStringLiteral("git difftool and git mergetool now open Orvel"));
    EXPECT_EQ(globalValue(keys[0]), QStringLiteral("orvel"));
}

// The tool gone between the menu and the choice: the action does nothing.
TEST_F(GitToolSetupTest, AToolGoneBeforeTheChoiceMeansNothingHappens) {
    const QString path = tool(dir_.filePath(QStringLiteral("app/orvel")));
    // Shows that the tool was found first, so the null below is due to its removal.
    ASSERT_TRUE(GitToolSetup::gitToolCommandPath());
    QFile::remove(path);
    // The path is looked up again at the moment of the choice, so an earlier answer does not bring
    // up a confirmation for a file that is gone.
    EXPECT_EQ(GitToolSetupAlerts::confirmGitToolSetup(), nullptr);
    QCoreApplication::processEvents();
    EXPECT_TRUE(boxesNamed(QStringLiteral("gitToolSetupConfirmation")).isEmpty());
}

}  // namespace

}  // namespace git_tool_setup_test
