/*
 * Gives each test an isolated setting and takes it down again. SetUp points process-wide settings
 * (home folder, keychain backend, known-hosts path, grant table, activity container, automation
 * centre) at objects the fixture owns, and TearDown detaches them before those objects are
 * destroyed. A test stores a connection, opens its tab with showBrowser, then sends JSON through
 * call, callAs or callTogether. Those run UIVerbs::dispatch on other threads while the calling
 * thread processes events, so they must be called from the thread that runs the GUI loop.
 */
#pragma once

// What the file-browser and editor verbs' tests share: a library with connections to the real
// SFTP and WebDAV peers (their logins in a memory keychain, the SSH host key pinned), a window
// state whose tabs have real editor sessions, the automation centre installed as the panels'
// registry, and the panels of a tab made as the file browser makes them. Requests run on a
// thread of their own, as endpoint threads do, while the test's thread turns the GUI loop.

#include "../files/backends/StoreBackendPeers.h"
#include "../files/browser/RemotePanelPeers.h"
#include "../library/store_support.h"
#include "automation/approvals/GrantTable.h"
#include "automation/approvals/LocalRootRefusal.h"
#include "automation/approvals/PanelFolderPolicy.h"
#include "automation/control/ControlCaller.h"
#include "automation/control/ControlRequest.h"
#include "automation/verbs/window/UIAutomationCenter.h"
#include "automation/verbs/window/UIVerbs.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/HomePathsTesting.h"
#include "editor/document/EditorSession.h"
#include "files/browser/FileBrowserModel.h"
#include "files/browser/LocalAutomationHooks.h"
#include "files/browser/LocalFolderAccess.h"
#include "files/browser/RemotePanelModel.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/records/ExecGrants.h"
#include "security/KeychainStore.h"
#include "security/KnownHosts.h"
#include "security/MemorySecretBackend.h"
#include "shell/TabModels.h"
#include "shell/UIState.h"
#include "support/Peers.h"
#include "telemetry/activity/ActivityEvent.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <pwd.h>

#include <atomic>
#include <memory>
#include <thread>

namespace ui_panel_fixture {

using Json = nlohmann::json;

inline QString peerValue(const orveltest::Peer& peer, const char* key) { return QString::fromStdString(peer.get(key)); }

// The passwd record lives in storage that a later lookup may overwrite, so its folder is copied
// into a QString at once. An unknown user gives a null QString.
inline QString sshHomeOf(const char* user) {
    const passwd* pw = ::getpwnam(user);
    return pw ? QString::fromLocal8Bit(pw->pw_dir) : QString();
}

// Id128 writes the UUID as 32 hex digits without braces or hyphens, and the first ten are kept:
// the stem "up-" gives something like "up-3f9c01ab42", which is usable as a file name.
inline QString uniqueName(const QString& stem) { return stem + QUuid::createUuid().toString(QUuid::Id128).left(10); }

// One tab's file browser as the window makes it: the browser model, its remote panel (for the
// kinds that have one) and the local panel's automation hooks.
struct TabPanels {
    // Must stay the first member: the other two are built with a raw pointer to this model, and
    // members are destroyed in reverse order, so the model outlives both.
    std::unique_ptr<FileBrowserModel> model;
    std::unique_ptr<RemotePanelModel> remote;
    std::unique_ptr<LocalAutomationHooks> local;
};

// The members are process-wide in effect, since SetUp registers them with singletons; two of these
// fixtures cannot be live at once in one process.
class UIPanelFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here leaves SetUp early and skips the test body, but TearDown still
        // runs, so TearDown has to cope with members that were never filled.
        ASSERT_TRUE(dir.isValid());
        home = QFileInfo(dir.filePath(QStringLiteral("home"))).absoluteFilePath();
        ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/.ssh")));
        HomePaths::testing::setRealHomeFolder(home);
        secrets = std::make_shared<MemorySecretBackend>();
        KeychainStore::setBackend(secrets);
        knownHosts = dir.filePath(QStringLiteral("known_hosts"));
        // Opening for writing creates an empty file, and the temporary QFile closes it at the end
        // of the statement. The override below therefore names a file that exists and holds no
        // keys.
        QFile(knownHosts).open(QIODevice::WriteOnly);
        KnownHosts::setPathOverride(knownHosts);
        grantSuite = std::make_unique<DefaultsSuite>(dir.filePath(QStringLiteral("grants.json")));
        grants = std::make_shared<GrantTable>(*grantSuite);
        TemporaryGrants::registerTable(grants);
        container = storetest::open(storetest::tempStorePath(QStringLiteral("uipanels")), 300);
        ASSERT_TRUE(container);
        context = container->mainContext();
        // A raw pointer is registered, while the fixture keeps ownership. TearDown sets it back to
        // null before the container member is destroyed.
        ActivityEvent::setSharedContainer(container.get());
        defaults = std::make_unique<DefaultsSuite>(dir.filePath(QStringLiteral("standard.json")));
        // The file browser models made by showBrowser get this suite, so their remembered local
        // folder is the temporary home and not one of the real user.
        defaults->setString(LocalFolderAccess::bookmarkKey, home);
        TabModelFactories f = TabModelFactories::standIns();
        f.editorSession = [] { return std::make_unique<EditorSession>(); };
        ui = std::make_unique<UIState>(f);
        UIAutomationCenter& center = UIAutomationCenter::shared();
        center.setUI(ui.get());
        BrowserAutomation::install(&center);
        PanelFolderPolicy::registerAtStartUp();
    }
    void TearDown() override {
        // Panels go first, while the window state and the installed centre they may still reach
        // exist. Events left over from their work are then drained before anything else is taken
        // away.
        panels.clear();
        panelpeers::drain(100);
        UIAutomationCenter& center = UIAutomationCenter::shared();
        center.setUI(nullptr);
        // The centre is a singleton that outlives the test, so entries left in these maps would be
        // seen by the next test under connections that no longer exist.
        for (auto* map : {&center.navigations, &center.selections, &center.localNavigations, &center.localSelections})
            map->clear();
        center.remoteBrowsers.clear();
        center.localBrowsers.clear();
        BrowserAutomation::install(nullptr);
        // Destroyed after the centre's pointer to it was set to null, so the centre never holds a
        // dangling window state.
        ui.reset();
        ActivityEvent::setSharedContainer(nullptr);
        TemporaryGrants::registerTable(nullptr);
        KnownHosts::setPathOverride(std::nullopt);
        KeychainStore::setBackend(nullptr);
        HomePaths::testing::setRealHomeFolder(std::nullopt);
    }

    // A connection saved in the library with its login in the keychain.
    Connection* stored(ConnectionKind kind, const QString& name, const ConnectionFields& fields,
                       const QString& identity, const QString& secret) {
        // The credential is inserted before the connection that refers to it, and its id is the
        // key under which the secret is saved in the keychain.
        auto* login = new Credential(QStringLiteral("login"), CredentialType::usernamePassword, identity, QString(), 0);
        context->insert(login);
        EXPECT_TRUE(KeychainStore::save(secret, login->id(), SecretSlot::secret, SecretScope::thisDevice));
        auto* c = new Connection(QUuid::createUuid(), name, QString(), kind, false, QString(), nullptr, login);
        c->setFields(fields);
        context->insert(c);
        // save() yields something that tests true on an error, so false is the good outcome here.
        EXPECT_FALSE(context->save());
        return c;
    }
    Connection* sftpConnection(const QString& name) {
        ConnectionFields f;
        f.host = peerValue(sshd, "host");
        f.port = sshd.port();
        // Derived from the peer's own ed25519 host key, so connecting needs no question about an
        // unknown host.
        f.pinnedCertSHA256 = panelpeers::hostKeyPin(peerValue(sshd, "host_ed25519"));
        return stored(ConnectionKind::sftp, name, f, peerValue(sshd, "user"), peerValue(sshd, "password"));
    }
    Connection* webdavConnection(const QString& name) {
        ConnectionFields f;
        f.host = peerValue(dav, "host");
        f.port = dav.port();
        f.webdavUsesTLS = false;
        return stored(ConnectionKind::webdav, name, f, peerValue(dav, "user"), peerValue(dav, "password"));
    }
    // For tests that need just a tab of some kind: no login and no fields, so nothing in the
    // record tells where to connect.
    Connection* plain(ConnectionKind kind, const QString& name) {
        auto* c = new Connection(QUuid::createUuid(), name, QString(), kind, false, QString(), nullptr, nullptr);
        context->insert(c);
        EXPECT_FALSE(context->save());
        return c;
    }

    // The tab opened with its file browser shown, as the window shows it; the remote panel has
    // listed its first folder.
    TabPanels& showBrowser(Connection* c, bool remote = true) {
        // The tab has to be open before its panels are made. The reference returned stays valid
        // when further browsers are shown, because inserting into a std::map does not move its
        // elements.
        EXPECT_TRUE(ui->openTab(*c));
        TabPanels& p = panels[c->id()];
        p.model = std::make_unique<FileBrowserModel>(nullptr, defaults.get());
        p.local = std::make_unique<LocalAutomationHooks>(c->id(), p.model.get());
        if (remote) {
            p.remote = std::make_unique<RemotePanelModel>(c, p.model.get());
            p.remote->startBrowsing();
            // Listing runs asynchronously. Both conditions are needed, as a panel that has merely
            // stopped loading has not shown that it listed a folder; on a time-out the panel's own
            // error text is printed.
            EXPECT_TRUE(panelpeers::settle(
                [&] { return !p.remote->isLoading() && p.model->remoteLoadedPath().has_value(); }, 60000))
                << p.remote->errorMessage().value_or(QString()).toStdString();
        }
        return p;
    }

    // One request on an endpoint thread of its own; the GUI loop turns meanwhile.
    Json call(const Json& request) { return callAs(request, makeLocalSocketCaller(QStringLiteral("orvel[4242]"))); }
    Json callAs(const Json& request, const ControlCaller& caller) {
        // The request is turned into bytes and decoded again, so the test passes through the same
        // decoding as a request from outside. If that fails, a null Json is returned and no thread
        // is started.
        const std::optional<ControlRequest> decoded = ControlRequest::decode(QByteArray::fromStdString(request.dump()));
        EXPECT_TRUE(decoded.has_value());
        if (!decoded) return {};
        QByteArray reply;
        std::atomic<bool> done = false;
        // The lambda writes to locals by reference, which is valid because join comes before the
        // return. The reply is stored before `done`, and the loop turns events instead of joining
        // at once, since a verb waiting for the GUI thread would otherwise never finish.
        std::thread endpoint([&] {
            reply = UIVerbs::dispatch(context, *decoded, caller);
            done = true;
        });
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        endpoint.join();
        // The last argument turns off exceptions: an empty or malformed reply becomes a discarded
        // Json value, not a throw.
        return Json::parse(reply.constBegin(), reply.constEnd(), nullptr, false);
    }
    // Several requests at once, each on its own endpoint thread; the replies in request order.
    std::vector<Json> callTogether(const std::vector<Json>& requests) {
        // Sized once before the threads start, so each thread writes its own element without a
        // lock and no reallocation can move the elements.
        std::vector<QByteArray> replies(requests.size());
        std::atomic<size_t> done = 0;
        std::vector<std::thread> endpoints;
        for (size_t i = 0; i < requests.size(); ++i)
            endpoints.emplace_back([&, i] {
                // `i` is captured by value because the loop variable moves on while the threads
                // run.
                const auto decoded = ControlRequest::decode(QByteArray::fromStdString(requests[i].dump()));
                if (decoded)
                    replies[i] =
                        UIVerbs::dispatch(context, *decoded, makeLocalSocketCaller(QStringLiteral("orvel[4242]")));
                // Counted even when decoding failed; otherwise the waiting loop would never reach
                // the number of requests. Such a request leaves an empty reply, which parses to a
                // discarded value.
                ++done;
            });
        while (done < requests.size()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        for (std::thread& t : endpoints) t.join();
        std::vector<Json> out;
        for (const QByteArray& r : replies) out.push_back(Json::parse(r.constBegin(), r.constEnd(), nullptr, false));
        return out;
    }

    // Declared first and so destroyed last, after the suites whose files lie in it; the folder is
    // then removed.
    QTemporaryDir dir;
    QString home;
    std::shared_ptr<MemorySecretBackend> secrets;
    QString knownHosts;
    std::unique_ptr<DefaultsSuite> grantSuite;
    std::shared_ptr<GrantTable> grants;
    std::unique_ptr<ModelContainer> container;
    // Belongs to the container and is valid only while that lives.
    ModelContext* context = nullptr;
    std::unique_ptr<DefaultsSuite> defaults;
    std::unique_ptr<UIState> ui;
    std::map<QUuid, TabPanels> panels;
    // Both peers are asked for when the fixture object is constructed, before SetUp, so even a
    // test that uses neither connection needs them.
    const orveltest::Peer sshd = orveltest::requirePeer("sshd");
    const orveltest::Peer dav = orveltest::requirePeer("apache-dav");
};

}  // namespace ui_panel_fixture
