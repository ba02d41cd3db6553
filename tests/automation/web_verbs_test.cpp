// The web page verbs through the control service's one entry, as an endpoint calls it (on a
// thread of its own), over the real hidden page offscreen and the webpages peer: the gate, the
// argument checks, the page replies, the console, and what the audit log and the debug lines keep;
// and navigate and snapshot as an agent meets them, through the official MCP client over the
// endpoint on loopback.
#include "automation/approvals/AgentAuditEntry.h"
#include "automation/approvals/AuditLog.h"
#include "automation/control/ControlService.h"
#include "automation/verbs/WebVerbs.h"
#include "automation/endpoints/mcp/MCPServer.h"
#include "automation/endpoints/mcp/NetworkClientAuth.h"
#include "automation/web/WebFilterProxy.h"
#include "automation/ui/WebSession.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/LogCategory.h"
#include "common/prefs/OrvelPreferences.h"
#include "library/store/ModelContainer.h"
#include "library/store/ModelContext.h"
#include "library/store_support.h"
#include "socket_client_tools.h"
#include "support/JournalSink.h"
#include "support/Peers.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <future>
#include <thread>
#include "support/QtestEntry.h"

namespace web_verbs_test {

namespace web_verbs_test {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// Set in the entry function to the proxy that lives there, before the tests run; initTestCase
// passes it on to the page, and nothing here deletes it.
WebFilterProxy* gProxy = nullptr;

// Parses with exceptions off, so a malformed reply becomes a discarded value. That value is not an
// object, so errorOf() and str() return their fallbacks instead of throwing in the middle of a
// test.
Json parsed(const QByteArray& reply) { return Json::parse(reply.constBegin(), reply.constEnd(), nullptr, false); }

// Returns a visible marker when there is no error string, so a comparison with an expected refusal
// fails with readable text. A successful reply and one that did not parse both give the marker.
QString errorOf(const Json& j) {
    return j.is_object() && j.contains("error") && j["error"].is_string()
               ? QString::fromStdString(j["error"].get<std::string>())
               : QStringLiteral("<no error>");
}

// Returns an empty string for a missing key, a value that is not a string, or a reply that is not
// an object. A caller cannot tell these apart from a string that is really empty.
QString str(const Json& j, const char* key) {
    return j.is_object() && j.contains(key) && j[key].is_string() ? QString::fromStdString(j[key].get<std::string>())
                                                                  : QString();
}

// A loopback port nobody listens on right now, chosen by the system.
int freeLoopbackPort() {
    // Close-on-exec keeps the descriptor from passing to a program started while it is open. The
    // address below leaves its port at zero, which asks the kernel to pick a free one at bind.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // In and out value: getsockname reads the buffer size from it and writes back the length used,
    // along with the port the kernel picked.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The port is stored in network byte order, so it is swapped before use as a plain number. The
    // socket is already closed here, which leaves the port free for the server that will bind it.
    return ntohs(address.sin_port);
}

// An MCP caller with no network part, which the verbs treat as a client on this computer: the
// local addresses switch applies to it, and the web right of a network client does not.
ControlCaller localMCP() { return makeMCPCaller(QStringLiteral("agent"), false, std::nullopt); }

// An MCP caller on another machine. Each call makes a new client id, so no test depends on what
// was stored for an earlier one. With canUseWeb false the gate refuses it; with true it goes on to
// the argument and address checks.
ControlCaller networkMCP(bool canUseWeb) {
    const ControlCandidate laptop{QUuid::createUuid(), QStringLiteral("laptop"), false, false};
    return makeMCPCaller(QStringLiteral("agent"), false, makeNetworkCaller(laptop, false, canUseWeb));
}

const QString kPrivateTail =
    QStringLiteral(" is a private or local address; the hidden web page opens public sites only.");
const QString kLocalSentence = QStringLiteral(" The person can allow local addresses in Settings > Automation.");
const QString kNetworkSentence = QStringLiteral(" A client on another machine is always held to that.");

// The slots run in the order they are declared and share one page, one store and one audit log.
// Each therefore compares audit counts taken before and after, or looks at the newest entry,
// rather than expecting an empty log. Where a slot needs the page closed or the private address
// switch on, the order of slots or a call at its start provides that, so take care when moving or
// inserting one.
class WebVerbsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ModelContainer> container_;
    // Borrowed from container_, which is declared first and so is destroyed after the service that
    // uses this context.
    ModelContext* context_ = nullptr;
    std::unique_ptr<ControlService> service_;
    std::unique_ptr<WebSession> page_;
    // Collects the app's log lines. drain() hands over what has gathered, so a test drains once to
    // drop older lines and again to read its own.
    orveltest::JournalSink sink_;
    // Root address of the webpages peer with its trailing slash, so page("blank.html") only has to
    // append the file name.
    QString base_;

    // One request as an endpoint sends it: on a thread of its own while the GUI thread turns.
    QByteArray send(const OJson& request, const std::optional<ControlCaller>& caller,
                    const std::optional<QString>& clientName = std::nullopt) {
        // The endpoint thread writes reply and then sets done, both held by reference on this
        // stack. The atomic flag and the join order that write before the read below.
        QByteArray reply;
        std::atomic_bool done = false;
        std::thread endpoint([&] {
            reply = service_->handle(QByteArray::fromStdString(request.dump()), caller, clientName);
            done = true;
        });
        // Waiting this way keeps the event loop turning, which the page's work needs; a plain join
        // here would block the thread that has to do that work. On a time-out the process ends at
        // once, because returning would destroy a running thread that still refers to these
        // locals.
        if (!QTest::qWaitFor([&] { return done.load(); }, 120000)) qFatal("the endpoint never answered");
        endpoint.join();
        return reply;
    }
    // The usual way to send a request: through the service, with a known caller and no client
    // name. Tests that need a missing caller or a name call send() directly.
    Json ask(const OJson& request, const ControlCaller& caller) { return parsed(send(request, caller)); }
    std::string page(const char* name) const { return QString(base_ + QLatin1String(name)).toStdString(); }

    // Every audit entry in the store, sorted by time so that lastAudit() can take the end of the
    // list as the newest.
    QList<AgentAuditEntry*> audits() {
        FetchDescriptor<AgentAuditEntry> d;
        d.sortBy = {SortDescriptor{QStringLiteral("at"), true}};
        return context_->fetch(d);
    }
    int auditCount() { return static_cast<int>(audits().size()); }
    // Null while the log is empty.
    AgentAuditEntry* lastAudit() {
        const auto all = audits();
        return all.isEmpty() ? nullptr : all.last();
    }

    // Turning the switch off removes the key instead of storing false, so the tests of the off
    // state run with the setting's default, as on a fresh install.
    static void allowPrivate(bool on) {
        if (on)
            QVERIFY(appGroupDefaults().setBool(QStringLiteral("mcp.web.allowsPrivateHosts"), true));
        else
            appGroupDefaults().remove(QStringLiteral("mcp.web.allowsPrivateHosts"));
    }

    // The ref of the outline line that names `label`.
    static QString refOf(const Json& reply, const QString& label) {
        // The label is escaped so it matches literally, and the middle part cannot cross a line
        // break, so the ref comes from the same line as the label. For the label "Query" in
        // quotes, a line ending in [ref=e3] gives e3. Without a match the result is empty, which
        // callers check before using it.
        const QRegularExpression line(QRegularExpression::escape(label) + QStringLiteral("[^\\n]*\\[ref=(e\\d+)\\]"));
        const auto m = line.match(str(reply, "snapshot"));
        return m.hasMatch() ? m.captured(1) : QString();
    }

private Q_SLOTS:
    // Runs once before the other slots. The peer comes first because base_ needs its port, and
    // gProxy must already point to a started proxy when the page is made.
    void initTestCase() {
        const auto peer = orveltest::requirePeer("webpages");
        base_ = QStringLiteral("http://127.0.0.1:%1/").arg(peer.port());
        container_ = storetest::open(storetest::tempStorePath(QStringLiteral("library.store")));
        QVERIFY(container_);
        context_ = container_->mainContext();
        service_ = std::make_unique<ControlService>(context_);
        WebVerbs::install(*service_);
        WebSession::Options o;
        o.persistent = false;
        o.proxy = gProxy;
        page_ = std::make_unique<WebSession>(o);
        // The provider captures a plain pointer because page_ keeps ownership. The registration
        // must therefore be withdrawn before the page is destroyed.
        WebSession* page = page_.get();
        WebPage::registerShared([page]() -> WebPage* { return page; });
    }

    // Unregisters first and destroys second, so the shared lookup never hands out a page that is
    // gone.
    void cleanupTestCase() {
        WebPage::registerShared(nullptr);
        page_.reset();
    }

    // Runs after each slot, also when a check failed and the slot returned early, which is why the
    // settings are reset here and not at the end of each test. Every slot thus starts with private
    // addresses refused and the debug switches cleared, and must turn on what it needs.
    void cleanup() {
        allowPrivate(false);
        DefaultsSuite& prefs = OrvelPreferences::shared().defaults();
        prefs.remove(QStringLiteral("debugLogging"));
        prefs.remove(LogCategories::switchKey(LogCategory::app));
    }

    // Refusals of the gate and of the arguments: the page is not touched and nothing is audited.
    void theGateAndTheArgumentChecksRecordNothing() {
        // Closing gives the page an empty address, so the two checks for an empty currentUrl()
        // below show that no refused request opened anything.
        page_->close();
        const int before = auditCount();
        for (const QString& cmd : ControlService::webVerbNames()) {
            // No caller stands for the plain control socket. The url is sent with every verb, so
            // navigate has a valid argument and the refusal can come only from the gate.
            const Json overSocket = parsed(send(OJson{{"cmd", cmd.toStdString()}, {"url", page("blank.html")}},
                                                std::nullopt, QStringLiteral("cli[1]")));
            QCOMPARE(errorOf(overSocket), cmd + QStringLiteral(" is only available over MCP"));
            // An MCP client from another machine without the web right. It gets a different
            // message from the socket's, one that tells the person where to grant the right.
            const Json noRight = ask({{"cmd", cmd.toStdString()}, {"url", page("blank.html")}}, networkMCP(false));
            QCOMPARE(errorOf(noRight),
                     cmd +
                         QStringLiteral(
                             " is not available to this client; the page runs with this user's saved logins. The "
                             "person can turn on \"Can use the web page\" for it in Settings > Automation > Clients"));
        }
        QCOMPARE(page_->currentUrl(), QString());

        // Sent as a local client, which passes the gate, so each case reaches the argument checks.
        // An empty url, ref or key counts as missing, and so does a url of just spaces and tabs,
        // since those are trimmed first. A url that is present but unusable is quoted back in the
        // error.
        const struct {
            OJson request;
            QString error;
        } cases[] = {
            {{{"cmd", "web.navigate"}}, QStringLiteral("missing url")},
            {{{"cmd", "web.navigate"}, {"url", ""}}, QStringLiteral("missing url")},
            {{{"cmd", "web.navigate"}, {"url", " \t "}}, QStringLiteral("missing url")},
            {{{"cmd", "web.navigate"}, {"url", "ftp://x"}},
             QStringLiteral("url must be an http or https URL with a host; got ftp://x")},
            {{{"cmd", "web.navigate"}, {"url", "http:///a"}},
             QStringLiteral("url must be an http or https URL with a host; got http:///a")},
            // Line breaks are not trimmed: they stay in the address, which then does not parse.
            {{{"cmd", "web.navigate"}, {"url", "http://example.com/\n"}},
             QStringLiteral("url must be an http or https URL with a host; got http://example.com/\n")},
            {{{"cmd", "web.click"}}, QStringLiteral("missing ref")},
            {{{"cmd", "web.click"}, {"ref", ""}}, QStringLiteral("missing ref")},
            {{{"cmd", "web.type"}, {"ref", "e1"}}, QStringLiteral("missing text")},
            {{{"cmd", "web.type"}, {"text", "x"}}, QStringLiteral("missing ref")},
            {{{"cmd", "web.select"}, {"ref", "e1"}}, QStringLiteral("missing value")},
            {{{"cmd", "web.select"}, {"value", "a"}}, QStringLiteral("missing ref")},
            {{{"cmd", "web.press"}}, QStringLiteral("missing key")},
            {{{"cmd", "web.press"}, {"key", ""}}, QStringLiteral("missing key")},
        };
        for (const auto& c : cases) QCOMPARE(errorOf(ask(c.request, localMCP())), c.error);
        // A name the dispatcher would never send here still gets the fallback.
        ControlRequest reload;
        // Calls the verbs' run function directly, on this thread and without the service in
        // between, which is how an unlisted name can get there.
        reload.cmd = QStringLiteral("web.reload");
        QCOMPARE(errorOf(parsed(WebVerbs::run(context_, reload, localMCP()))),
                 QStringLiteral("unknown command: web.reload"));
        // One comparison covers the whole slot: neither the gate's refusals nor the argument
        // errors added an entry.
        QCOMPARE(auditCount(), before);
        QCOMPARE(page_->currentUrl(), QString());
    }

    // What isPrivateHost decides is refused for clients on this computer (with the switch off) and
    // on another machine alike, audited with the address.
    void privateAddressesAreRefusedAndAudited() {
        allowPrivate(false);
        const struct {
            const char* url;
            const char* host;
        } hosts[] = {{"http://localhost/", "localhost"},
                     {"http://127.0.0.1:%1/", "127.0.0.1"},
                     {"http://[::1]/", "[::1]"},
                     {"http://10.0.0.5/", "10.0.0.5"},
                     {"http://printer.local/", "printer.local"}};
        // Both kinds of caller get the same refusal up to the last sentence. The local one is told
        // about the switch; the remote one is told that no setting helps.
        for (const bool remote : {false, true}) {
            for (const auto& h : hosts) {
                const QString url =
                    QString::fromLatin1(h.url).replace(QStringLiteral("%1"), QString::number(QUrl(base_).port()));
                const Json reply =
                    ask({{"cmd", "web.navigate"}, {"url", url.toStdString()}}, remote ? networkMCP(true) : localMCP());
                QCOMPARE(reply["ok"], Json(false));
                const QString host = QUrl(url).host();
                QCOMPARE(errorOf(reply), host + kPrivateTail + (remote ? kNetworkSentence : kLocalSentence));
                // Unlike the argument errors, a refused address leaves an entry, marked as failed
                // and holding the full encoded URL that was asked for.
                AgentAuditEntry* entry = lastAudit();
                QVERIFY(entry);
                QCOMPARE(entry->command(), QStringLiteral("web.navigate"));
                QCOMPARE(entry->connectionName(), QStringLiteral("web"));
                QCOMPARE(entry->path(), QUrl(url).toString(QUrl::FullyEncoded));
                QVERIFY(!entry->succeeded());
                QCOMPARE(entry->sourceRaw(), QStringLiteral("mcp"));
            }
        }
        // The switch lets only clients on this computer through.
        allowPrivate(true);
        QCOMPARE(errorOf(ask({{"cmd", "web.navigate"}, {"url", base_.toStdString()}}, networkMCP(true))),
                 QStringLiteral("127.0.0.1") + kPrivateTail + kNetworkSentence);
        // Still empty after all the refusals. This depends on the slot before having left the page
        // closed, so a slot that opens a page must not be put in front of this one.
        QCOMPARE(page_->currentUrl(), QString());
        const Json upper =
            ask({{"cmd", "web.navigate"}, {"url", QString(base_).replace(0, 4, QStringLiteral("HTTP")).toStdString()}},
                localMCP());
        QVERIFY2(upper["ok"] == Json(true), upper.dump().c_str());
    }

    // A public-looking name that resolves to this computer passes the verb's own check of the
    // address text, and the page's proxy, which judges what the name resolves to, keeps it from
    // the peer, for a network client and for one on this computer with the switch off.
    void aNameThatResolvesToAPrivateAddressNeverReachesIt() {
        // The peer's real port is used so that a request let through would reach a live server and
        // be logged there. The private address switch is off because cleanup() cleared it after
        // the previous slot.
        const QString port = QString::number(QUrl(base_).port());
        for (const bool remote : {true, false}) {
            // The caller kind and the time in milliseconds make each tag unique, so a line left in
            // the peer's log by an earlier run cannot match.
            const QString tag = QStringLiteral("rebound-%1-%2").arg(remote).arg(QDateTime::currentMSecsSinceEpoch());
            const QString url = QStringLiteral("http://public.test:") + port + QStringLiteral("/blank.html?") + tag;
            const Json reply =
                ask({{"cmd", "web.navigate"}, {"url", url.toStdString()}}, remote ? networkMCP(true) : localMCP());
            QCOMPARE(reply["ok"], Json(false));
            // The failure carries the url, and the entry below is marked as failed: this attempt
            // went past the address check and was stopped while loading.
            QCOMPARE(str(reply, "url"), url);
            QCOMPARE(lastAudit()->path(), url);
            QVERIFY(!lastAudit()->succeeded());
            // The proof is taken from the server's side. A request that got through would show its
            // query string, and so the tag, in the peer's log.
            QFile log(QString::fromLocal8Bit(qgetenv("ORVEL_PEERS_DIR")) + QStringLiteral("/webpages/server.log"));
            QVERIFY(log.open(QIODevice::ReadOnly));
            QVERIFY(!log.readAll().contains(tag.toLatin1()));
        }
    }

    // A name that does not resolve is a plain error text, never the engine's error page.
    void aNameThatDoesNotResolveIsAPlainError() {
        // The .invalid ending is reserved and never resolves. Both schemes are tried because a
        // browser asks a proxy for a plain http page directly but opens a tunnel for https, so the
        // failure comes back in two different ways.
        for (const char* url : {"http://no-such-host.invalid/", "https://no-such-host.invalid/page"}) {
            const Json reply = ask({{"cmd", "web.navigate"}, {"url", url}}, localMCP());
            QCOMPARE(reply["ok"], Json(false));
            const QString error = errorOf(reply);
            // An angle bracket would mean that HTML from an error page had leaked into the
            // message. The text must instead name the host and say what went wrong.
            QVERIFY2(!error.contains(QLatin1Char('<')), qPrintable(error));
            QVERIFY2(error.contains(QStringLiteral("no-such-host.invalid")), qPrintable(error));
            QVERIFY2(error.contains(QStringLiteral("could not be found")), qPrintable(error));
            QVERIFY2(!reply.contains("snapshot"), reply.dump().c_str());
        }
    }

    // Follows one form from opening to submitting and back, checking at each step what the reply
    // says and what the audit entry keeps. The steps build on one another: refs from the first
    // outline are used later, and the submitted page is the one that back returns to.
    void navigateTypeSelectClickBack() {
        allowPrivate(true);
        DefaultsSuite& prefs = OrvelPreferences::shared().defaults();
        QVERIFY(prefs.setBool(QStringLiteral("debugLogging"), true));
        QVERIFY(prefs.setBool(LogCategories::switchKey(LogCategory::app), true));
        // Drops the lines gathered so far, so the search further down sees only what this slot
        // logged.
        sink_.drain();

        const QString formUrl = base_ + QStringLiteral("form.html");
        const Json opened = ask({{"cmd", "web.navigate"},
                                 {"url", QString(QStringLiteral(" ") + formUrl + QStringLiteral("\t")).toStdString()}},
                                localMCP());
        QVERIFY2(opened["ok"] == Json(true), opened.dump().c_str());
        // The address was sent with a space in front and a tab behind; the reply here and the
        // audit entry below both hold the trimmed form.
        QCOMPARE(str(opened, "url"), formUrl);
        QCOMPARE(str(opened, "title"), QStringLiteral("Form"));
        QCOMPARE(opened["truncated"], Json(false));
        QVERIFY(opened["refs"].get<int>() > 0);
        // Compares the complete set of keys, sorted on both sides, so a field added to or dropped
        // from the reply fails here.
        const std::vector<std::string> keys{"ok", "url", "title", "snapshot", "truncated", "refs"};
        std::vector<std::string> got;
        for (auto it = opened.begin(); it != opened.end(); ++it) got.push_back(it.key());
        std::sort(got.begin(), got.end());
        auto want = keys;
        std::sort(want.begin(), want.end());
        QVERIFY(got == want);
        QCOMPARE(lastAudit()->path(), formUrl);
        QVERIFY(lastAudit()->succeeded());

        // These refs are used again after later replies have brought new outlines, so the test
        // also relies on an element keeping its ref while the page stays the same.
        const QString field = refOf(opened, QStringLiteral("\"Query\""));
        const QString pick = refOf(opened, QStringLiteral("\"Pick\""));
        QVERIFY2(!field.isEmpty() && !pick.isEmpty(), str(opened, "snapshot").toUtf8().constData());

        // An empty text is typed as empty.
        QVERIFY(ask({{"cmd", "web.type"}, {"ref", field.toStdString()}, {"text", ""}}, localMCP())["ok"] == Json(true));
        const Json selected = ask({{"cmd", "web.select"}, {"ref", pick.toStdString()}, {"value", "b"}}, localMCP());
        QVERIFY2(selected["ok"] == Json(true), selected.dump().c_str());
        // Verbs that act on an element are audited as the ref, then "on", then the page address.
        // The chosen value is not part of it.
        QCOMPARE(lastAudit()->path(), pick + QStringLiteral(" on ") + formUrl);

        // Unique text, so finding it in the audit log or the debug lines can only mean that this
        // typing was recorded.
        const QString typed = QStringLiteral("typed-%1").arg(QDateTime::currentMSecsSinceEpoch());
        const Json submitted =
            ask({{"cmd", "web.type"}, {"ref", field.toStdString()}, {"text", typed.toStdString()}, {"submit", true}},
                localMCP());
        QVERIFY2(submitted["ok"] == Json(true), submitted.dump().c_str());
        QCOMPARE(str(submitted, "title"), QStringLiteral("Done"));
        QVERIFY(str(submitted, "url").startsWith(base_ + QStringLiteral("done.html")));
        AgentAuditEntry* typeEntry = lastAudit();
        QCOMPARE(typeEntry->command(), QStringLiteral("web.type"));
        // The entry names the form's address although the reply already shows the page after it:
        // the path describes where the text was typed, not where the submit led.
        QCOMPARE(typeEntry->path(), field + QStringLiteral(" on ") + formUrl + QStringLiteral(" (submit)"));
        // Looks through every entry and each of its text fields, not just the newest, because
        // typed text may be private and must not be stored.
        for (const AgentAuditEntry* e : audits())
            for (const QString& value : {e->path(), e->outcome(), e->caller(), e->command()})
                QVERIFY(!value.contains(typed));
        bool sawTypeLine = false;
        // The same rule for the log: no line may hold the typed text, yet the line for the verb
        // must exist. Without that second check the test would also pass with logging off.
        for (const auto& [message, category] : sink_.drain()) {
            QVERIFY2(!message.contains(typed), qPrintable(message));
            if (message.contains(QStringLiteral("control web.type web:") + field + QStringLiteral(" on ") + formUrl +
                                 QStringLiteral(" (submit) -> ok")))
                sawTypeLine = true;
        }
        QVERIFY(sawTypeLine);

        // A ref the latest outline did not hand out: the helper's message, the URL, audited.
        const QString doneUrl = str(submitted, "url");
        const Json stale = ask({{"cmd", "web.click"}, {"ref", "e999"}}, localMCP());
        QCOMPARE(stale["ok"], Json(false));
        QVERIFY(!errorOf(stale).isEmpty());
        QCOMPARE(str(stale, "url"), doneUrl);
        QCOMPARE(lastAudit()->command(), QStringLiteral("web.click"));
        QCOMPARE(lastAudit()->path(), QStringLiteral("e999 on ") + doneUrl);
        QVERIFY(!lastAudit()->succeeded());
        // The person reading the audit log sees the same message as the agent got.
        QCOMPARE(lastAudit()->outcome(), errorOf(stale));

        // Back from a page opened by address (the engine skips, going back, a page that left
        // itself by script without a person's gesture, as the form did).
        const QString blankUrl = QString::fromStdString(page("blank.html"));
        QVERIFY(ask({{"cmd", "web.navigate"}, {"url", page("blank.html")}}, localMCP())["ok"] == Json(true));
        const Json back = ask({{"cmd", "web.back"}}, localMCP());
        QVERIFY2(back["ok"] == Json(true), back.dump().c_str());
        // The reply gives the page arrived at, while the audit entry below gives the page that was
        // left.
        QCOMPARE(str(back, "url"), doneUrl);
        QCOMPARE(lastAudit()->command(), QStringLiteral("web.back"));
        QCOMPARE(lastAudit()->path(), blankUrl);
    }

    // A form whose answer takes longer than the wait for a quiet page: the submit's reply is the
    // page it loads, not the form that was leaving (the load gets the load time-out).
    void aSubmitWhoseAnswerIsSlowRepliesWithTheNewPage() {
        allowPrivate(true);
        const Json opened = ask({{"cmd", "web.navigate"}, {"url", page("slowform.html")}}, localMCP());
        QVERIFY2(opened["ok"] == Json(true), opened.dump().c_str());
        const QString field = refOf(opened, QStringLiteral("\"Wait\""));
        QVERIFY2(!field.isEmpty(), str(opened, "snapshot").toUtf8().constData());
        // The typed number ends up in the address as slow?ms=7000, so the answer takes about seven
        // seconds. A reply made too early would still carry the form's title and address and fail
        // the two checks below.
        const Json submitted =
            ask({{"cmd", "web.type"}, {"ref", field.toStdString()}, {"text", "7000"}, {"submit", true}}, localMCP());
        QVERIFY2(submitted["ok"] == Json(true), submitted.dump().c_str());
        QCOMPARE(str(submitted, "title"), QStringLiteral("Blank"));
        QVERIFY2(str(submitted, "url").startsWith(base_ + QStringLiteral("slow?ms=7000")), submitted.dump().c_str());
    }

    void backWithoutHistoryConsoleAndClose() {
        allowPrivate(true);
        // The second round closes a page that is already closed and must get the same answer.
        for (int i = 0; i < 2; ++i) {
            const Json closed = ask({{"cmd", "web.close"}}, localMCP());
            QCOMPARE(closed, Json({{"ok", true}, {"closed", true}}));
        }
        // Counted after the closes, so the one entry expected below belongs to the failed
        // web.back.
        const int before = auditCount();
        const Json back = ask({{"cmd", "web.back"}}, localMCP());
        QCOMPARE(errorOf(back), QStringLiteral("there is no page to go back to"));
        QVERIFY(back.contains("url") && back["url"].is_string());
        QCOMPARE(auditCount(), before + 1);
        QVERIFY(!lastAudit()->succeeded());

        // Written straight to the page, numbered m0 to m319, which is more than the 300 messages a
        // reply can return.
        for (int i = 0; i < 320; ++i) page_->appendConsole(QStringLiteral("log"), QStringLiteral("m%1").arg(i));
        // No limit gives 100, anything below 1 is raised to 1, and anything above 300 is cut to
        // 300.
        const struct {
            std::optional<int> limit;
            int count;
        } limits[] = {{std::nullopt, 100}, {0, 1}, {-5, 1}, {1000, 300}, {7, 7}};
        for (const auto& l : limits) {
            OJson request{{"cmd", "web.console"}};
            if (l.limit) request["limit"] = *l.limit;
            const Json reply = ask(request, localMCP());
            QCOMPARE(reply["count"].get<int>(), l.count);
            QCOMPARE(static_cast<int>(reply["messages"].size()), l.count);
            // The newest ones, oldest first.
            QCOMPARE(str(reply["messages"].back(), "text"), QStringLiteral("m319"));
            // The first message follows from the count: for 300 it is m20, for 7 it is m313, and
            // for 1 it is m319, the same as the last.
            QCOMPARE(str(reply["messages"].front(), "text"), QStringLiteral("m%1").arg(320 - l.count));
            // The time is in UTC, to the second, without fractions.
            QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                        .match(str(reply["messages"].front(), "at"))
                        .hasMatch());
        }
        // Still just the entry for web.back: reading the console is not audited.
        QCOMPARE(auditCount(), before + 1);
    }

    // A network client on a page at a private address may only leave it or close it.
    void aNetworkClientOnAPrivatePage() {
        allowPrivate(true);
        // The local client opens the private page, since the network client could not have done so
        // itself.
        QVERIFY(ask({{"cmd", "web.navigate"}, {"url", page("blank.html")}}, localMCP())["ok"] == Json(true));
        const QString refusal = QStringLiteral(
            "the page is on a private or local address, which a network client may not read; navigate to a public site first");
        // The ref is sent to all four verbs so that web.click has its argument; the others do not
        // need it. Going back is refused too, so navigate is the way off such a page.
        for (const char* cmd : {"web.snapshot", "web.console", "web.click", "web.back"})
            QCOMPARE(errorOf(ask({{"cmd", cmd}, {"ref", "e1"}}, networkMCP(true))), refusal);
        // Past the gate: navigate (to a private address, refused as such) and close.
        QCOMPARE(errorOf(ask({{"cmd", "web.navigate"}, {"url", page("blank.html")}}, networkMCP(true))),
                 QStringLiteral("127.0.0.1") + kPrivateTail + kNetworkSentence);
        // Closing reads nothing from the page, so it is allowed. The local client then has to open
        // the page again before it can take a snapshot.
        QCOMPARE(ask({{"cmd", "web.close"}}, networkMCP(true)), Json({{"ok", true}, {"closed", true}}));
        // A client on this computer is never held by the page's address.
        QVERIFY(ask({{"cmd", "web.navigate"}, {"url", page("blank.html")}}, localMCP())["ok"] == Json(true));
        QVERIFY(ask({{"cmd", "web.snapshot"}}, localMCP())["ok"] == Json(true));
    }

    // An agent on this computer with the official client: the endpoint's own control service
    // reaches the one hidden page, the replies come back as tool results, and the call is audited
    // under the session's client name.
    void navigateAndSnapshotOverTheMCPEndpoint() {
        // The official client is not part of the sources. The path can be set from the
        // environment, and the test fails with a hint to the setup script when the package is not
        // there.
        const QString sdk =
            qEnvironmentVariable("ORVEL_MCP_SDK", QStringLiteral("/opt/orvel-peers/@modelcontextprotocol/sdk-1.32.2"));
        QVERIFY2(QFileInfo::exists(sdk + QStringLiteral("/node_modules/@modelcontextprotocol/sdk/package.json")),
                 "run scripts/setup.sh --test");
        // Starts from a closed page, so the address checked at the end must come from this
        // client's own call.
        page_->close();
        const QString token = QStringLiteral("fedcba9876543210fedcba9876543210fedcba9876543210");
        MCPServer::Options options;
        // Session data goes below the test's home directory and not to the default place.
        options.sessionStore = std::optional<QString>(QString::fromStdString(orveltest::testHome()) +
                                                      QStringLiteral("/mcp-web/mcp-sessions.json"));
        const auto server = MCPServer::make(container_.get(), token, options);
        const int port = freeLoopbackPort();
        // Checked right after start() returns without turning the event loop, so the test expects
        // the callback to have run by then.
        std::optional<MCPServer::StartResult> started;
        server->start(port, [&](const MCPServer::StartResult& r) { started = r; });
        QVERIFY(started);
        QVERIFY2(started->kind == MCPServer::StartResult::Kind::listening, qPrintable(started->message));

        const QString script =
            qEnvironmentVariable("ORVEL_SOURCE_DIR") + QStringLiteral("/tests/automation/mcp_sdk_calls.mjs");
        // Runs the calls, given as a JSON array, through a Node script as a separate process and
        // returns the JSON it prints. The client runs on a worker thread, with the command copied
        // into it, and gets up to three minutes.
        const auto call = [&](const OJson& calls) {
            const QStringList command{QStringLiteral("node"),
                                      script,
                                      sdk,
                                      QStringLiteral("http://127.0.0.1:%1/mcp").arg(port),
                                      token,
                                      QStringLiteral("web-agent"),
                                      QString::fromStdString(calls.dump())};
            auto out =
                std::async(std::launch::async, [command] { return socket_client_tools::runWithInput(command, {}); });
            // The page's work hops to this thread, so it turns while the client waits.
            if (!QTest::qWaitFor(
                    [&] { return out.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }, 180000))
                qFatal("the MCP client never ended");
            return parsed(out.get());
        };

        const QString formUrl = base_ + QStringLiteral("form.html");
        allowPrivate(true);
        // Both calls go in one run of the client, so the snapshot reads the page that navigate
        // opened. The snapshot is sent without arguments.
        const Json seen = call(OJson::array(
            {{{"name", "orvel_web_navigate"}, {"arguments", {{"url", " " + formUrl.toStdString() + "\t"}}}},
             {{"name", "orvel_web_snapshot"}}}));
        // Stopped before the checks, because a failed check returns from the slot at once and
        // would skip a later stop.
        server->stop();
        QVERIFY2(seen.is_object() && !seen.contains("error") && seen["results"].size() == 2, seen.dump().c_str());
        const Json& opened = seen["results"][0];
        QVERIFY2(opened["isError"] == Json(false), opened.dump().c_str());
        QCOMPARE(str(opened["reply"], "url"), formUrl);
        QCOMPARE(str(opened["reply"], "title"), QStringLiteral("Form"));
        QCOMPARE(opened["reply"]["truncated"], Json(false));
        QVERIFY(opened["reply"]["refs"].get<int>() > 0);
        QVERIFY(!refOf(opened["reply"], QStringLiteral("\"Query\"")).isEmpty());
        const Json& read = seen["results"][1];
        QVERIFY2(read["isError"] == Json(false), read.dump().c_str());
        QCOMPARE(str(read["reply"], "url"), formUrl);
        // Nothing changed the page between the two calls, so both outlines must be the same text,
        // refs included.
        QCOMPARE(str(read["reply"], "snapshot"), str(opened["reply"], "snapshot"));
        QCOMPARE(page_->currentUrl(), formUrl);
        AgentAuditEntry* entry = lastAudit();
        QVERIFY(entry);
        // The snapshot came later, yet the newest entry is the navigate: taking a snapshot leaves
        // no entry.
        QCOMPARE(entry->command(), QStringLiteral("web.navigate"));
        QCOMPARE(entry->connectionName(), QStringLiteral("web"));
        QCOMPARE(entry->path(), formUrl);
        QCOMPARE(entry->sourceRaw(), QStringLiteral("mcp"));
        QVERIFY(entry->caller().contains(QStringLiteral("web-agent")));
        QVERIFY(entry->succeeded());
    }

    // Adds the higher id first and the lower one twice, so the stored list shows that it is sorted
    // and holds no duplicates. Ids are stored in upper case without braces.
    void webClientsAreKeptSortedAndTheKeyGoesWhenEmpty() {
        DefaultsSuite& suite = appGroupDefaults();
        suite.remove(NetworkClientAuth::webClientsKey);
        const QUuid a = QUuid::fromString(QStringLiteral("{0a0b0c0d-0000-4000-8000-000000000001}"));
        const QUuid b = QUuid::fromString(QStringLiteral("{ffeeddcc-0000-4000-8000-000000000002}"));
        QVERIFY(WebVerbs::setWebClient(true, b));
        QVERIFY(WebVerbs::setWebClient(true, a));
        QVERIFY(WebVerbs::setWebClient(true, a));
        QCOMPARE(suite.object(NetworkClientAuth::webClientsKey).toStringList(),
                 (QStringList{QStringLiteral("0A0B0C0D-0000-4000-8000-000000000001"),
                              QStringLiteral("FFEEDDCC-0000-4000-8000-000000000002")}));
        QVERIFY(WebVerbs::setWebClient(false, b));
        QCOMPARE(suite.object(NetworkClientAuth::webClientsKey).toStringList(),
                 QStringList{QStringLiteral("0A0B0C0D-0000-4000-8000-000000000001")});
        QVERIFY(WebVerbs::setWebClient(false, a));
        // Removing the last client must delete the key itself, not leave an empty list behind.
        QVERIFY(!suite.hasStoredValue(NetworkClientAuth::webClientsKey));
    }
};

}  // namespace web_verbs_test

// The order matters. The home is isolated before anything can read or write settings there, and Qt
// needs the shared OpenGL attribute set before the application object exists. The proxy must be
// running before its flags are read, and the flags must be in the environment before initTestCase
// makes the first page, because the web engine reads them when it starts.
ORVEL_QTEST_ENTRY(automation_web_verbs) {
    orveltest::isolateHome();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    WebFilterProxy proxy;
    if (!proxy.start()) return 1;
    // Gives the public-looking name a loopback address inside the proxy, so the rebinding test
    // needs no real DNS entry.
    proxy.setResolverOverrides({{QStringLiteral("public.test"), {QHostAddress(QStringLiteral("127.0.0.1"))}}});
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", proxy.chromiumFlags() + " --disable-gpu");
    web_verbs_test::gProxy = &proxy;
    // Declared after the application and the proxy, so it is destroyed before both.
    web_verbs_test::WebVerbsTest t;
    const int rc = QTest::qExec(&t, argc, argv);
    orveltest::cleanupHome();
    return rc;
}

}  // namespace web_verbs_test

#include "web_verbs_test.moc"
