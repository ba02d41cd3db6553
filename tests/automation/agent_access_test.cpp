// The external agent access levels over real controllers (the control socket in the test's
// support folder, the MCP server on a free loopback port): the level read from the switches,
// applying a level, the one-word agent-access file with its planted links and unwritable
// folders, and the radio row the pane offers each level with.

#include "../library/store_support.h"
#include "automation/endpoints/AutomationKeepAwake.h"
#include "automation/endpoints/CLISocketController.h"
#include "automation/endpoints/CommandLineToolTesting.h"
#include "automation/endpoints/ExternalAgentAccess.h"
#include "automation/endpoints/mcp/MCPController.h"
#include "automation/endpoints/mcp/MCPSettings.h"
#include "automation/control/SupportPaths.h"
#include "automation/ui/AgentAccessRadioRow.h"
#include "common/threads/SerialQueue.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/LogCategory.h"
#include "common/prefs/OrvelPreferences.h"
#include "socket_client_tools.h"
#include "support/LoopbackPort.h"
#include "support/JournalSink.h"
#include "env_scope.h"
#include "support/TestEnv.h"
#include "widgets/ui/UiStyle.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

namespace agent_access_test {

using Level = ExternalAgentAccess::Level;

QString home() { return QString::fromStdString(orveltest::testHome()); }

int freePort() { return orveltest::quietLoopbackPort(); }

// One connection attempt, closed without sending a byte; a refused one gives false. It shows that
// something listens on the port, not which server it is.
bool acceptsTcp(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port and address go in network byte order: 8080, or 0x1F90, is stored as the bytes 1F 90 on
    // any machine.
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// The path is turned into the file system's own bytes first. A negative descriptor means nothing
// took the connection, and there is then nothing to close.
bool acceptsUnix(const QString& path) {
    const int fd = socket_client_tools::connectTo(QFile::encodeName(path));
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// What the file holds, byte for byte; "<missing>" when it cannot be read.
QByteArray fileBytes(const QString& path) {
    // An empty file gives an empty array, so it is told apart from one that cannot be opened; the
    // blocked support folder test relies on that.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

using env_scope::EnvScope;

// Both diagnostic switches on while it lives, and the journal's lines caught.
class AppLog {
public:
    // The sink is a member, so it is already catching when this body turns the switches on. A test
    // must make its AppLog before the calls whose lines it wants.
    AppLog() {
        DefaultsSuite& prefs = OrvelPreferences::shared().defaults();
        EXPECT_TRUE(prefs.setBool(QStringLiteral("debugLogging"), true));
        EXPECT_TRUE(prefs.setBool(LogCategories::switchKey(LogCategory::app), true));
    }
    // The preferences are shared by the whole process, so the keys are removed rather than set to
    // false: later tests find them unset.
    ~AppLog() {
        DefaultsSuite& prefs = OrvelPreferences::shared().defaults();
        prefs.remove(QStringLiteral("debugLogging"));
        prefs.remove(LogCategories::switchKey(LogCategory::app));
    }
    // Everything caught so far, other code's lines included, so the tests filter by the "agent
    // access: " prefix before they count or compare.
    QStringList lines() { return sink_.messages(); }

private:
    orveltest::JournalSink sink_;
};

// Each test gets its own preference file, port and pair of controllers, while the support folder
// and the tool path are shared and must be put back. The controllers, the settings and the
// endpoints hold plain pointers to other members, so the order of making and ending them matters.
class AgentAccessTest : public ::testing::Test {
protected:
    // Declared first and so destroyed last: both controllers are given a plain pointer to it.
    std::unique_ptr<ModelContainer> container_;

    void SetUp() override {
        // Counts over the whole process, so the second test writes agent-access-2.json and no
        // switch carries over from the first.
        static int serial = 0;
        ++serial;
        container_ = storetest::open();
        ASSERT_TRUE(container_);
        // The access file is left alone under another socket name, so this one must be in force
        // before anything is applied; otherwise the tests that read the file would find none.
        socketName_ = std::make_unique<EnvScope>("ORVEL_SOCKET_NAME", QByteArray("orvel.sock"));
        suite_ = std::make_unique<DefaultsSuite>(home() + QStringLiteral("/agent-access-%1.json").arg(serial));
        settings_ = std::make_unique<MCPSettings>(suite_.get());
        // Chosen before the controllers are made and kept in port_, since the expected status text
        // and the connection checks both need the same number.
        port_ = freePort();
        settings_->setPort(port_);
        socket_ = std::make_unique<CLISocketController>(CLISocketController::ServerMaker(), suite_.get(), &keepAwake_);
        mcp_ = std::make_unique<MCPController>(settings_.get(), &keepAwake_, MCPController::ServerMaker(),
                                               [] { return std::optional<QString>(QString(48, QLatin1Char('a'))); });
        socket_->setContainer(container_.get());
        mcp_->setContainer(container_.get());
        endpoints_ = {suite_.get(), settings_.get(), socket_.get(), mcp_.get()};
        tool_ = home() + QStringLiteral("/agent-tool/orvel");
        QDir().mkpath(QFileInfo(tool_).absolutePath());
        QFile tool(tool_);
        ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
        tool.close();
        // An empty file with the owner's execute bit passes for the tool. The level test later
        // takes that bit away to make the tool count as gone.
        ASSERT_TRUE(QFile::setPermissions(tool_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        CommandLineTool::testing::setToolPath(tool_);
        // The support folder outlives a single test, so a level published by an earlier one could
        // otherwise be taken for this test's result.
        QFile::remove(accessFile());
    }

    void TearDown() override {
        // Both servers are stopped and their controllers destroyed while the settings, the suite
        // and the container they point to are still alive.
        socket_->stop();
        mcp_->stop();
        mcp_.reset();
        socket_.reset();
        // The path was set for the whole process, not for this fixture, so it has to be withdrawn
        // here.
        CommandLineTool::testing::setToolPath(std::nullopt);
        (void)QTest::qWaitFor([] { return socket_client_tools::threadCount("orvel.cli.serve") == 0; }, 10000);
        // The name is given up only after the serving threads have had up to ten seconds to end,
        // so none of them sees it change while it shuts down.
        socketName_.reset();
    }

    // Worked out at each call, never stored, because the support folder follows the environment:
    // one test points XDG_DATA_HOME elsewhere and the path moves with it.
    static QString accessFile() { return QDir(supportDirectoryURL()).filePath(QStringLiteral("agent-access")); }
    QString mcpListening() const { return QStringLiteral("Listening at http://127.0.0.1:%1/mcp").arg(port_); }

    // Waits up to 20 seconds and returns as soon as both are up. The wait runs the event loop, so
    // status changes delivered through it can arrive meanwhile.
    bool bothListening() {
        const QString socketStatus = QStringLiteral("Listening at ") + controlSocketPath();
        // A restart may still show the status of the server it is replacing, so both must also
        // take a connection.
        return QTest::qWaitFor(
            [&] {
                // The status texts are compared first, so a connection is tried only once both
                // controllers say they are listening.
                return socket_->status() == socketStatus && mcp_->status() == mcpListening() &&
                       acceptsUnix(controlSocketPath()) && acceptsTcp(port_);
            },
            20000);
    }

    // Only the stored switches change here; a test that wants the servers to follow calls start()
    // or apply() afterwards. A failed ASSERT leaves just this helper, and the calling test goes
    // on.
    void setSwitches(bool socket, bool mcp) {
        ASSERT_TRUE(suite_->setBool(CLISocketController::enabledKey, socket));
        settings_->setEnabled(mcp);
    }

    std::unique_ptr<EnvScope> socketName_;
    std::unique_ptr<DefaultsSuite> suite_;
    std::unique_ptr<MCPSettings> settings_;
    // Shared by both controllers through a pointer, so it is declared before them and outlives
    // them.
    AutomationKeepAwake keepAwake_;
    std::unique_ptr<CLISocketController> socket_;
    std::unique_ptr<MCPController> mcp_;
    // Plain pointers to the members above, filled in once by SetUp and not to be used after
    // TearDown has reset the controllers.
    ExternalAgentAccess::Endpoints endpoints_;
    QString tool_;
    int port_ = 0;
};

TEST_F(AgentAccessTest, TheLevelIsReadAfreshFromTheSwitchesTheHelperAndTheTool) {
    // A fresh install: both endpoints off, though the helper reads true.
    EXPECT_EQ(ExternalAgentAccess::current(endpoints_), Level::never);
    EXPECT_TRUE(ExternalAgentAccess::helperLaunchesApp(endpoints_));

    // With both switches off the level is never. With either on it is always, provided the
    // helper's value is not false and the tool can be run; otherwise it is whileOpen. The fourth
    // row has both switches and the tool, yet its false gives whileOpen.
    const struct {
        bool socket, mcp;
        QVariant launches;
        bool tool;
        Level level;
    } cases[] = {
        {false, false, true, true, Level::never},
        {true, false, QVariant(), true, Level::always},
        {false, true, true, true, Level::always},
        {true, true, false, true, Level::whileOpen},
        {true, false, true, false, Level::whileOpen},
        {false, true, QVariant(), false, Level::whileOpen},
        // Only the Bool false keeps the helper from starting the app.
        {true, false, QStringLiteral("no"), true, Level::always},
        {true, false, 0, true, Level::always},
    };
    // Each row sets all four inputs again, so none depends on the row before it.
    for (const auto& c : cases) {
        setSwitches(c.socket, c.mcp);
        ASSERT_TRUE(suite_->setObject(QString::fromLatin1(ExternalAgentAccess::helperLaunchesAppKey), c.launches));
        CommandLineTool::testing::setToolPath(c.tool ? tool_ : tool_ + QStringLiteral(".missing"));
        EXPECT_EQ(ExternalAgentAccess::current(endpoints_), c.level)
            << c.socket << c.mcp << c.launches.toString().toStdString();
        // What can be offered depends on the tool alone: the rows change the switches and the
        // helper's value without changing this list.
        EXPECT_EQ(ExternalAgentAccess::available(), c.tool
                                                        ? (QList<Level>{Level::always, Level::whileOpen, Level::never})
                                                        : (QList<Level>{Level::whileOpen, Level::never}));
    }
    // Nothing keeps the level: a tool that goes changes both answers at the next read.
    setSwitches(true, true);
    // The last row left a 0 under the key. Removing it shows that an absent value allows launching
    // just as true does.
    ASSERT_TRUE(suite_->remove(QString::fromLatin1(ExternalAgentAccess::helperLaunchesAppKey)));
    CommandLineTool::testing::setToolPath(tool_);
    EXPECT_EQ(ExternalAgentAccess::current(endpoints_), Level::always);
    // The file stays where it is and loses only its execute bit, so being present is not enough to
    // count as a tool.
    ASSERT_TRUE(QFile::setPermissions(tool_, QFile::ReadOwner | QFile::WriteOwner));
    EXPECT_EQ(ExternalAgentAccess::current(endpoints_), Level::whileOpen);
    EXPECT_EQ(ExternalAgentAccess::available(), (QList<Level>{Level::whileOpen, Level::never}));

    // Asked while the tool is unusable: the full list still holds always, which available() has
    // just left out.
    EXPECT_EQ(ExternalAgentAccess::allCases(), (QList<Level>{Level::always, Level::whileOpen, Level::never}));
    for (const Level level : ExternalAgentAccess::allCases())
        EXPECT_EQ(ExternalAgentAccess::fromRawValue(ExternalAgentAccess::rawValue(level)), level);
    // Raw values are matched with their case, so a capital letter gives no level instead of the
    // nearest one.
    EXPECT_EQ(ExternalAgentAccess::fromRawValue(QStringLiteral("Always")), std::nullopt);
    EXPECT_EQ(ExternalAgentAccess::title(Level::whileOpen), QStringLiteral("While Orvel is Open"));
    EXPECT_EQ(ExternalAgentAccess::detail(Level::never),
              QStringLiteral("Agents and the orvel command can\u2019t use Orvel."));
}

TEST_F(AgentAccessTest, ApplyingALevelWritesTheSwitchesRestartsBothEndpointsAndPublishesIt) {
    AppLog log;
    setSwitches(true, true);
    socket_->start();
    mcp_->start();
    ASSERT_TRUE(bothListening());
    // Never leaves the helper's key as it was, whatever it holds.
    const QString helperKey = QString::fromLatin1(ExternalAgentAccess::helperLaunchesAppKey);
    // A text that no level would store here, so that any write to the key by never would show.
    ASSERT_TRUE(suite_->setString(helperKey, QStringLiteral("kept")));

    ExternalAgentAccess::apply(Level::never, endpoints_);
    EXPECT_FALSE(suite_->boolValue(CLISocketController::enabledKey));
    EXPECT_FALSE(suite_->boolValue(MCPSettings::enabledKey));
    EXPECT_FALSE(settings_->isEnabled());
    EXPECT_EQ(suite_->string(helperKey), QStringLiteral("kept"));
    EXPECT_EQ(socket_->status(), QStringLiteral("Stopped"));
    EXPECT_EQ(mcp_->status(), QStringLiteral("Stopped"));
    // The port is polled, not read once, because the status can say Stopped a moment before
    // connections are refused.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !acceptsTcp(port_); }, 10000));
    EXPECT_EQ(fileBytes(accessFile()), QByteArray("never"));
    // The size is that of the bare word, five letters, so no newline or terminator follows it.
    EXPECT_EQ(QFileInfo(accessFile()).size(), 5);

    ExternalAgentAccess::apply(Level::whileOpen, endpoints_);
    EXPECT_TRUE(suite_->boolValue(CLISocketController::enabledKey));
    EXPECT_TRUE(settings_->isEnabled());
    // The text kept through never is now replaced: this level has to store false, or the helper
    // would still start the app.
    EXPECT_EQ(suite_->object(helperKey), QVariant(false));
    // Both servers come back on the same socket path and port they gave up under never, so
    // stopping must have released them.
    EXPECT_TRUE(bothListening());
    EXPECT_EQ(fileBytes(accessFile()), QByteArray("whileOpen"));
    EXPECT_EQ(QFileInfo(accessFile()).size(), 9);

    ExternalAgentAccess::apply(Level::always, endpoints_);
    EXPECT_EQ(suite_->object(helperKey), QVariant(true));
    EXPECT_TRUE(bothListening());
    EXPECT_EQ(fileBytes(accessFile()), QByteArray("always"));
    EXPECT_EQ(QFileInfo(accessFile()).size(), 6);
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(accessFile()).constData(), &info), 0);
    // The mask keeps the set-id and sticky bits as well, so 0600 means the owner's read and write
    // and nothing else.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    const QStringList lines = log.lines();
    // One line for each apply, in the order of the calls; the restarts between them add none with
    // this prefix.
    EXPECT_EQ(lines.filter(QStringLiteral("agent access: ")),
              (QStringList{QStringLiteral("agent access: never"), QStringLiteral("agent access: whileOpen"),
                           QStringLiteral("agent access: always")}));
}

TEST_F(AgentAccessTest, WithoutAToolAlwaysPublishesWhileOpen) {
    AppLog log;
    CommandLineTool::testing::setToolPath(tool_ + QStringLiteral(".missing"));
    ExternalAgentAccess::apply(Level::always, endpoints_);
    // The missing tool lowers the level but does not stop the endpoints, which are turned on as
    // for any level but never.
    EXPECT_TRUE(bothListening());
    // The level is worked out from what is there, not remembered from the request, and the file
    // must agree with it, as outside readers have only the file.
    EXPECT_EQ(ExternalAgentAccess::current(endpoints_), Level::whileOpen);
    EXPECT_EQ(fileBytes(accessFile()), QByteArray("whileOpen"));
    // The line names the level that was asked for.
    EXPECT_EQ(log.lines().filter(QStringLiteral("agent access: ")),
              QStringList{QStringLiteral("agent access: always")});
}

TEST_F(AgentAccessTest, OneSwitchOffRepublishesTheLevelOfTheOther) {
    ExternalAgentAccess::apply(Level::always, endpoints_);
    ASSERT_EQ(fileBytes(accessFile()), QByteArray("always"));
    // The pane's own MCP switch: off, with the socket still on.
    settings_->setEnabled(false);
    // Starting with the switch off leaves the server stopped, so start() is also how a changed
    // switch is put into effect.
    mcp_->start();
    ExternalAgentAccess::publishCurrent(endpoints_);
    // One endpoint is enough to keep the level: the socket is still on, the helper may launch and
    // the tool is there.
    EXPECT_EQ(ExternalAgentAccess::current(endpoints_), Level::always);
    EXPECT_EQ(fileBytes(accessFile()), QByteArray("always"));
    EXPECT_EQ(mcp_->status(), QStringLiteral("Stopped"));

    // Only the helper's value changes between the two publishings, so it alone takes the file from
    // always to whileOpen.
    ASSERT_TRUE(suite_->setBool(QString::fromLatin1(ExternalAgentAccess::helperLaunchesAppKey), false));
    ExternalAgentAccess::publishCurrent(endpoints_);
    EXPECT_EQ(fileBytes(accessFile()), QByteArray("whileOpen"));
}

TEST_F(AgentAccessTest, UnderAnotherSocketNameOrInAnEphemeralRunTheFileIsLeftAlone) {
    QDir().mkpath(supportDirectoryURL());
    // Each row gives a single reason to leave the file alone: the first only another socket name,
    // the second the usual name in an ephemeral run.
    const struct {
        const char* socketName;
        const char* ephemeral;
        QString listening;
    } cases[] = {
        {"x.sock", nullptr, QDir(supportDirectoryURL()).filePath(QStringLiteral("x.sock"))},
        {"orvel.sock", "1", QDir(supportDirectoryURL()).filePath(QStringLiteral("orvel.sock"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.socketName);
        // These scopes cover the fixture's own name for one pass of the loop and end with it, so
        // the second row starts from the usual surroundings.
        const EnvScope name("ORVEL_SOCKET_NAME", QByteArray(c.socketName));
        const EnvScope ephemeral("ORVEL_EPHEMERAL_STORE",
                                 c.ephemeral ? std::optional<QByteArray>(c.ephemeral) : std::nullopt);
        QFile old(accessFile());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // No level is written like this, with a space and a newline, so even a rewrite with the
        // same level would be noticed.
        old.write("old level\n");
        old.close();
        ExternalAgentAccess::apply(Level::whileOpen, endpoints_);
        EXPECT_TRUE(suite_->boolValue(CLISocketController::enabledKey));
        EXPECT_EQ(suite_->object(QString::fromLatin1(ExternalAgentAccess::helperLaunchesAppKey)), QVariant(false));
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return socket_->status() == QStringLiteral("Listening at ") + c.listening; }, 20000))
            << socket_->status().toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return mcp_->status() == mcpListening() && acceptsTcp(port_); }, 20000))
            << mcp_->status().toStdString();
        EXPECT_EQ(fileBytes(accessFile()), QByteArray("old level\n"));
        ExternalAgentAccess::apply(Level::never, endpoints_);
        // Turning access off is held to the same rule: the endpoints stop, but the file keeps its
        // old text.
        EXPECT_EQ(fileBytes(accessFile()), QByteArray("old level\n"));
        EXPECT_EQ(socket_->status(), QStringLiteral("Stopped"));
    }
}

TEST_F(AgentAccessTest, APlantedLinkOrFifoIsReplacedAndWhatItPointsAtIsKept) {
    QDir().mkpath(supportDirectoryURL());
    const QString victim = home() + QStringLiteral("/agent-victim");
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::WriteOnly | QIODevice::Truncate));
    v.write("keep");
    v.close();
    const QByteArray path = QFile::encodeName(accessFile());
    // A link to a real file, a link to nothing and a FIFO. Each is a void function because ASSERT
    // returns without a value.
    const std::function<void()> plants[] = {
        [&] { ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), path.constData()), 0); },
        [&] { ASSERT_EQ(::symlink("/nope/agent-access", path.constData()), 0); },
        // A reader that opened a FIFO would wait for ever.
        [&] { ASSERT_EQ(::mkfifo(path.constData(), 0600), 0); },
    };
    for (const auto& plant : plants) {
        // symlink and mkfifo fail when the name is taken, and the pass before left a regular file
        // there. Removing a link takes the link, not its target.
        QFile::remove(accessFile());
        plant();
        ExternalAgentAccess::apply(Level::never, endpoints_);
        struct stat info {};
        // lstat looks at the name itself. With stat, a link left in place would pass as the
        // regular file it points to.
        ASSERT_EQ(::lstat(path.constData(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(fileBytes(accessFile()), QByteArray("never"));
        // Had the write followed the link, this file would now read "never".
        EXPECT_EQ(fileBytes(victim), QByteArray("keep"));
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/nope/agent-access")));
    }
}

TEST_F(AgentAccessTest, AnUnwritableFileIsLoggedAndTheSwitchesStillApply) {
    AppLog log;
    // A folder where the file should be: the rename over it fails, and no temporary file stays.
    QFile::remove(accessFile());
    // The inner folder keeps the outer one from being empty, so it could not be cleared away as an
    // empty directory either.
    ASSERT_TRUE(QDir().mkpath(accessFile() + QStringLiteral("/inside")));
    ExternalAgentAccess::apply(Level::whileOpen, endpoints_);
    EXPECT_TRUE(suite_->boolValue(CLISocketController::enabledKey));
    EXPECT_TRUE(settings_->isEnabled());
    EXPECT_TRUE(bothListening());
    // Names with a leading dot are listed only with the Hidden filter; without it a forgotten
    // temporary file would go unseen.
    EXPECT_EQ(
        QDir(supportDirectoryURL()).entryList({QStringLiteral(".agent-access*")}, QDir::AllEntries | QDir::Hidden),
        QStringList());
    // SetUp clears the name with QFile::remove, which cannot delete a folder, so this one would
    // block the tests that follow.
    QDir(accessFile()).removeRecursively();

    // A support folder that cannot be made (its place holds a file): the endpoints fail on their
    // own, the switches stand.
    const QString data = home() + QStringLiteral("/agent-data");
    QDir().mkpath(data);
    QFile blocker(data + QStringLiteral("/Orvel"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    {
        const EnvScope dataHome("XDG_DATA_HOME", QFile::encodeName(data));
        // Makes sure the support folder really is the blocked place; otherwise the rest could pass
        // without meeting the obstacle.
        ASSERT_EQ(supportDirectoryURL(), data + QStringLiteral("/Orvel"));
        ExternalAgentAccess::apply(Level::never, endpoints_);
        EXPECT_FALSE(suite_->boolValue(CLISocketController::enabledKey));
        EXPECT_FALSE(settings_->isEnabled());
        EXPECT_EQ(socket_->status(), QStringLiteral("Stopped"));
        EXPECT_EQ(mcp_->status(), QStringLiteral("Stopped"));
    }
    const QStringList lines = log.lines().filter(QStringLiteral("agent access: "));
    // Two applies with two lines each: first the failed write, then the level that was asked for,
    // which is logged all the same.
    ASSERT_EQ(lines.size(), 4) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("agent access: could not write agent-access: ")))
        << lines[0].toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("agent access: whileOpen"));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("agent access: could not write agent-access: ")))
        << lines[2].toStdString();
    EXPECT_EQ(lines[3], QStringLiteral("agent access: never"));
    // The blocking file is still an empty file, so it was neither replaced nor written to.
    EXPECT_EQ(fileBytes(data + QStringLiteral("/Orvel")), QByteArray());
}

// The start-up's write runs on the file's own queue: it lands at 0600 once the queue has run,
// one asked for later (from the pane, at once) is never overwritten by it, and a failure there
// is logged as on the GUI thread.
TEST_F(AgentAccessTest, AQueuedWriteLandsInOrderAndItsFailureIsLogged) {
    AppLog log;
    QDir().mkpath(supportDirectoryURL());
    const QString folder = supportDirectoryURL();
    // The queue runs its jobs one after another, so an empty job waited for returns only when all
    // those queued earlier are done.
    auto drain = [] { ASSERT_TRUE(ExternalAgentAccess::queue().sync([] {})); };

    ExternalAgentAccess::writeAccessFileLater(Level::whileOpen, folder);
    drain();
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(accessFile()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(fileBytes(accessFile()), QByteArray("whileOpen"));

    // The socket is on, the helper's key is unset and the tool can be run, so the level to publish
    // is always, unlike the whileOpen already in the file.
    ASSERT_TRUE(suite_->setBool(CLISocketController::enabledKey, true));
    ExternalAgentAccess::publishCurrentLater(endpoints_);
    drain();
    EXPECT_EQ(fileBytes(accessFile()), QByteArray("always"));

    // The queue held up behind a job of the test's own, so the queued write is still waiting
    // when the direct one is made.
    QSemaphore held;
    // The job holds a reference to the semaphore, so it must be released and the queue drained
    // before this function ends.
    ASSERT_TRUE(ExternalAgentAccess::queue().async([&held] { held.acquire(); }));
    ExternalAgentAccess::writeAccessFileLater(Level::always, folder);
    // The direct write must not wait for the queue: the release comes only after it, so waiting
    // would hang the test here.
    ExternalAgentAccess::writeAccessFile(Level::never, folder);
    EXPECT_EQ(fileBytes(accessFile()), QByteArray("never"));
    // Now the older write gets its turn and must see that a newer one was made, or it would put
    // always back.
    held.release();
    drain();
    EXPECT_EQ(fileBytes(accessFile()), QByteArray("never"));

    // Two queued ones: the later stands.
    ExternalAgentAccess::writeAccessFileLater(Level::always, folder);
    ExternalAgentAccess::writeAccessFileLater(Level::whileOpen, folder);
    drain();
    EXPECT_EQ(fileBytes(accessFile()), QByteArray("whileOpen"));

    QFile::remove(accessFile());
    ASSERT_TRUE(QDir().mkpath(accessFile() + QStringLiteral("/inside")));
    ExternalAgentAccess::writeAccessFileLater(Level::never, folder);
    drain();
    const QStringList lines = log.lines().filter(QStringLiteral("agent access: could not write agent-access: "));
    // The writes before this one all succeeded, so the single line belongs to the queued failure
    // and is not repeated.
    EXPECT_EQ(lines.size(), 1) << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(QDir(folder).entryList({QStringLiteral(".agent-access*")}, QDir::AllEntries | QDir::Hidden),
              QStringList());
    QDir(accessFile()).removeRecursively();
}

TEST(AgentAccessRadioRow, AClickSelectsOnceAndLeavesTheMarkToTheOwner) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // The layout hands both rows to the window, which deletes them when it goes; they must not be
    // deleted by hand.
    auto* chosen = new AgentAccessRadioRow(ExternalAgentAccess::title(Level::always),
                                           ExternalAgentAccess::detail(Level::always), true);
    auto* other = new AgentAccessRadioRow(ExternalAgentAccess::title(Level::never),
                                          ExternalAgentAccess::detail(Level::never), false);
    layout->addWidget(chosen);
    layout->addWidget(other);
    window.resize(420, 200);
    window.show();
    // The click points below are taken from the rows' width and height, which are settled only
    // once the window is laid out and shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QSignalSpy selected(other, &AgentAccessRadioRow::select);
    QSignalSpy chosenSelected(chosen, &AgentAccessRadioRow::select);
    // Anywhere on the row: here, the blank right of the title.
    QTest::mouseClick(other, Qt::LeftButton, {}, QPoint(other->width() - 4, 4));
    EXPECT_EQ(selected.count(), 1);
    EXPECT_EQ(chosenSelected.count(), 0);
    // A click only reports the choice. The row does not mark itself, so an owner that refuses the
    // level has nothing to undo.
    EXPECT_FALSE(other->isSelected());
    EXPECT_TRUE(chosen->isSelected());
    // Clicking the selected row selects again; nothing is unmarked.
    QTest::mouseClick(chosen, Qt::LeftButton, {}, QPoint(2, chosen->height() - 2));
    EXPECT_EQ(chosenSelected.count(), 1);
    EXPECT_TRUE(chosen->isSelected());

    // The owner moves the mark.
    chosen->setSelected(false);
    // The rows do not know each other: marking one does not unmark the other, so the owner has to
    // set both.
    other->setSelected(true);
    EXPECT_FALSE(chosen->isSelected());
    EXPECT_TRUE(other->isSelected());

    // At this point one row is marked and the other is not, so the checked state is compared both
    // ways.
    for (AgentAccessRadioRow* row : {chosen, other}) {
        QAccessibleInterface* access = QAccessible::queryAccessibleInterface(row);
        ASSERT_NE(access, nullptr);
        EXPECT_EQ(access->role(), QAccessible::RadioButton);
        EXPECT_EQ(access->state().checked, row->isSelected()) << row->title().toStdString();
        EXPECT_TRUE(access->state().checkable);
        EXPECT_EQ(access->text(QAccessible::Name), row->title());
        EXPECT_EQ(access->text(QAccessible::Description), row->detail());
        // No children: a screen reader meets one radio button with a name and a description, not
        // separate labels inside it.
        EXPECT_EQ(access->childCount(), 0);
    }
}

TEST(AgentAccessRadioRow, ALongDetailWrapsInsteadOfBeingCut) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    const QString detail =
        ExternalAgentAccess::detail(Level::always) + QLatin1Char(' ') + ExternalAgentAccess::detail(Level::always);
    auto* row = new AgentAccessRadioRow(ExternalAgentAccess::title(Level::always), detail, false);
    layout->addWidget(row);
    // The stretch takes the spare part of the 400 pixels, so the row gets the height it asks for
    // rather than the window's.
    layout->addStretch();
    window.resize(220, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // At this width the detail takes at least three more lines than on one line.
    const int oneLine = row->heightForWidth(4000);
    // The 4 pixels are slack for rounding: with a line spacing of 15, the row must grow by at
    // least 41.
    EXPECT_GE(row->heightForWidth(200) - oneLine, 3 * QFontMetrics(UiStyle::font(10)).lineSpacing() - 4);
    // The layout gives the row the height of all its wrapped lines.
    EXPECT_EQ(row->height(), row->heightForWidth(row->width()));
    EXPECT_GT(row->height(), oneLine);

    // The last lines are drawn within the row: its lowest quarter holds ink.
    const QImage image = row->grab().toImage();
    // The top right corner serves as the background, as the short title does not reach it.
    const QColor background = image.pixelColor(image.width() - 1, 0);
    bool ink = false;
    for (int y = image.height() * 3 / 4; y < image.height() && !ink; ++y)
        for (int x = 0; x < image.width() && !ink; ++x) ink = image.pixelColor(x, y) != background;
    EXPECT_TRUE(ink);
}

}  // namespace agent_access_test
