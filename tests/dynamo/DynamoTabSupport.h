/*
 * Builds the setting for a tab model test and lets the test steer the model's traffic. The
 * fixture's ready() stores a credential and connection, then connects a model to the endpoint it
 * is given, which can be dynalite's or a Proxy's. Within Proxy, answer() takes a request through
 * the hold, then the script, then the upstream server, while the test changes the hold and script
 * under a shared mutex. The table and row helpers send straight to their endpoint, so setup aimed
 * at dynalite stays out of a Proxy's counts.
 */
#pragma once

// What the tab model's tests share: a library store with a connection whose access-key
// credential has its secret in the test keyring, analytics that keeps its events, a dynalite
// table maker, and HttpStub (a scripted HTTP server) in front of dynalite that records every
// request, answers some from a script and holds others back until the test lets them go.

#include "common/http/HttpClient.h"
#include "dynamo/DynamoDBTabModel.h"
#include "library/records/ConnectionFields.h"
#include "library/records/Credential.h"
#include "library/store/ModelContainer.h"
#include "library/store/ModelContext.h"
#include "security/KeychainStore.h"
#include "support/DynaliteTables.h"
#include "support/Futures.h"
#include "support/HttpStub.h"
#include "support/Peers.h"
#include "support/RecordingAnalytics.h"
#include "telemetry/analytics/AnalyticsSeam.h"
#include "../library/store_support.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QUuid>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace dynamotab {

using Json = nlohmann::ordered_json;
using V = DynamoValue;
using orveltest::HttpStub;

// The name in this text must match the one that connection() gives its Connection.
inline const QString kReadOnlyText =
    QStringLiteral("Orders DB is read-only. Change Access in the connection editor to allow writes.");

// Spins the event loop, so work queued to this thread can still run. True means that the future
// ended, not that it succeeded; false means 60 seconds passed.
inline bool finished(QFuture<void> f) {
    return QTest::qWaitFor([&] { return f.isFinished(); }, 60000);
}

inline QString dynaliteEndpoint() { return QString::fromStdString(orveltest::requirePeer("dynalite").get("endpoint")); }

inline DynamoDBEngine engineAt(const QString& endpoint) {
    return DynamoDBEngine({QStringLiteral("AKIDTAB"), QStringLiteral("s"), QStringLiteral("us-east-1"), endpoint});
}

inline QString uniqueName(const char* stem) {
    // Id128 prints 32 hex digits without dashes, and ten are kept to stop tests that share a
    // server from colliding.
    return QStringLiteral("tab-") + QLatin1String(stem) + u'-' + QUuid::createUuid().toString(QUuid::Id128).left(10);
}

// A table keyed by pk (N) and sk (S).
inline bool createTable(const QString& endpoint, const QString& name) {
    // A brace list of pairs that begin with a string becomes a JSON object, so each definition is
    // an object and Json::array makes the outer list an array.
    const Json body{{"TableName", name.toStdString()},
                    {"AttributeDefinitions", Json::array({{{"AttributeName", "pk"}, {"AttributeType", "N"}},
                                                          {{"AttributeName", "sk"}, {"AttributeType", "S"}}})},
                    {"KeySchema", Json::array({{{"AttributeName", "pk"}, {"KeyType", "HASH"}},
                                               {{"AttributeName", "sk"}, {"KeyType", "RANGE"}}})},
                    {"ProvisionedThroughput", {{"ReadCapacityUnits", 5}, {"WriteCapacityUnits", 5}}}};
    const DynamoDBResult made = orveltest::createActiveTable(engineAt(endpoint), body);
    // The failure is non-fatal, so the caller still gets false and decides whether to stop.
    if (!made.ok())
        ADD_FAILURE() << made.error.message.toStdString() << " " << made.error.hint.value_or(QString()).toStdString();
    return made.ok();
}

// The keys are written last and replace any pk or sk in more. row(7, "a") gives pk the number "7",
// as decimal text, and sk the string "a".
inline DynamoItem row(int pk, const QString& sk, DynamoItem more = {}) {
    more.insert_or_assign(QStringLiteral("pk"), V::number(QString::number(pk)));
    more.insert_or_assign(QStringLiteral("sk"), V::string(sk));
    return more;
}

inline bool put(const QString& endpoint, const QString& table, const DynamoItem& item) {
    return orveltest::resultOf(
               engineAt(endpoint).send(QStringLiteral("PutItem"),
                                       Json{{"TableName", table.toStdString()}, {"Item", V::itemDynamoJSON(item)}}))
        .ok();
}

// Keeps what follows the first dot: "X.PutItem" has it at 1, so mid(2) gives "PutItem". Without a
// dot, indexOf gives -1 and the whole value stays; without the header the result is empty.
inline QString operationOf(const HttpStub::Request& r) {
    const QByteArray target = r.header("x-amz-target").value_or(QByteArray());
    return QString::fromUtf8(target.mid(target.indexOf('.') + 1));
}

// With exceptions off, an empty or malformed body gives a discarded value instead of throwing
// inside the responder.
inline Json bodyOf(const HttpStub::Request& r) { return Json::parse(r.body.toStdString(), nullptr, false); }

// HttpStub in front of dynalite (or of nothing but its script).
class Proxy {
public:
    // Answers in place of dynalite when it gives an action.
    using Script = std::function<std::optional<HttpStub::Action>(const QString& operation, const Json& body)>;
    // Requests that it matches wait until release().
    using Hold = std::function<bool(const QString& operation, const Json& body)>;

    explicit Proxy(std::optional<QString> upstream) : upstream_(std::move(upstream)) {
        stub_.setUnlockedResponder([this](const HttpStub::Request& r) { return answer(r); });
    }
    // A request still held would otherwise keep waiting on a condition variable that is about to
    // be destroyed.
    ~Proxy() { release(); }

    QString endpoint() const { return stub_.origin(); }
    void setScript(Script script) {
        std::lock_guard hold(mutex_);
        script_ = std::move(script);
    }
    // Starts a fresh hold with its own count. A request still waiting from an earlier hold tests
    // the same flag, so it too waits for the next release().
    void holdBack(Hold hold) {
        std::lock_guard lock(mutex_);
        hold_ = std::move(hold);
        held_ = 0;
        released_ = false;
    }
    // Waits (spinning the event loop) until a request is being held.
    bool holding() {
        // The loop must keep running here so that a model on this thread can send the awaited
        // request. held_ never drops on release, so this stays true until the next holdBack().
        return QTest::qWaitFor(
            [&] {
                std::lock_guard hold(mutex_);
                return held_ > 0;
            },
            60000);
    }
    void release() {
        {
            // Setting the flag under the mutex keeps a waiter from missing the wake-up between its
            // check and its sleep. The flag stays set, so later matches pass straight through.
            std::lock_guard hold(mutex_);
            released_ = true;
        }
        wake_.notify_all();
    }
    // The requests of the operation so far.
    int count(const QString& operation) {
        int n = 0;
        for (const HttpStub::Request& r : stub_.requests())
            if (operationOf(r) == operation) ++n;
        return n;
    }
    // Every request so far, whatever its operation.
    int total() { return int(stub_.requests().size()); }
    std::vector<Json> bodies(const QString& operation) {
        std::vector<Json> out;
        for (const HttpStub::Request& r : stub_.requests())
            if (operationOf(r) == operation) out.push_back(bodyOf(r));
        return out;
    }

private:
    std::optional<HttpStub::Action> answer(const HttpStub::Request& r) {
        const QString operation = operationOf(r);
        const Json body = bodyOf(r);
        Script script;
        {
            std::unique_lock lock(mutex_);
            // Copied so that the script runs without the mutex and may call setScript() or
            // release() itself. The copy precedes the wait, so a held request keeps the script it
            // arrived with.
            script = script_;
            // hold_ runs with the mutex locked, so it must not call this Proxy's setters,
            // holding() or release().
            if (hold_ && !released_ && hold_(operation, body)) {
                ++held_;
                // Waiting gives up the mutex, which lets holding() see the new count.
                wake_.wait(lock, [&] { return released_; });
            }
        }
        // An empty result falls through to the upstream, so a script can answer one operation and
        // leave the rest to dynalite.
        if (script)
            if (std::optional<HttpStub::Action> a = script(operation, body)) return a;
        if (!upstream_) return HttpStub::reply(400, R"({"__type":"x#UnscriptedOperation"})");
        HttpRequest forward;
        forward.verb = r.method;
        forward.url = QUrl(*upstream_ + QString::fromUtf8(r.target));
        // These two belong to the old connection, and the client sets its own for the new one.
        for (const auto& header : r.headers)
            if (header.first.compare("Host", Qt::CaseInsensitive) != 0 &&
                header.first.compare("Content-Length", Qt::CaseInsensitive) != 0)
                forward.headers.append(header);
        forward.body = HttpRequest::Body::data;
        forward.data = r.body;
        forward.cookies = false;
        const HttpReply reply = orveltest::resultOf(HttpClient::shared().send(forward));
        // Status 0, meaning no HTTP answer, becomes 502. Upstream headers are dropped.
        return HttpStub::reply(reply.status ? reply.status : 502, reply.body);
    }

    std::optional<QString> upstream_;
    std::mutex mutex_;
    std::condition_variable wake_;
    Script script_;
    Hold hold_;
    int held_ = 0;
    bool released_ = false;
    // Declared last, so it is built after the state that answer() uses and destroyed before it.
    HttpStub stub_;
};

class TabFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { orveltest::useTestKeyring(); }
    void SetUp() override {
        container_ = storetest::open(storetest::tempStorePath(QStringLiteral("dynamo-tab")));
        // A failure here skips the test body, but TearDown() still runs.
        ASSERT_TRUE(container_);
        context_ = container_->mainContext();
        AnalyticsSeam::install(analytics_);
    }
    void TearDown() override { AnalyticsSeam::install(nullptr); }

    // "Orders DB" at the endpoint, with an access-key credential whose secret is in the keyring.
    Connection* connection(const QString& endpoint, const QString& access = QStringLiteral("readWrite")) {
        auto* credential = new Credential(QStringLiteral("Dynamo key"), CredentialType::accessKeySecret,
                                          QStringLiteral("AKIDTAB"), QString(), -1);
        context_->insert(credential);
        auto* c = new Connection(QUuid::createUuid(), QStringLiteral("Orders DB"), QString(), ConnectionKind::dynamodb,
                                 false, QString(), nullptr, credential);
        context_->insert(c);
        setEndpoint(c, endpoint);
        c->setAccessModeRaw(access);
        EXPECT_FALSE(context_->save());
        // Filed under the credential's id, and done before ready() connects the model that needs
        // it.
        EXPECT_TRUE(KeychainStore::save(QStringLiteral("tab-secret"), credential->id(), SecretSlot::secret,
                                        SecretScope::thisDevice));
        return c;
    }
    static void setEndpoint(Connection* c, const QString& endpoint) {
        // Edits a copy and sets it back, which keeps the other fields. Nothing is saved here;
        // connection() saves afterwards.
        ConnectionFields fields = c->fields();
        fields.region = QStringLiteral("us-east-1");
        fields.endpoint = endpoint;
        c->setFields(fields);
    }
    // A model connected to the endpoint.
    std::unique_ptr<DynamoDBTabModel> ready(const QString& endpoint,
                                            const QString& access = QStringLiteral("readWrite")) {
        auto model = std::make_unique<DynamoDBTabModel>(connection(endpoint, access));
        EXPECT_TRUE(finished(model->connect(ConnectTrigger::open)));
        // ASSERT macros need a void function, so a failed connect is recorded and the model is
        // still returned.
        EXPECT_EQ(model->phase(), DynamoDBTabModel::Phase::ready());
        return model;
    }

    std::shared_ptr<orveltest::RecordingAnalytics> analytics_ = std::make_shared<orveltest::RecordingAnalytics>();
    std::unique_ptr<ModelContainer> container_;
    ModelContext* context_ = nullptr;
};

}  // namespace dynamotab
