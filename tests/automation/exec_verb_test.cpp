// ssh.exec through the real control socket over a temp library: SSH and SFTP connections to the
// sshd peer behind a relay of the test's own (its connection count is the login count), logging
// in with the peer's key whose text and passphrase the keyring peer holds. The checks in their
// order with their audit rows, the runs as sshd reports them, the day's transcript, one-time
// grants, the pooled client against the per-call one, and a server that drops its connections.

#include "../connect/SshOpen.h"
#include "library_verbs_fixture.h"

#include "automation/verbs/library/LibraryListings.h"
#include "automation/verbs/ExecVerb.h"
#include "automation/endpoints/mcp/MCPServer.h"
#include "automation/exec/CommandTranscript.h"
#include "automation/verbs/files/FileSession.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/prefs/OrvelPreferences.h"
#include "files/browser/RemoteChangeCenter.h"
#include "library/records/AutomationExec.h"
#include "library/LibraryRules.h"
#include "common/threads/SerialQueue.h"
#include "security/KnownHosts.h"
#include "support/JournalSink.h"
#include "support/LoopbackPort.h"
#include "support/TcpRelay.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace exec_verb_test {

namespace {

using namespace library_verbs_fixture;

// A file that cannot be opened reads as "<missing>", so it differs from an empty one in failure
// messages. The callers cope with the marker: it does not start like a key, it counts as no
// logins, and as a /proc stat line it has too few fields to be used.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Holds one SSH connection, box, that is ready to run commands: key and passphrase in the keyring,
// host key pinned, exec permission given. Tests send requests with exec() and then compare four
// witnesses: the JSON reply, the newest audit row, the day's transcript and the relay's connection
// count. A connection added by a test needs context->save() and, unless a grant opens it, its own
// place on the exec list.
class ExecVerbTest : public LibraryVerbsFixture {
protected:
    void SetUp() override {
        LibraryVerbsFixture::SetUp();
        ASSERT_TRUE(knownHosts_.isValid());
        // Host keys are looked up in a file of this test's directory, so the result does not
        // depend on what the account running the tests has accepted before. TearDown removes the
        // override.
        KnownHosts::setPathOverride(knownHosts_.filePath(QStringLiteral("known_hosts")));
        ExecVerb::install(*service_);
        LibraryListings::install(*service_);
        prod_ = workspace(QStringLiteral("Prod"));
        key_ = new Credential(QStringLiteral("tester key"), CredentialType::sshKey,
                              QString::fromStdString(sshd_.get("user")), QString(), 0);
        context->insert(key_);
        const QByteArray keyText = readFile(QString::fromStdString(sshd_.get("key")));
        ASSERT_TRUE(keyText.startsWith("-----BEGIN"));
        // The key's text and its passphrase go into separate slots of the same credential id,
        // since the peer's key is encrypted and a login needs both.
        ASSERT_EQ(LibsecretBackend().store(KeychainStore::account(key_->id(), Slot::secret), false, keyText),
                  SecretBackend::Status::ok);
        ASSERT_EQ(LibsecretBackend().store(KeychainStore::account(key_->id(), Slot::passphrase), false,
                                           QByteArray::fromStdString(sshd_.get("passphrase"))),
                  SecretBackend::Status::ok);
        box_ = connection(QStringLiteral("box"), key_, prod_);
        // save() gives a value that is true on failure, hence the ASSERT_FALSE here and in the
        // tests.
        ASSERT_FALSE(context->save());
        ASSERT_TRUE(setAutomationExecAllowed(true, box_->id()));
    }
    void TearDown() override {
        // These settings are shared by the whole process, and some tests switch them on. Resetting
        // them here rather than in the tests covers a test that left early through a failed
        // ASSERT.
        OrvelPreferences::shared().setBool(false, QString::fromLatin1(FileSession::poolDisabledKey), true);
        OrvelPreferences::shared().defaults().setBool(QStringLiteral("debugLogging"), false);
        OrvelPreferences::shared().defaults().setBool(LogCategories::switchKey(LogCategory::app), false);
        // Clears the entire exec list, so connections allowed by a single test are taken off along
        // with box.
        for (const QString& id : AutomationExec::execConnections())
            setAutomationExecAllowed(false, QUuid::fromString(id));
        KnownHosts::setPathOverride(std::nullopt);
        LibraryVerbsFixture::TearDown();
    }
    // Builds a connection to the sshd peer that goes through the relay, and inserts it without
    // saving. With pinned false the server's key is left unknown. Only the fields named here are
    // replaced; the rest keep what the new connection started with.
    Connection* connection(const QString& name, Credential* login, Workspace* in,
                           ConnectionKind kind = ConnectionKind::ssh, bool pinned = true) {
        auto* c = new Connection(QUuid::createUuid(), name, QString(), kind, false, QString(), in, login);
        ConnectionFields fields = c->fields();
        fields.host = QStringLiteral("127.0.0.1");
        fields.port = relay_.port();
        if (pinned)
            fields.pinnedCertSHA256 =
                QString::fromLatin1(sshopen::hostKeyPin(QString::fromStdString(sshd_.get("host_ed25519"))));
        c->setFields(fields);
        context->insert(c);
        return c;
    }
    Json exec(const std::string& command, Json extra = Json::object(),
              const std::optional<ControlCaller>& as = std::nullopt) {
        Json request = {{"cmd", "ssh.exec"}, {"connection", "box"}, {"command", command}};
        // update() overwrites keys already present, so an extra of {"connection", "asks-key"}
        // replaces the default box while the command stays.
        request.update(extra);
        return send(request, as);
    }
    QList<AgentAuditEntry*> audits() const {
        QList<AgentAuditEntry*> out;
        for (AgentAuditEntry* e : context->fetch<AgentAuditEntry>())
            if (e->command() == QLatin1String("ssh.exec")) out.append(e);
        // Sorted by time because the tests rely on first() and last() meaning oldest and newest,
        // which the fetch does not promise.
        std::sort(out.begin(), out.end(), [](AgentAuditEntry* a, AgentAuditEntry* b) { return a->at() < b->at(); });
        return out;
    }
    // Null until something has been audited, so tests that read the first row assert on it before
    // using it.
    AgentAuditEntry* lastAudit() const {
        const QList<AgentAuditEntry*> all = audits();
        return all.isEmpty() ? nullptr : all.last();
    }
    // The day's transcript once the queue has written what it was given.
    static QString transcript() {
        CommandTranscript::queue().sync([] {});
        return QString::fromUtf8(readFile(CommandTranscript::directory() + QLatin1Char('/') +
                                          CommandTranscript::fileName(QDateTime::currentDateTime())));
    }

    const orveltest::Peer sshd_ = orveltest::requirePeer("sshd");
    // Must stay below sshd_: members are built in the order they are declared, and the relay takes
    // its target from the peer.
    orveltest::TcpRelay relay_{sshd_.get("host"), sshd_.port()};
    QTemporaryDir knownHosts_;
    Workspace* prod_ = nullptr;
    Credential* key_ = nullptr;
    Connection* box_ = nullptr;
};

// Keeps the journal lines of this verb only. The test below expects two lines on its second read
// and just the eight new ones on its third, so each read of the sink yields what arrived since the
// one before.
QStringList execDebugLines(orveltest::JournalSink& sink) {
    QStringList out;
    for (const QString& line : sink.messages())
        if (line.startsWith(QLatin1String("control ssh.exec "))) out.append(line);
    return out;
}

// Walks the checks from the outside in: missing input, network callers, connection lookup, kind,
// exec permission, access mode, login, and last the command's own text. Input errors and a failed
// lookup leave no audit row and no journal line; the refusals tested after them leave one of each.
TEST_F(ExecVerbTest, ChecksAnswerInOrderAndRefusalsAfterTheLookupAreAudited) {
    orveltest::JournalSink sink(QStringLiteral("exec-journal"));
    DefaultsSuite& prefs = OrvelPreferences::shared().defaults();
    // The debug lines need both the general switch and the one of the app category.
    ASSERT_TRUE(prefs.setBool(QStringLiteral("debugLogging"), true));
    ASSERT_TRUE(prefs.setBool(LogCategories::switchKey(LogCategory::app), true));
    EXPECT_EQ(error({{"cmd", "ssh.exec"}, {"connection", ""}, {"command", "true"}}), "missing connection");
    EXPECT_EQ(error({{"cmd", "ssh.exec"}, {"connection", "box"}}), "missing command");
    EXPECT_EQ(error({{"cmd", "ssh.exec"}, {"connection", "box"}, {"command", "  \n  "}}), "missing command");
    // Only an empty connection name counts as missing. Two blanks are looked up as they stand, and
    // the message ends in those same two blanks. A command of nothing but white space, by
    // contrast, is missing.
    EXPECT_EQ(error({{"cmd", "ssh.exec"}, {"connection", "  "}, {"command", "true"}}), "no connection named   ");
    EXPECT_TRUE(audits().isEmpty());
    EXPECT_TRUE(execDebugLines(sink).isEmpty());

    // An agent over MCP through a network client's TLS connection, and the network client itself.
    ControlCandidate laptop;
    laptop.id = QUuid::createUuid();
    laptop.name = QStringLiteral("laptop");
    const ControlCaller networkClient = makeNetworkCaller(laptop, true, true);
    for (const ControlCaller& network : {makeMCPCaller(QStringLiteral("far"), true, networkClient), networkClient}) {
        SCOPED_TRACE(network.name.toStdString());
        // Neither name exists in the library, yet the answer is about the caller: the network
        // check comes before the lookup. The audit row therefore records the names as the request
        // gave them.
        EXPECT_EQ(error({{"cmd", "ssh.exec"}, {"connection", "Nowhere"}, {"workspace", "Elsewhere"}, {"command", "id"}},
                        network),
                  "ssh.exec runs commands on a server and is available only to clients on this computer");
        ASSERT_NE(lastAudit(), nullptr);
        EXPECT_EQ(lastAudit()->connectionName(), QStringLiteral("Nowhere"));
        EXPECT_EQ(lastAudit()->workspaceName(), QStringLiteral("Elsewhere"));
        EXPECT_EQ(lastAudit()->caller(), network.name);
        EXPECT_EQ(lastAudit()->path(), QStringLiteral("id"));
        EXPECT_FALSE(lastAudit()->succeeded());
    }
    ASSERT_EQ(audits().size(), 2);
    // The caller's name joins both ends, the agent and the network client that carried it, so the
    // row tells which machine the command came through.
    EXPECT_EQ(audits().first()->caller(), QStringLiteral("mcp:far via laptop"));
    const QStringList networkLines = execDebugLines(sink);
    ASSERT_EQ(networkLines.size(), 2);
    // The journal line has the form connection:command -> outcome (duration); only the duration
    // varies, so the rest is matched word for word.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^control ssh.exec Nowhere:id -> ssh.exec runs commands on a server "
                                                  "and is available only to clients on this computer \\(\\d+ms\\)$"))
                    .match(networkLines.first())
                    .hasMatch())
        << networkLines.first().toStdString();

    // The connections from here on each fail exactly one check, or two where the order is the
    // point: ro2 is read-only and also lacks the exec permission.
    Connection* db = connection(QStringLiteral("db"), key_, prod_, ConnectionKind::postgres);
    connection(QStringLiteral("closed"), key_, prod_);
    Connection* agents = connection(QStringLiteral("agents"), key_, prod_);
    agents->setAccessMode(ConnectionAccessMode::agentsReadOnly);
    Connection* readOnly = connection(QStringLiteral("ro"), key_, prod_);
    readOnly->setAccessMode(ConnectionAccessMode::readOnly);
    Connection* readOnlyUnlisted = connection(QStringLiteral("ro2"), key_, prod_);
    readOnlyUnlisted->setAccessMode(ConnectionAccessMode::readOnly);
    Connection* asks = connection(QStringLiteral("asks"), nullptr, prod_);
    ConnectionFields fields = asks->fields();
    fields.asksForLogin = true;
    asks->setFields(fields);
    Connection* bare = connection(QStringLiteral("bare"), nullptr, nullptr, ConnectionKind::sftp);
    // A credential attached wins over the asked login: it runs.
    Connection* asksWithKey = connection(QStringLiteral("asks-key"), key_, prod_);
    fields = asksWithKey->fields();
    fields.asksForLogin = true;
    asksWithKey->setFields(fields);
    ASSERT_FALSE(context->save());
    // Being on the list lets these get past the exec permission to the check meant for them. The
    // two left out, closed and ro2, must stop at the permission itself.
    for (Connection* c : {db, agents, readOnly, asks, bare, asksWithKey})
        ASSERT_TRUE(setAutomationExecAllowed(true, c->id()));

    const std::string grantExec =
        " does not allow automation to run commands on this computer. Ask the person with request.create kind "
        "grant.exec (orvel_request) and a reason, then poll request.list for their answer; they can also turn on "
        "\"Allow automation to run commands\" in the connection editor. Do not look for another way in.";
    struct Case {
        const char* connection;
        std::string error;
    };
    // Each row names the connection and the full text it must answer. All rows send the same
    // command, which holds a NUL, so the first seven also prove that their check comes before the
    // one on the command's text; only box gets that far.
    const std::vector<Case> cases = {
        {"db", "db is a PostgreSQL connection; commands run only on SSH and SFTP connections"},
        {"closed", "closed" + grantExec},
        {"agents",
         accessModeExplanation(QStringLiteral("agents"), ConnectionAccessMode::agentsReadOnly, true).toStdString()},
        {"ro", "ro is read-only: nothing may change data through it. Change Access in the connection editor to allow "
               "writes."},
        // The exec permission is asked before the access mode.
        {"ro2", "ro2" + grantExec},
        {"asks", "\u201C"
                 "asks\u201D asks for a username and password each time it connects, and automation cannot "
                 "answer that. Ask the person to open it in Orvel, or to attach a saved credential to it."},
        {"bare", missingCredentialMessage(QStringLiteral("bare"), ConnectionKind::sftp).toStdString()},
        // The core would read only "ls": the text the audit and the transcript show is refused whole.
        {"box", "the command holds a NUL character, which cannot be sent to the server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connection);
        // The NUL is added as a string of length one because a plain literal would end at it. The
        // command is 13 bytes long: "ls", the NUL, and ten more after it.
        const std::string command = std::string("ls") + std::string(1, '\0') + "; rm -rf x";
        EXPECT_EQ(error({{"cmd", "ssh.exec"}, {"connection", c.connection}, {"command", command}}), c.error);
        AgentAuditEntry* row = lastAudit();
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->connectionName().toStdString(), c.connection);
        // The outcome in the audit row is the very text the caller was given.
        EXPECT_EQ(row->outcome().toStdString(), c.error);
        EXPECT_FALSE(row->succeeded());
    }
    // Two rows from the network callers and eight from the cases make ten.
    EXPECT_EQ(audits().size(), 2 + int(cases.size()));
    // The refused command is logged whole, past its NUL.
    EXPECT_EQ(lastAudit()->path(), QStringLiteral("ls") + QChar(u'\0') + QStringLiteral("; rm -rf x"));
    const QStringList refusedLines = execDebugLines(sink);
    ASSERT_EQ(refusedLines.size(), int(cases.size()));
    // The line is checked on both sides of the NUL in two steps, which leaves open how the journal
    // itself shows that character.
    EXPECT_TRUE(refusedLines.first().startsWith(QStringLiteral("control ssh.exec db:ls")))
        << refusedLines.first().toStdString();
    EXPECT_TRUE(refusedLines.first().contains(QStringLiteral("; rm -rf x -> db is a PostgreSQL connection")))
        << refusedLines.first().toStdString();
    // Nothing reached sshd.
    EXPECT_EQ(relay_.connections(), 0);

    // connection.list says the same: only where no refusal is given.
    const Json listed = send({{"cmd", "connection.list"}});
    std::map<std::string, bool> canExec;
    // A record without automationCanExec reads as false, the same as one that says so.
    for (const Json& record : listed.value("connections", Json::array()))
        canExec[record.value("name", std::string())] = record.value("automationCanExec", false);
    // The flag covers kind, exec permission and access mode but not the login: asks and bare are
    // true here although a command on them was refused above. db, agents and ro are false in spite
    // of being on the exec list.
    EXPECT_EQ(canExec, (std::map<std::string, bool>{{"agents", false},
                                                    {"asks", true},
                                                    {"asks-key", true},
                                                    {"bare", true},
                                                    {"box", true},
                                                    {"closed", false},
                                                    {"db", false},
                                                    {"ro", false},
                                                    {"ro2", false}}));

    // The first command of this test that reaches the server. It shows that the attached key is
    // used although the connection is set to ask for a login.
    const Json ran = exec("echo ran", {{"connection", "asks-key"}});
    EXPECT_EQ(ran.value("stdout", std::string()), "ran\n") << ran.dump();

    // A live write grant lets the agents-read-only connection run.
    grants_->grant(TemporaryGrants::Scope::write(agents->id()), GrantSpan::oneHour, QStringLiteral("an hour"));
    EXPECT_EQ(exec("echo w", {{"connection", "agents"}}).value("stdout", std::string()), "w\n");
}

// Runs a series of commands over one login, comparing reply and audit row after each and the
// transcript at the end, once every entry is there to be read.
TEST_F(ExecVerbTest, RunsReportWhatTheServerDid) {
    const Json failed = exec("printf 'a\\nb' >&2; exit 2");
    // ok tells that the command ran and was reported, not that it succeeded. An exit of 2 shows in
    // exitCode and as an unsuccessful audit row.
    EXPECT_EQ(failed.value("ok", false), true) << failed.dump();
    EXPECT_EQ(failed["exitCode"], 2);
    EXPECT_EQ(failed["stderr"], "a\nb");
    EXPECT_EQ(failed["stderrBytes"], 3);
    EXPECT_FALSE(failed.contains("hint")) << failed.dump();
    AgentAuditEntry* row = lastAudit();
    ASSERT_NE(row, nullptr);
    // Only the first line of stderr goes into the outcome: "a\nb" leaves "a".
    EXPECT_EQ(row->outcome(), QStringLiteral("exit 2: a"));
    EXPECT_FALSE(row->succeeded());
    // The count includes stderr: this command wrote nothing to stdout and three bytes, a, line
    // feed and b, to stderr.
    EXPECT_EQ(row->bytes(), 3);
    EXPECT_EQ(row->connectionName(), QStringLiteral("box"));
    EXPECT_EQ(row->workspaceName(), QStringLiteral("Prod"));

    // The blanks around the command must survive in the audit path and, further down, in the
    // transcript: the text is passed on untrimmed.
    const Json spaced = exec(" echo x ");
    EXPECT_EQ(spaced["stdout"], "x\n");
    EXPECT_EQ(spaced["exitCode"], 0);
    EXPECT_TRUE(lastAudit()->succeeded());
    EXPECT_EQ(lastAudit()->outcome(), QStringLiteral("exit 0"));
    EXPECT_EQ(lastAudit()->path(), QStringLiteral(" echo x "));
    // Kept for the transcript pattern below, because lastAudit() moves on with the next command.
    const QString spacedCaller = lastAudit()->caller();

    // The shell ends itself, so the server reports a signal. The exit code that goes with it is
    // not fixed here; the audit text is compared with whatever code the reply gave.
    const Json killed = exec("kill -TERM $$");
    EXPECT_EQ(killed.value("signal", std::string()), "TERM") << killed.dump();
    EXPECT_EQ(lastAudit()->outcome().toStdString(),
              "exit " + std::to_string(killed.value("exitCode", 0)) + " (signal TERM)");

    const Json invalid = exec("printf '\\377'");
    // The single byte 0xFF is not valid UTF-8 and cannot stand in JSON, so it comes back as the
    // replacement character, three bytes long. stdoutBytes still counts the one byte that was
    // sent.
    EXPECT_EQ(invalid["stdout"], "\xEF\xBF\xBD");
    EXPECT_EQ(invalid["stdoutBytes"], 1);

    const Json echoed = exec("cat", {{"stdin", "h\xC3\xA9llo"}});
    EXPECT_EQ(echoed["stdout"], "h\xC3\xA9llo");
    const Json counted = exec("wc -c", {{"stdin", "stdin-canary-7731"}});
    // The input is 17 characters long, so nothing, not even a line feed, was added to it. Its
    // unusual wording lets the transcript be searched for it below.
    EXPECT_EQ(counted["stdout"], "17\n");

    // Line feeds in the audit path, the transcript keeps the lines.
    const std::string longWord(1100, 'y');
    EXPECT_EQ(exec("echo one\necho two")["stdout"], "one\ntwo\n");
    EXPECT_EQ(lastAudit()->path(), QStringLiteral("echo one \u23CE echo two"));
    // 1,100 letters and the line feed of echo make 1,101 bytes.
    EXPECT_EQ(exec("echo " + longWord)["stdoutBytes"], 1101);
    // The audit path is cut at 1,000 characters: "echo " takes five, 995 letters follow, and an
    // ellipsis marks the cut.
    EXPECT_EQ(lastAudit()->path(),
              (QStringLiteral("echo ") + QString(995, QLatin1Char('y')) + QStringLiteral("\u2026")));
    // One login for every command so far.
    EXPECT_EQ(relay_.connections(), 1);

    // Read only now, after all commands. What was sent to stdin must not be in it, while the
    // commands themselves stand in full: both lines of the two-line one and all 1,100 letters of
    // the long one.
    const QString text = transcript();
    EXPECT_FALSE(text.contains(QStringLiteral("stdin-canary"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("$ echo one\necho two\n--- stdout (8 bytes)\none\ntwo\n--- exit 0 in ")));
    EXPECT_TRUE(text.contains(QStringLiteral("$ echo ") + QString(1100, QLatin1Char('y')) + QLatin1Char('\n')));
    // A whole entry: UTC time, caller, workspace/connection, command, output, result and a closing
    // blank line. Two blanks follow the dollar sign, one from the prompt and one from the
    // command's own leading blank. The caller is escaped because its name may hold characters that
    // mean something in a pattern.
    const QRegularExpression entry(
        QStringLiteral("=== \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ  ") + QRegularExpression::escape(spacedCaller) +
        QStringLiteral("  Prod/box\n\\$  echo x \n--- stdout \\(2 bytes\\)\nx\n--- exit 0 in \\d+ ms\n\n"));
    EXPECT_TRUE(entry.match(text).hasMatch()) << text.toStdString();
    // This stderr did not end in a line feed, yet the next marker starts on a line of its own: the
    // transcript supplies the missing break without counting it in the 3 bytes.
    EXPECT_TRUE(
        text.contains(QStringLiteral("$ printf 'a\\nb' >&2; exit 2\n--- stderr (3 bytes)\na\nb\n--- exit 2: a in ")))
        << text.toStdString();
}

// A command stopped by its timeout costs the client it ran on. The relay's counts show it: the
// login is closed, and the command after it has to make another.
TEST_F(ExecVerbTest, TimeOutsAndCutOutputCloseTheLostClient) {
    // Logged in first: a command's duration counts its login too, which took 18 s on two busy cores.
    ASSERT_EQ(exec("true")["exitCode"], 0);
    // A timeout of 0 is raised to one second, as the hint and the lower bound on the duration
    // show. The upper bound of five seconds proves that the reply did not wait for the sleep to
    // end.
    const Json slept = exec("sleep 5", {{"timeout", 0}});
    EXPECT_EQ(slept.value("timedOut", false), true) << slept.dump();
    EXPECT_EQ(slept["exitCode"], -1);
    EXPECT_EQ(slept["hint"], "the command was stopped after 1s; pass a longer timeout (at most 600) or run it in the "
                             "background on the server");
    EXPECT_GE(slept.value("durationMS", 0), 1000);
    EXPECT_LT(slept.value("durationMS", 0), 5000);
    EXPECT_EQ(lastAudit()->outcome(), QStringLiteral("timed out"));
    EXPECT_FALSE(lastAudit()->succeeded());
    // Still the login made by the first command, so the sleep ran on a pooled client and that is
    // the one that must now go.
    EXPECT_EQ(relay_.connections(), 1);
    // The lost client is closed, not parked.
    QElapsedTimer waited;
    waited.start();
    // The close comes some time after the reply, so events are processed until the relay has no
    // open connection, for five seconds at most.
    while (relay_.openConnections() > 0 && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(relay_.openConnections(), 0);

    // The timed-out client was closed: this one logs in anew. Three seconds for the output to
    // arrive: on two busy cores one second carried only the channel's first window (64,000 bytes).
    const Json cut = exec("head -c 300000 /dev/zero; sleep 8", {{"timeout", 3}});
    EXPECT_EQ(relay_.connections(), 2);
    // 262,144 is 256 times 1,024, the share of one stream that is kept. The byte count goes on
    // past the cut and reaches the full 300,000.
    EXPECT_EQ(cut.value("stdout", std::string()).size(), 262144u);
    EXPECT_EQ(cut["stdoutBytes"], 300000);
    EXPECT_EQ(cut.value("stdoutTruncated", false), true);
    EXPECT_EQ(cut.value("timedOut", false), true);
    // The output was cut and the command timed out as well, but there is one hint, and the cut
    // output takes it.
    EXPECT_EQ(cut["hint"],
              "output past 256 KB per stream was cut; filter it on the server (head, tail, grep) to see the rest");
    EXPECT_EQ(lastAudit()->bytes(), 300000);
    EXPECT_TRUE(
        transcript().contains(QStringLiteral("$ head -c 300000 /dev/zero; sleep 8\n--- stdout (300000 bytes, cut)\n")));

    // The cut command timed out too, so its client is gone like the first, and this one needs a
    // third login.
    EXPECT_EQ(exec("true")["exitCode"], 0);
    EXPECT_EQ(relay_.connections(), 3);
}

// Compares the two ways of running through the relay's count: two pooled commands add one login
// between them, two with the pool disabled add one each.
TEST_F(ExecVerbTest, PooledCommandsShareOneLoginAndTheSwitchGivesEachItsOwn) {
    EXPECT_EQ(exec("true")["exitCode"], 0);
    EXPECT_EQ(exec("true")["exitCode"], 0);
    EXPECT_EQ(relay_.connections(), 1);

    OrvelPreferences::shared().setBool(true, QString::fromLatin1(FileSession::poolDisabledKey), true);
    Connection* other = connection(QStringLiteral("direct"), key_, nullptr);
    ASSERT_FALSE(context->save());
    ASSERT_TRUE(setAutomationExecAllowed(true, other->id()));
    for (int i = 0; i < 2; ++i) {
        const Json reply = exec("echo d", {{"connection", "direct"}});
        // Checked before the count, so that a failed login shows its own message next to the
        // number.
        EXPECT_EQ(reply.value("stdout", std::string()), "d\n") << reply.dump();
        // Each closed its own client: only the pooled login is left open.
        EXPECT_EQ(relay_.connections(), 2 + i);
    }
    QElapsedTimer waited;
    waited.start();
    // Waits down to one open connection, not to none: the pooled client of box is meant to stay,
    // while the two direct ones close on their own time.
    while (relay_.openConnections() > 1 && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(relay_.openConnections(), 1);
    // A connection without workspace reads as its name alone in the transcript.
    EXPECT_TRUE(transcript().contains(QStringLiteral("  direct\n$ echo d\n")));
}

// A second sshd from the peer's own configuration and keys on a port of the test's, which the
// test stops (every process of it, the sessions' too) and starts again on the same port.
class OwnSshd {
public:
    // Finds the peer's configuration next to its log file. Nothing is started here; start() does
    // that and may be called again after stop().
    OwnSshd(const orveltest::Peer& peer, int port, QString log)
        : config_(QFileInfo(QString::fromStdString(peer.get("log"))).path() + QStringLiteral("/sshd_config")),
          port_(port),
          log_(std::move(log)) {}
    // A test that leaves early through a failed ASSERT still ends its daemon this way.
    ~OwnSshd() { stop(); }

    // Starts the daemon and returns true once it has greeted a probe. False means that it ended
    // early or did not answer within 20 seconds; its log then holds the reason.
    bool start() {
        // The arguments are prepared before the fork. The child of a process with several threads
        // should do little but exec, as another thread may have held the allocator's lock at the
        // moment of forking.
        const QByteArray config = QFile::encodeName(config_), port = "Port=" + QByteArray::number(port_),
                         log = QFile::encodeName(log_);
        // With -D the daemon stays in the foreground, so this pid is the daemon's own and can be
        // waited for and killed. The port given by -o takes precedence over the one in the
        // configuration.
        pid_ = ::fork();
        if (pid_ == 0) {
            // sshd re-executes itself, so it must be named by its absolute path.
            ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-f", config.constData(), "-o", port.constData(), "-E",
                    log.constData(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 20000) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, quint16(port_));
            // An open port is not enough: the probe waits for the first four bytes of the SSH
            // greeting, which show that the daemon is serving sessions.
            if (probe.waitForConnected(200) && probe.waitForReadyRead(2000) && probe.read(4) == "SSH-") return true;
            // With WNOHANG the pid comes back only if the child has already ended, for instance
            // because exec failed; waiting out the 20 seconds would then be useless.
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) break;
            QThread::msleep(50);
        }
        return false;
    }
    // Every process under the daemon goes with it, as when the service is stopped.
    void stop() {
        // Makes a second call harmless, which happens when the destructor follows a stop in the
        // test. Without it kill() would get -1, which addresses every process the user may signal.
        if (pid_ <= 0) return;
        // The descendants are gathered while the daemon still lives. Once it dies its children get
        // another parent, and the chain leading to the session processes is lost.
        for (pid_t p : descendantsOf(pid_)) ::kill(p, SIGKILL);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Counts successful key logins in the log. sshd appends to that file, so the number runs on
    // across a restart.
    int logins() const { return int(readFile(log_).count("Accepted publickey for ")); }

private:
    // Takes one snapshot of every process's parent from /proc and follows it down from root. The
    // result holds children, grandchildren and so on, but not root.
    static QList<pid_t> descendantsOf(pid_t root) {
        QHash<pid_t, pid_t> parents;
        for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            const pid_t pid = pid_t(name.toInt(&number));
            if (!number) continue;
            // "pid (comm) state ppid ...": the name in brackets may hold spaces and brackets.
            const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
            // For "12 (a) b) S 7 ..." the last bracket is the one before S; skipping it and the
            // blank leaves "S 7 ...", whose second field, 7, is the parent. A process that ended
            // meanwhile reads as "<missing>", gives a single field and is passed over.
            const QList<QByteArray> rest = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
            if (rest.size() > 1) parents.insert(pid, pid_t(rest.at(1).toInt()));
        }
        QList<pid_t> found{root};
        // The list grows while it is walked, so the loop goes by index. With 11 under 10 and 12
        // under 11 it grows from 10 to 10, 11 and then 10, 11, 12.
        for (qsizetype i = 0; i < found.size(); ++i)
            for (auto it = parents.cbegin(); it != parents.cend(); ++it)
                if (it.value() == found.at(i)) found.append(it.key());
        found.removeFirst();
        return found;
    }
    QString config_;
    int port_;
    QString log_;
    pid_t pid_ = -1;
};

// Takes the server away under a pooled client, first with a replacement on the same port and then
// without one. Logins are counted in the daemon's log.
TEST_F(ExecVerbTest, SshdStoppedBetweenPooledCommandsAndStartedAgain) {
    const int port = orveltest::quietLoopbackPort();
    const QString log = knownHosts_.filePath(QStringLiteral("own-sshd.log"));
    OwnSshd own(sshd_, port, log);
    ASSERT_TRUE(own.start()) << readFile(log).toStdString();
    // box now goes straight to the test's own daemon, past the relay. Its pinned key still fits,
    // because that daemon uses the peer's keys.
    ConnectionFields fields = box_->fields();
    fields.port = port;
    box_->setFields(fields);
    ASSERT_FALSE(context->save());

    EXPECT_EQ(exec("echo first")["stdout"], "first\n");
    EXPECT_EQ(own.logins(), 1);
    // start() follows on the same port, so the connection's settings stay right and only the
    // pooled client has become stale.
    own.stop();
    ASSERT_TRUE(own.start()) << readFile(log).toStdString();
    // The pooled client's server is gone: the command, which never reached it, runs once on a
    // fresh login, and the transcript has it.
    const Json lost = exec("echo second");
    EXPECT_EQ(lost.value("ok", false), true) << lost.dump();
    EXPECT_EQ(lost.value("stdout", std::string()), "second\n") << lost.dump();
    // One login from before the restart and one after it; the log holds both.
    EXPECT_EQ(own.logins(), 2);
    EXPECT_TRUE(transcript().contains(QStringLiteral("$ echo second")));
    // The new client is kept: the next command uses it.
    const Json again = exec("echo third");
    EXPECT_EQ(again.value("stdout", std::string()), "third\n") << again.dump();
    EXPECT_EQ(own.logins(), 2);
    // With the server down, the fresh login fails: one retry only, and the failure is audited.
    own.stop();
    const Json down = exec("echo fourth");
    EXPECT_EQ(down.value("ok", true), false) << down.dump();
    // The failure gets an audit row with the caller's error text but no transcript entry, since no
    // command ran.
    EXPECT_EQ(lastAudit()->outcome().toStdString(), down.value("error", std::string()));
    EXPECT_FALSE(transcript().contains(QStringLiteral("$ echo fourth")));
}

// The connection is never put on the exec list, so grants alone decide. The first command uses up
// the one-time grant, and the second is refused as if there had been none.
TEST_F(ExecVerbTest, AOneTimeExecGrantLetsOneCommandRun) {
    Connection* once = connection(QStringLiteral("once"), key_, prod_);
    ASSERT_FALSE(context->save());
    grants_->grant(TemporaryGrants::Scope::exec(once->id()), GrantSpan::once, QStringLiteral("one command"));
    EXPECT_EQ(exec("echo 1", {{"connection", "once"}}).value("stdout", std::string()), "1\n");
    const Json second = exec("echo 2", {{"connection", "once"}});
    // rfind with position 0 tests for a prefix; the rest of the long refusal is compared in the
    // test of the checks.
    EXPECT_EQ(second.value("error", std::string()).rfind("once does not allow automation to run commands", 0), 0u)
        << second.dump();

    // A grant with an end time stays for the next command.
    grants_->grant(TemporaryGrants::Scope::exec(once->id()), GrantSpan::oneHour, QStringLiteral("an hour"));
    EXPECT_EQ(exec("echo 3", {{"connection", "once"}}).value("stdout", std::string()), "3\n");
    // The second command under the hourly grant is the one that matters: it shows that only a
    // one-time grant is spent by use.
    EXPECT_EQ(exec("echo 4", {{"connection", "once"}}).value("stdout", std::string()), "4\n");
}

TEST_F(ExecVerbTest, AnUntrustedHostKeyIsRefusedWithTheKey) {
    // The last argument leaves the connection without a pin, and the known hosts file is this
    // test's own, so nothing vouches for the server's key.
    Connection* unpinned = connection(QStringLiteral("unpinned"), key_, prod_, ConnectionKind::ssh, false);
    ASSERT_FALSE(context->save());
    // The exec permission is given so that the refusal can only come from the later step, the
    // connection to the server.
    ASSERT_TRUE(setAutomationExecAllowed(true, unpinned->id()));
    const Json refused = exec("echo never", {{"connection", "unpinned"}});
    EXPECT_EQ(refused.value("ok", true), false) << refused.dump();
    // The reply carries the key itself besides the error, so a caller can show what was offered.
    // The command never ran and is missing from the transcript.
    EXPECT_TRUE(refused.contains("hostKey")) << refused.dump();
    AgentAuditEntry* row = lastAudit();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->connectionName(), QStringLiteral("unpinned"));
    EXPECT_EQ(row->outcome().toStdString(), refused.value("error", std::string()));
    EXPECT_FALSE(transcript().contains(QStringLiteral("echo never")));
}

// Looks for a change noted on the connection's root, "/", among the signals recorded so far and
// those arriving within ms. spy.wait() runs the event loop meanwhile. Called with a short time it
// serves for the opposite claim, that no such signal came.
bool notedWithin(QSignalSpy& spy, const QUuid& connection, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        for (const QList<QVariant>& args : spy)
            if (args.at(0).toUuid() == connection && args.at(1).toString() == QLatin1String("/")) return true;
        spy.wait(50);
    }
    return false;
}

TEST_F(ExecVerbTest, ARunOnSftpNotesARemoteChange) {
    // Set up before the first command, as a spy records only what is emitted after it was made.
    QSignalSpy remote(&RemoteChangeCenter::shared(), &RemoteChangeCenter::remoteDidChange);
    Connection* files = connection(QStringLiteral("files"), key_, prod_, ConnectionKind::sftp);
    ASSERT_FALSE(context->save());
    ASSERT_TRUE(setAutomationExecAllowed(true, files->id()));
    EXPECT_EQ(exec("true")["exitCode"], 0);
    EXPECT_EQ(exec("true", {{"connection", "files"}})["exitCode"], 0);
    EXPECT_TRUE(notedWithin(remote, files->id(), 5000));
    // box ran before files, so a signal from it would be among those recorded by now; the extra
    // 300 ms leave room for a late one.
    EXPECT_FALSE(notedWithin(remote, box_->id(), 300));
}

TEST_F(ExecVerbTest, AServerThatClosesTheChannelWithoutAStatusGivesTheCoresNote) {
    // The scripted server writes one line, then closes the channel without an exit status.
    const orveltest::Peer hostile = orveltest::requirePeer("asyncssh");
    Credential* login = credential(QStringLiteral("scripted"), QStringLiteral("nostatus"),
                                   QString::fromStdString(hostile.get("password")));
    // Built by hand because connection() is tied to the relay and to the sshd peer's host key,
    // while this server has its own address and pin and takes a password.
    auto* c = new Connection(QUuid::createUuid(), QStringLiteral("scripted"), QString(), ConnectionKind::ssh, false,
                             QString(), nullptr, login);
    ConnectionFields fields = c->fields();
    fields.host = QString::fromStdString(hostile.get("host"));
    fields.port = hostile.port();
    fields.pinnedCertSHA256 =
        QString::fromLatin1(sshopen::hostKeyPin(QString::fromStdString(hostile.get("host_ed25519"))));
    c->setFields(fields);
    context->insert(c);
    ASSERT_FALSE(context->save());
    ASSERT_TRUE(setAutomationExecAllowed(true, c->id()));

    const Json reply = exec("anything", {{"connection", "scripted"}});
    EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
    // -1 stands for an exit status that never came, the same value a timeout gives; the hint is
    // what tells the two apart. The reply is still ok and keeps the output that did arrive.
    EXPECT_EQ(reply["exitCode"], -1);
    EXPECT_EQ(reply["stdout"], "partial output\n");
    EXPECT_EQ(reply.value("hint", std::string()), "the server closed the channel without reporting an exit status");
    EXPECT_EQ(lastAudit()->outcome(), QStringLiteral("exit -1"));
    EXPECT_FALSE(lastAudit()->succeeded());
}

// The connection is allowed and has a good key, but its port has no server behind it, so the
// attempt fails before any command. The caller gets the error with a hint, and the audit row the
// same error.
TEST_F(ExecVerbTest, ALoginThatFailsAnswersTheCoresMessageWithAHint) {
    Connection* dead = connection(QStringLiteral("dead"), key_, prod_);
    ConnectionFields fields = dead->fields();
    fields.port = orveltest::quietLoopbackPort();
    dead->setFields(fields);
    ASSERT_FALSE(context->save());
    ASSERT_TRUE(setAutomationExecAllowed(true, dead->id()));
    const Json refused = exec("true", {{"connection", "dead"}});
    EXPECT_EQ(refused.value("ok", true), false) << refused.dump();
    EXPECT_NE(refused.value("error", std::string()).find("connection refused"), std::string::npos) << refused.dump();
    EXPECT_TRUE(refused.contains("hint") && refused["hint"].is_string()) << refused.dump();
    EXPECT_FALSE(refused.contains("retryAfterSeconds")) << refused.dump();
    EXPECT_EQ(lastAudit()->connectionName(), QStringLiteral("dead"));
    EXPECT_EQ(lastAudit()->outcome().toStdString(), refused.value("error", std::string()));
}

// Sends the verb through the MCP endpoint over HTTP, with curl as the client. Unlike the network
// callers above, this agent is on the same computer and may run the command.
TEST_F(ExecVerbTest, AnMCPClientOnThisComputerRunsACommand) {
    const QString token = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef");
    MCPServer::Options options;
    options.sessionStore = std::optional<QString>(home_ + QStringLiteral("/mcp-sessions.json"));
    const std::shared_ptr<MCPServer> server = MCPServer::make(container_.get(), token, options);
    const int port = orveltest::quietLoopbackPort();
    std::optional<MCPServer::StartResult> started;
    server->start(port, [&](const MCPServer::StartResult& r) { started = r; });
    // Asserted right after start(), so the callback has to have been called by the time start()
    // returns.
    ASSERT_TRUE(started);
    ASSERT_EQ(started->kind, MCPServer::StartResult::Kind::listening) << started->message.toStdString();
    // Posts one JSON-RPC message and returns the parsed answer. The session id is the same in
    // every call, which ties the tool call to the initialize before it.
    const auto post = [&](const Json& message) {
        const QStringList command{QStringLiteral("curl"),
                                  QStringLiteral("-sS"),
                                  QStringLiteral("--max-time"),
                                  QStringLiteral("60"),
                                  QStringLiteral("-H"),
                                  QStringLiteral("Authorization: Bearer ") + token,
                                  QStringLiteral("-H"),
                                  QStringLiteral("Content-Type: application/json"),
                                  QStringLiteral("-H"),
                                  QStringLiteral("Mcp-Session-Id: exec-session"),
                                  QStringLiteral("--data-binary"),
                                  QStringLiteral("@-"),
                                  QStringLiteral("http://127.0.0.1:%1/mcp").arg(port)};
        const QByteArray body = QByteArray::fromStdString(message.dump());
        // curl runs on another thread because this one must go on processing events; if it blocked
        // on the reply, work that the server needs done here would never happen.
        auto reply = std::async(std::launch::async,
                                [command, body] { return socket_client_tools::runWithInput(command, body); });
        while (reply.wait_for(0ms) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const QByteArray bytes = reply.get();
        // Parsed without exceptions: an answer that is not JSON becomes a discarded value and
        // fails the checks instead of throwing.
        return Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    };
    // Has to come first: the client name given here, exec-agent, is what the audit row and the
    // transcript later show as mcp:exec-agent.
    post({{"jsonrpc", "2.0"},
          {"id", 1},
          {"method", "initialize"},
          {"params", {{"protocolVersion", "2025-03-26"}, {"clientInfo", {{"name", "exec-agent"}, {"version", "1"}}}}}});
    const Json called =
        post({{"jsonrpc", "2.0"},
              {"id", 2},
              {"method", "tools/call"},
              {"params", {{"name", "orvel_exec"}, {"arguments", {{"connection", "box"}, {"command", "echo mcp"}}}}}});
    // The verb's reply is JSON inside a text block of the tool result, so it takes a second parse.
    const Json text = Json::parse(called["result"]["content"][0].value("text", std::string()), nullptr, false);
    EXPECT_EQ(text.value("stdout", std::string()), "mcp\n") << called.dump();
    EXPECT_EQ(called["result"].value("isError", true), false) << called.dump();
    server->stop();
    AgentAuditEntry* row = lastAudit();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->caller(), QStringLiteral("mcp:exec-agent"));
    EXPECT_EQ(row->sourceRaw(), storedForm(AgentSource::mcp));
    EXPECT_EQ(row->verbClassRaw(), QStringLiteral("exec"));
    EXPECT_TRUE(transcript().contains(QStringLiteral("  mcp:exec-agent  Prod/box\n$ echo mcp\n")));
}

// An agent's whole session through the official TypeScript client over the real endpoint:
// initialize, the tool list, a query on a SQLite file, an SFTP listing of the sshd peer, a note
// written and read back, and a command on a connection that only a one-time grant opens.
TEST_F(ExecVerbTest, TheOfficialClientDrivesAWholeSession) {
    // The path can be set through the environment; otherwise the place where the test setup puts
    // the package is used.
    const QString sdk =
        qEnvironmentVariable("ORVEL_MCP_SDK", QStringLiteral("/opt/orvel-peers/@modelcontextprotocol/sdk-1.32.2"));
    ASSERT_TRUE(QFileInfo::exists(sdk + QStringLiteral("/node_modules/@modelcontextprotocol/sdk/package.json")))
        << "run scripts/setup.sh --test";
    // The database lies in the fixture's temporary directory and goes away with it. Its rows, 41
    // and 1, add up to the 42 looked for in the query's reply.
    const QString dbPath = knownHosts_.filePath(QStringLiteral("agent.sqlite"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("sqlite3"),
                                {dbPath, QStringLiteral("CREATE TABLE t(n INTEGER); INSERT INTO t VALUES (41), (1);")}),
              0);
    // Built by hand because a SQLite connection has a path and neither host, port nor login.
    auto* db = new Connection(QUuid::createUuid(), QStringLiteral("agent-db"), QString(), ConnectionKind::sqlite, false,
                              QString(), prod_, nullptr);
    ConnectionFields dbFields;
    dbFields.path = dbPath;
    db->setFields(dbFields);
    context->insert(db);
    connection(QStringLiteral("files"), key_, prod_, ConnectionKind::sftp);
    Connection* once = connection(QStringLiteral("granted"), key_, prod_);
    ASSERT_FALSE(context->save());
    // granted is not on the exec list, so this grant is all that opens it, and it covers the first
    // of the two commands sent below.
    grants_->grant(TemporaryGrants::Scope::exec(once->id()), GrantSpan::once, QStringLiteral("one command"));
    // Allows MCP clients to write to the library, which the call that stores the note needs.
    ASSERT_TRUE(appGroupDefaults().setBool(QStringLiteral("mcp.allowsLibraryWrites"), true));

    const QString token = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef");
    MCPServer::Options options;
    options.sessionStore = std::optional<QString>(home_ + QStringLiteral("/mcp-sessions.json"));
    const std::shared_ptr<MCPServer> server = MCPServer::make(container_.get(), token, options);
    const int port = orveltest::quietLoopbackPort();
    std::optional<MCPServer::StartResult> started;
    server->start(port, [&](const MCPServer::StartResult& r) { started = r; });
    ASSERT_TRUE(started);
    ASSERT_EQ(started->kind, MCPServer::StartResult::Kind::listening) << started->message.toStdString();

    // The order counts: the note is written before it is read, the grant is used before it is
    // missed, and the replies are picked out below by their position in this list.
    const Json calls = Json::array({
        {{"name", "orvel_query"},
         {"arguments", {{"connection", "agent-db"}, {"sql", "SELECT sum(n) AS total FROM t"}}}},
        {{"name", "orvel_ls"}, {"arguments", {{"connection", "files"}, {"path", "/"}}}},
        {{"name", "orvel_note_set"},
         {"arguments", {{"name", "agent notes"}, {"body", "written by the agent"}, {"workspace", "Prod"}}}},
        {{"name", "orvel_note_get"}, {"arguments", {{"name", "agent notes"}, {"workspace", "Prod"}}}},
        {{"name", "orvel_exec"}, {"arguments", {{"connection", "granted"}, {"command", "echo granted"}}}},
        {{"name", "orvel_exec"}, {"arguments", {{"connection", "granted"}, {"command", "echo again"}}}},
    });
    const QString script =
        qEnvironmentVariable("ORVEL_SOURCE_DIR") + QStringLiteral("/tests/automation/mcp_sdk_session.mjs");
    const QStringList command{QStringLiteral("node"),
                              script,
                              sdk,
                              QStringLiteral("http://127.0.0.1:%1/mcp").arg(port),
                              token,
                              QStringLiteral("session-agent"),
                              QString::fromStdString(calls.dump())};
    // As with curl above, the client runs on another thread while this one processes events.
    auto reply = std::async(std::launch::async, [command] { return socket_client_tools::runWithInput(command, {}); });
    while (reply.wait_for(0ms) != std::future_status::ready) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const QByteArray bytes = reply.get();
    server->stop();
    // Removed before the reply is judged, since a failed ASSERT below would leave the test and the
    // switch would stay on for the next one.
    appGroupDefaults().remove(QStringLiteral("mcp.allowsLibraryWrites"));
    const Json seen = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    ASSERT_TRUE(seen.is_object()) << bytes.toStdString();
    // An error at the top level means that the session itself failed; a tool that refuses shows as
    // isError in its own entry.
    ASSERT_FALSE(seen.contains("error")) << seen.dump();
    EXPECT_GT(seen.value("tools", 0), 60);
    ASSERT_EQ(seen["calls"].size(), 6u) << seen.dump();
    const Json& query = seen["calls"][0];
    EXPECT_EQ(query.value("isError", true), false) << query.dump();
    // Searches the whole reply for the number, so the check does not depend on how rows are laid
    // out.
    EXPECT_NE(query["reply"].dump().find("42"), std::string::npos) << query.dump();
    const Json& listing = seen["calls"][1];
    EXPECT_EQ(listing.value("isError", true), false) << listing.dump();
    // With its quotes the name must match as a whole value; etc as part of a longer name would not
    // do.
    EXPECT_NE(listing["reply"].dump().find("\"etc\""), std::string::npos) << listing.dump();
    EXPECT_EQ(seen["calls"][2].value("isError", true), false) << seen["calls"][2].dump();
    EXPECT_EQ(seen["calls"][3]["reply"].value("body", std::string()), "written by the agent")
        << seen["calls"][3].dump();
    EXPECT_EQ(seen["calls"][4]["reply"].value("stdout", std::string()), "granted\n") << seen["calls"][4].dump();
    // The refusal comes back as a tool result marked isError, and the session goes on to its
    // regular end.
    EXPECT_EQ(seen["calls"][5].value("isError", false), true) << "the grant was for one command";
    EXPECT_EQ(seen.value("terminated", false), true);
    EXPECT_TRUE(transcript().contains(QStringLiteral("mcp:session-agent  Prod/granted\n$ echo granted\n")));
}

}  // namespace

}  // namespace exec_verb_test
