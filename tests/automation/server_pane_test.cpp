// The External Agent Access pane offscreen over the real controllers: the control socket in the
// test's support folder, the MCP server on free loopback ports with its token in the keyring
// peer, the approval prompt, a built `orvel` beside a stand-in app binary and a stand-in pkexec.
// Everything is read back beyond the pane too: the suite, the agent-access file, the clipboard,
// socat through the socket and HTTP requests to the MCP server.

#include "refusing_store.h"
#include "../library/store_support.h"
#include "automation/endpoints/AutomationKeepAwake.h"
#include "automation/approvals/ClientGate.h"
#include "automation/endpoints/CLISocketController.h"
#include "automation/endpoints/CommandLineToolTesting.h"
#include "automation/endpoints/ExternalAgentAccess.h"
#include "automation/approvals/LocalFolderPolicy.h"
#include "automation/endpoints/mcp/MCPController.h"
#include "automation/endpoints/mcp/MCPSettings.h"
#include "automation/control/SupportPaths.h"
#include "automation/ui/AgentAccessRadioRow.h"
#include "automation/ui/AgentConnectSection.h"
#include "automation/ui/AllowedProgramsSection.h"
#include "automation/ui/ApprovalPrompt.h"
#include "automation/ui/CopyConfirmation.h"
#include "automation/ui/ServerControlsSection.h"
#include "automation/ui/ServerPane.h"
#include "client_processes.h"
#include "common/prefs/DefaultsSuite.h"
#include "env_scope.h"
#include "security/KeychainStore.h"
#include "security/SecretBackend.h"
#include "socket_client_tools.h"
#include "support/LoopbackPort.h"
#include "support/Peers.h"
#include "support/TestEnv.h"
#include "widgets/ui/text/MiddleElidedLabel.h"
#include "widgets/ui/UiStyle.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QThreadPool>
#include <QToolButton>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <future>
#include "support/QtestEntry.h"

namespace server_pane_test {

namespace server_pane_test {

namespace {

using namespace std::chrono_literals;
using Level = ExternalAgentAccess::Level;
using Section = ServerPane::Section;
using env_scope::EnvScope;

// The home directory the test entry has isolated; paths under it stay away from the real user's
// files.
QString home() { return QString::fromStdString(orveltest::testHome()); }

// Returns a listening descriptor that the caller must close, or -1 when the port cannot be bound
// or listened on. While the descriptor stays open the port is taken, which is how
// aTakenPortShowsRed makes the MCP server fail.
int bindLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One JSON-RPC request to the MCP server with the token: the status code and the body. Sent from
// a worker, as the server's verbs hop to the GUI thread.
std::pair<int, QByteArray> postFromWorker(int port, const QString& token, const QByteArray& body) {
    // A raw socket keeps this client independent of the code under test: the request is written
    // out by hand, so the answer shows what an outside program would get.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A refused connection is reported as status 0, which no HTTP answer gives, so a caller can
    // tell "nobody listens" from "the server said no".
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return {0, {}};
    }
    // Content-Length is the byte count of the body. Connection: close asks the server to hang up
    // after one reply, so the end of the stream marks the end of the reply.
    socket_client_tools::sendAll(fd, "POST /mcp HTTP/1.1\r\nAuthorization: Bearer " + token.toLatin1() +
                                         "\r\nContent-Type: application/json\r\nContent-Length: " +
                                         QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    const QByteArray reply = socket_client_tools::readAll(fd, 10000);
    ::close(fd);
    const qsizetype split = reply.indexOf("\r\n\r\n");
    // The status is the second word of the first line: "HTTP/1.1 401 ..." gives 401, and an empty
    // reply gives 0. The body starts four bytes past the start of the blank line; with no blank
    // line it is empty.
    return {reply.split(' ').value(1).toInt(), split < 0 ? QByteArray() : reply.mid(split + 4)};
}

std::pair<int, QByteArray> mcpPost(int port, const QString& token, const QByteArray& body) {
    // The lambda copies its arguments, so the worker has its own. The loop polls without blocking
    // and runs GUI events between polls; a plain get() here would deadlock, with the worker
    // waiting for a reply that the server needs this thread to produce.
    auto reply = std::async(std::launch::async, [=] { return postFromWorker(port, token, body); });
    while (reply.wait_for(0ms) != std::future_status::ready) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return reply.get();
}

// What a command prints, run on a worker while the GUI thread keeps its events going.
QByteArray runWhileServing(const QStringList& command, const QByteArray& input) {
    // Polls in the same way as mcpPost. The program connects to a server that lives in this
    // process, so the GUI thread must stay free to work while the program waits for its answer.
    auto reply =
        std::async(std::launch::async, [command, input] { return socket_client_tools::runWithInput(command, input); });
    while (reply.wait_for(0ms) != std::future_status::ready) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return reply.get();
}

// The text "<missing>" keeps a file that cannot be opened apart from an empty one, and it shows up
// readably when a comparison fails.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Creates the parent directories, replaces any content, and on request leaves the file readable,
// writable and executable for its owner alone.
void writeFile(const QString& path, const QByteArray& bytes, bool executable) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    // Closed before anyone runs it: closing flushes the bytes, and Linux refuses to execute a file
    // that is still open for writing.
    file.close();
    if (executable) QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

QString clipboardText() { return QGuiApplication::clipboard()->text(); }

// Finds the first button with this text that is not hidden within root, or nullptr. Hidden buttons
// with the same text are passed over, so a non-null result also proves that the person could see
// it.
QPushButton* button(QWidget* root, const QString& text) {
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->text() == text && b->isVisibleTo(root)) return b;
    return nullptr;
}

using refusing_store::RefusingStore;

}  // namespace

// Holds one set of real controllers for each test. init builds them over an emptied suite and
// cleanup takes them down in dependency order. The tests make the pane themselves, since many must
// store settings or start a server before it appears.
class ServerPaneTest : public QObject {
    Q_OBJECT

private:
    // Opened once in initTestCase and shared by the tests; the controllers get a plain pointer to
    // it, so it has to outlast them.
    std::unique_ptr<ModelContainer> container_;
    // Keeps the socket name in the environment for the length of one test. It is let go after the
    // server threads have ended.
    std::unique_ptr<EnvScope> socketName_;
    std::unique_ptr<MCPSettings> settings_;
    // Both controllers are given its address, so init resets it before they are built, while none
    // of them exists.
    AutomationKeepAwake keepAwake_;
    std::unique_ptr<ClientGate> gate_;
    // Shared because the same prompt is also registered with ClientGate; the test keeps its own
    // pointer to look into the prompt's boxes.
    std::shared_ptr<ApprovalPrompt> prompt_;
    std::unique_ptr<CLISocketController> socket_;
    std::unique_ptr<MCPController> mcp_;
    std::unique_ptr<ServerPane> pane_;
    QString root_;
    QString tool_;
    // Where this test's pane expects the command line link. The path differs from test to test, so
    // a link or file left by one is not met by the next.
    QString link_;
    // The MCP port the test expects now. A test that moves the server must update this too, since
    // mcpListening() and the HTTP requests use it.
    int port_ = 0;
    int serial_ = 0;

    static DefaultsSuite& suite() { return appGroupDefaults(); }
    static QString accessFile() { return QDir(supportDirectoryURL()).filePath(QStringLiteral("agent-access")); }
    // Reads the token from the keyring directly, past the pane and the settings. A token that is
    // absent comes back as an empty string, so the length checks in the tests fail on it.
    static QString storedToken() {
        return KeychainStore::read(MCPSettings::tokenItemID(), KeychainStore::Slot::secret).value_or(QString());
    }
    // Put together at each call from the current port_, so a wait that uses it follows a port
    // changed in the middle of a test.
    QString mcpListening() const { return QStringLiteral("Listening at http://127.0.0.1:%1/mcp").arg(port_); }
    // Waits for both endpoints with events running, as their status changes arrive after the start
    // call has returned. False after 20 seconds without both.
    bool bothListening() {
        const QString socketStatus = QStringLiteral("Listening at ") + controlSocketPath();
        return QTest::qWaitFor([&] { return socket_->status() == socketStatus && mcp_->status() == mcpListening(); },
                               20000);
    }

    // The pointers are borrowed from the fixture, so a pane made from them has to be destroyed
    // before any of these objects; cleanup does that before it resets them.
    ServerPane::Services services() const {
        return {&suite(), settings_.get(), socket_.get(), mcp_.get(), gate_.get(), link_, nullptr, QString()};
    }
    // The pane shown, its appearance's loads applied.
    void showPane() {
        pane_ = std::make_unique<ServerPane>(services());
        // Shortens how long a copy confirmation stays to 800 ms. The sums in
        // copiesConfirmForTheirOwnInterval rest on this number, so the two must change together.
        pane_->copies().setInterval(800ms);
        // The spy is in place before show(), because showing the pane is what starts the loads and
        // a signal sent before the spy exists would be lost.
        QSignalSpy loaded(pane_.get(), &ServerPane::loadsFinished);
        pane_->resize(700, 1400);
        pane_->show();
        QVERIFY(loaded.wait(10000));
    }
    ServerControlsSection& controls() const { return *pane_->serverControls(); }
    // Looks the row up by its title and gives nullptr when the level is not offered. The pane has
    // three rows with the tool bundled and two without it.
    AgentAccessRadioRow* levelRow(Level level) const {
        for (AgentAccessRadioRow* row : pane_->levelRows())
            if (row->title() == ExternalAgentAccess::title(level)) return row;
        return nullptr;
    }
    // Asks whether the section would show if the pane did, so the answer depends on the section
    // and its parents inside the pane, not on the window itself.
    bool shows(Section which) const { return pane_->section(which)->isVisibleTo(pane_.get()); }

private Q_SLOTS:
    void initTestCase() {
        // The test keyring is chosen before anything can touch a token, so no test reaches the
        // real one.
        orveltest::useTestKeyring();
        KeychainStore::setBackend(nullptr);
        container_ = storetest::open(storetest::tempStorePath(QStringLiteral("server-pane")));
        QVERIFY(container_);
        // Resolved through symbolic links, so paths built from it compare equal to paths the
        // program has resolved. The directory must exist by now, as Qt returns an empty string for
        // a missing one.
        root_ = QFileInfo(home()).canonicalFilePath();
        // The tool counts as bundled: a built `orvel` beside a stand-in app binary, in a lasting place.
        const QString app = QCoreApplication::applicationDirPath() + QStringLiteral("/server-pane-app");
        // Clears what an interrupted earlier run may have left, so the copy starts in an empty
        // directory.
        QDir(app).removeRecursively();
        QVERIFY(QDir().mkpath(app));
        tool_ = app + QStringLiteral("/orvel");
        QVERIFY(client_processes::copyProgram(QStringLiteral(ORVEL_CLI_BINARY), tool_));
        // The app counts as installed where it is: a clone under /tmp (or TMPDIR) would otherwise
        // make it a temporary copy, which offers no add command.
        CommandLineTool::testing::setAppPath(QStringLiteral("/opt/Orvel/orvel-app"));
    }

    // The tool's directory lies beside the test binary rather than in the test home, so it is
    // removed here by hand.
    void cleanupTestCase() {
        CommandLineTool::testing::setAppPath(std::nullopt);
        QDir(QFileInfo(tool_).absolutePath()).removeRecursively();
    }

    // Gives each test a blank start. The token and the stored keys go first, because the settings,
    // gate and controllers built below work from the same keyring and suite.
    void init() {
        KeychainStore::deleteItem(MCPSettings::tokenItemID(), KeychainStore::Slot::secret);
        // Empties the suite shared by the settings, gate, socket controller and pane, so a switch
        // or folder from an earlier test cannot decide a later one.
        for (const QString& key : suite().storedKeys()) suite().remove(key);
        socketName_ = std::make_unique<EnvScope>("ORVEL_SOCKET_NAME", QByteArray("orvel.sock"));
        // Set again for each test, since withoutTheToolTheAddCommandIsTheHTTPForm points it at a
        // file that does not exist.
        CommandLineTool::testing::setToolPath(tool_);
        // Only the path is chosen; nothing is created there. A test may put a plain file where the
        // parent directory belongs, or a real link, to get the install state it needs.
        link_ = root_ + QStringLiteral("/link-%1/bin/orvel").arg(++serial_);
        settings_ = std::make_unique<MCPSettings>(&suite());
        port_ = orveltest::quietLoopbackPort();
        // Stored before the controller exists, so its first start already goes to the free port.
        settings_->setPort(port_);
        keepAwake_ = AutomationKeepAwake();
        gate_ = std::make_unique<ClientGate>(suite());
        prompt_ = std::make_shared<ApprovalPrompt>();
        // The prompter is registered for the class, not for this gate, so it would carry over into
        // the next test if cleanup did not unregister it.
        ClientGate::registerPrompter(prompt_);
        // The factory below captures the plain pointer, so the gate has to outlive the socket
        // controller; cleanup resets the controller first.
        ClientGate* gate = gate_.get();
        socket_ = std::make_unique<CLISocketController>(
            [gate](ModelContainer* container) {
                CLIServer::Options options;
                // The server asks the same gate the pane reads from, which is why a program that
                // connects to the socket turns up in the pane's list.
                options.gate = gate;
                return CLIServer::make(container, options);
            },
            &suite(), &keepAwake_);
        mcp_ = std::make_unique<MCPController>(settings_.get(), &keepAwake_);
        socket_->setContainer(container_.get());
        mcp_->setContainer(container_.get());
        // Removed at the end of the setup, so whatever a test reads there was written after it.
        QFile::remove(accessFile());
    }

    // The order matters throughout: the pane, then the servers, then the work still in flight,
    // then the controllers, and last the gate and settings they were given.
    void cleanup() {
        // Takes out the refusing store that one test installs, so the token deletion at the end
        // and the tests after it use the test keyring again.
        KeychainStore::setBackend(nullptr);
        pane_.reset();
        socket_->stop();
        mcp_->stop();
        // Pool tasks are finished, and then the results they queued for this thread are delivered,
        // while the controllers and the gate still exist to receive them.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        mcp_.reset();
        socket_.reset();
        // Unregistered before the fixture lets go of the prompt, so the gate class does not keep
        // it for the next test.
        ClientGate::registerPrompter(nullptr);
        prompt_.reset();
        gate_.reset();
        settings_.reset();
        // Counts the server threads by name and waits for none to be left. A thread that outlives
        // its controller fails the test here, and the socket name is not changed back under a
        // running server.
        QTRY_COMPARE(socket_client_tools::threadCount("orvel.cli.serve"), 0);
        QTRY_COMPARE(socket_client_tools::threadCount("orvel.mcp.serve"), 0);
        socketName_.reset();
        KeychainStore::deleteItem(MCPSettings::tokenItemID(), KeychainStore::Slot::secret);
    }

    void theSectionsStandInOrderAndTheLevelsDriveBothEndpoints() {
        // Both settings are stored before the pane is built, so it has them from its first moment.
        // The pane is built here without showPane(), because the state before the loads finish is
        // checked too.
        QVERIFY(suite().setBool(CLISocketController::enabledKey, true));
        settings_->setAllowsLibraryWrites(true);
        pane_ = std::make_unique<ServerPane>(services());
        QSignalSpy loaded(pane_.get(), &ServerPane::loadsFinished);
        pane_->show();
        // Before the install state is read, the tool counts as not bundled.
        QVERIFY(!shows(Section::connect));
        QVERIFY(loaded.wait(10000));
        QVERIFY(shows(Section::connect));

        const QStringList headers = {QStringLiteral("External Agent Access"),
                                     QStringLiteral("Connect an Agent"),
                                     QStringLiteral("Library"),
                                     QStringLiteral("Programs Allowed to Use Orvel"),
                                     QStringLiteral("Files on This Computer"),
                                     QStringLiteral("Hidden web page"),
                                     QStringLiteral("Network Access"),
                                     QStringLiteral("Clients"),
                                     QString(),
                                     QStringLiteral("Local Control Socket"),
                                     QStringLiteral("MCP Server")};
        QWidget* content = pane_->section(Section::access)->parentWidget();
        QStringList seen;
        // Direct children only: a group box nested inside a section would otherwise add its title.
        // The empty entry in the expected list is the box without a title.
        for (QGroupBox* box : content->findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly)) seen << box->title();
        QCOMPARE(seen, headers);
        // Section values run from 1 to 11, in step with the eleven titles above, and the object
        // names carry the number: Section(1) is "section1".
        for (int i = 1; i <= 11; ++i)
            QCOMPARE(pane_->section(Section(i))->objectName(), QStringLiteral("section%1").arg(i));
        // Closed: "Advanced" stands without its two sections; no network access, no clients.
        QVERIFY(!pane_->showAdvanced());
        QVERIFY(!shows(Section::controlSocket) && !shows(Section::mcpServer) && !shows(Section::clients));
        QVERIFY(shows(Section::advanced));
        QCOMPARE(pane_->levelRows().size(), 3);
        // Neither endpoint has been started by the test; the socket's stored switch alone is
        // enough for "Always".
        QCOMPARE(pane_->agentAccess(), Level::always);
        QVERIFY(levelRow(Level::always)->isSelected());

        // Both endpoints must read "Stopped" as soon as the click returns; there is no waiting in
        // these checks.
        levelRow(Level::never)->click();
        QCOMPARE(socket_->status(), QStringLiteral("Stopped"));
        QCOMPARE(mcp_->status(), QStringLiteral("Stopped"));
        QCOMPARE(pane_->agentAccess(), Level::never);
        QVERIFY(levelRow(Level::never)->isSelected() && !levelRow(Level::always)->isSelected());
        QVERIFY(!shows(Section::connect));
        QVERIFY(!pane_->libraryWritesSwitch()->isEnabled());
        // The switch is disabled but keeps its tick: choosing "Never" does not withdraw the
        // permission to write, so it is back in force when access returns.
        QVERIFY(pane_->libraryWritesSwitch()->isChecked());
        QCOMPARE(fileBytes(accessFile()), QByteArray("never"));
        QVERIFY(!pane_->socketEnabled());

        levelRow(Level::always)->click();
        QVERIFY(bothListening());
        // The pane's level must equal the one worked out afresh from the endpoints, so the two
        // cannot drift apart.
        QCOMPARE(pane_->agentAccess(), ExternalAgentAccess::current(pane_->endpoints()));
        QVERIFY(levelRow(Level::always)->isSelected());
        QVERIFY(pane_->socketEnabled() && settings_->isEnabled());
        QVERIFY(pane_->libraryWritesSwitch()->isEnabled());
        QCOMPARE(fileBytes(accessFile()), QByteArray("always"));
        // The level is derived: with the helper kept from starting the app, "Always" reads back as
        // "While Orvel is Open".
        QVERIFY(suite().setBool(QString::fromLatin1(ExternalAgentAccess::helperLaunchesAppKey), false));
        // This click leaves the two switches to the pane; the stored helper key is what tells this
        // level from "Always", which the same endpoints gave a moment ago.
        levelRow(Level::whileOpen)->click();
        QCOMPARE(pane_->agentAccess(), Level::whileOpen);
        QVERIFY(levelRow(Level::whileOpen)->isSelected());
        // A level choice reloads the token, hidden.
        QTRY_VERIFY(pane_->mcpToken().has_value());
        QVERIFY(!pane_->mcpTokenRevealed());
    }

    // Flips the switch both ways and asks the running server each time. The test does not restart
    // the server in between, so the answer shows that a change takes effect while it runs.
    void theLibrarySwitchReachesTheMCPServer() {
        settings_->setEnabled(true);
        mcp_->start();
        QTRY_COMPARE(mcp_->status(), mcpListening());
        showPane();
        // init deleted the token, so the one found here was made after that, by the time the
        // server was listening.
        const QString token = storedToken();
        QCOMPARE(token.size(), 48);
        const QByteArray ping =
            R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"orvel_ping","arguments":{}}})";
        // The suite was emptied, so the switch starts off: the first click turns it on and the
        // second turns it off again.
        for (const bool on : {true, false}) {
            pane_->libraryWritesSwitch()->click();
            QCOMPARE(pane_->libraryWritesSwitch()->isChecked(), on);
            QCOMPARE(suite().object(MCPSettings::allowsLibraryWritesKey), QVariant(on));
            const auto [status, body] = mcpPost(port_, token, ping);
            QCOMPARE(status, 200);
            // The tool's result is JSON text inside a JSON string, so its quotes arrive with a
            // backslash before them; the raw literals keep that backslash.
            const QByteArray expected = on ? R"(\"canWriteLibrary\": true)" : R"(\"canWriteLibrary\": false)";
            QVERIFY2(body.contains(expected), body.constData());
        }
    }

    void copiesConfirmForTheirOwnInterval() {
        QVERIFY(suite().setBool(CLISocketController::enabledKey, true));
        showPane();
        QPushButton* add = pane_->connectSection()->addCommandButton();
        QVERIFY(add);
        add->click();
        // The tool's path stands in single quotes, so a shell takes a path with spaces as one
        // word.
        QCOMPARE(clipboardText(),
                 QStringLiteral("claude mcp add -s user orvel -- '") + tool_ + QStringLiteral("' mcp"));
        // This command runs the tool and holds no token, so the clipboard is not marked as secret;
        // the HTTP form further down is.
        QVERIFY(!QGuiApplication::clipboard()->mimeData()->hasFormat(CopyConfirmation::secretHintType));
        QLabel* line = pane_->connectSection()->copied();
        QCOMPARE(line->text(), QStringLiteral("Command copied. Paste it into a terminal."));
        QVERIFY(line->isVisibleTo(pane_.get()));
        QTRY_VERIFY_WITH_TIMEOUT(!line->isVisibleTo(pane_.get()), 5000);
        QCOMPARE(pane_->copies().text(), std::nullopt);

        // A second copy with another confirmation inside the interval keeps its own full interval.
        QElapsedTimer clock;
        clock.start();
        add->click();
        QTest::qWait(300);
        // Taken just before the second click, so it is a lower bound: with a click at 300 ms the
        // second confirmation may not end before 1100 ms.
        const qint64 second = clock.elapsed();
        pane_->setShowAdvanced(true);
        controls().copyAddButton()->click();
        QCOMPARE(pane_->copies().text(), std::optional(QStringLiteral("Command copied")));
        QCOMPARE(controls().copied()->text(), QStringLiteral("Command copied"));
        // Past the first copy's end, the second still shows.
        QTest::qWait(600);
        QVERIFY(clock.elapsed() > 800);
        // The waits add up to about 900 ms, past the first copy's end at 800 and short of 1100. On
        // a slow machine the clock may already be past the second end, when the text may rightly
        // be gone, so the check is skipped then.
        if (clock.elapsed() < second + 800)
            QCOMPARE(pane_->copies().text(), std::optional(QStringLiteral("Command copied")));
        QTRY_VERIFY_WITH_TIMEOUT(!pane_->copies().text(), 5000);
        // Had the first copy's timer cleared the second text, it would have gone at about 800 ms
        // and this would fail.
        QVERIFY(clock.elapsed() >= second + 800);

        // The same confirmation twice: gone when the first copy's interval ends.
        clock.restart();
        add->click();
        QTest::qWait(300);
        const qint64 repeat = clock.elapsed();
        add->click();
        QTRY_VERIFY_WITH_TIMEOUT(!pane_->copies().text(), 5000);
        // The repeat does not extend the time: with clicks at 0 and 300 ms the text goes at about
        // 800 ms, before the 1100 ms that a restarted interval would give.
        QVERIFY(clock.elapsed() < repeat + 800);
    }

    void theInstallButtonTellsEachOutcome() {
        // The person's own attempt fails (the link's parent is a file), so pkexec is asked.
        writeFile(QFileInfo(link_).absolutePath(), "x", false);
        const QString bin = root_ + QStringLiteral("/standin-%1").arg(serial_);
        // The script installs nothing and exits with the number in the environment, so each case
        // below chooses what pkexec appears to have answered.
        writeFile(bin + QStringLiteral("/pkexec"), "#!/bin/sh\nexit \"${PKEXEC_STANDIN_EXIT:-0}\"\n", true);
        settings_->setEnabled(true);
        showPane();
        QPushButton* install = pane_->connectSection()->installButton();
        QCOMPARE(install->text(), QStringLiteral("Install…"));
        QCOMPARE(pane_->connectSection()->toolStatus()->fullText(), QStringLiteral("not installed"));

        // Exit code 126 is what pkexec gives when the person dismisses the password dialog; a
        // cancelled attempt is not an error, so no message is expected.
        const struct {
            const char* exit;
            std::optional<QString> message;
        } cases[] = {
            {"0", QStringLiteral("Open a new terminal window and run `orvel ping`.")},
            {"126", std::nullopt},
            {"1", QStringLiteral("Could not install: could not install: pkexec exited with 1")},
        };
        // The script's directory comes first, so it is found ahead of a pkexec installed on the
        // system.
        const EnvScope path("PATH", QFile::encodeName(bin) + ":/usr/bin:/bin");
        for (const auto& c : cases) {
            const EnvScope exit("PKEXEC_STANDIN_EXIT", QByteArray(c.exit));
            // A click first clears the message the last attempt left, which is a change of its
            // own: the outcome is the change after it.
            const int outcome = pane_->toolMessage() ? 2 : 1;
            QSignalSpy changed(pane_.get(), &ServerPane::toolChanged);
            install->click();
            QTRY_VERIFY_WITH_TIMEOUT(changed.count() >= outcome, 10000);
            QCOMPARE(pane_->toolMessage(), c.message);
            QLabel* message = pane_->connectSection()->toolMessage();
            QCOMPARE(message->isVisibleTo(pane_.get()), c.message.has_value());
            if (c.message) QCOMPARE(message->text(), *c.message);
            // Compared with a fresh look at the disk, so the pane reports what is really there
            // even when pkexec claims success.
            QCOMPARE(pane_->toolState(), CommandLineTool::installState(link_));
        }
        {
            const EnvScope noPkexec("PATH", "/nonexistent");
            QSignalSpy changed(pane_.get(), &ServerPane::toolChanged);
            install->click();
            // The last case left a message, so the first change is its removal. Waiting for a
            // message as well as a change skips that step.
            QTRY_VERIFY_WITH_TIMEOUT(changed.count() >= 1 && pane_->toolMessage().has_value(), 10000);
            QCOMPARE(
                pane_->toolMessage(),
                std::optional(QStringLiteral("Command copied. Paste it into a terminal; it asks for your password.")));
            QVERIFY(clipboardText().contains(QStringLiteral("sudo ln -sf")));
        }
    }

    void aLinkToAnotherCopyIsNamed() {
        const QString other = root_ + QStringLiteral("/Downloads-%1/orvel").arg(serial_);
        writeFile(other, "#!/bin/sh\n", true);
        QDir().mkpath(QFileInfo(link_).absolutePath());
        QVERIFY(QFile::link(other, link_));
        settings_->setEnabled(true);
        showPane();
        // The label names the usual install place while the test's link is elsewhere; the part
        // after "points at" is the target read from the link.
        QCOMPARE(pane_->connectSection()->toolStatus()->fullText(),
                 QStringLiteral("/usr/local/bin/orvel points at ") + other);
        QCOMPARE(pane_->connectSection()->installButton()->text(), QStringLiteral("Install…"));
        // Linked to the tool itself: installed, and the button reinstalls.
        QVERIFY(QFile::remove(link_));
        QVERIFY(QFile::link(tool_, link_));
        pane_->hide();
        QSignalSpy loaded(pane_.get(), &ServerPane::loadsFinished);
        // Showing the pane again is what makes it read the install state anew; the spy from before
        // the show catches the end of that load.
        pane_->show();
        QVERIFY(loaded.wait(10000));
        QCOMPARE(pane_->connectSection()->toolStatus()->fullText(),
                 QStringLiteral("installed at /usr/local/bin/orvel"));
        QCOMPARE(pane_->connectSection()->installButton()->text(), QStringLiteral("Reinstall"));
    }

    // Follows one program through its whole life: it connects and waits, is allowed, is then
    // refused by the saved entry, and is at last forgotten. The real socat runs each time, so the
    // gate's answers are seen from outside.
    void aProgramAsksIsAnsweredInThePaneThenRefusedAndForgotten() {
        QVERIFY(suite().setBool(CLISocketController::enabledKey, true));
        socket_->start();
        QTRY_COMPARE(socket_->status(), QStringLiteral("Listening at ") + controlSocketPath());
        showPane();
        AllowedProgramsSection* programs = pane_->programsSection();
        QVERIFY(programs->empty()->isVisibleTo(pane_.get()));
        QCOMPARE(programs->empty()->text(), AllowedProgramsSection::emptyText);

        const QString folder = root_ + QStringLiteral("/programs-%1").arg(serial_);
        QDir().mkpath(folder);
        // A name that reads as markup is shown as it stands.
        const QString agent = folder + QStringLiteral("/agent<b>cat");
        QVERIFY(client_processes::copyProgram(QStringLiteral("/usr/bin/socat"), agent));
        // The input ends right after the request, and socat would by default leave half a second
        // later. With -t 30 it waits up to 30 seconds, long enough for the approval to be given.
        const QStringList command{agent, QStringLiteral("-t"), QStringLiteral("30"), QStringLiteral("-"),
                                  QStringLiteral("UNIX-CONNECT:") + controlSocketPath()};
        // Runs on a worker because the reply cannot come until this thread has clicked "Allow".
        auto reply = std::async(std::launch::async, [command] {
            return socket_client_tools::runWithInput(command, "{\"cmd\":\"connection.list\"}\n");
        });
        const bool asked = QTest::qWaitFor(
            [&] {
                return programs->rows().size() == 1 &&
                       programs->rows().first()->objectName() == QLatin1String("pending");
            },
            20000);
        // A socat that has already ended did not wait for approval; its output is logged to tell
        // why. The future is used up by this, which does no harm as the next line ends the test.
        if (!asked && reply.wait_for(0ms) == std::future_status::ready) qWarning() << "socat:" << reply.get();
        QVERIFY(asked);
        QWidget* waiting = programs->rows().first();
        QLabel* name = waiting->findChild<QLabel*>(QStringLiteral("name"));
        QCOMPARE(name->text(), QStringLiteral("agent<b>cat"));
        // Plain text format, so a program cannot style or disguise its entry through its file
        // name.
        QCOMPARE(name->textFormat(), Qt::PlainText);
        QCOMPARE(waiting->findChild<MiddleElidedLabel*>(QStringLiteral("path"))->fullText(), agent);
        QCOMPARE(waiting->findChild<QLabel*>(QStringLiteral("detail"))->text(),
                 QStringLiteral("Not signed; identified by its path only · waiting for your answer"));
        QVERIFY(!programs->empty()->isVisibleTo(pane_.get()));
        QVERIFY(button(waiting, QStringLiteral("Don\u2019t Allow")));
        // The key ties the row in the pane to the box of the approval prompt: one request is shown
        // in both places, and an answer in either must settle it.
        const QString key = pane_->pendingApprovals().first().key;
        QTRY_VERIFY(prompt_->box(key) && prompt_->box(key)->isVisible());

        button(waiting, QStringLiteral("Allow"))->click();
        while (reply.wait_for(0ms) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        const QByteArray answered = reply.get();
        QVERIFY2(answered.startsWith("{\"ok\":true"), answered.constData());
        // The answer was given in the pane, so the prompt's own box for the same request has to
        // close by itself.
        QTRY_VERIFY(prompt_->box(key) == nullptr);
        QTRY_COMPARE(programs->rows().size(), 1);
        QWidget* saved = programs->rows().first();
        QCOMPARE(saved->objectName(), QStringLiteral("saved"));
        QVERIFY(saved->findChild<QLabel*>(QStringLiteral("detail"))
                    ->text()
                    .startsWith(QStringLiteral("Not signed; identified by its path only · last used ")));
        QCheckBox* allowed = saved->findChild<QCheckBox*>(QStringLiteral("allowed"));
        QVERIFY(allowed->isChecked());
        QCOMPARE(allowed->accessibleName(), QStringLiteral("Allowed"));

        allowed->click();
        QTRY_VERIFY(!pane_->approvals().isEmpty() && !pane_->approvals().first().allowed);
        // Loaded again from the gate, so the refusal is known to be stored and not just shown.
        QCOMPARE(gate_->loadApprovals().first().allowed, false);
        // The same program at the same path connects again. The saved refusal answers it, so no
        // new question comes up and nobody has to click.
        const QByteArray refused = runWhileServing(command, "{\"cmd\":\"connection.list\"}\n");
        QCOMPARE(
            refused,
            QByteArray(
                R"({"ok":false,"error":"agent<b>cat is not allowed to use Orvel; the person can allow it in Settings > Automation","scope":"session"})"
                "\n"));

        QToolButton* forget = programs->rows().first()->findChild<QToolButton*>(QStringLiteral("forget"));
        QCOMPARE(forget->toolTip(),
                 QStringLiteral("Forget this program. It will be asked about again the next time it connects."));
        forget->click();
        QTRY_VERIFY(programs->empty()->isVisibleTo(pane_.get()));
        QVERIFY(programs->rows().isEmpty());
        // Both the list and the store must be empty: an entry merely hidden from the list would
        // still decide the next connection.
        QVERIFY(gate_->loadApprovals().isEmpty());
    }

    // Turns the endpoints off one at a time to show how the level follows them: the MCP server
    // alone still gives "Always", and "Never" comes when both are off.
    void theSocketSwitchUnderAdvanced() {
        QVERIFY(suite().setBool(CLISocketController::enabledKey, true));
        settings_->setEnabled(true);
        socket_->start();
        mcp_->start();
        QVERIFY(bothListening());
        showPane();
        pane_->advancedDisclosure()->click();
        QVERIFY(pane_->showAdvanced());
        QVERIFY(shows(Section::controlSocket) && shows(Section::mcpServer));
        QCOMPARE(controls().socketStatus()->fullText(), QStringLiteral("Listening at ") + controlSocketPath());
        QCOMPARE(controls().socketDot()->colour(), UiStyle::green());
        QVERIFY(controls().socketSwitch()->isChecked());
        QCOMPARE(pane_->agentAccess(), Level::always);

        controls().socketSwitch()->click();
        QCOMPARE(suite().object(CLISocketController::enabledKey), QVariant(false));
        QCOMPARE(controls().socketStatus()->fullText(), QStringLiteral("Stopped"));
        // Stopped by choice is shown in the secondary colour with no error text; red is kept for a
        // failure, as in aTakenPortShowsRed.
        QCOMPARE(controls().socketDot()->colour(), UiStyle::secondary(controls().socketStatus()->palette()));
        QVERIFY(!controls().socketError()->isVisibleTo(pane_.get()));
        // The MCP server alone still gives "Always", published anew.
        QCOMPARE(pane_->agentAccess(), Level::always);
        QCOMPARE(fileBytes(accessFile()), QByteArray("always"));
        // The socket switch leaves the token unread; the MCP switch in the next step is the one
        // that loads it.
        QCOMPARE(pane_->mcpToken(), std::nullopt);
        controls().mcpSwitch()->click();
        // The MCP switch reloads the token, hidden.
        QTRY_VERIFY(pane_->mcpToken().has_value());
        QVERIFY(!pane_->mcpTokenRevealed());
        QCOMPARE(controls().token()->text(), ServerControlsSection::bullets);
        QCOMPARE(pane_->agentAccess(), Level::never);
        QVERIFY(levelRow(Level::never)->isSelected());
        QCOMPARE(fileBytes(accessFile()), QByteArray("never"));
        QCOMPARE(mcp_->status(), QStringLiteral("Stopped"));

        // Another socket name leaves the file alone; the level is still derived.
        {
            const EnvScope other("ORVEL_SOCKET_NAME", QByteArray("pane-other.sock"));
            controls().socketSwitch()->click();
            QCOMPARE(pane_->agentAccess(), Level::always);
            // The level went back to "Always" while the file still says "never" from before: a
            // session under another socket name must not publish over it.
            QCOMPARE(fileBytes(accessFile()), QByteArray("never"));
            // Switched off inside the scope, so the server on the other name is stopped before the
            // name changes back.
            controls().socketSwitch()->click();
        }
        pane_->advancedDisclosure()->click();
        QVERIFY(!shows(Section::controlSocket) && !shows(Section::mcpServer));
    }

    void theTokenIsRevealedHiddenAndRegenerated() {
        settings_->setEnabled(true);
        mcp_->start();
        QTRY_COMPARE(mcp_->status(), mcpListening());
        const QString old = storedToken();
        QCOMPARE(old.size(), 48);
        showPane();
        pane_->setShowAdvanced(true);
        // Not read when the pane appears.
        QCOMPARE(pane_->mcpToken(), std::nullopt);
        // The mask has 24 bullets while the token has 48 characters, so it does not give the
        // length away.
        QCOMPARE(controls().token()->text(), QString(24, QChar(0x2022)));
        QCOMPARE(controls().revealButton()->text(), QStringLiteral("Reveal"));

        controls().revealButton()->click();
        QTRY_COMPARE(controls().token()->text(), old);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{48}$")).match(controls().token()->text()).hasMatch());
        QCOMPARE(controls().revealButton()->text(), QStringLiteral("Hide"));
        controls().revealButton()->click();
        QCOMPARE(controls().token()->text(), QString(24, QChar(0x2022)));
        // Read again: a token replaced behind the pane shows.
        const QString behind = QString(48, QLatin1Char('b'));
        QVERIFY(KeychainStore::save(behind, MCPSettings::tokenItemID(), KeychainStore::Slot::secret,
                                    KeychainStore::Scope::thisDevice));
        controls().revealButton()->click();
        QTRY_COMPARE(controls().token()->text(), behind);
        // Started again after the token was replaced, so that the server works with the
        // replacement. Otherwise the later 401 for it would not show that regenerating had revoked
        // it.
        mcp_->start();
        QTRY_COMPARE(mcp_->status(), mcpListening());

        QSignalSpy restarted(mcp_.get(), &MCPController::statusChanged);
        controls().regenerateButton()->click();
        QTRY_VERIFY(pane_->mcpToken() && *pane_->mcpToken() != behind);
        const QString fresh = *pane_->mcpToken();
        QVERIFY(pane_->mcpTokenRevealed());
        QCOMPARE(controls().token()->text(), fresh);
        QCOMPARE(fresh, storedToken());
        const bool listening = QTest::qWaitFor([&] { return mcp_->status() == mcpListening(); }, 10000);
        if (!listening) qWarning() << mcp_->status() << mcp_->lastError().value_or(QString());
        QVERIFY(listening);
        // At least two changes are needed, away from "Listening" and back. The status text alone
        // could still be the one from before the restart.
        QVERIFY(restarted.count() >= 2);
        const QByteArray ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
        // The pair proves the switch of tokens at the server itself: the former one is refused and
        // the one now shown is accepted.
        QCOMPARE(mcpPost(port_, behind, ping).first, 401);
        QCOMPARE(mcpPost(port_, fresh, ping).first, 200);

        // The stored port changes nothing; a new one restarts on it.
        QSignalSpy status(mcp_.get(), &MCPController::statusChanged);
        controls().portField()->setText(QString::number(port_));
        // setText does not send editingFinished, which belongs to the person's typing, so the test
        // sends it.
        Q_EMIT controls().portField()->editingFinished();
        QCoreApplication::processEvents();
        QCOMPARE(status.count(), 0);
        // port_ moves along with the field, so mcpListening() expects the new address from here
        // on.
        port_ = orveltest::quietLoopbackPort();
        controls().portField()->setText(QString::number(port_));
        Q_EMIT controls().portField()->editingFinished();
        QTRY_COMPARE(controls().mcpStatus()->text(), mcpListening());
        QCOMPARE(suite().integer(MCPSettings::portKey), port_);
        QCOMPARE(controls().mcpDot()->colour(), UiStyle::green());

        controls().copyHTTPButton()->click();
        const QString http =
            QStringLiteral(
                "claude mcp add --transport http orvel http://127.0.0.1:%1/mcp --header \"Authorization: Bearer %2\"")
                .arg(port_)
                .arg(fresh);
        // Waited for, unlike the command without a token: the token has to be fetched first, so
        // the clipboard may change after the click has returned.
        QTRY_COMPARE(clipboardText(), http);
        // The extra clipboard format tells clipboard managers that honour it not to keep the text,
        // which holds the token.
        QCOMPARE(QGuiApplication::clipboard()->mimeData()->data(CopyConfirmation::secretHintType),
                 QByteArray("secret"));
        QCOMPARE(controls().copied()->text(), QStringLiteral("Command copied"));
        controls().copyTokenButton()->click();
        QTRY_COMPARE(clipboardText(), fresh);
        QCOMPARE(QGuiApplication::clipboard()->mimeData()->data(CopyConfirmation::secretHintType),
                 QByteArray("secret"));
        QCOMPARE(pane_->copies().text(), std::optional(QStringLiteral("Token copied")));
    }

    void aTokenThatCannotBeStoredIsShownHiddenAndStopsWorking() {
        settings_->setEnabled(true);
        mcp_->start();
        QTRY_COMPARE(mcp_->status(), mcpListening());
        const QString old = storedToken();
        showPane();
        pane_->setShowAdvanced(true);
        controls().revealButton()->click();
        QTRY_COMPARE(controls().token()->text(), old);
        // Installed after the server has started and the token was revealed, so the old token was
        // stored and read in the usual way and only the regeneration meets the refusal.
        KeychainStore::setBackend(std::make_shared<RefusingStore>(KeychainStore::backend()));
        controls().regenerateButton()->click();
        QTRY_VERIFY(!pane_->mcpToken().has_value());
        QVERIFY(!pane_->mcpTokenRevealed());
        QCOMPARE(controls().token()->text(), ServerControlsSection::bullets);
        QCOMPARE(controls().revealButton()->text(), QStringLiteral("Reveal"));
        // The old token is gone from the keychain too, and the restart tells the rest.
        QTRY_COMPARE(controls().mcpStatus()->text(), QStringLiteral("Failed"));
        QCOMPARE(controls().mcpDot()->colour(), UiStyle::red());
        QVERIFY(!KeychainStore::exists(MCPSettings::tokenItemID(), KeychainStore::Slot::secret));
        // Any status but 200 will do: with the server down the connection fails and the status is
        // 0.
        QVERIFY(mcpPost(port_, old, R"({"jsonrpc":"2.0","id":1,"method":"ping"})").first != 200);
        // Nothing to copy: no text, no confirmation.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        controls().copyTokenButton()->click();
        // Gives a late copy every chance to land before the clipboard is checked: pool tasks end
        // first, then their queued results are delivered.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(clipboardText(), QStringLiteral("before"));
        QCOMPARE(pane_->copies().text(), std::nullopt);
    }

    void withoutTheToolTheAddCommandIsTheHTTPForm() {
        // Points at a file that does not exist, so the tool counts as not bundled. init sets the
        // real path again for the next test.
        CommandLineTool::testing::setToolPath(tool_ + QStringLiteral(".missing"));
        QVERIFY(suite().setBool(CLISocketController::enabledKey, true));
        showPane();
        QVERIFY(!shows(Section::connect));
        QCOMPARE(pane_->levelRows().size(), 2);
        pane_->setShowAdvanced(true);
        // Without the tool the main add command already is the HTTP form, so the separate button
        // for it is not made.
        QVERIFY(!controls().copyHTTPButton());
        QStringList titles;
        for (QPushButton* b : controls().mcpPart()->findChildren<QPushButton*>())
            if (b != controls().revealButton()) titles << b->text();
        QCOMPARE(titles, (QStringList{QStringLiteral("Copy Add Command"), QStringLiteral("Copy Token"),
                                      QStringLiteral("Regenerate Token")}));
        controls().copyAddButton()->click();
        QTRY_VERIFY(
            clipboardText().startsWith(QStringLiteral("claude mcp add --transport http orvel http://127.0.0.1:")));
        QVERIFY(
            clipboardText().endsWith(QStringLiteral("\"Authorization: Bearer ") + storedToken() + QLatin1Char('"')));
    }

    void aTakenPortShowsRed() {
        // Taken before the switch is clicked and held until the checks are done, so the server's
        // own bind is sure to fail.
        const int holder = bindLoopback(port_);
        QVERIFY(holder >= 0);
        showPane();
        pane_->setShowAdvanced(true);
        controls().mcpSwitch()->click();
        QTRY_COMPARE(controls().mcpStatus()->text(), QStringLiteral("Failed"));
        QCOMPARE(controls().mcpDot()->colour(), UiStyle::red());
        QVERIFY(controls().mcpError()->isVisibleTo(pane_.get()));
        // The system's own wording for the failed bind is passed on to the person unchanged.
        QCOMPARE(controls().mcpError()->text(), QStringLiteral("Address already in use"));
        ::close(holder);
    }

    void foldersAllowedElsewhereShowAtOnce() {
        showPane();
        QCOMPARE(pane_->alsoAllowed(), QStringList());
        QSignalSpy changed(pane_.get(), &ServerPane::alsoAllowedChanged);
        const QString folder = root_ + QStringLiteral("/allowed-%1").arg(serial_);
        QDir().mkpath(folder);
        // Written through the policy and not through the pane, as another part of the program
        // would do it; the pane has to notice the change in the suite.
        QVERIFY(LocalFolderPolicy::addLocalRootAlsoAllowed(suite(), folder));
        QVERIFY(changed.wait(5000));
        QCOMPARE(pane_->alsoAllowed(), QStringList{folder});
        // A write that leaves the list as it was, and one of another key, reassign nothing.
        QVERIFY(LocalFolderPolicy::addLocalRootAlsoAllowed(suite(), folder));
        QVERIFY(suite().setBool(QStringLiteral("pane.unrelated"), true));
        QTest::qWait(100);
        // The count is still 1 after a pause for late notices, so neither the repeated folder nor
        // the unrelated key was announced as a change.
        QCOMPARE(changed.count(), 1);
        QVERIFY(LocalFolderPolicy::setLocalRootAlsoAllowed(suite(), {}));
        QVERIFY(changed.wait(5000));
        QCOMPARE(pane_->alsoAllowed(), QStringList());
    }

    // No events run between show() and hide(), so the loads cannot have been applied before the
    // pane is hidden. Their results then arrive and must be dropped.
    void aLoadCutShortByHidingAppliesNothing() {
        pane_ = std::make_unique<ServerPane>(services());
        QSignalSpy loaded(pane_.get(), &ServerPane::loadsFinished);
        pane_->show();
        pane_->hide();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(loaded.count(), 0);
        // The tool is in place, so an applied load would have given another state; "not bundled"
        // is the value the pane starts with.
        QCOMPARE(pane_->toolState(), CommandLineTool::InstallState::notBundled());
    }
};

}  // namespace server_pane_test

ORVEL_QTEST_ENTRY(automation_server_pane) {
    // The home is isolated before the application object and the fixture exist, so nothing they
    // set up can look into the real one.
    orveltest::isolateHome();
    // Has to be set before QApplication is built, which picks the platform then. A platform chosen
    // by the person running the test is respected.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Declared after the application, so it is destroyed first and its last members go while the
    // application still exists.
    server_pane_test::ServerPaneTest t;
    const int rc = QTest::qExec(&t, argc, argv);
    // Work left in the pool is finished before the home is removed, so no task writes into a
    // directory that is being deleted.
    QThreadPool::globalInstance()->waitForDone();
    orveltest::cleanupHome();
    return rc;
}

}  // namespace server_pane_test

#include "server_pane_test.moc"
