// The orvel tool as built, against the control socket server with the real dispatcher in this
// process: typed options placed into the request by the JSON writer, usage errors that send
// nothing, whole objects through --json, the app not running at each access level, a stand-in
// app that the tool starts, and a server whose reply has no end of line.

#include "automation/approvals/ApprovalPrompter.h"
#include "automation/endpoints/CLIServer.h"
#include "automation/approvals/ClientGate.h"
#include "automation/control/ControlService.h"
#include "automation/control/SupportPaths.h"
#include "automation/endpoints/CommandLineToolTesting.h"
#include "cli_run.h"
#include "scm/GitToolSetup.h"
#include "common/prefs/DefaultsSuite.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace cli_commands_test {

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

const std::string builtTool = ORVEL_CLI_BINARY;

class AllowingPrompter : public ApprovalPrompter {
public:
    void present(const ClientIdentity&, Answer onAnswer) override { onAnswer(true); }
    void dismiss(const QString&) override {}
};

// Records whom each prompt names; answers at once when told to, else leaves the prompt open.
class RecordingPrompter : public ApprovalPrompter {
public:
    explicit RecordingPrompter(bool answers) : answers_(answers) {}
    void present(const ClientIdentity& identity, Answer onAnswer) override {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            named_.push_back(identity.name.toStdString());
        }
        if (answers_) onAnswer(true);
    }
    void dismiss(const QString&) override {
        std::lock_guard<std::mutex> hold(mutex_);
        ++dismissed_;
    }
    std::vector<std::string> named() {
        std::lock_guard<std::mutex> hold(mutex_);
        return named_;
    }
    int dismissed() {
        std::lock_guard<std::mutex> hold(mutex_);
        return dismissed_;
    }

private:
    bool answers_;
    std::mutex mutex_;
    std::vector<std::string> named_;
    int dismissed_ = 0;
};

// The built tool counts as the app's own for the gate, on every way out.
struct OwnTool {
    OwnTool() { CommandLineTool::testing::setToolPath(QString::fromStdString(builtTool)); }
    ~OwnTool() { CommandLineTool::testing::setToolPath(std::nullopt); }
};

// The children of a process, from /proc.
std::vector<pid_t> childrenOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> out;
    for (pid_t child = 0; in >> child;) out.push_back(child);
    return out;
}

template <typename T>
T pumpUntil(std::future<T>& future, std::chrono::milliseconds limit = 60s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (future.wait_for(0ms) != std::future_status::ready && std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return future.get();
}

std::string support() { return QDir(supportDirectoryURL()).absolutePath().toStdString(); }

void writeFile(const std::string& path, const std::string& bytes, mode_t mode = 0600) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    ::chmod(path.c_str(), mode);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class CliCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("ORVEL_SOCKET_NAME", "cli-test.sock", 1);
        QDir().mkpath(supportDirectoryURL());
        ::unlink((support() + "/agent-access").c_str());
        suite_ = std::make_unique<DefaultsSuite>(QString::fromStdString(orveltest::testHome()) +
                                                 QStringLiteral("/gate-%1.json").arg(++serial_));
        gate_ = std::make_unique<ClientGate>(*suite_, 30s);
        ClientGate::registerPrompter(std::make_shared<AllowingPrompter>());
    }
    void TearDown() override {
        stopServer();
        ClientGate::registerPrompter(nullptr);
    }

    void startServer() {
        ControlService* service = &service_;
        CLIServer::Handler handler = [this, service](const QByteArray& request, const QString& clientName) {
            {
                std::lock_guard<std::mutex> hold(seenMutex_);
                seen_.push_back(request.toStdString());
                // The compare and merge windows' answer, as they give it once closed.
                const Json sent = Json::parse(request.toStdString(), nullptr, false);
                if (!windowReply_.empty() && sent.is_object() && sent.contains("cmd") &&
                    (sent["cmd"] == "ui.compare.open" || sent["cmd"] == "ui.merge.open"))
                    return QByteArray::fromStdString(windowReply_);
            }
            return service->handle(request, std::nullopt, clientName);
        };
        CLIServer::Options options;
        options.gate = gate_.get();
        server_ = CLIServer::make(handler, options);
        auto started = std::make_shared<std::promise<CLIServer::StartResult>>();
        auto result = started->get_future();
        accept_ = std::thread([server = server_, started] {
            server->listen([started](const CLIServer::StartResult& r) { started->set_value(r); });
        });
        ASSERT_EQ(result.get().kind, CLIServer::StartResult::Kind::listening);
    }
    void stopServer() {
        if (server_) server_->stop();
        if (accept_.joinable()) accept_.join();
        server_.reset();
    }
    // The tool run off the GUI thread, which answers the gate meanwhile.
    cli_run::Result orvel(const std::vector<std::string>& args, const std::string& input = {},
                          const std::string& program = builtTool) {
        auto done = std::async(std::launch::async, [=] { return cli_run::run(program, args, input); });
        return pumpUntil(done);
    }
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> hold(seenMutex_);
        return seen_;
    }
    // Prompts recorded from here on, answered (allowed) at once or left open.
    static std::shared_ptr<RecordingPrompter> recordPrompts(bool answers) {
        auto prompter = std::make_shared<RecordingPrompter>(answers);
        ClientGate::registerPrompter(prompter);
        return prompter;
    }

    static inline int serial_ = 0;
    std::unique_ptr<DefaultsSuite> suite_;
    std::unique_ptr<ClientGate> gate_;
    ControlService service_;
    std::shared_ptr<CLIServer> server_;
    std::thread accept_;
    void answerWindows(const std::string& reply) {
        std::lock_guard<std::mutex> hold(seenMutex_);
        windowReply_ = reply;
    }

    std::mutex seenMutex_;
    std::vector<std::string> seen_;
    std::string windowReply_;
};

TEST_F(CliCommands, PingAndTypedOptionsReachTheDispatcherAsSent) {
    startServer();
    const cli_run::Result ping = orvel({"ping"});
    EXPECT_EQ(ping.status, 0) << ping.err;
    EXPECT_NE(ping.out.find("\"ok\": true"), std::string::npos) << ping.out;
    EXPECT_NE(ping.out.find("\"pid\": " + std::to_string(::getpid())), std::string::npos) << ping.out;

    // Quotes, a backslash, a line feed and non-ASCII text travel as data.
    const std::string sql = "select '\"x\\\n\" -- }{ \xc3\xa9";
    const cli_run::Result query = orvel({"query", "--connection", "prod", "--sql", sql});
    ASSERT_EQ(seen().size(), 2u);
    const std::string line = seen().back();
    EXPECT_EQ(line.find('\n'), std::string::npos) << "one request line";
    const Json sent = Json::parse(line);
    EXPECT_EQ(sent.at("cmd"), "query");
    EXPECT_EQ(sent.at("connection"), "prod");
    EXPECT_EQ(sent.at("sql").get<std::string>(), sql);
    EXPECT_EQ(sent.size(), 3u) << line;
    EXPECT_EQ(query.status, 1) << "no library here, so the verb refuses: " << query.out;

    orvel({"connection.create", "--name", "a", "--engine", "postgres", "--port", "5433", "--tags", "x", "--tags", "y",
           "--dryRun", "false", "--limit", "-9223372036854775808"});
    const Json create = Json::parse(seen().back());
    ASSERT_TRUE(create.at("port").is_number_integer()) << create.dump();
    EXPECT_EQ(create.at("port"), 5433);
    EXPECT_EQ(create.at("tags"), Json::array({"x", "y"}));
    EXPECT_EQ(create.at("dryRun"), false);
    EXPECT_EQ(create.at("limit").get<long long>(), std::numeric_limits<long long>::min());

    // The aliases name the fs verbs.
    orvel({"ls", "--connection", "c", "--path", "/"});
    EXPECT_EQ(Json::parse(seen().back()).at("cmd"), "fs.list");
    orvel({"rm", "--connection", "c", "--path", "/x", "--recursive", "true"});
    EXPECT_EQ(Json::parse(seen().back()).at("cmd"), "fs.rm");
    EXPECT_EQ(Json::parse(seen().back()).at("recursive"), true);
}

TEST_F(CliCommands, UsageErrorsNameTheKeyAndSendNothing) {
    startServer();
    const struct {
        std::vector<std::string> args;
        std::string named;
    } cases[] = {
        {{"connection.create", "--port", "54x"}, "--port"},
        {{"connection.create", "--port", "99999999999999999999"}, "--port"},
        {{"connection.create", "--port", ""}, "--port"},
        {{"connection.create", "--port", "0x10"}, "--port"},
        {{"fs.rm", "--recursive", "yes"}, "--recursive"},
        {{"fs.rm", "--recursive", "1"}, "--recursive"},
        {{"ping", "--nope", "1"}, "--nope"},
        {{"ping", "--name"}, "--name"},
        {{"ping", "--cmd", "secret.get"}, "--cmd"},
        {{"stage.put", "--files", "[]"}, "--files"},
        {{"ping", "--name", "\xff\xfe"}, "--name"},
        {{"ping", "--json", "[1]"}, "--json"},
        {{"ping", "--json", "{\"a\":"}, "--json"},
        {{"ping", "extra"}, "extra"},
        {{"--raw"}, "no verb"},
    };
    for (const auto& c : cases) {
        const cli_run::Result r = orvel(c.args);
        EXPECT_EQ(r.status, 2) << c.named;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    EXPECT_TRUE(seen().empty()) << seen().front();
}

// The tool answers its help itself, wherever it is asked for, and sends nothing.
TEST_F(CliCommands, HelpIsTheToolsOwnAnswer) {
    startServer();
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"help"}, {"query", "--help"}, {"fs.list", "--connection", "c", "-h"}}) {
        const cli_run::Result r = orvel(args);
        EXPECT_EQ(r.status, 0) << args.front() << r.err;
        EXPECT_TRUE(r.err.empty()) << r.err;
        EXPECT_EQ(r.out.rfind("usage: orvel <verb> [--<key> <value>]... [--json <object>|-] [--raw]\n", 0), 0u)
            << r.out;
        for (const char* part : {"  --json <object>", "  --raw ", "  --connection <text>", "  --port <number>",
                                 "  --recursive <true|false>", " fs.list", " ssh.exec", " note.set", " ui.git.commit"})
            EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
    }
    EXPECT_TRUE(seen().empty()) << seen().front();
}

TEST_F(CliCommands, RepliesAndExitCodes) {
    startServer();
    const cli_run::Result unknown = orvel({"frobnicate"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.out.find("unknown command: frobnicate"), std::string::npos) << unknown.out;

    // --raw: the line as the app wrote it, slashes escaped and all.
    const cli_run::Result raw = orvel({"ping", "--raw"});
    EXPECT_EQ(raw.status, 0);
    ASSERT_EQ(raw.out.back(), '\n');
    EXPECT_EQ(std::count(raw.out.begin(), raw.out.end(), '\n'), 1);
    const Json parsed = Json::parse(raw.out);
    EXPECT_EQ(parsed.at("pid"), ::getpid());
    EXPECT_EQ(parsed.dump().size() + 1 <= raw.out.size(), true);
}

TEST_F(CliCommands, WholeObjectsThroughJsonAndStdin) {
    startServer();
    orvel({"--json", R"({"name":"x"})", "workspace.create"});
    orvel({"workspace.create", "--json", "-"}, R"({"name":"x","cmd":"ping"})");
    // Options on top of the object; the verb always sets cmd.
    orvel({"--json", R"({"name":"x","port":1,"files":[{"path":"a","data":""}]})", "stage.put", "--name", "y"});
    const std::vector<std::string> requests = seen();
    ASSERT_EQ(requests.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        const Json sent = Json::parse(requests[size_t(i)]);
        EXPECT_EQ(sent, (Json{{"cmd", "workspace.create"}, {"name", "x"}})) << requests[size_t(i)];
    }
    const Json third = Json::parse(requests[2]);
    EXPECT_EQ(third.at("cmd"), "stage.put");
    EXPECT_EQ(third.at("name"), "y");
    EXPECT_EQ(third.at("files").at(0).at("path"), "a");

    const cli_run::Result bad = orvel({"ping", "--json", "-"}, "\xff not json");
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(seen().size(), 3u);
}

// A copy of the tool in a folder of its own, beside a stand-in app that records its arguments
// and then answers on the socket with socat.
struct ToolCopy {
    std::string folder;
    std::string tool;
    std::string record;
    std::string pidFile;

    explicit ToolCopy(const std::string& name) {
        folder = orveltest::testHome() + "/" + name;
        QDir(QString::fromStdString(folder)).removeRecursively();
        QDir().mkpath(QString::fromStdString(folder));
        tool = folder + "/orvel";
        record = folder + "/arguments";
        pidFile = folder + "/pid";
        writeFile(tool, readFile(builtTool), 0755);
        // socat reads commas and colons in an address, so the answer is a script of its own; it
        // leaves the socket file to the test, whose next server may stand at that path by the time
        // a stopped socat exits.
        writeFile(folder + "/answer", "#!/bin/sh\nread line\nprintf '%s\\n' '{\"ok\":true,\"app\":\"stand-in\"}'\n",
                  0755);
        writeFile(
            folder + "/orvel-app",
            "#!/bin/sh\n"
            "printf '%s\\n' \"$@\" >> '" +
                record +
                "'\n"
                "echo $$ > '" +
                pidFile +
                "'\n"
                "exec socat UNIX-LISTEN:\"$XDG_DATA_HOME/Orvel/$ORVEL_SOCKET_NAME\",fork,unlink-close=0 SYSTEM:'" +
                folder + "/answer'\n",
            0755);
    }
    ~ToolCopy() {
        const std::string pid = readFile(pidFile);
        if (!pid.empty()) ::kill(std::stoi(pid), SIGTERM);
        ::unlink(controlSocketPath().toStdString().c_str());
    }
};

TEST_F(CliCommands, WithoutTheAppTheAccessLevelDecides) {
    const std::string access = support() + "/agent-access";
    ToolCopy copy("not-started");
    const struct {
        const char* content;  // nullptr: no file
        std::string message;
    } cases[] = {
        {nullptr, "Orvel is not running.\n"},
        {"whileOpen", "Orvel is not running (external agent access: whileOpen).\n"},
        {"never", "Orvel is not running (external agent access: never).\n"},
        {"always\n", "Orvel is not running (external agent access: always?).\n"},
        {"\x1b[2Jalways", "Orvel is not running (external agent access: ?[2Jalways).\n"},
    };
    for (const auto& c : cases) {
        ::unlink(access.c_str());
        if (c.content) writeFile(access, c.content);
        const cli_run::Result r = orvel({"ping"}, {}, copy.tool);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, c.message);
    }
    // "always" through a link, in a FIFO, or past 16 bytes is not read.
    ::unlink(access.c_str());
    writeFile(support() + "/elsewhere", "always");
    ASSERT_EQ(::symlink((support() + "/elsewhere").c_str(), access.c_str()), 0);
    cli_run::Result r = orvel({"ping"}, {}, copy.tool);
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("unreadable"), std::string::npos) << r.err;
    ::unlink(access.c_str());
    ASSERT_EQ(::mkfifo(access.c_str(), 0600), 0);
    r = orvel({"ping"}, {}, copy.tool);
    EXPECT_EQ(r.status, 3) << "a FIFO must not block the read";
    ::unlink(access.c_str());
    writeFile(access, "always           ");
    r = orvel({"ping"}, {}, copy.tool);
    EXPECT_NE(r.err.find("larger than 16 bytes"), std::string::npos) << r.err;
    ::unlink(access.c_str());
    EXPECT_EQ(readFile(copy.record), "") << "nothing was started";
}

TEST_F(CliCommands, AlwaysStartsTheAppOnceInTheBackground) {
    ToolCopy copy("started");
    writeFile(support() + "/agent-access", "always");
    const cli_run::Result r = orvel({"ping"}, {}, copy.tool);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("stand-in"), std::string::npos) << r.out;
    EXPECT_EQ(readFile(copy.record), "--background\n");
    EXPECT_EQ(readFile(support() + "/agent-access"), "always") << "the tool never writes it";
    // Now it runs: a second request goes straight to it.
    EXPECT_EQ(orvel({"ping"}, {}, copy.tool).status, 0);
    EXPECT_EQ(readFile(copy.record), "--background\n");
    ::unlink((support() + "/agent-access").c_str());
}

// Runs the tool from `folder` (git runs it from the top of the working tree).
cli_run::Result inFolder(const std::string& folder, const std::vector<std::string>& args, const std::string& program,
                         const std::string& input = {}) {
    std::vector<std::string> words{"-C", folder, program};
    words.insert(words.end(), args.begin(), args.end());
    return cli_run::run("/usr/bin/env", words, input);
}

// diff and merge, the two commands git's difftool and mergetool run: files in place of
// --<key> <value>, made absolute against the tool's folder, and merge's exit status from
// `resolved`, which git takes as the merge's result.
TEST_F(CliCommands, DiffAndMergeSendTheWindowVerbsAndExitByTheirAnswer) {
    startServer();
    const std::string folder = orveltest::testHome() + "/w";
    QDir().mkpath(QString::fromStdString(folder));
    const auto run = [&](const std::vector<std::string>& args) {
        auto done = std::async(std::launch::async, [=] { return inFolder(folder, args, builtTool); });
        return pumpUntil(done);
    };

    answerWindows(R"({"ok":true,"closed":true})");
    cli_run::Result r = run({"diff", "/tmp/a.txt", "b.txt", "--wait"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.empty() && r.err.empty()) << r.out << r.err;
    ASSERT_EQ(seen().size(), 1u);
    EXPECT_EQ(Json::parse(seen().back()),
              (Json{{"cmd", "ui.compare.open"}, {"left", "/tmp/a.txt"}, {"right", folder + "/b.txt"}, {"wait", true}}));
    // Without --wait, no wait; paths tidied by their text, links not followed.
    ASSERT_EQ(::symlink("/etc", (folder + "/link").c_str()), 0);
    r = run({"diff", "./x/../a b.txt", "link/../q//r/./s"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Json::parse(seen().back()),
              (Json{{"cmd", "ui.compare.open"}, {"left", folder + "/a b.txt"}, {"right", folder + "/q/r/s"}}));
    // -- before a file that starts with a dash; --wait may come first.
    r = run({"diff", "--wait", "--", "-x", "/"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Json::parse(seen().back()),
              (Json{{"cmd", "ui.compare.open"}, {"left", folder + "/-x"}, {"right", "/"}, {"wait", true}}));
    answerWindows(R"({"ok":false,"error":"left: no such file"})");
    r = run({"diff", "a", "b"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "orvel: left: no such file\n");

    const struct {
        std::string reply;
        int status;
        std::string err;
    } merges[] = {
        {R"({"ok":true,"resolved":true})", 0, ""},
        {R"({"ok":true,"resolved":false})", 1, ""},
        {R"({"ok":true})", 1, ""},
        {R"({"ok":false,"error":"x.txt has no conflict markers to resolve"})", 1,
         "orvel: x.txt has no conflict markers to resolve\n"},
        {R"({"ok":false,"resolved":true,"error":"refused \u001b[2J"})", 1, "orvel: refused ?[2J\n"},
    };
    for (const auto& m : merges) {
        answerWindows(m.reply);
        const std::size_t before = seen().size();
        r = run({"merge", "x.txt", "--wait"});
        EXPECT_EQ(r.status, m.status) << m.reply << r.err;
        EXPECT_EQ(r.err, m.err) << m.reply;
        EXPECT_TRUE(r.out.empty()) << r.out;
        ASSERT_EQ(seen().size(), before + 1);
        EXPECT_EQ(Json::parse(seen().back()),
                  (Json{{"cmd", "ui.merge.open"}, {"path", folder + "/x.txt"}, {"wait", true}}));
    }

    // Wrong words send nothing and exit 2.
    const std::size_t sent = seen().size();
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"diff", "a"},
                                                                                      {"diff"},
                                                                                      {"diff", "a", "b", "c"},
                                                                                      {"diff", "a", "b", "--wiat"},
                                                                                      {"diff", "a", ""},
                                                                                      {"merge"},
                                                                                      {"merge", "a", "b", "--wait"},
                                                                                      {"merge", "--path", "a"},
                                                                                      {"merge", "\xff\xfe.txt"}}) {
        r = run(args);
        EXPECT_EQ(r.status, 2) << args.size() << r.err;
        EXPECT_NE(r.err.find("orvel: "), std::string::npos) << r.err;
    }
    EXPECT_EQ(seen().size(), sent);
    // Their help is the tool's own.
    r = run({"merge", "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("orvel merge <MERGED> [--wait]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("orvel diff <LOCAL> <REMOTE> [--wait]"), std::string::npos) << r.out;
    EXPECT_EQ(seen().size(), sent);
}

TEST_F(CliCommands, DiffAndMergeWithoutTheAppExitThree) {
    ToolCopy copy("diff-not-started");
    writeFile(support() + "/agent-access", "whileOpen");
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"diff", "a", "b", "--wait"}, {"merge", "x.txt", "--wait"}}) {
        const cli_run::Result r = orvel(args, {}, copy.tool);
        EXPECT_EQ(r.status, 3) << args.front();
        EXPECT_EQ(r.err, "Orvel is not running (external agent access: whileOpen).\n");
    }
    ::unlink((support() + "/agent-access").c_str());
    EXPECT_EQ(readFile(copy.record), "") << "nothing was started";
}

// git itself runs the tool through the entries the setup writes, from a HOME of its own, against
// the server here: difftool hands it the files, and mergetool takes its exit status as the
// merge's result.
TEST_F(CliCommands, GitsDifftoolAndMergetoolRunTheToolThroughTheWrittenEntries) {
    startServer();
    const OwnTool own;
    // Local files in a compare or merge window: nobody is asked about git's shell, or git.
    auto prompter = recordPrompts(false);
    const QString home = QString::fromStdString(orveltest::testHome() + "/git-home");
    QDir(home).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(home));
    const QString repo = home + QStringLiteral("/repo");
    ASSERT_TRUE(QDir().mkpath(repo));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.remove(QStringLiteral("GIT_CONFIG_GLOBAL"));
    env.insert(QStringLiteral("GIT_CONFIG_NOSYSTEM"), QStringLiteral("1"));
    for (const char* who : {"AUTHOR", "COMMITTER"}) {
        env.insert(QStringLiteral("GIT_%1_NAME").arg(QLatin1String(who)), QStringLiteral("T"));
        env.insert(QStringLiteral("GIT_%1_EMAIL").arg(QLatin1String(who)), QStringLiteral("t@orvel.invalid"));
    }
    // git off the GUI thread, which answers the gate meanwhile.
    const auto git = [&](const QStringList& args, const QByteArray& input = {}) {
        auto done = std::async(std::launch::async, [&, args, input] {
            QProcess p;
            p.setWorkingDirectory(repo);
            p.setProcessEnvironment(env);
            p.start(QStringLiteral("/usr/bin/git"), args);
            p.write(input);
            p.closeWriteChannel();
            p.waitForFinished(120000);
            return std::make_pair(p.exitCode(),
                                  QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()));
        });
        return pumpUntil(done, 150s);
    };
    // The setup's writes, with HOME at the temporary folder.
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", home.toUtf8());
    const std::optional<QString> written = GitToolSetup::writeGitToolConfig(QString::fromStdString(builtTool));
    qputenv("HOME", savedHome);
    ASSERT_EQ(written, std::nullopt);
    EXPECT_EQ(git({"config", "--global", "--get", "mergetool.orvel.trustExitCode"}).second, QStringLiteral("true\n"));

    ASSERT_EQ(git({"init", "-q", "-b", "main"}).first, 0);
    writeFile(repo.toStdString() + "/c.txt", "base\n");
    ASSERT_EQ(git({"add", "c.txt"}).first, 0);
    ASSERT_EQ(git({"commit", "-q", "-m", "base"}).first, 0);
    writeFile(repo.toStdString() + "/c.txt", "changed\n");

    answerWindows(R"({"ok":true,"closed":true})");
    auto out = git({"difftool"});
    EXPECT_EQ(out.first, 0) << out.second.toStdString();
    ASSERT_EQ(seen().size(), 1u) << "no prompt, one file";
    const Json diff = Json::parse(seen().back());
    EXPECT_EQ(diff.at("cmd"), "ui.compare.open");
    EXPECT_EQ(diff.at("wait"), true);
    EXPECT_EQ(diff.at("right"), repo.toStdString() + "/c.txt") << "the working tree's file, made absolute";
    EXPECT_NE(diff.at("left").get<std::string>().find("c.txt"), std::string::npos) << diff.dump();
    EXPECT_EQ(diff.at("left").get<std::string>().front(), '/');

    // A real conflict.
    ASSERT_EQ(git({"commit", "-q", "-am", "ours"}).first, 0);
    ASSERT_EQ(git({"checkout", "-q", "-b", "other", "HEAD~1"}).first, 0);
    writeFile(repo.toStdString() + "/c.txt", "theirs\n");
    ASSERT_EQ(git({"commit", "-q", "-am", "theirs"}).first, 0);
    ASSERT_EQ(git({"checkout", "-q", "main"}).first, 0);
    ASSERT_NE(git({"merge", "-q", "other"}).first, 0);
    const auto unmerged = [&] { return git({"ls-files", "-u"}).second; };
    ASSERT_FALSE(unmerged().isEmpty());

    // The window closed without saving: git reports the merge failed and keeps the conflict.
    answerWindows(R"({"ok":true,"resolved":false})");
    out = git({"mergetool"}, "\n");
    EXPECT_NE(out.first, 0) << out.second.toStdString();
    EXPECT_NE(out.second.indexOf(QStringLiteral("merge of c.txt failed")), -1) << out.second.toStdString();
    EXPECT_FALSE(unmerged().isEmpty());
    EXPECT_EQ(Json::parse(seen().back()),
              (Json{{"cmd", "ui.merge.open"}, {"path", repo.toStdString() + "/c.txt"}, {"wait", true}}));

    // Saved: git marks the file resolved.
    answerWindows(R"({"ok":true,"resolved":true})");
    const std::size_t before = seen().size();
    out = git({"mergetool"}, "\n");
    EXPECT_EQ(out.first, 0) << out.second.toStdString();
    EXPECT_EQ(seen().size(), before + 1);
    EXPECT_TRUE(unmerged().isEmpty()) << unmerged().toStdString();
    EXPECT_EQ(git({"diff", "--cached", "--name-only"}).second, QStringLiteral("c.txt\n"));
    EXPECT_TRUE(prompter->named().empty());
}

// The tool started through shells, launchers and interpreters: the prompt names the program
// that started them (this test, or git for an alias git runs through sh), never one of them.
TEST_F(CliCommands, AnApprovalNeverNamesAShellOrLauncher) {
    startServer();
    const OwnTool own;
    auto prompter = recordPrompts(true);
    const std::string me = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString();
    const std::string tool = builtTool;
    // "; :" keeps each shell from replacing itself with the last command.
    const struct {
        std::string program;
        std::vector<std::string> args;
    } starts[] = {
        {"/bin/sh", {"-c", tool + " ui.state; :"}},
        {"/bin/bash", {"-c", tool + " ui.state; :"}},
        {"/bin/sh", {"-c", "timeout 60 " + tool + " ui.state; :"}},
        {"/bin/sh", {"-c", "env " + tool + " ui.state; :"}},
        {"/bin/sh", {"-c", "nohup " + tool + " ui.state 2>/dev/null; :"}},
        {"/bin/sh", {"-c", "echo ui.state | xargs " + tool + "; :"}},
        {"/usr/bin/python3", {"-c", "import subprocess; subprocess.run(['" + tool + "', 'ui.state'])"}},
        {"/bin/sh", {"-c", "sh -c 'bash -c \"" + tool + " ui.state; :\"; :'; :"}},
    };
    for (const auto& start : starts) {
        SCOPED_TRACE(start.args.back());
        // Each start asks afresh: no decision is kept between them.
        gate_->forget(QStringLiteral("path:") + QCoreApplication::applicationFilePath());
        for (const ClientApproval& a : gate_->loadApprovals()) gate_->forget(a.key);
        const std::size_t asked = prompter->named().size();
        const cli_run::Result r = orvel(start.args, {}, start.program);
        ASSERT_EQ(prompter->named().size(), asked + 1) << r.err;
        EXPECT_EQ(prompter->named().back(), me);
    }

    // git runs an alias through sh: git is the one asked about.
    const QString home = QString::fromStdString(orveltest::testHome() + "/alias-home");
    ASSERT_TRUE(QDir().mkpath(home));
    for (const ClientApproval& a : gate_->loadApprovals()) gate_->forget(a.key);
    auto done = std::async(std::launch::async, [&] {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("GIT_CONFIG_NOSYSTEM"), QStringLiteral("1"));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(home);
        p.start(QStringLiteral("/usr/bin/git"),
                {QStringLiteral("-c"),
                 QStringLiteral("alias.st=!") + QString::fromStdString(tool) + QStringLiteral(" ui.state; :"),
                 QStringLiteral("st")});
        p.waitForFinished(120000);
        return p.exitCode();
    });
    pumpUntil(done);
    ASSERT_FALSE(prompter->named().empty());
    EXPECT_EQ(prompter->named().back(), "git");
    for (const ClientApproval& a : gate_->loadApprovals())
        EXPECT_FALSE(ClientIdentity::isLauncherName(a.name)) << a.name.toStdString();
}

// A shell whose starting program has quit cannot be looked through: it is turned away with the
// reason, and nobody is asked.
TEST_F(CliCommands, AnOrphanedShellIsRefusedWithItsReason) {
    startServer();
    const OwnTool own;
    auto prompter = recordPrompts(true);
    // The inner shell waits until the outer one has ended and it was adopted, then runs the
    // tool; its output still reaches the pipes this test reads.
    const std::string script = orveltest::testHome() + "/adopted.sh";
    writeFile(script, "p=$1\nwhile [ \"$(cut -d' ' -f4 /proc/$$/stat)\" = \"$p\" ]; do sleep 0.05; done\n" + builtTool +
                          " ui.state\n:\n");
    const cli_run::Result r = orvel({"-c", "sh " + script + " $$ & :"}, {}, "/bin/sh");
    const std::string said = r.out + r.err;
    EXPECT_NE(said.find("is a shell or launcher"), std::string::npos) << said;
    // Named by its real path: sh is a link to another shell here.
    const std::string shell =
        QFileInfo(QFileInfo(QStringLiteral("/bin/sh")).canonicalFilePath()).fileName().toStdString();
    EXPECT_NE(said.find("\xe2\x80\x9c" + shell + "\xe2\x80\x9d"), std::string::npos) << said;
    EXPECT_TRUE(prompter->named().empty());
    EXPECT_TRUE(gate_->loadApprovals().isEmpty());
}

// The tool leaves while its prompt is open: the prompt goes, and an approval given afterwards
// runs nothing and keeps nothing.
TEST_F(CliCommands, APromptWhoseClientLeftIsWithdrawnAndRunsNothing) {
    // A prompt that would stay open far longer than this test waits, unless withdrawn.
    gate_ = std::make_unique<ClientGate>(*suite_, 3600s);
    startServer();
    const OwnTool own;
    auto prompter = recordPrompts(false);
    const std::string pidFile = orveltest::testHome() + "/shell.pid";
    ::unlink(pidFile.c_str());
    auto done = std::async(std::launch::async, [&] {
        return cli_run::run("/bin/sh", {"-c", "echo $$ > " + pidFile + "; " + builtTool + " library.list; :"});
    });
    const auto pumpFor = [](const std::function<bool()>& ready) {
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (!ready() && std::chrono::steady_clock::now() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return ready();
    };
    ASSERT_TRUE(pumpFor([&] { return !gate_->pendingApprovals().isEmpty(); }));
    const QString key = gate_->pendingApprovals().front().key;
    const pid_t shell = pid_t(std::stol(readFile(pidFile)));
    std::vector<pid_t> tools = childrenOf(shell);
    ASSERT_EQ(tools.size(), 1u);
    ASSERT_EQ(::kill(tools.front(), SIGKILL), 0);
    EXPECT_TRUE(pumpFor([&] { return gate_->pendingApprovals().isEmpty(); })) << "the prompt is withdrawn";
    EXPECT_GE(prompter->dismissed(), 1);
    gate_->answerPending(key, true);
    pumpUntil(done);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    for (const std::string& line : seen()) EXPECT_EQ(line.find("library.list"), std::string::npos) << line;
    EXPECT_TRUE(gate_->loadApprovals().isEmpty());
}

// Compare and merge windows over local files ask nothing, however the tool was started.
TEST_F(CliCommands, LocalCompareAndMergeWindowsAskNothing) {
    startServer();
    const OwnTool own;
    auto prompter = recordPrompts(false);
    answerWindows(R"({"ok":true,"closed":true})");
    for (const std::string& words : {builtTool + " diff /tmp/a /tmp/b; :", builtTool + " merge /tmp/m; :"}) {
        const cli_run::Result r = orvel({"-c", words}, {}, "/bin/sh");
        EXPECT_NE(r.status, 3) << r.err;
    }
    ASSERT_EQ(seen().size(), 2u);
    EXPECT_TRUE(prompter->named().empty());
    // A side on a connection reaches the library: that is asked about (and left open here).
    const std::size_t before = seen().size();
    auto done = std::async(std::launch::async, [&] {
        return cli_run::run(builtTool, {"ui.compare.open", "--left", "/a", "--right", "/b", "--leftConnection", "c"});
    });
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (gate_->pendingApprovals().isEmpty() && std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_FALSE(gate_->pendingApprovals().isEmpty());
    gate_->answerPending(gate_->pendingApprovals().front().key, false);
    pumpUntil(done);
    EXPECT_EQ(seen().size(), before);
}

TEST_F(CliCommands, AReplyWithoutEndIsCutAtTheBound) {
    const std::string path = controlSocketPath().toStdString();
    ::unlink(path.c_str());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    std::atomic<long long> written{0};
    std::thread server([&] {
        // A tool that never connects must not hold the test.
        pollfd incoming{listener, POLLIN, 0};
        if (::poll(&incoming, 1, 60000) != 1) return;
        const int fd = ::accept(listener, nullptr, nullptr);
        char request[4096];
        (void)::recv(fd, request, sizeof request, 0);
        const std::string chunk(1 << 20, 'x');
        for (int i = 0; i < 300; ++i) {
            const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            written += n;
        }
        ::close(fd);
    });
    // The bound, its last growth step (128 MiB held while 256 are taken) and the tool fit in 640 MiB;
    // more than the bound, grown by doubling (768 MiB at its step past 256), does not.
    const cli_run::Result r = orvel(cli_run::withAddressSpace(640, builtTool, {"ping"}), {}, "/usr/bin/prlimit");
    server.join();
    ::close(listener);
    ::unlink(path.c_str());
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("exceeds 256 MiB"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_LT(written.load(), 300ll << 20) << "the tool stopped reading";
}

}  // namespace

}  // namespace cli_commands_test
