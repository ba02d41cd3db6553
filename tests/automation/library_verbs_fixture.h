// The library verbs' tests: a temp library behind a real control socket whose requests socat
// sends, the keyring peer behind a backend that notes what was written and where, and a temp
// home folder for key and image files.
#pragma once

#include "../library/store_support.h"
#include "automation/approvals/AgentAuditEntry.h"
#include "automation/approvals/ApprovalPrompter.h"
#include "automation/endpoints/CLIServer.h"
#include "automation/approvals/ClientGate.h"
#include "automation/control/ControlRequest.h"
#include "automation/control/ControlService.h"
#include "automation/approvals/GrantTable.h"
#include "automation/verbs/library/LibraryVerbs.h"
#include "automation/verbs/library/LibraryVerbsTesting.h"
#include "automation/verbs/library/LibraryWriteFrame.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/LogCategory.h"
#include "common/prefs/OrvelPreferences.h"
#include "library/records/ColorText.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/records/Workspace.h"
#include "security/KeychainStore.h"
#include "security/LibsecretBackend.h"
#include "security/SecretBackend.h"
#include "socket_client_tools.h"
#include "support/JournalSink.h"
#include "support/Peers.h"
#include "support/StoreLocks.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QThread>

#include <nlohmann/json.hpp>

#include <future>
#include <limits>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace library_verbs_fixture {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using Slot = KeychainStore::Slot;

class AllowEveryone : public ApprovalPrompter {
public:
    // The answer is given before this returns, on the caller's own thread, so a request that needs
    // approval is let through without a person or an event loop.
    void present(const ClientIdentity&, Answer onAnswer) override { onAnswer(true); }
    // There is never an open prompt to withdraw, because present has already answered.
    void dismiss(const QString&) override {}
};

// The Secret Service, noting every account written and every call made on the GUI thread; or,
// switched off, a service that cannot be reached.
class WatchedBackend final : public SecretBackend {
public:
    Lookup lookup(const QString& account) override {
        // Counted before the switch is looked at, so calls made while the backend is off still
        // show in the counters.
        note();
        if (off) return {Status::unavailable, {}};
        return real.lookup(account);
    }
    Status exists(const QString& account) override {
        note();
        return off ? Status::unavailable : real.exists(account);
    }
    // The account is noted before the outcome is known, so a write that fails, or is refused
    // because the backend is off, is listed too. The lock covers only the notes and is let go
    // before the real call, so a slow keyring does not hold up takeStored or wasSynced.
    Status store(const QString& account, bool sync, const QByteArray& data) override {
        note();
        {
            QMutexLocker hold(&mutex);
            stored.append(account);
            // A later write to the same account replaces its flag, and takeStored leaves these
            // flags alone.
            synced.insert(account, sync);
        }
        return off ? Status::unavailable : real.store(account, sync, data);
    }
    Status remove(const QString& account, std::optional<bool> sync) override {
        note();
        return off ? Status::unavailable : real.remove(account, sync);
    }
    // Hands over the list and empties it in one locked step, so no write made meanwhile on another
    // thread is lost or reported twice.
    QStringList takeStored() {
        QMutexLocker hold(&mutex);
        return std::exchange(stored, {});
    }
    // False both for an account written without sync and for one never written; takeStored tells
    // the two apart.
    bool wasSynced(const QString& account) {
        QMutexLocker hold(&mutex);
        return synced.value(account);
    }
    // Atomic because a test may flip it while requests on other threads read it.
    std::atomic<bool> off{false};
    std::atomic<int> onGuiThread{0};
    std::atomic<int> calls{0};

private:
    void note() {
        ++calls;
        // Needs a live QCoreApplication, whose own thread counts as the GUI thread. A call made
        // there raises both counters, so onGuiThread is a subset of calls.
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) ++onGuiThread;
    }
    LibsecretBackend real;
    QMutex mutex;
    QStringList stored;
    QHash<QString, bool> synced;
};

inline ControlCaller caller(const QString& name, AgentSource source, bool remote, bool canWrite, bool canRead = true) {
    ControlCaller c;
    c.name = name;
    c.source = source;
    c.isRemote = remote;
    c.canWriteLibrary = canWrite;
    c.canReadSecrets = canRead;
    return c;
}

class LibraryVerbsFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { orveltest::useTestKeyring(); }

    void SetUp() override {
        // The serial number rises before use, so the first test gets person-1 and the store name
        // verbs-1, and no two tests in one process share either.
        home_ = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/person-%1").arg(++serial_);
        ASSERT_TRUE(QDir().mkpath(home_ + QStringLiteral("/.ssh")));
        LibraryVerbsTesting::setHomeFolder(home_);
        backend_ = std::make_shared<WatchedBackend>();
        KeychainStore::setBackend(backend_);
        suite_ = std::make_unique<DefaultsSuite>(home_ + QStringLiteral("/suite.json"));
        grants_ = std::make_shared<GrantTable>(*suite_);
        TemporaryGrants::registerTable(grants_);
        storePath_ = storetest::tempStorePath(QStringLiteral("verbs-%1").arg(serial_));
        container_ = storetest::open(storePath_, 200);
        // Borrowed from the container and usable only while container_ lives.
        context = container_->mainContext();
        service_ = std::make_unique<ControlService>(context);
        // The verbs are installed before the server starts to listen, so the first request already
        // finds them.
        LibraryVerbs::install(*service_);

        gate_ = std::make_unique<ClientGate>(*suite_, 30s);
        ClientGate::registerPrompter(std::make_shared<AllowEveryone>());
        CLIServer::Options options;
        options.gate = gate_.get();
        // Unlike the home folder and the store, the socket name carries no serial number, so the
        // previous test's server has to be stopped before this one listens.
        options.socketPath = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/verbs.sock");
        path_ = options.socketPath;
        server_ = CLIServer::make(
            [this](const QByteArray& request, const QString& clientName) {
                std::optional<ControlCaller> as;
                Around around;
                {
                    // Both values are copied under the lock, which is released before the request
                    // runs. A long verb therefore does not block send from setting the next
                    // caller, and a request keeps the caller it began with.
                    QMutexLocker hold(&asMutex_);
                    as = as_;
                    around = around_;
                }
                // This refers to locals of the handler, so an Around must call it before returning
                // and must not keep it for later.
                const auto run = [&] { return service_->handle(request, as, clientName); };
                return around ? around(run) : run();
            },
            options);
        // Shared because the listen callback must be copyable to fit a std::function, and a
        // promise can only be moved.
        auto started = std::make_shared<std::promise<CLIServer::StartResult>>();
        auto result = started->get_future();
        accept_ = std::thread([server = server_, started] {
            server->listen([started](const CLIServer::StartResult& r) { started->set_value(r); });
        });
        // Waits for the listen result, so no test body sends before the socket is there.
        ASSERT_EQ(result.get().kind, CLIServer::StartResult::Kind::listening);
    }

    void TearDown() override {
        // The server stops and its thread is joined before anything else is taken down, since its
        // handler uses this fixture's members.
        server_->stop();
        accept_.join();
        ClientGate::registerPrompter(nullptr);
        // Runs while the context and the watched backend are still in place. Only credentials
        // still in the store are reached; items of credentials a test deleted are what
        // expectNoItemsLeft looks for.
        for (const Credential* c : context->fetch<Credential>()) {
            KeychainStore::deleteItem(c->id(), Slot::secret);
            KeychainStore::deleteItem(c->id(), Slot::passphrase);
        }
        TemporaryGrants::registerTable(nullptr);
        KeychainStore::setBackend(nullptr);
        LibraryVerbsTesting::setHomeFolder(QString());
    }

    // How long socat waits for a reply once it has sent its line: a verb that moves a thousand
    // objects through a loaded peer needs longer than a listing.
    int replyWaitSeconds = 30;
    // One request line through socat as the socket's own client, or as `as` when given.
    Json send(const Json& request, const std::optional<ControlCaller>& as = std::nullopt) {
        {
            QMutexLocker hold(&asMutex_);
            // The caller stays set after the reply, so a sendAll that follows runs as the caller
            // of the last send. A send without one clears it.
            as_ = as;
        }
        // dump writes compact JSON with line breaks inside strings escaped, so the added newline
        // is the only one and ends the request.
        const QByteArray line = QByteArray::fromStdString(request.dump()) + '\n';
        const QString wait = QString::number(replyWaitSeconds);
        auto reply = std::async(std::launch::async, [this, line, wait] {
            return socket_client_tools::runWithInput({QStringLiteral("socat"), QStringLiteral("-t"), wait,
                                                      QStringLiteral("-"), QStringLiteral("UNIX-CONNECT:") + path_},
                                                     line);
        });
        // The wait pumps events instead of blocking, because verbs take main-thread steps; a plain
        // get here would leave such a verb and this thread waiting for each other.
        while (reply.wait_for(0ms) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const QByteArray bytes = reply.get();
        replies_.append(bytes);
        // With exceptions turned off, an empty or broken reply becomes a discarded value instead
        // of throwing.
        return Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    }
    // A verb called on a worker thread while the GUI thread runs no events: a verb that reached
    // for the store (a main-thread step) cannot answer, and the test says so instead of waiting.
    Json answerWithoutTheGuiThread(std::function<QByteArray()> verb) {
        // The async policy is required: a deferred task would run only inside get, on this very
        // thread, and wait_for would never report it ready.
        auto reply = std::async(std::launch::async, std::move(verb));
        const bool answered = reply.wait_for(10s) == std::future_status::ready;
        EXPECT_TRUE(answered) << "the verb waited for the GUI thread";
        // After a timeout the events are pumped at last, so the stuck verb can finish and the test
        // can fail without hanging.
        while (reply.wait_for(0ms) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const QByteArray bytes = reply.get();
        return Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    }
    // Several request lines at once, each through its own socat.
    std::vector<Json> sendAll(const std::vector<Json>& requests) {
        // Every request is started before the first reply is awaited, so they overlap. Replies
        // come back in request order whatever order they finish in: if the second ends first,
        // out[0] still answers requests[0]. The wait is a fixed 30 seconds, whatever
        // replyWaitSeconds says.
        std::vector<std::future<QByteArray>> replies;
        for (const Json& request : requests) {
            const QByteArray line = QByteArray::fromStdString(request.dump()) + '\n';
            replies.push_back(std::async(std::launch::async, [this, line] {
                return socket_client_tools::runWithInput({QStringLiteral("socat"), QStringLiteral("-t"),
                                                          QStringLiteral("30"), QStringLiteral("-"),
                                                          QStringLiteral("UNIX-CONNECT:") + path_},
                                                         line);
            }));
        }
        std::vector<Json> out;
        for (auto& reply : replies) {
            while (reply.wait_for(0ms) != std::future_status::ready)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const QByteArray bytes = reply.get();
            replies_.append(bytes);
            out.push_back(Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false));
        }
        return out;
    }
    std::string error(const Json& request, const std::optional<ControlCaller>& as = std::nullopt) {
        const Json reply = send(request, as);
        // A reply without an ok field counts as a success here and so fails the check.
        EXPECT_EQ(reply.value("ok", true), false) << reply.dump();
        return reply.value("error", std::string());
    }

    Workspace* workspace(const QString& name) {
        auto* w = new Workspace(QUuid::createUuid(), name, false, 0);
        context->insert(w);
        return w;
    }
    Credential* credential(const QString& label, const QString& identity, const QString& secret = QString()) {
        auto* c = new Credential(label, CredentialType::usernamePassword, identity, QString(), 0);
        context->insert(c);
        // The secret goes straight to the keyring, past the watched backend, so it shows in
        // neither the counters nor the written accounts and works while the backend is off. An
        // empty secret writes no item at all.
        if (!secret.isEmpty()) {
            EXPECT_EQ(LibsecretBackend().store(KeychainStore::account(c->id(), Slot::secret), false, secret.toUtf8()),
                      SecretBackend::Status::ok);
        }
        return c;
    }
    Connection* connectionNamed(const QString& name) {
        for (Connection* c : context->fetch<Connection>())
            if (c->name() == name) return c;
        return nullptr;
    }
    // The identity must match as well: left out, it finds only a credential whose identity is
    // empty. A credential labelled "a" with identity "root" is not found by the label alone.
    Credential* credentialLabelled(const QString& label, const QString& identity = QString()) {
        for (Credential* c : context->fetch<Credential>())
            if (c->label() == label && c->identity() == identity) return c;
        return nullptr;
    }
    // The test's own look at an item, past the watched backend.
    std::optional<QString> item(const QUuid& id, Slot slot) {
        const SecretBackend::Lookup found = LibsecretBackend().lookup(KeychainStore::account(id, slot));
        // A missing item and a failed lookup both come back as nullopt.
        if (found.status != SecretBackend::Status::ok) return std::nullopt;
        return QString::fromUtf8(found.data);
    }
    // Every account written since the last look, none of which may still hold an item.
    void expectNoItemsLeft() {
        // Taking the list starts the next look afresh. Only notFound passes, so an unreachable
        // keyring fails the check as well, while an empty list passes with nothing checked.
        const QStringList written = backend_->takeStored();
        LibsecretBackend real;
        for (const QString& account : written)
            EXPECT_EQ(real.exists(account), SecretBackend::Status::notFound) << account.toStdString();
    }

    QString home_;
    std::shared_ptr<WatchedBackend> backend_;
    // Declared before the grant table and the gate, which are built on it, because members are
    // destroyed in reverse order.
    std::unique_ptr<DefaultsSuite> suite_;
    std::shared_ptr<GrantTable> grants_;
    QString storePath_;
    std::unique_ptr<ModelContainer> container_;
    ModelContext* context = nullptr;
    std::unique_ptr<ControlService> service_;
    std::unique_ptr<ClientGate> gate_;
    std::shared_ptr<CLIServer> server_;
    std::thread accept_;
    QString path_;
    // Guards as_ and around_, which the test thread sets and the request handler reads.
    QMutex asMutex_;
    std::optional<ControlCaller> as_;
    // Runs each request on the socket client's own thread; none runs it as it is.
    using Around = std::function<QByteArray(const std::function<QByteArray()>&)>;
    Around around_;
    // The raw bytes of each reply from send and sendAll, kept even when they do not parse, and
    // appended only on the thread that calls those two.
    QByteArrayList replies_;
    static inline int serial_ = 0;
};

}  // namespace library_verbs_fixture
