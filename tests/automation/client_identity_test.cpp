// Who is behind a control-socket connection: real child processes identified by the real path
// of their executable, the app's own tool looked through to the program that started it, a
// deleted executable refused, control characters in a path replaced, and the client kinds that
// analytics reports.

#include "automation/control/ClientIdentity.h"
#include "automation/endpoints/CommandLineTool.h"
#include "automation/endpoints/CommandLineToolTesting.h"
#include "automation/control/ProcessInfo.h"
#include "client_processes.h"
#include "telemetry/sessions/AgentClientKind.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <unistd.h>

namespace client_identity_test {

namespace {

using client_processes::Child;

// Clears the stand-in tool on every way out.
struct ToolOverride {
    explicit ToolOverride(const QString& path) { CommandLineTool::testing::setToolPath(path); }
    // The tool path is set for the whole process, so a value left behind would change how later
    // tests resolve programs. The destructor also runs when an ASSERT leaves the test early, and
    // it clears any path the test set in between.
    ~ToolOverride() { CommandLineTool::testing::setToolPath(std::nullopt); }
};

// googletest builds a new fixture for each test, so each one starts with an empty folder of its
// own and relative names can be used again.
class ClientIdentityTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // Expected paths are compared with the real path of a running program, so links in the
        // temporary location have to be resolved here first.
        root_ = QFileInfo(dir_.path()).canonicalFilePath();
    }
    // A copy of sleep at `relative` below the temporary folder; its real path.
    QString sleepCopy(const QString& relative) {
        const QString path = root_ + QLatin1Char('/') + relative;
        // EXPECT and not ASSERT, because a failing ASSERT returns without a value and cannot be
        // used in a function that returns one.
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        EXPECT_TRUE(client_processes::copyProgram(QStringLiteral("/bin/sleep"), path));
        return path;
    }

    QTemporaryDir dir_;
    QString root_;
};

// Covers a direct start, a start through a link and a file named after its version. The link has
// to give the target's path and name, so that a program has one key however it is started. For
// claude/versions/2.0.14 the name comes from the folder above versions, while the key keeps the
// full path.
TEST_F(ClientIdentityTest, ProgramsAreKnownByTheRealPathOfTheirExecutable) {
    const QString copy = sleepCopy(QStringLiteral("bin/napper"));
    const QString link = root_ + QStringLiteral("/napper-link");
    ASSERT_TRUE(QFile::link(copy, link));
    const QString versioned = sleepCopy(QStringLiteral("claude/versions/2.0.14"));

    struct Case {
        QString started;
        QString realPath;
        QString name;
    } cases[] = {
        {copy, copy, QStringLiteral("napper")},
        {link, copy, QStringLiteral("napper")},
        {versioned, versioned, QStringLiteral("claude")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.started.toStdString());
        Child child(c.started, {QStringLiteral("30")});
        // Waits for the real path and not for the one that was started: in the link case the
        // process shows the copy, never the link.
        ASSERT_TRUE(child.waitForExe(c.realPath.toUtf8()));
        const std::optional<ClientIdentity> identity = ClientIdentity::resolve(child.pid());
        ASSERT_TRUE(identity);
        EXPECT_EQ(identity->pid, child.pid());
        EXPECT_EQ(identity->path, c.realPath);
        EXPECT_EQ(identity->name, c.name);
        EXPECT_EQ(identity->approvalKey(), QStringLiteral("path:") + c.realPath);
        EXPECT_EQ(identity->signerDescription(), QStringLiteral("Not signed; identified by its path only"));
        EXPECT_FALSE(identity->isSigned);
        EXPECT_FALSE(identity->isOwnTool());
    }
}

// A path stands for a program only while the file at that path is the one the process runs.
// Otherwise an approval given to the path would cover a process running different code.
TEST_F(ClientIdentityTest, AGoneOrReplacedProgramIsNobody) {
    const QString copy = sleepCopy(QStringLiteral("gone/napper"));
    {
        Child removed(copy, {QStringLiteral("30")});
        ASSERT_TRUE(removed.waitForExe(copy.toUtf8()));
        ASSERT_TRUE(ClientIdentity::resolve(removed.pid()));
        // Linux lets the file of a running program be removed. The process goes on, so this tests
        // a missing executable and not an ended process.
        ASSERT_TRUE(QFile::remove(copy));
        EXPECT_FALSE(ClientIdentity::resolve(removed.pid())) << "a deleted executable names nothing";
    }
    // Something else put at the same path after the start.
    sleepCopy(QStringLiteral("gone/napper"));
    Child replaced(copy, {QStringLiteral("30")});
    ASSERT_TRUE(replaced.waitForExe(copy.toUtf8()));
    const QString other = sleepCopy(QStringLiteral("gone/other"));
    // rename() puts the new file in place in one step, where QFile::rename() would refuse an
    // existing target. The path exists again and even has the same bytes, but it is another file
    // than the one being run, so checking that the path exists would not be enough.
    ASSERT_EQ(::rename(other.toUtf8().constData(), copy.toUtf8().constData()), 0);
    EXPECT_FALSE(ClientIdentity::resolve(replaced.pid()));

    const pid_t ended = replaced.pid();
    replaced.stop();
    EXPECT_FALSE(ClientIdentity::resolve(ended));
    EXPECT_FALSE(ClientIdentity::resolve(0));
    EXPECT_FALSE(ClientIdentity::resolve(-5));
}

// resolve() climbs from the tool through its parents: the tool, then bash, then this test process,
// which is the first that is neither the own tool nor a launcher.
TEST_F(ClientIdentityTest, TheOwnToolIsLookedThroughToTheProgramThatStartedIt) {
    const QString tool = root_ + QStringLiteral("/app/orvel");
    ASSERT_TRUE(QDir().mkpath(root_ + QStringLiteral("/app")));
    // A copy of sh can play the tool because it runs a command given with -c and so stays alive as
    // the parent of another process.
    ASSERT_TRUE(client_processes::copyProgram(QStringLiteral("/bin/sh"), tool));
    ToolOverride stand(tool);
    ASSERT_EQ(CommandLineTool::toolURL(), tool);

    // /bin/bash may be reached through a link, while the wait compares against the real path.
    const QByteArray bash = QFileInfo(QStringLiteral("/bin/bash")).canonicalFilePath().toUtf8();
    // "; :" keeps the tool from replacing itself with sleep.
    Child shell(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), tool + QStringLiteral(" -c 'sleep 30; :' & wait")});
    // The trailing wait keeps bash alive as the tool's parent. Without it, bash could replace
    // itself with the tool and the chain would lose a step.
    ASSERT_TRUE(shell.waitForExe(bash));
    const std::optional<pid_t> toolPid = client_processes::childRunning(shell.pid(), tool.toUtf8());
    ASSERT_TRUE(toolPid);

    // bash is a shell: looked through as well, to this test, which started it.
    const QString me = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const std::optional<ClientIdentity> seen = ClientIdentity::resolve(*toolPid);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->pid, ::getpid());
    EXPECT_EQ(seen->path, me);
    EXPECT_FALSE(seen->isLauncher());

    // The tool started by the tool started by bash: two steps reach bash.
    Child nested(QStringLiteral("/bin/bash"),
                 {QStringLiteral("-c"),
                  tool + QStringLiteral(" -c \"") + tool + QStringLiteral(" -c 'sleep 30; :'; :\" & wait")});
    ASSERT_TRUE(nested.waitForExe(bash));
    const std::optional<pid_t> outer = client_processes::childRunning(nested.pid(), tool.toUtf8());
    ASSERT_TRUE(outer);
    const std::optional<pid_t> inner = client_processes::childRunning(*outer, tool.toUtf8());
    ASSERT_TRUE(inner);
    // The chain is this test, bash, the outer tool, the inner tool. The climb has to pass the tool
    // twice and then the shell, so stopping after a single step would give the wrong pid.
    const std::optional<ClientIdentity> deep = ClientIdentity::resolve(*inner);
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->pid, ::getpid());

    // Without the tool beside the app, the same process is simply itself.
    CommandLineTool::testing::setToolPath(root_ + QStringLiteral("/app/missing"));
    // toolURL() gives nothing when no file is at the path, so no process can count as the own
    // tool. The name orvel is not a launcher's either, which leaves nothing for the climb to look
    // through.
    EXPECT_FALSE(CommandLineTool::toolURL());
    const std::optional<ClientIdentity> plain = ClientIdentity::resolve(*toolPid);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->pid, *toolPid);
    EXPECT_EQ(plain->path, tool);
}

// When a parent ends, the kernel hands its child to another process, so the parent no longer tells
// who started the tool. Parent 0 or 1 settles it; otherwise the parent's executable decides.
// /sbin/init counts as such an adopter, while /opt/systemd-helper/run must not match merely
// because its path contains systemd.
TEST(ClientIdentityRules, AnAdoptedToolHasNoStartingProgram) {
    // Tests never count on pid 1 being an init process: the rule is judged on stat lines.
    struct Case {
        QByteArray stat;
        QString parentExecutable;
        bool gone;
    } cases[] = {
        {"4242 (orvel) S 1 4242 4242 0 -1 4194560", QString(), true},
        {"4242 (orvel) S 0 0 0 0 -1 4194560", QString(), true},
        {"4242 (or) v (x)) S 987 4242 4242 0 -1", QStringLiteral("/usr/lib/systemd/systemd"), true},
        {"4242 (orvel) S 988 4242 4242 0 -1", QStringLiteral("/sbin/init"), true},
        {"4242 (orvel) S 989 4242 4242 0 -1", QStringLiteral("/usr/bin/bash"), false},
        {"4242 (orvel) S 990 4242 4242 0 -1", QStringLiteral("/opt/systemd-helper/run"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stat.toStdString());
        // The command name stands in brackets and may hold brackets and spaces itself. In the line
        // with (or) v (x)) the name ends at the last closing bracket; after it come the state S
        // and then the parent, 987.
        const std::optional<pid_t> parent = ProcessInfo::parentFromStat(c.stat);
        ASSERT_TRUE(parent);
        EXPECT_EQ(ClientIdentity::startingProgramGone(*parent, c.parentExecutable), c.gone);
    }
    // A line without the closing bracket, without a parent or with a negative one gives no value.
    // A fallback of 0 would be wrong, since 0 reads as a tool whose starting program is gone.
    EXPECT_FALSE(ProcessInfo::parentFromStat("4242 (orvel"));
    EXPECT_FALSE(ProcessInfo::parentFromStat("4242 (orvel) S"));
    EXPECT_FALSE(ProcessInfo::parentFromStat("4242 (orvel) S -3 1"));
}

TEST_F(ClientIdentityTest, ControlCharactersInAPathNeverReachTheName) {
    const QString copy = sleepCopy(QStringLiteral("odd/line\nbreak<b>bold\x1b[31m"));
    Child child(copy, {QStringLiteral("30")});
    // The wait needs the raw path with its control characters. Only the identity carries the
    // replaced form, so identity->path serves as text and key here and would not open the file.
    ASSERT_TRUE(child.waitForExe(copy.toUtf8()));
    const std::optional<ClientIdentity> identity = ClientIdentity::resolve(child.pid());
    ASSERT_TRUE(identity);
    // The newline and the escape character each become one U+FFFD. The rest of the colour
    // sequence, [31m, and the tag are printable text and stay.
    const QString shown = QStringLiteral("line\uFFFDbreak<b>bold\uFFFD[31m");
    EXPECT_EQ(identity->name, shown);
    EXPECT_EQ(identity->path, root_ + QStringLiteral("/odd/") + shown);
    EXPECT_EQ(identity->approvalKey(), QStringLiteral("path:") + identity->path);
}

TEST(ClientIdentityRules, NamesAndControls) {
    // A bare version number gives way to its folder's name, and a folder called versions is passed
    // over as well, so /opt/tool/1.2 gives tool. With no folder left above, /versions/1.2 keeps
    // 1.2. Names such as v1.2 and python3.12 begin with letters and stay as they are.
    const std::pair<QString, QString> names[] = {
        {QStringLiteral("/usr/bin/zsh"), QStringLiteral("zsh")},
        {QStringLiteral("/home/a/.local/share/claude/versions/2.0.14"), QStringLiteral("claude")},
        {QStringLiteral("/opt/tool/1.2"), QStringLiteral("tool")},
        {QStringLiteral("/versions/1.2"), QStringLiteral("1.2")},
        {QStringLiteral("/opt/v1.2"), QStringLiteral("v1.2")},
        {QStringLiteral("/opt/python3.12"), QStringLiteral("python3.12")},
        {QStringLiteral("/"), QStringLiteral("/")},
    };
    for (const auto& [path, name] : names) EXPECT_EQ(ClientIdentity::displayName(path), name) << path.toStdString();

    // Besides tab and carriage return, this covers the line separator U+2028 and the marks U+202E
    // and U+2066, which can change the direction of shown text. An accented letter and an emoji,
    // which takes two code units in a QString, must come through whole.
    const std::pair<QString, QString> controls[] = {
        {QStringLiteral("a\tb"), QStringLiteral("a\uFFFDb")},
        {QStringLiteral("a\rb\u0085c"), QStringLiteral("a\uFFFDb\uFFFDc")},
        {QStringLiteral("a\u2028b\u202Ec\u2066"), QStringLiteral("a\uFFFDb\uFFFDc\uFFFD")},
        {QStringLiteral("caf\u00E9 \U0001F600"), QStringLiteral("caf\u00E9 \U0001F600")},
    };
    for (const auto& [in, out] : controls) EXPECT_EQ(ClientIdentity::withoutControls(in), out);

    // Shells, launchers and interpreters, which would approve every script they run.
    const std::pair<const char*, bool> launchers[] = {
        {"sh", true},         {"bash", true},        {"dash", true},        {"zsh", true},    {"env", true},
        {"timeout", true},    {"nohup", true},       {"xargs", true},       {"python", true}, {"python3", true},
        {"python3.11", true}, {"perl5.36", true},    {"node", true},        {"git", false},   {"claude", false},
        {"code", false},      {"pythonista", false}, {"shell-tool", false}, {"orvel", false},
    };
    // A version after the name still counts, as in python3.11 and perl5.36, but a mere beginning
    // does not: pythonista and shell-tool are programs of their own.
    for (const auto& [name, launcher] : launchers)
        EXPECT_EQ(ClientIdentity::isLauncherName(QString::fromLatin1(name)), launcher) << name;
}

TEST(AgentClientKind, NamesMapToKinds) {
    // Claude and Cursor are recognised inside a longer name. Code and zsh are not: vscode and
    // zsh-5 both end as other, while python3.12 is accepted with its version. An empty name is
    // other too.
    const std::pair<const char*, const char*> cases[] = {
        {"MyClaudeClient", "claude-code"},
        {"Code", "vscode"},
        {"zsh", "shell"},
        {"zsh-5", "other"},
        {"python3.12", "script"},
        {"node", "script"},
        {"Cursor Helper", "cursor"},
        {"codex", "codex"},
        {"Windsurf", "windsurf"},
        {"Visual Studio Code", "vscode"},
        {"vscode", "other"},
        {"", "other"},
    };
    for (const auto& [name, kind] : cases)
        EXPECT_EQ(agentClientKind(QString::fromUtf8(name)), QString::fromUtf8(kind)) << name;
}

}  // namespace

}  // namespace client_identity_test
