// request.create, request.list and request.cancel through the real control socket over a temp
// library and the real request center with a temp store file: the kind and subject rules, the
// refusals made before the center is asked, a duplicate answered with the earlier request, the
// attention seam called once per new request, polling by id and status, and withdrawals.

#include "library_verbs_fixture.h"

#include "automation/approvals/AutomationRequestCenter.h"
#include "automation/verbs/RequestVerbs.h"
#include "common/text/UuidText.h"

namespace request_verbs_test {

namespace {

using namespace library_verbs_fixture;
using Status = AutomationRequestCenter::Status;

// The reply for an unknown or missing kind is compared with this text word for word, so a kind
// added to, removed from or reordered in the verb's own hint needs the same edit here.
const std::string hint =
    "One of: delete.connection, delete.tunnel, delete.credential, delete.workspace, delete.secret, delete.note, "
    "grant.exec, grant.write, grant.path, grant.secret, grant.library.";
// The message of a newly filed request. A duplicate answers with the "already pending" text
// instead, so comparing with this one also shows that an entry was made.
const std::string filed =
    "filed; waiting for the person to approve or decline it in Orvel (Automation Requests). Poll request.list with this "
    "requestID; do not assume an answer.";

// Adds to the library fixture a request center and one connection, "db", inside the workspace
// "Prod". Requests pile up in the center during a test, so later steps compare counts taken just
// before them, not absolute numbers.
class RequestVerbsTest : public LibraryVerbsFixture {
protected:
    void SetUp() override {
        // The base goes first: home_, service_ and context, used below, come from it.
        LibraryVerbsFixture::SetUp();
        center_ = std::make_unique<AutomationRequestCenter>(home_ + QStringLiteral("/requests.json"));
        // The verbs get a callable instead of a pointer, so center_ is read when the callable
        // runs. The fixture keeps ownership.
        RequestVerbs::install(*service_, [this] { return center_.get(); });
        RequestVerbs::registerAttention([this] { ++attention_; });
        prod_ = workspace(QStringLiteral("Prod"));
        auto* db = new Connection(QUuid::createUuid(), QStringLiteral("db"), QString(), ConnectionKind::postgres, false,
                                  QString(), prod_, nullptr);
        // Agents may read this connection but not change it, which gives a grant.write request
        // something to ask for.
        db->setAccessMode(ConnectionAccessMode::agentsReadOnly);
        context->insert(db);
        // save() gives back an error, if there is one, so a false result means it worked.
        ASSERT_FALSE(context->save());
    }
    void TearDown() override {
        // The registered closure captures this fixture. It is replaced before the fixture goes
        // away, or a later request would count into a dead object.
        RequestVerbs::registerAttention({});
        LibraryVerbsFixture::TearDown();
    }

    std::unique_ptr<AutomationRequestCenter> center_;
    Workspace* prod_ = nullptr;
    int attention_ = 0;
};

// The name gets the prefix "mcp:", so mcpClient("a") shows up in replies as "mcp:a". Without
// canWrite the client lacks the right to add to the library, which is what lets it file
// grant.library.
ControlCaller mcpClient(const QString& name, bool canWrite = false) {
    return caller(QStringLiteral("mcp:") + name, AgentSource::mcp, false, canWrite);
}

}  // namespace

TEST_F(RequestVerbsTest, CreateReadsKindAndSubjectAndFilesOnce) {
    // Blanks around the kind and the reason are dropped: " grant.write\n" is taken as grant.write
    // and " tests " comes back as "tests".
    Json reply = send({{"cmd", "request.create"}, {"kind", " grant.write\n"}, {"subject", "db"}, {"reason", " tests "}},
                      mcpClient(QStringLiteral("a")));
    // Asserted, because the at() calls below throw when a key is missing; the dump shows the
    // refusal instead.
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply.at("message"), filed);
    EXPECT_EQ(reply.at("requester"), "mcp:a");
    EXPECT_EQ(reply.at("reason"), "tests");
    EXPECT_EQ(reply.at("status"), "pending");
    EXPECT_EQ(attention_, 1);
    ASSERT_EQ(center_->pending().size(), 1);
    // Replies spell the key "requestId", while request.list and request.cancel read "requestID".
    EXPECT_EQ(reply.at("requestId"), uuidText(center_->pending().first().id).toStdString());

    // A null kind stands for a request without the key. Kinds are matched with their letter case,
    // so "Grant.Write" is unknown and is quoted as sent, while " " is empty once trimmed and
    // counts as missing.
    for (const auto& [kind, text] : std::vector<std::pair<Json, std::string>>{
             {"Grant.Write", "unknown kind 'Grant.Write'"}, {nullptr, "missing kind"}, {" ", "missing kind"}}) {
        Json request = {{"cmd", "request.create"}, {"subject", "db"}};
        if (!kind.is_null()) request["kind"] = kind;
        reply = send(request);
        // Comparing the dumps covers the whole reply, so an extra field fails as well as a wrong
        // text.
        EXPECT_EQ(reply.dump(), Json({{"ok", false}, {"error", text}, {"hint", hint}}).dump());
    }

    // grant.library is for MCP clients on this computer without the right, always for themselves.
    EXPECT_EQ(error({{"cmd", "request.create"}, {"kind", "grant.library"}}),
              "this client may already add to the library");
    EXPECT_EQ(error({{"cmd", "request.create"}, {"kind", "grant.library"}}, mcpClient(QStringLiteral("w"), true)),
              "this client may already add to the library");
    EXPECT_EQ(error({{"cmd", "request.create"}, {"kind", "grant.library"}},
                    caller(QStringLiteral("net"), AgentSource::network, true, false)),
              "a network client's library permission is set for its device in Settings > Automation");
    reply = send({{"cmd", "request.create"}, {"kind", "grant.library"}, {"subject", "mcp:someone-else"}},
                 mcpClient(QStringLiteral("b")));
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    // The subject sent, "mcp:someone-else", is dropped and the caller's own name is filed.
    EXPECT_EQ(reply.at("subject"), "mcp:b");

    // Refused before the center is asked, for a network client; grant.write goes on to it.
    const qsizetype requests = center_->requests().size();
    EXPECT_EQ(error({{"cmd", "request.create"}, {"kind", "grant.exec"}, {"subject", "db"}},
                    caller(QStringLiteral("net"), AgentSource::network, true, false)),
              "grant.exec asks for ssh.exec, which runs only for clients on this computer");
    EXPECT_EQ(error({{"cmd", "request.create"}, {"kind", "grant.path"}, {"subject", "/tmp"}},
                    caller(QStringLiteral("net"), AgentSource::network, true, false)),
              "grant.path is about this computer's disk, which is for clients on this computer");
    // The last argument sets this caller apart from the network clients above: it takes away the
    // reading of secret values.
    EXPECT_EQ(error({{"cmd", "request.create"}, {"kind", "grant.secret"}, {"subject", "s"}},
                    caller(QStringLiteral("net"), AgentSource::network, true, false, false)),
              "this client may not read secret values at all; that is set for its device in Settings > Automation");
    EXPECT_EQ(center_->requests().size(), requests);
    // "DB" finds the connection "db". mcp:a still has a pending grant.write for it, yet this is a
    // new request, because the requester differs.
    reply = send({{"cmd", "request.create"}, {"kind", "grant.write"}, {"subject", "DB"}},
                 caller(QStringLiteral("net"), AgentSource::network, true, false));
    EXPECT_EQ(reply.value("message", ""), filed) << "another client's request is not its to see";
    EXPECT_EQ(reply.value("requester", ""), "net");

    // The subject: the first key present, an empty one included.
    reply = send({{"cmd", "request.create"}, {"kind", "delete.connection"}, {"name", "db"}, {"workspace", "prod"}},
                 mcpClient(QStringLiteral("a")));
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    // "name" serves as the subject when "subject" is absent, and the workspace "prod" finds
    // "Prod".
    EXPECT_EQ(reply.at("subject"), "db");
    // The empty "subject" hides the "name" beside it; there is no falling through to "db".
    EXPECT_EQ(error({{"cmd", "request.create"}, {"kind", "delete.connection"}, {"subject", ""}, {"name", "db"}}),
              "missing subject: the name of the connection to act on");

    // The same deletion from the same client, in other letter cases: the earlier request, no new
    // entry and no second call for attention.
    const std::string earlier = reply.at("requestId");
    // attention_ already counts the earlier filings, so the value is noted here and must be the
    // same after the duplicate.
    const int calls = attention_;
    const qsizetype before = center_->requests().size();
    reply = send({{"cmd", "request.create"}, {"kind", "delete.connection"}, {"subject", "DB"}, {"workspace", "Prod"}},
                 mcpClient(QStringLiteral("a")));
    EXPECT_EQ(reply.at("message"), "already pending; this is the earlier request, not a new one");
    EXPECT_EQ(reply.at("requestId"), earlier);
    EXPECT_EQ(center_->requests().size(), before);
    EXPECT_EQ(attention_, calls);
    // From another client: a request of its own, never the first client's.
    reply = send({{"cmd", "request.create"}, {"kind", "delete.connection"}, {"subject", "DB"}, {"workspace", "Prod"}},
                 mcpClient(QStringLiteral("c")));
    EXPECT_EQ(reply.at("message"), filed);
    EXPECT_EQ(reply.at("requester"), "mcp:c");
    EXPECT_NE(reply.at("requestId"), earlier);
    EXPECT_EQ(center_->requests().size(), before + 1);
    // Filing is recorded in the automation log.
    bool audited = false;
    // Other clients' filings are logged too, so both the command and the caller must match. mcp:c
    // sent one request in this test, and a match can come from nothing else.
    for (const AgentAuditEntry* e : context->fetch<AgentAuditEntry>())
        audited |= e->command() == QLatin1String("request.create") && e->caller() == QLatin1String("mcp:c");
    EXPECT_TRUE(audited);
}

TEST_F(RequestVerbsTest, ListAndCancel) {
    // Two requests from two clients, so that withdrawing can be tried by a stranger, by the local
    // socket and by the filer.
    const Json first =
        send({{"cmd", "request.create"}, {"kind", "grant.write"}, {"subject", "db"}}, mcpClient(QStringLiteral("a")));
    const std::string id = first.at("requestId");
    const Json second = send({{"cmd", "request.create"}, {"kind", "delete.workspace"}, {"subject", "Prod"}},
                             mcpClient(QStringLiteral("b")));
    const std::string other = second.at("requestId");

    // Without a status the list covers pending requests, and this caller sees those of both
    // clients.
    Json reply = send({{"cmd", "request.list"}});
    EXPECT_EQ(reply.at("status"), "pending");
    EXPECT_EQ(reply.at("requests").size(), 2u);
    // The status ignores letter case but is not trimmed, unlike the kind in request.create: "ALL"
    // is answered as "all", " all" is refused.
    EXPECT_EQ(send({{"cmd", "request.list"}, {"status", "ALL"}}).at("status"), "all");
    EXPECT_EQ(error({{"cmd", "request.list"}, {"status", " all"}}), "status must be pending, resolved or all");
    EXPECT_EQ(error({{"cmd", "request.list"}, {"requestID", "   "}}), "requestID is not a UUID");
    // An empty requestID counts as none given and returns the list, whereas the three spaces above
    // are refused.
    EXPECT_EQ(send({{"cmd", "request.list"}, {"requestID", ""}}).at("requests").size(), 2u);
    // The lookup ignores the id's letter case and the reply spells it as it was first given. One
    // request comes back under "request", not in the "requests" array.
    const std::string lower = QString::fromStdString(id).toLower().toStdString();
    EXPECT_EQ(send({{"cmd", "request.list"}, {"requestID", lower}}).at("request").at("requestId"), id);
    // Well formed, so it gets past the UUID check and fails in the lookup.
    const std::string unknown = "D0000000-0000-4000-A000-00000000000F";
    EXPECT_EQ(error({{"cmd", "request.list"}, {"requestID", unknown}}),
              "no request " + unknown + "; resolved requests are kept for 30 days");

    // One MCP client may not withdraw another's request; the local socket may, and the outcome
    // names the filer.
    EXPECT_EQ(error({{"cmd", "request.cancel"}, {"requestID", id}}, mcpClient(QStringLiteral("b"))),
              "that request was filed by mcp:a; only they, or the person in Orvel, can withdraw it");
    reply = send({{"cmd", "request.cancel"}, {"requestID", id}});
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply.at("request").at("status"), "cancelled");
    // The outcome names mcp:a, although the local socket sent the withdrawal.
    EXPECT_EQ(reply.at("request").at("outcome"), "withdrawn by mcp:a");
    EXPECT_EQ(
        send({{"cmd", "request.cancel"}, {"requestID", other}}, mcpClient(QStringLiteral("b"))).value("ok", false),
        true);

    // Answered requests stay answered.
    QList<AutomationRequestCenter::Request> all = center_->requests();
    // A copy of a stored request under a new id plays the one a person declined. setRequests
    // replaces the whole list, so the copy is appended to the existing requests before they are
    // handed back.
    AutomationRequestCenter::Request answered = all.first();
    answered.id = QUuid::createUuid();
    answered.status = Status::declined;
    answered.outcome = QStringLiteral("declined in Orvel");
    all.append(answered);
    center_->setRequests(all);
    const std::string declined = uuidText(all.last().id).toStdString();
    reply = send({{"cmd", "request.cancel"}, {"requestID", declined}});
    EXPECT_EQ(reply.value("error", ""), "request is already declined");
    // The refusal carries the request along, so the client learns its state without another call.
    EXPECT_EQ(reply.at("request").at("requestId"), declined);
    // An empty id is an error here, while request.list takes it as no filter.
    for (const char* bad : {"abc", ""}) {
        EXPECT_EQ(error({{"cmd", "request.cancel"}, {"requestID", bad}}), "missing or invalid requestID");
    }
    EXPECT_EQ(error({{"cmd", "request.cancel"}}), "missing or invalid requestID");
    // Two withdrawn and one declined make three.
    EXPECT_EQ(send({{"cmd", "request.list"}, {"status", "resolved"}}).at("requests").size(), 3u);
}

}  // namespace request_verbs_test
