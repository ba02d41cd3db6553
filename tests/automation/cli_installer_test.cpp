// The command-line tool's link over temporary link paths: its state, installing as the person,
// the administrator step through a stand-in pkexec that records its arguments, the copied
// command, and the two commands a person pastes, parsed by the real shell.

#include "automation/endpoints/CommandLineTool.h"
#include "automation/endpoints/CommandLineToolTesting.h"
#include "automation/endpoints/ShellQuote.h"
#include "env_scope.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>

#include <atomic>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace cli_installer_test {

using CommandLineTool::InstallError;
using CommandLineTool::InstallState;

QString root() { return QString::fromStdString(orveltest::testHome()) + QStringLiteral("/cli-installer"); }

// A fresh folder for one case.
QString freshFolder(const QString& name) {
    const QString path = root() + QLatin1Char('/') + name;
    QDir(path).removeRecursively();
    EXPECT_TRUE(QDir().mkpath(path));
    return path;
}

void writeFile(const QString& path, const QByteArray& bytes, bool executable) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), executable ? 0755 : 0644), 0);
}

void makeTool(const QString& path) { writeFile(path, "#!/bin/sh\nexit 0\n", true); }

std::optional<QString> readLink(const QString& path) {
    QByteArray buffer(4096, '\0');
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer.data(), size_t(buffer.size()));
    if (n < 0) return std::nullopt;
    buffer.truncate(int(n));
    return QFile::decodeName(buffer);
}

bool makeLink(const QString& destination, const QString& at) {
    return ::symlink(QFile::encodeName(destination).constData(), QFile::encodeName(at).constData()) == 0;
}

class ToolAt {
public:
    explicit ToolAt(const QString& path) { CommandLineTool::testing::setToolPath(path); }
    ~ToolAt() { CommandLineTool::testing::setToolPath(std::nullopt); }
};

using env_scope::EnvScope;

QString clipboardText() { return QGuiApplication::clipboard()->text(); }

// Runs sh -c with the script; its standard output.
QByteArray shell(const QString& script, const QString& workingFolder) {
    QProcess sh;
    sh.setWorkingDirectory(workingFolder);
    sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
    EXPECT_TRUE(sh.waitForFinished(30000));
    EXPECT_EQ(sh.exitCode(), 0) << sh.readAllStandardError().toStdString();
    return sh.readAllStandardOutput();
}

QStringList nulSeparated(const QByteArray& bytes) {
    QStringList out;
    for (const QByteArray& part : bytes.split('\0')) out << QString::fromUtf8(part);
    if (!out.isEmpty() && out.last().isEmpty()) out.removeLast();
    return out;
}

TEST(CommandLineToolInstall, StateAndInstallOverEachKindOfLinkPath) {
    const QString tool = root() + QStringLiteral("/t/orvel");
    makeTool(tool);
    const ToolAt at(tool);
    // Nothing here may fall through to the administrator step: no pkexec is on the path.
    const QString empty = freshFolder(QStringLiteral("nopath"));
    const EnvScope path("PATH", QFile::encodeName(empty));
    const QString other = root() + QStringLiteral("/Downloads/orvel");
    makeTool(other);

    const struct {
        const char* name;
        std::function<void(const QString& link)> plant;
        std::function<InstallState(const QString& link)> state;
    } cases[] = {
        // The folder is missing too: the install makes it.
        {"nothing", [](const QString&) {}, [](const QString&) { return InstallState::notInstalled(); }},
        {"regular file", [](const QString& link) { writeFile(link, "old", true); },
         [](const QString& link) { return InstallState::installedElsewhere(link); }},
        {"dangling link", [](const QString& link) { ASSERT_TRUE(makeLink(QStringLiteral("/nope/orvel"), link)); },
         [](const QString&) { return InstallState::installedElsewhere(QStringLiteral("/nope/orvel")); }},
        {"another copy", [&](const QString& link) { ASSERT_TRUE(makeLink(other, link)); },
         [&](const QString&) { return InstallState::installedElsewhere(other); }},
        {"link to a link to the tool",
         [&](const QString& link) {
             const QString middle = QFileInfo(link).absolutePath() + QStringLiteral("/middle");
             ASSERT_TRUE(makeLink(tool, middle));
             ASSERT_TRUE(makeLink(middle, link));
         },
         [](const QString&) { return InstallState::installed(); }},
    };
    int serial = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = freshFolder(QStringLiteral("case-%1").arg(++serial));
        const QString link = folder + QStringLiteral("/bin/orvel");
        if (serial > 1) {
            ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/bin")));
        }
        c.plant(link);
        EXPECT_EQ(CommandLineTool::installState(link), c.state(link));

        EXPECT_EQ(CommandLineTool::install(link), std::nullopt);
        EXPECT_EQ(CommandLineTool::installState(link), InstallState::installed());
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        if (c.state(link) != InstallState::installed()) {
            EXPECT_EQ(readLink(link), tool);
        }
    }
    // What the other copy's link pointed at is untouched.
    EXPECT_FALSE(QFileInfo(other).isSymLink());
    EXPECT_TRUE(QFileInfo(other).isExecutable());
}

TEST(CommandLineToolInstall, ARelativeLinkIsReadFromTheLinksOwnFolder) {
    const QString folder = freshFolder(QStringLiteral("relative"));
    const QString tool = folder + QStringLiteral("/t/orvel");
    makeTool(tool);
    const ToolAt at(tool);
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/bin")));
    const QString link = folder + QStringLiteral("/bin/orvel");
    ASSERT_TRUE(makeLink(QStringLiteral("../t/orvel"), link));
    // From another working folder the same text would lead elsewhere.
    const QString elsewhere = freshFolder(QStringLiteral("relative-cwd/deeper"));
    makeTool(QFileInfo(elsewhere).absolutePath() + QStringLiteral("/t/orvel"));
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(elsewhere));
    EXPECT_EQ(CommandLineTool::installState(link), InstallState::installed());
    // A relative text that leads elsewhere is named as written.
    ASSERT_EQ(::unlink(QFile::encodeName(link).constData()), 0);
    ASSERT_TRUE(makeLink(QStringLiteral("../nope/orvel"), link));
    EXPECT_EQ(CommandLineTool::installState(link), InstallState::installedElsewhere(QStringLiteral("../nope/orvel")));
    ASSERT_TRUE(QDir::setCurrent(before));
}

TEST(CommandLineToolInstall, WithoutAToolNothingIsOfferedOrTouched) {
    const QString folder = freshFolder(QStringLiteral("notool"));
    const QString link = folder + QStringLiteral("/bin/orvel");
    for (const QString& missing : QStringList{folder + QStringLiteral("/missing"), folder}) {
        // Neither a missing file nor a folder is a tool; nor is a file that is not executable.
        const ToolAt at(missing);
        EXPECT_EQ(CommandLineTool::toolURL(), std::nullopt);
        EXPECT_EQ(CommandLineTool::installState(link), InstallState::notBundled());
        EXPECT_EQ(CommandLineTool::install(link),
                  InstallError{QStringLiteral("this build does not carry the command line tool")});
        EXPECT_EQ(CommandLineTool::copyableInstallCommand(link), std::nullopt);
        EXPECT_EQ(CommandLineTool::claudeAddCommand(link), std::nullopt);
    }
    writeFile(folder + QStringLiteral("/plain"), "x", false);
    const ToolAt plain(folder + QStringLiteral("/plain"));
    EXPECT_EQ(CommandLineTool::installState(link), InstallState::notBundled());
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/bin")));
}

// A pkexec that records each argument vector (NUL-separated, one file per call) and exits with
// PKEXEC_STANDIN_EXIT.
QString standInPkexec(const QString& folder) {
    const QString script = folder + QStringLiteral("/pkexec");
    writeFile(script,
              "#!/bin/sh\n"
              "n=$(ls \"$PKEXEC_STANDIN_RECORD\" | wc -l)\n"
              "printf '%s\\0' \"$@\" > \"$PKEXEC_STANDIN_RECORD/call-$n\"\n"
              "exit \"${PKEXEC_STANDIN_EXIT:-0}\"\n",
              true);
    return script;
}

QList<QStringList> recordedCalls(const QString& record) {
    QList<QStringList> calls;
    for (int i = 0;; ++i) {
        QFile file(record + QStringLiteral("/call-%1").arg(i));
        if (!file.open(QIODevice::ReadOnly)) break;
        calls << nulSeparated(file.readAll());
    }
    return calls;
}

TEST(CommandLineToolInstall, TheAdministratorStepRunsLnThroughPkexecWithoutAShell) {
    const QString folder = freshFolder(QStringLiteral("admin"));
    // A path a shell would read as commands: nothing may run it.
    const QString tool = folder + QStringLiteral("/it's $(touch canary) `touch canary2`/orvel");
    makeTool(tool);
    const ToolAt at(tool);
    const QString bin = folder + QStringLiteral("/standin");
    QDir().mkpath(bin);
    standInPkexec(bin);
    const EnvScope path("PATH", QFile::encodeName(bin) + ":/usr/bin:/bin");
    const QString record = folder + QStringLiteral("/record");
    const EnvScope recordAt("PKEXEC_STANDIN_RECORD", QFile::encodeName(record));
    // The link's parent is a regular file, so the person's own attempt fails.
    writeFile(folder + QStringLiteral("/file"), "x", false);
    const QString link = folder + QStringLiteral("/file/orvel");
    const QStringList ln{QStringLiteral("/usr/bin/ln"), QStringLiteral("-sfn"), QStringLiteral("--"), tool, link};
    const QString copyable = *CommandLineTool::copyableInstallCommand(link);

    const struct {
        const char* exit;
        std::optional<InstallError> result;
        bool copied;
    } cases[] = {
        {"0", std::nullopt, false},
        {"126", InstallError{QStringLiteral("cancelled")}, false},
        {"1", InstallError{QStringLiteral("could not install: pkexec exited with 1")}, false},
        {"3", InstallError{QStringLiteral("could not install: pkexec exited with 3")}, false},
        // No authentication agent: the person gets the command instead.
        {"127", InstallError{QStringLiteral("command copied")}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exit);
        QDir(record).removeRecursively();
        QDir().mkpath(record);
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        const EnvScope exit("PKEXEC_STANDIN_EXIT", QByteArray(c.exit));
        EXPECT_EQ(CommandLineTool::install(link), c.result);
        EXPECT_EQ(recordedCalls(record), QList<QStringList>{ln});
        EXPECT_EQ(clipboardText(), c.copied ? copyable : QStringLiteral("before"));
    }
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/canary")));
    EXPECT_FALSE(QFileInfo::exists(QDir::currentPath() + QStringLiteral("/canary")));

    // A missing folder is made first, through pkexec too; a cancelled mkdir stops there.
    const QString deeper = folder + QStringLiteral("/file/sub/orvel");
    const QStringList mkdir{QStringLiteral("/usr/bin/mkdir"), QStringLiteral("-p"), QStringLiteral("--"),
                            folder + QStringLiteral("/file/sub")};
    const QStringList deeperLn{QStringLiteral("/usr/bin/ln"), QStringLiteral("-sfn"), QStringLiteral("--"), tool,
                               deeper};
    for (const char* exit : {"0", "126"}) {
        QDir(record).removeRecursively();
        QDir().mkpath(record);
        const EnvScope code("PKEXEC_STANDIN_EXIT", QByteArray(exit));
        const bool ok = QByteArray(exit) == "0";
        EXPECT_EQ(CommandLineTool::install(deeper),
                  ok ? std::nullopt : std::optional(InstallError{QStringLiteral("cancelled")}));
        EXPECT_EQ(recordedCalls(record), ok ? (QList<QStringList>{mkdir, deeperLn}) : QList<QStringList>{mkdir});
    }

    // A folder at the link path would take the link inside it: refused before anything runs.
    {
        const QString taken = folder + QStringLiteral("/taken/orvel");
        ASSERT_TRUE(QDir().mkpath(taken + QStringLiteral("/inner")));
        QDir(record).removeRecursively();
        QDir().mkpath(record);
        EXPECT_EQ(CommandLineTool::installState(taken), InstallState::installedElsewhere(taken));
        EXPECT_EQ(CommandLineTool::install(taken),
                  InstallError{QStringLiteral("could not install: ") + taken + QStringLiteral(" is a folder")});
        EXPECT_TRUE(recordedCalls(record).isEmpty());
        EXPECT_EQ(QDir(taken).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("inner")});
    }

    // With no pkexec at all, the command is copied.
    {
        const EnvScope noPkexec("PATH", "/nonexistent");
        QDir(record).removeRecursively();
        QDir().mkpath(record);
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        EXPECT_EQ(CommandLineTool::install(link), InstallError{QStringLiteral("command copied")});
        EXPECT_EQ(clipboardText(), copyable);
        EXPECT_TRUE(recordedCalls(record).isEmpty());
    }

    // Called from a worker, the clipboard step hops to the GUI thread, which waits for nothing.
    {
        const EnvScope noPkexec("PATH", "/nonexistent");
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        std::optional<InstallError> result;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            result = CommandLineTool::install(link);
            done = true;
        });
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        worker.join();
        EXPECT_EQ(result, InstallError{QStringLiteral("command copied")});
        EXPECT_EQ(clipboardText(), copyable);
    }
}

TEST(CommandLineToolInstall, ASandboxedBuildCopiesTheCommandAndChangesNothing) {
    const QString folder = freshFolder(QStringLiteral("sandboxed"));
    const QString tool = folder + QStringLiteral("/t/orvel");
    makeTool(tool);
    const ToolAt at(tool);
    const QString link = folder + QStringLiteral("/bin/orvel");
    const QString bin = folder + QStringLiteral("/standin");
    QDir().mkpath(bin);
    standInPkexec(bin);
    const EnvScope path("PATH", QFile::encodeName(bin));
    const QString record = folder + QStringLiteral("/record");
    QDir().mkpath(record);
    const EnvScope recordAt("PKEXEC_STANDIN_RECORD", QFile::encodeName(record));
    const EnvScope sandbox("APP_SANDBOX_CONTAINER_ID", QByteArray("orvel"));
    EXPECT_FALSE(CommandLineTool::isOutsideAppSandbox());
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    EXPECT_EQ(CommandLineTool::install(link), InstallError{QStringLiteral("command copied")});
    EXPECT_EQ(clipboardText(), *CommandLineTool::copyableInstallCommand(link));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/bin")));
    EXPECT_TRUE(recordedCalls(record).isEmpty());
}

TEST(CommandLineToolCommands, TheRealShellReadsEachPathAsOneWord) {
    const QString folder = freshFolder(QStringLiteral("quoting"));
    const QString tool = folder + QStringLiteral("/a b'c $(touch canary) `touch canary2` \"d\" \\e/orvel");
    makeTool(tool);
    const ToolAt at(tool);
    const QString work = freshFolder(QStringLiteral("quoting-cwd"));

    // The default link path stands bare, the tool's path in single quotes.
    const QString quotedTool =
        QStringLiteral("'") + folder + QStringLiteral("/a b'\\''c $(touch canary) `touch canary2` \"d\" \\e/orvel'");
    EXPECT_EQ(CommandLineTool::copyableInstallCommand(),
              QStringLiteral("sudo mkdir -p /usr/local/bin && sudo ln -sf ") + quotedTool +
                  QStringLiteral(" /usr/local/bin/orvel"));

    // The copyable command without sudo, for a temporary link in a folder still to be made.
    const QString link = folder + QStringLiteral("/new bin/orvel");
    QString command = *CommandLineTool::copyableInstallCommand(link);
    ASSERT_TRUE(command.startsWith(QStringLiteral("sudo mkdir -p ")));
    command.replace(QStringLiteral("sudo "), QString());
    shell(command, work);
    EXPECT_EQ(readLink(link), tool);
    EXPECT_EQ(QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
              QStringList());
    EXPECT_EQ(CommandLineTool::installState(link), InstallState::installed());

    // The add command split into its words by the shell.
    const auto words = [&](const QString& cmd) {
        return nulSeparated(shell(QStringLiteral("set -- ") + cmd + QStringLiteral("; printf '%s\\0' \"$@\""), work));
    };
    const QStringList head{QStringLiteral("claude"), QStringLiteral("mcp"),  QStringLiteral("add"),
                           QStringLiteral("-s"),     QStringLiteral("user"), QStringLiteral("orvel"),
                           QStringLiteral("--")};
    EXPECT_EQ(words(*CommandLineTool::claudeAddCommand(link)), (head + QStringList{link, QStringLiteral("mcp")}));
    EXPECT_EQ(QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
              QStringList());

    // The link only once it leads to the tool; the tool itself otherwise.
    const QString elsewhere = folder + QStringLiteral("/elsewhere/orvel");
    QDir().mkpath(QFileInfo(elsewhere).absolutePath());
    EXPECT_EQ(words(*CommandLineTool::claudeAddCommand(elsewhere)), (head + QStringList{tool, QStringLiteral("mcp")}));
    ASSERT_TRUE(makeLink(QStringLiteral("/nope/orvel"), elsewhere));
    EXPECT_EQ(words(*CommandLineTool::claudeAddCommand(elsewhere)), (head + QStringList{tool, QStringLiteral("mcp")}));
    EXPECT_EQ(CommandLineTool::claudeAddCommand(),
              QStringLiteral("claude mcp add -s user orvel -- ") + quotedTool + QStringLiteral(" mcp"));
}

TEST(CommandLineToolCommands, APathWithAControlCharacterGetsNoCommand) {
    const QString folder = freshFolder(QStringLiteral("controls"));
    for (const QString& name :
         {QStringLiteral("esc\x1b[201~"), QStringLiteral("line\nbreak"), QStringLiteral("del\x7f")}) {
        const QString tool = folder + QLatin1Char('/') + name + QStringLiteral("/orvel");
        makeTool(tool);
        const ToolAt at(tool);
        ASSERT_EQ(CommandLineTool::toolURL(), tool);
        EXPECT_EQ(CommandLineTool::copyableInstallCommand(), std::nullopt);
        EXPECT_EQ(CommandLineTool::claudeAddCommand(), std::nullopt);
        // Nothing to copy in place of an install either.
        const EnvScope sandbox("APP_SANDBOX_CONTAINER_ID", QByteArray("orvel"));
        const std::optional<InstallError> error = CommandLineTool::install(folder + QStringLiteral("/bin/orvel"));
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->message.startsWith(QStringLiteral("could not install: "))) << error->message.toStdString();
    }
}

TEST(ShellQuoteWords, EveryTextComesBackFromTheShellAsItWas) {
    const QString work = freshFolder(QStringLiteral("words"));
    const QString texts[] = {
        QString(),
        QStringLiteral("plain/path-1.2_x@y%z+=:,"),
        QStringLiteral("a b"),
        QStringLiteral("'"),
        QStringLiteral("''"),
        QStringLiteral("it's"),
        QStringLiteral("$(touch canary)"),
        QStringLiteral("`touch canary`"),
        QStringLiteral("$HOME ${PATH} !1 *?[a] ~ #"),
        QStringLiteral("\\ \" ; & | < > ( )"),
        QStringLiteral("line\nbreak\ttab"),
        QStringLiteral("-n"),
        QStringLiteral("\u00e4\u00f6\u00fc \u65e5\u672c"),
    };
    for (const QString& text : texts) {
        for (const QString& word : {ShellQuote::quoted(text), ShellQuote::word(text)}) {
            SCOPED_TRACE(word.toStdString());
            EXPECT_EQ(QString::fromUtf8(shell(QStringLiteral("printf '%s' ") + word, work)), text);
        }
    }
    EXPECT_EQ(ShellQuote::word(QStringLiteral("/usr/local/bin/orvel")), QStringLiteral("/usr/local/bin/orvel"));
    EXPECT_EQ(ShellQuote::word(QStringLiteral("a b")), QStringLiteral("'a b'"));
    EXPECT_EQ(ShellQuote::quoted(QStringLiteral("it's")), QStringLiteral("'it'\\''s'"));
    EXPECT_EQ(QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
              QStringList());
}

TEST(CommandLineToolLocation, OnlyPlacesThatWillNotLastCountAsOutside) {
    const QString tmpLink = root() + QStringLiteral("/tmp-link-to-usr");
    QDir().mkpath(root());
    QFile::remove(tmpLink);
    ASSERT_TRUE(makeLink(QStringLiteral("/usr/bin/env"), tmpLink));
    const QString tmpdir = freshFolder(QStringLiteral("tmpdir"));
    const EnvScope tmpdirAt("TMPDIR", QFile::encodeName(tmpdir));
    const struct {
        QString app;
        bool inPlace;
    } cases[] = {
        {QStringLiteral("/opt/orvel/bin/orvel-app"), true},
        {QStringLiteral("/usr/bin/orvel-app"), true},
        {QStringLiteral("/tmpfiles/orvel-app"), true},
        {QStringLiteral("/tmp/orvel/bin/orvel-app"), false},
        {QStringLiteral("/var/tmp/orvel-app"), false},
        {QStringLiteral("/var/tmp/../tmp/orvel-app"), false},
        {tmpdir + QStringLiteral("/orvel/bin/orvel-app"), false},
        {QStringLiteral("/home/me/Apps/.mount_OrvelX1y2/usr/bin/orvel-app"), false},
        {QStringLiteral("/home/me/Apps/mount_Orvel/usr/bin/orvel-app"), true},
        // The real path decides: a link in a temporary folder to a lasting place is in place.
        {tmpLink, true},
    };
    for (const auto& c : cases) {
        CommandLineTool::testing::setAppPath(c.app);
        EXPECT_EQ(CommandLineTool::isInApplicationsFolder(), c.inPlace) << c.app.toStdString();
    }
    CommandLineTool::testing::setAppPath(std::nullopt);
    EXPECT_EQ(CommandLineTool::locationWarning(),
              QStringLiteral("Run Orvel from where it is installed first. The add command and the orvel command both "
                             "point at the app\u2019s location, and would stop working once the app moves."));
    EXPECT_EQ(CommandLineTool::toolIdentifiers(),
              (QSet<QString>{QStringLiteral("com.varnholt.orvel.orvel"), QStringLiteral("orvel")}));
}

}  // namespace cli_installer_test
