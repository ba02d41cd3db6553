// The control socket's wire protocol against real clients: socat (also as another user), raw
// connections of this process, hostile requests (no end of line, over a megabyte, nothing at
// all, a repeated "cmd"), files planted at the socket path, a live second server, the cap on
// connections served at once, and descriptors and threads over cycles of start and stop.

#include "automation/approvals/ApprovalPrompter.h"
#include "automation/endpoints/CLIServer.h"
#include "automation/endpoints/CLIServerTesting.h"
#include "automation/approvals/ClientGate.h"
#include "automation/control/ControlService.h"
#include "automation/control/SupportPaths.h"
#include "client_processes.h"
#include "common/prefs/DefaultsSuite.h"
#include "socket_client_tools.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <atomic>
#include <future>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace socket_server_test {

namespace {

using namespace std::chrono_literals;
using socket_client_tools::runWithInput;

// Answers every prompt at once, or holds them until told.
class TestPrompter : public ApprovalPrompter {
public:
    // allow and deny answer inside present() itself; hold keeps the callback, so the client stays
    // without a reply until the test calls it.
    enum class Mode { allow, deny, hold };
    explicit TestPrompter(Mode mode) : mode_(mode) {}
    // Each held callback takes the decision as its argument: held.front()(true) approves the first
    // waiting program.
    void present(const ClientIdentity&, Answer onAnswer) override {
        ++presented;
        if (mode_ == Mode::hold)
            held.push_back(std::move(onAnswer));
        else
            onAnswer(mode_ == Mode::allow);
    }
    // Does nothing, so a held answer stays in the list even if the gate withdraws its prompt.
    void dismiss(const QString&) override {}
    std::atomic<int> presented{0};
    std::vector<Answer> held;

private:
    Mode mode_;
};

// Waits for a background result while handling this thread's events, because a request that needs
// approval could not finish if this thread simply blocked. get() empties the future, so it can be
// used once per future, and it passes on an exception thrown by the task.
template <typename T>
T pumpUntil(std::future<T>& future, std::chrono::milliseconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (future.wait_for(0ms) != std::future_status::ready && std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return future.get();
}

// GoogleTest builds a new fixture for each test, so only the static serial_ carries over.
// CLIServer::listen() blocks for as long as the server serves, so it runs on accept_ while the
// test thread acts as the client and handles events.
class SocketServer : public ::testing::Test {
protected:
    void SetUp() override {
        // The first test in the process gets gate-1.json, the next gate-2.json, so each gate
        // starts from its own settings file.
        suite_ = std::make_unique<DefaultsSuite>(QString::fromStdString(orveltest::testHome()) +
                                                 QStringLiteral("/gate-%1.json").arg(++serial_));
        gate_ = std::make_unique<ClientGate>(*suite_, 30s);
        path_ = controlSocketPath();
        ControlService* service = &service_;
        // Records each request before the service answers it. A client that has its reply has
        // therefore already been counted, and tests may compare handled() right after socat()
        // returns.
        handler_ = [this, service](const QByteArray& request, const QString& clientName) {
            {
                // Held only for the append, so that requests on other connections do not wait
                // while the service works.
                std::lock_guard<std::mutex> hold(seenMutex_);
                seen_.append({request, clientName});
            }
            return service->handle(request, std::nullopt, clientName);
        };
    }
    // The server goes first, so its accept thread is joined before the prompter is withdrawn. The
    // prompter is registered for the whole process and would otherwise stay in place for the next
    // test.
    void TearDown() override {
        stopServer();
        ClientGate::registerPrompter(nullptr);
    }

    // Returns once listen() has reported its outcome, whether listening, failed or stopped. The
    // accept thread must be joined by stopServer() or moved away before the next call, since
    // assigning over a joinable std::thread ends the program.
    CLIServer::StartResult startServer(CLIServer::Options options = {}) {
        if (!options.gate) options.gate = gate_.get();
        // A timeout of exactly 10 s becomes 1 s, so silent clients are dropped quickly. Any other
        // value stays, such as the 20 s of the connection cap test.
        if (options.ioTimeout == 10s) options.ioTimeout = 1s;
        server_ = CLIServer::make(handler_, options);
        // Shared with the callback, so the promise lives as long as either side needs it. A second
        // set_value() would throw, so listen() has to report once only.
        auto started = std::make_shared<std::promise<CLIServer::StartResult>>();
        auto result = started->get_future();
        // The thread holds its own reference, so the server outlives a reset of server_ for as
        // long as listen() runs.
        accept_ = std::thread([server = server_, started] {
            server->listen([started](const CLIServer::StartResult& r) { started->set_value(r); });
        });
        return result.get();
    }
    // stop() makes listen() return, join() waits for that, and only then is the reference dropped.
    // Calling it again does nothing, so TearDown may follow a test that has already stopped its
    // server.
    void stopServer() {
        if (server_) server_->stop();
        if (accept_.joinable()) accept_.join();
        server_.reset();
    }
    // One request through socat, the GUI thread answering prompts meanwhile.
    QByteArray socat(const QByteArray& input, const QStringList& prefix = {}) {
        // The prefix comes before socat on the command line, so a program such as runuser can
        // start it under another account.
        QStringList command = prefix;
        // Once its input has ended, socat waits up to 5 seconds for the reply; with its short
        // default wait a slow answer could be lost.
        command << QStringLiteral("socat") << QStringLiteral("-t") << QStringLiteral("5") << QStringLiteral("-")
                << QStringLiteral("UNIX-CONNECT:") + path_;
        auto reply = std::async(std::launch::async, [command, input] { return runWithInput(command, input); });
        return pumpUntil(reply);
    }
    int handled() {
        std::lock_guard<std::mutex> hold(seenMutex_);
        return int(seen_.size());
    }
    // Returns a copy made under the lock, so the caller can read it while connection threads go on
    // adding requests.
    QList<QPair<QByteArray, QString>> seen() {
        std::lock_guard<std::mutex> hold(seenMutex_);
        return seen_;
    }

    static inline int serial_ = 0;
    std::unique_ptr<DefaultsSuite> suite_;
    std::unique_ptr<ClientGate> gate_;
    ControlService service_;
    CLIServer::Handler handler_;
    QString path_;
    std::shared_ptr<CLIServer> server_;
    // Runs listen(). Destroying it while still joinable would end the program, so every path has
    // to join it or move it away.
    std::thread accept_;
    std::mutex seenMutex_;
    QList<QPair<QByteArray, QString>> seen_;
};

// The ASSERT macros return from this helper only; the calling test goes on after a failure.
void expectPing(const QByteArray& reply) {
    ASSERT_TRUE(reply.endsWith('\n')) << reply.toStdString();
    // Together with the check above, this means one line and nothing after it.
    ASSERT_EQ(reply.count('\n'), 1);
    // The last argument turns exceptions off: invalid text gives a discarded value, which fails
    // the is_object() check below.
    const auto json = nlohmann::json::parse(reply.constData(), reply.constData() + reply.size(), nullptr, false);
    ASSERT_TRUE(json.is_object()) << reply.toStdString();
    EXPECT_EQ(json.value("ok", false), true);
    EXPECT_EQ(json.value("app", ""), "Orvel");
    // The pid shows that the server in this process answered, and not some other one at the same
    // path.
    EXPECT_EQ(json.value("pid", 0), int(::getpid()));
    EXPECT_EQ(json.value("bundlePath", ""), QCoreApplication::applicationFilePath().toStdString());
}

TEST_F(SocketServer, OneRequestLineGetsOneReplyLine) {
    ClientGate::registerPrompter(std::make_shared<TestPrompter>(TestPrompter::Mode::allow));
    const CLIServer::StartResult started = startServer();
    ASSERT_EQ(started.kind, CLIServer::StartResult::Kind::listening) << started.message.toStdString();
    ASSERT_EQ(started.path, path_);
    struct stat file {};
    // lstat does not follow links, so the type and mode are those of the entry at the path itself.
    ASSERT_EQ(::lstat(QFile::encodeName(path_).constData(), &file), 0);
    EXPECT_TRUE(S_ISSOCK(file.st_mode));
    // Only the owner may connect to the socket, and below only the owner may enter its folder.
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(path_).path()).constData(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    const QByteArray ping = R"({"cmd":"ping"})";
    QByteArray padded = R"({"cmd":"ping","pad":")";
    // Fills up to the exact limit: 21 bytes so far, then the limit minus 23 of 'x', then the two
    // closing bytes.
    padded += QByteArray(CLIServer::maxRequestBytes - padded.size() - 2, 'x') + "\"}";
    ASSERT_EQ(padded.size(), CLIServer::maxRequestBytes);

    // A request ends at the first newline or, without one, when the client stops sending. In the
    // third case the second command and the garbage are dropped, so the service sees one ping.
    struct Case {
        const char* what;
        QByteArray sent;
        QByteArray handed;  // what the control service got
    } cases[] = {
        {"a line", ping + '\n', ping},
        {"no newline, then the end", ping, ping},
        {"bytes after the line", ping + "\n{\"cmd\":\"secret.list\"}\n garbage", ping},
        {"a megabyte without newline, then the end", padded, padded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = handled();
        expectPing(socat(c.sent));
        // Exactly one more, so bytes sent after the line did not become a second request.
        ASSERT_EQ(handled(), before + 1);
        EXPECT_EQ(seen().last().first, c.handed);
        EXPECT_TRUE(seen().last().second.startsWith(QStringLiteral("socat[")));
    }
    // An empty line passes the gate and is the control service's malformed request.
    EXPECT_EQ(socat("\n"), QByteArray("{\"ok\":false,\"error\":\"malformed request\"}\n"));
    // The client name of an approved program: its name and the connecting pid.
    EXPECT_TRUE(seen().last().second.startsWith(QStringLiteral("socat[")));

    // One byte over the limit: dropped without a reply; nothing reaches the service.
    const int before = handled();
    // The limit plus one byte, with no newline to end the request earlier.
    EXPECT_EQ(socat(padded + 'x'), QByteArray());
    // Ending without a byte gets no reply, unlike the lone newline above, which is a request with
    // an empty line.
    EXPECT_EQ(socat(QByteArray()), QByteArray());
    EXPECT_EQ(handled(), before);
}

// A server replaced before it began, whose thread runs only once its successor has bound the
// path: it must not take the successor's file, not yet listening, for one an earlier run left.
TEST_F(SocketServer, AReplacedServerStartingLateLeavesItsSuccessorsSocket) {
    ClientGate::registerPrompter(std::make_shared<TestPrompter>(TestPrompter::Mode::allow));
    CLIServer::Options options;
    options.gate = gate_.get();
    std::shared_ptr<CLIServer> replaced = CLIServer::make(handler_, options);
    // Stopped before its listen() has run, as when a restart overtakes a thread that has not been
    // scheduled yet.
    replaced->stop();
    std::optional<CLIServer::StartResult> late;
    // The hook runs on the successor's accept thread, between its bind and its listen. In that gap
    // a connection is refused just as with a stale socket, so trying to connect cannot tell the
    // two apart.
    CLIServerTesting::setAfterBind([&] {
        // Cleared first, so the nested listen() below does not run the hook again.
        CLIServerTesting::setAfterBind(nullptr);
        replaced->listen([&](const CLIServer::StartResult& r) { late = r; });
    });
    const CLIServer::StartResult started = startServer();
    // Clears the hook also when the successor failed before it reached its bind.
    CLIServerTesting::setAfterBind(nullptr);
    ASSERT_EQ(started.kind, CLIServer::StartResult::Kind::listening) << started.message.toStdString();
    // The value was set on the accept thread, but before the successor reported, so it can be read
    // once startServer() has returned.
    ASSERT_TRUE(late);
    EXPECT_EQ(late->kind, CLIServer::StartResult::Kind::stopped);
    struct stat file {};
    ASSERT_EQ(::lstat(QFile::encodeName(path_).constData(), &file), 0) << "the socket file is gone";
    // A file at the path is not enough; the ping shows that it still leads to the running
    // successor.
    EXPECT_TRUE(socat(R"({"cmd":"ping"})"
                      "\n")
                    .contains(R"("ok":true)"));
}

TEST_F(SocketServer, AClientThatSendsNothingIsDroppedAfterTheTimeout) {
    // No options are passed, so startServer() sets the timeout to 1 s.
    ASSERT_EQ(startServer().kind, CLIServer::StartResult::Kind::listening);
    const int fd = socket_client_tools::connectTo(QFile::encodeName(path_));
    ASSERT_GE(fd, 0);
    const auto began = std::chrono::steady_clock::now();
    bool closed = false;
    // The wait is far longer than the server's timeout, so closed becoming true means that the
    // server ended the connection and not that the poll ran out.
    EXPECT_EQ(socket_client_tools::readAll(fd, 8000, &closed), QByteArray());
    EXPECT_TRUE(closed);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 6s);
    // A line that never ends is dropped the same way.
    const int partial = socket_client_tools::connectTo(QFile::encodeName(path_));
    ASSERT_TRUE(socket_client_tools::sendAll(partial, R"({"cmd":"pi)"));
    EXPECT_EQ(socket_client_tools::readAll(partial, 8000, &closed), QByteArray());
    EXPECT_TRUE(closed);
    ::close(fd);
    ::close(partial);
    EXPECT_EQ(handled(), 0);
}

TEST_F(SocketServer, ARefusedProgramGetsTheGatesReplyAndNeverTheService) {
    ClientGate::registerPrompter(std::make_shared<TestPrompter>(TestPrompter::Mode::deny));
    ASSERT_EQ(startServer().kind, CLIServer::StartResult::Kind::listening);
    // Ping needs no approval and secret.get does, so a request naming both must not pass as a
    // ping. JSON readers differ on which of two equal keys counts, hence the same pair in the
    // other order below.
    const QByteArray refusal = socat(R"({"cmd":"ping","cmd":"secret.get","name":"X"})"
                                     "\n");
    EXPECT_EQ(refusal,
              QByteArray("{\"ok\":false,\"error\":\"socat is not allowed to use Orvel; the person can allow it in "
                         "Settings > Automation\",\"scope\":\"session\"}\n"));
    EXPECT_EQ(socat(R"({"cmd":"secret.get","cmd":"ping"})"
                    "\n"),
              refusal);
    EXPECT_EQ(socat("{\"cmd\":\"secret.list\"}\n"), refusal);
    // All three refusals were answered before the service saw anything.
    EXPECT_EQ(handled(), 0);
    // A ping needs no approval.
    expectPing(socat("{\"cmd\":\"ping\"}\n"));
    EXPECT_EQ(handled(), 1);
}

TEST_F(SocketServer, AnotherUserIsRefusedWhateverItAsks) {
    // Switching accounts with runuser needs root.
    if (::getuid() != 0) GTEST_SKIP() << "only root can act as another user here";
    ASSERT_EQ(startServer().kind, CLIServer::StartResult::Kind::listening);
    // Only the user check stands between: every folder on the way opened to traversal, the
    // socket to everyone.
    QStringList opened;
    // Walks from the socket's folder up to the test home and stops at the first folder outside it.
    // For a home /h and a socket in /h/a this opens /h/a and then /h. Mode 0711 lets others pass
    // through but not list.
    for (QString folder = QFileInfo(path_).path(); folder.startsWith(QString::fromStdString(orveltest::testHome()));
         folder = QFileInfo(folder).path()) {
        ::chmod(QFile::encodeName(folder).constData(), 0711);
        opened << folder;
    }
    ::chmod(QFile::encodeName(path_).constData(), 0666);
    const QStringList asPeer{QStringLiteral("runuser"), QStringLiteral("-u"), QStringLiteral("orvel-peer"),
                             QStringLiteral("--")};
    // The ping is included because it needs no approval: the user check has to come before that
    // exception.
    for (const QByteArray& request : {QByteArray("{\"cmd\":\"ping\"}\n"), QByteArray("{\"cmd\":\"secret.list\"}\n")}) {
        EXPECT_EQ(socat(request, asPeer), CLIServer::otherUserReply()) << request.toStdString();
    }
    EXPECT_EQ(CLIServer::otherUserReply(),
              QByteArray("{\"ok\":false,\"error\":\"the control socket only serves this user's processes\"}\n"));
    EXPECT_EQ(handled(), 0);
    // Closes the folders to other users again, so that later tests do not run with them open.
    for (const QString& folder : opened) ::chmod(QFile::encodeName(folder).constData(), 0700);
}

TEST_F(SocketServer, AProgramWaitingForThePersonHoldsUpNobodyElse) {
    auto prompter = std::make_shared<TestPrompter>(TestPrompter::Mode::hold);
    ClientGate::registerPrompter(prompter);
    ASSERT_EQ(startServer().kind, CLIServer::StartResult::Kind::listening);
    const QString path = path_;
    // Started directly, since socat() would not return before the reply. The longer -t keeps this
    // client waiting while the test does its other steps.
    auto waiting = std::async(std::launch::async, [path] {
        return runWithInput({QStringLiteral("socat"), QStringLiteral("-t"), QStringLiteral("30"), QStringLiteral("-"),
                             QStringLiteral("UNIX-CONNECT:") + path},
                            "{\"cmd\":\"secret.list\"}\n");
    });
    const auto until = std::chrono::steady_clock::now() + 20s;
    // The prompt arrives through this thread's events, so the loop has to handle them instead of
    // sleeping.
    while (prompter->held.empty() && std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(prompter->held.size(), 1u);
    // A second connection is served completely while the first still waits for its answer.
    expectPing(socat("{\"cmd\":\"ping\"}\n"));
    EXPECT_EQ(waiting.wait_for(0ms), std::future_status::timeout);
    prompter->held.front()(true);
    const QByteArray answered = pumpUntil(waiting);
    // This error comes from the service and not from the gate, so the approval did let the request
    // through.
    EXPECT_TRUE(answered.startsWith("{\"ok\":false,\"error\":\"secret.list is not available"))
        << answered.toStdString();
}

TEST_F(SocketServer, AtMost64ConnectionsAreServedAtOnce) {
    const int threadsBefore = socket_client_tools::threadCount();
    CLIServer::Options options;
    // Long enough that the idle connections are not dropped while the test counts them, and not 10
    // s, which startServer() would shorten.
    options.ioTimeout = 20s;
    ASSERT_EQ(startServer(options).kind, CLIServer::StartResult::Kind::listening);
    // Taken with the accept thread running; the count has to come back down to this once the
    // clients are gone.
    const int listening = socket_client_tools::threadCount();
    const QByteArray path = QFile::encodeName(path_);
    std::vector<int> idle;
    for (int i = 0; i < 64; ++i) idle.push_back(socket_client_tools::connectTo(path));
    const auto until = std::chrono::steady_clock::now() + 10s;
    // connect() succeeds as soon as the kernel has queued the connection, before the server has
    // accepted it, so the count has to be waited for.
    while (server_->activeConnections() < 64 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(server_->activeConnections(), 64);
    // A connection may be counted before its thread carries its name. The name is given as the 15
    // characters Linux keeps.
    while (socket_client_tools::threadCount("orvel.cli.clien") < 64 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(socket_client_tools::threadCount("orvel.cli.clien"), 64);

    // This connect still succeeds, because the kernel queues it; the refusal shows only as a close
    // without any reply.
    const int extra = socket_client_tools::connectTo(path);
    ASSERT_GE(extra, 0);
    bool closed = false;
    EXPECT_EQ(socket_client_tools::readAll(extra, 5000, &closed), QByteArray());
    EXPECT_TRUE(closed) << "the 65th connection is closed at once";
    ::close(extra);

    // All 64 slots still work after the refusal. readAll() returns when the server closes, so a
    // connection carries one request.
    for (int fd : idle) {
        ASSERT_TRUE(socket_client_tools::sendAll(fd, "{\"cmd\":\"ping\"}\n"));
        expectPing(socket_client_tools::readAll(fd, 10000));
        ::close(fd);
    }
    const auto settle = std::chrono::steady_clock::now() + 10s;
    while (socket_client_tools::threadCount() > listening && std::chrono::steady_clock::now() < settle)
        std::this_thread::sleep_for(10ms);
    // At most, not exactly: threads from earlier tests may have ended in the meantime and lowered
    // the count.
    EXPECT_LE(socket_client_tools::threadCount(), listening);
    EXPECT_EQ(socket_client_tools::threadCount("orvel.cli.clien"), 0);
    EXPECT_EQ(server_->activeConnections(), 0);
    stopServer();
    // Threads of earlier tests may end meanwhile, never begin.
    EXPECT_LE(socket_client_tools::threadCount(), threadsBefore);
}

TEST_F(SocketServer, WhatLiesAtThePathBeforeListening) {
    const QByteArray native = QFile::encodeName(path_);
    // No server has run in this test yet, so the folder may not exist.
    QDir().mkpath(QFileInfo(path_).path());
    const QString target = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/link-target");
    // The target of the symbolic link planted below. Its content is compared at the end to show
    // that replacing the link did not touch the file behind it.
    QFile keep(target);
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.write("kept");
    keep.close();

    // A file, a link to someone's file, a FIFO, and a socket nobody listens on: replaced.
    const std::function<bool()> plants[] = {
        [&] {
            QFile f(path_);
            return f.open(QIODevice::WriteOnly) && f.write("x") == 1;
        },
        [&] { return ::symlink(QFile::encodeName(target).constData(), native.constData()) == 0; },
        [&] { return ::mkfifo(native.constData(), 0600) == 0; },
        [&] {
            // Bound and closed without listening: the file stays, and connecting to it is refused.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
            const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            ::close(fd);
            return ok;
        },
    };
    // Each round plants one kind of entry, and the server has to replace it, answer through it and
    // remove its own socket on stopping. The unlink clears the path first, since planting over an
    // existing entry would fail or change it.
    for (const auto& plant : plants) {
        ::unlink(native.constData());
        ASSERT_TRUE(plant());
        const CLIServer::StartResult result = startServer();
        ASSERT_EQ(result.kind, CLIServer::StartResult::Kind::listening) << result.message.toStdString();
        expectPing(socat("{\"cmd\":\"ping\"}\n"));
        stopServer();
        EXPECT_FALSE(QFileInfo::exists(path_));
    }
    ASSERT_TRUE(keep.open(QIODevice::ReadOnly));
    EXPECT_EQ(keep.readAll(), QByteArray("kept"));

    // A live server of another app instance is left alone.
    client_processes::Child other(
        QStringLiteral("/usr/bin/socat"),
        {QStringLiteral("UNIX-LISTEN:") + path_ + QStringLiteral(",fork"), QStringLiteral("PIPE")});
    const auto until = std::chrono::steady_clock::now() + 10s;
    // Listening, not only bound.
    for (int probe = -1; probe < 0 && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(10ms)) {
        // A socket that is bound but not yet listening refuses the connection and could pass for a
        // stale one, so the test waits until a connection succeeds.
        probe = socket_client_tools::connectTo(native);
        if (probe >= 0) ::close(probe);
    }
    const CLIServer::StartResult refused = startServer();
    EXPECT_EQ(refused.kind, CLIServer::StartResult::Kind::failed);
    EXPECT_EQ(refused.message, QStringLiteral("Couldn\u2019t bind the socket (Address already in use)."));
    // Needed after a failed start too, to join the accept thread. It must leave the file alone,
    // because this server did not create it.
    stopServer();
    const int still = socket_client_tools::connectTo(native);
    ASSERT_GE(still, 0);
    // The other server echoes.
    ASSERT_TRUE(socket_client_tools::sendAll(still, "alive\n"));
    ::shutdown(still, SHUT_WR);
    // The shutdown above tells socat that no more input comes, so it finishes the echo and closes,
    // which ends this read before the 5 s wait.
    EXPECT_EQ(socket_client_tools::readAll(still, 5000), QByteArray("alive\n"));
    ::close(still);
    // Its forked children hold the listening socket until the kernel has ended them too.
    other.stop();
    const auto gone = std::chrono::steady_clock::now() + 10s;
    // Starts from 0 so that the loop runs at least once, and ends when a connection is refused or
    // 10 s have passed.
    for (int probe = 0; probe >= 0 && std::chrono::steady_clock::now() < gone; std::this_thread::sleep_for(10ms)) {
        probe = socket_client_tools::connectTo(native);
        if (probe >= 0) ::close(probe);
    }
    ::unlink(native.constData());
}

TEST_F(SocketServer, CyclesLeaveNoDescriptorOrThread) {
    ClientGate::registerPrompter(std::make_shared<TestPrompter>(TestPrompter::Mode::allow));
    // One warm-up: the pool and the suite open what they keep.
    ASSERT_EQ(startServer().kind, CLIServer::StartResult::Kind::listening);
    expectPing(socat("{\"cmd\":\"ping\"}\n"));
    // This command needs approval, so the warm-up takes the gate's path as well as the ping's.
    socat("{\"cmd\":\"secret.list\"}\n");
    stopServer();
    // Taken after the warm-up, so what is opened once and then kept does not count as a leak.
    const int fds = orveltest::openDescriptors();
    const int threads = socket_client_tools::threadCount();
    for (int i = 0; i < 15; ++i) {
        ASSERT_EQ(startServer().kind, CLIServer::StartResult::Kind::listening);
        expectPing(socat("{\"cmd\":\"ping\"}\n"));
        socat("{\"cmd\":\"secret.list\"}\n");
        // A connection that has sent nothing is open while the server stops, so each cycle also
        // covers stopping with a client attached.
        const int idle = socket_client_tools::connectTo(QFile::encodeName(path_));
        stopServer();
        ::close(idle);
        EXPECT_FALSE(QFileInfo::exists(path_));
    }
    const auto until = std::chrono::steady_clock::now() + 10s;
    // Threads and descriptors may be released shortly after stopServer() returns, so both counts
    // get up to 10 s to fall.
    while ((orveltest::openDescriptors() > fds || socket_client_tools::threadCount() > threads) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_LE(orveltest::openDescriptors(), fds);
    EXPECT_LE(socket_client_tools::threadCount(), threads);
    // A second stop does nothing.
    auto server = CLIServer::make(handler_);
    // This server has not listened at all; both calls must return without a thread or socket to
    // end.
    server->stop();
    server->stop();
}

TEST_F(SocketServer, AnOldServerNeverRemovesTheFileOfTheNextOne) {
    ASSERT_EQ(startServer().kind, CLIServer::StartResult::Kind::listening);
    // Moved out of the fixture so that startServer() can fill both members again while the old
    // server keeps running.
    std::shared_ptr<CLIServer> old = std::move(server_);
    std::thread oldAccept = std::move(accept_);
    // The next server binds the path while the old one is still winding down.
    ASSERT_EQ(::unlink(QFile::encodeName(path_).constData()), 0);
    ASSERT_EQ(startServer().kind, CLIServer::StartResult::Kind::listening);
    // The path now holds the successor's socket, so the old server must not remove a file merely
    // because it bears the name it once bound.
    old->stop();
    oldAccept.join();
    old.reset();
    ASSERT_TRUE(QFileInfo::exists(path_));
    expectPing(socat("{\"cmd\":\"ping\"}\n"));
    // The successor does remove the file, since it is its own.
    stopServer();
    EXPECT_FALSE(QFileInfo::exists(path_));
}

TEST_F(SocketServer, AStopBeforeListeningClosesRightAfterBinding) {
    // The options are given by position, so this line depends on the order of the fields in
    // CLIServer::Options.
    server_ = CLIServer::make(handler_, {1s, QString(), gate_.get(), 64});
    // The stop comes before the thread exists, an order startServer() cannot produce, so its steps
    // are written out here.
    server_->stop();
    auto started = std::make_shared<std::promise<CLIServer::StartResult>>();
    auto result = started->get_future();
    accept_ = std::thread([server = server_, started] {
        server->listen([started](const CLIServer::StartResult& r) { started->set_value(r); });
    });
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    // Reported as stopped and not as failed: an early stop is not an error.
    EXPECT_EQ(result.get().kind, CLIServer::StartResult::Kind::stopped);
    // The listen has returned by itself.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (server_.use_count() > 1 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    // The thread's reference is gone, so listen() returned without a further stop() and without a
    // join.
    EXPECT_EQ(server_.use_count(), 1);
    EXPECT_FALSE(QFileInfo::exists(path_));
    // No listener is left at the path, so connectTo() gives -1.
    EXPECT_LT(socket_client_tools::connectTo(QFile::encodeName(path_)), 0);
}

}  // namespace

}  // namespace socket_server_test
