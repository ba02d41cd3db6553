/*
 * Gives each test a fresh temporary directory, store, window state and control service, with
 * helpers that make repositories, connections and tabs. A request goes from JSON to bytes, is
 * handled on a second thread and is parsed back, while the calling thread runs the event loop
 * until the reply is there. The window state, the grant table and the identity home are also
 * registered process-wide, so setup and teardown must stay paired. The window state holds pointers
 * to connections made in the store's main context and has to go before the store.
 */
#pragma once

// A window state with real Git tabs over repositories made with the git CLI, a library store
// for the audit log, and requests through the control service from a local-socket caller on an
// endpoint thread of their own while the test's thread turns the GUI loop.
#include "../library/store_support.h"
#include "../scm/GitTestRepo.h"
#include "automation/approvals/AgentAuditEntry.h"
#include "automation/approvals/GrantTable.h"
#include "automation/control/ControlService.h"
#include "automation/verbs/window/UIAutomationCenter.h"
#include "automation/verbs/window/UIVerbs.h"
#include "common/prefs/DefaultsSuite.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionFields.h"
#include "library/records/ExecGrants.h"
#include "scm/GitIdentityTesting.h"
#include "scm/GitTabModel.h"
#include "shell/TabModels.h"
#include "shell/UIState.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <thread>

namespace uigittest {

using Json = nlohmann::json;

class GitVerbsFixture : public ::testing::Test {
protected:
    // A failed ASSERT leaves here at once, and GoogleTest still runs TearDown, which therefore has
    // to cope with members that are still null.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // Keeps the author configured for whoever runs the tests out of the cases that expect
        // none.
        GitIdentityTesting::setHome(GitIdentityTesting::Home{dir_.filePath(QStringLiteral("home")), std::nullopt});
        grantSuite_ = std::make_unique<DefaultsSuite>(dir_.filePath(QStringLiteral("grants.json")));
        grants_ = std::make_shared<GrantTable>(*grantSuite_);
        TemporaryGrants::registerTable(grants_);
        container_ = storetest::open(storetest::tempStorePath(QStringLiteral("uigit")));
        ASSERT_TRUE(container_);
        context_ = container_->mainContext();
        ui_ = std::make_unique<UIState>();
        UIAutomationCenter::shared().setUI(ui_.get());
        service_ = std::make_unique<ControlService>(context_);
        UIVerbs::install(*service_);
    }
    void TearDown() override {
        // The shared centre is cleared first, as it would otherwise point at a destroyed window
        // state.
        UIAutomationCenter::shared().setUI(nullptr);
        ui_.reset();
        TemporaryGrants::registerTable(nullptr);
        GitIdentityTesting::setHome(std::nullopt);
        // These two keys live in the app's defaults, not under dir_, so a value set by one test
        // would reach the next.
        appGroupDefaults().remove(QStringLiteral("gitAuthorName"));
        appGroupDefaults().remove(QStringLiteral("gitAuthorEmail"));
    }

    // A repository on main with one commit of a.txt.
    QString makeRepo(const QString& name) {
        // EXPECT and not ASSERT, since a function that returns a value cannot use ASSERT; a failed
        // step marks the test and the path is still returned.
        const QString path = dir_.filePath(name);
        EXPECT_TRUE(QDir().mkpath(path));
        EXPECT_TRUE(gittest::git(path, QStringLiteral("init -q -b main")));
        EXPECT_TRUE(gittest::writeFile(path + QStringLiteral("/a.txt"), "one\n"));
        EXPECT_TRUE(gittest::commitAll(path, QStringLiteral("first")));
        return path;
    }
    Connection* connection(const QString& name, ConnectionKind kind, const QString& path = QString(),
                           ConnectionAccessMode access = ConnectionAccessMode::readWrite) {
        auto* c = new Connection(QUuid::createUuid(), name, QString(), kind, false, QString(), nullptr, nullptr);
        ConnectionFields fields;
        // An empty path leaves the field unset, as for a database connection.
        if (!path.isEmpty()) fields.path = path;
        c->setFields(fields);
        c->setAccessMode(access);
        context_->insert(c);
        // A true result from save means that it failed.
        EXPECT_FALSE(context_->save());
        return c;
    }
    // A window state whose Git tabs speak to this core (the tabs open so far are gone).
    void useCore(const GitCoreApi& api) {
        // Call this before openTab: replacing ui_ destroys the models handed out so far. The
        // factory keeps a reference to api, so the table must outlive the window state.
        UIAutomationCenter::shared().setUI(nullptr);
        TabModelFactories factories = TabModels::registered();
        factories.git = [&api](Connection& c) -> std::unique_ptr<TabModel> {
            return std::make_unique<GitTabModel>(&c, api);
        };
        ui_ = std::make_unique<UIState>(factories);
        UIAutomationCenter::shared().setUI(ui_.get());
    }
    // Opens the connection's tab without showing it: its model has not loaded.
    GitTabModel* openTab(Connection* c) {
        QList<Connection*> open = ui_->openConnections();
        open.append(c);
        ui_->setOpenConnections(open);
        // Null when the connection has no Git model, as with a PostgreSQL one.
        return qobject_cast<GitTabModel*>(ui_->gitModel(*c));
    }

    static ControlCaller socketCaller() { return makeLocalSocketCaller(QStringLiteral("orvel[4242]")); }
    // The loop ends only when handle returns, so whatever a request waits for must come through
    // this thread's event loop or from another thread. Joining without the loop would block both
    // sides. The reply needs no lock: it is written before done is set and read after the join.
    QByteArray rawCall(const Json& request, const ControlCaller& caller = socketCaller()) {
        const QByteArray bytes = QByteArray::fromStdString(request.dump());
        QByteArray reply;
        std::atomic<bool> done = false;
        std::thread endpoint([&] {
            reply = service_->handle(bytes, caller, std::nullopt);
            done = true;
        });
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        endpoint.join();
        return reply;
    }
    Json call(const Json& request, const ControlCaller& caller = socketCaller()) {
        const QByteArray reply = rawCall(request, caller);
        // Parsing without exceptions turns a malformed reply into a discarded value, which the
        // check below reports with its text.
        Json parsed = Json::parse(reply.constBegin(), reply.constEnd(), nullptr, false);
        EXPECT_TRUE(parsed.is_object()) << reply.toStdString();
        return parsed;
    }
    static std::string error(const Json& reply) { return reply.value("error", std::string()); }
    qsizetype audits() { return context_->fetch<AgentAuditEntry>().size(); }
    QStringList auditCommands() {
        QStringList out;
        for (AgentAuditEntry* e : context_->fetch<AgentAuditEntry>()) out.append(e->command());
        return out;
    }

    // Members are destroyed from the bottom up: the service goes before the store whose context it
    // uses, the grant table before its suite, and the directory last.
    QTemporaryDir dir_;
    std::unique_ptr<DefaultsSuite> grantSuite_;
    std::shared_ptr<GrantTable> grants_;
    std::unique_ptr<ModelContainer> container_;
    ModelContext* context_ = nullptr;
    std::unique_ptr<UIState> ui_;
    std::unique_ptr<ControlService> service_;
};

}  // namespace uigittest
