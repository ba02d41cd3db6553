/*
 * Runs a remote panel model in a prepared surrounding and waits for what it does. SetUp points
 * process-wide settings (keychain, known_hosts, activity container) at the test's own objects, and
 * TearDown takes them back, so tests using this must not run side by side in one process. A test
 * may call wrap to count backend calls, then stored to save a connection, then browse to start the
 * panel, and waits with listed, failed or trustAsked. Calling wrap before browse makes sure the
 * panel gets the counting backend.
 */
#pragma once

// What the remote panel's tests against real servers share: connections stored in a library
// file with their secrets in a memory keychain, an empty known_hosts, the activity feed in the
// same file, a browser model, a recording automation bridge and a backend wrapper that counts
// the panel's calls.

#include "../../library/store_support.h"
#include "../transfers/StandInBackend.h"
#include "../transfers/transfer_support.h"
#include "RecordingAutomation.h"

#include "common/prefs/DefaultsSuite.h"
#include "files/browser/FileBrowserModel.h"
#include "files/browser/RemotePanelModel.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "security/KeychainStore.h"
#include "security/KnownHosts.h"
#include "security/MemorySecretBackend.h"
#include "support/Peers.h"
#include "telemetry/activity/ActivityEvent.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>

namespace panelpeers {

using transfertest::drain;
using transfertest::settle;

inline QString peerText(const orveltest::Peer& peer, const char* key) { return QString::fromStdString(peer.get(key)); }

// SHA-256 of the key blob of a .pub file, lower-case hex.
inline QString hostKeyPin(const QString& pubPath) {
    QFile f(pubPath);
    if (!f.open(QIODevice::ReadOnly)) return {};
    // A .pub line reads "type base64 comment", so the blob is the second part; simplified() also
    // removes the line end. An unreadable file or a line with fewer than two parts gives an empty
    // string.
    const QList<QByteArray> parts = f.readAll().simplified().split(' ');
    if (parts.size() < 2) return {};
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromBase64(parts[1]), QCryptographicHash::Sha256).toHex());
}

// The kind's real backend, counting what the panel asks of it.
class CountingBackend : public transfertest::RecordingBackend {
public:
    using RecordingBackend::RecordingBackend;
    // Atomic, so a test can read a count while another thread raises it.
    std::atomic<int> connects{0}, lists{0}, closes{0}, stats{0}, renames{0}, removes{0}, uploads{0}, mkdirs{0};

    QFuture<RemoteConnectOutcome> connect(const ConnectorRequest& request) override {
        // Counted before the call is passed on, so attempts that fail count as well.
        ++connects;
        return RecordingBackend::connect(request);
    }
    QFuture<RemoteListing> list(std::shared_ptr<RemoteSession> s, const QString& path,
                                const std::optional<QString>& token) override {
        // Each page is a call of its own, so a folder with three pages adds three.
        ++lists;
        return RecordingBackend::list(std::move(s), path, token);
    }
    QFuture<void> close(std::shared_ptr<RemoteSession> s) override {
        ++closes;
        return RecordingBackend::close(std::move(s));
    }
    QFuture<RemoteStatOutcome> stat(std::shared_ptr<RemoteSession> s, const QString& path) override {
        ++stats;
        return RecordingBackend::stat(std::move(s), path);
    }
    QFuture<RemoteOpResult> rename(std::shared_ptr<RemoteSession> s, const QString& from, const QString& to) override {
        ++renames;
        return RecordingBackend::rename(std::move(s), from, to);
    }
    QFuture<RemoteOpResult> remove(std::shared_ptr<RemoteSession> s, const QString& path) override {
        ++removes;
        return RecordingBackend::remove(std::move(s), path);
    }
    QFuture<RemoteOpResult> upload(std::shared_ptr<RemoteSession> s, const QString& local,
                                   const QString& path) override {
        ++uploads;
        return RecordingBackend::upload(std::move(s), local, path);
    }
    QFuture<RemoteOpResult> makeDirectory(std::shared_ptr<RemoteSession> s, const QString& path) override {
        ++mkdirs;
        return RecordingBackend::makeDirectory(std::move(s), path);
    }
    // Every request that reaches the server.
    int requests() const { return connects + lists + stats + renames + removes + uploads + mkdirs; }
};

class PanelPeerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT here skips the test body, but TearDown still runs, so it has to cope
        // with members that are still null.
        ASSERT_TRUE(dir.isValid());
        secrets = std::make_shared<MemorySecretBackend>();
        KeychainStore::setBackend(secrets);
        knownHosts = dir.filePath(QStringLiteral("known_hosts"));
        // Creates the empty file; the temporary QFile closes it again at the end of the statement.
        QFile(knownHosts).open(QIODevice::WriteOnly);
        KnownHosts::setPathOverride(knownHosts);
        storePath = storetest::tempStorePath(QStringLiteral("remote-panel"));
        container = storetest::open(storePath, 300);
        ASSERT_TRUE(container);
        // Only a raw pointer is handed over, so TearDown clears it while the container still
        // exists.
        ActivityEvent::setSharedContainer(container.get());
        defaults = std::make_unique<DefaultsSuite>(dir.filePath(QStringLiteral("standard.json")));
        model = std::make_unique<FileBrowserModel>(nullptr, defaults.get());
    }
    void TearDown() override {
        // The panel goes first because it holds a raw pointer to the model. The drain lets work it
        // left behind finish while the model and the wrapped backends are still in place.
        panel.reset();
        drain(100);
        model.reset();
        // An empty factory takes the counting backend out of the registry, so it does not leak
        // into the next test.
        for (ConnectionKind kind : wrapped) RemoteFileBackends::registerFactory(kind, {});
        ActivityEvent::setSharedContainer(nullptr);
        KnownHosts::setPathOverride(std::nullopt);
        KeychainStore::setBackend(nullptr);
    }

    // The kind's own backend, wrapped and counted while the test runs.
    std::shared_ptr<CountingBackend> wrap(ConnectionKind kind) {
        // The real backend has to be fetched before the factory is registered, or the lookup would
        // return the wrapper. The factory hands out the same instance each time, so counts add up
        // over all sessions.
        auto counting = std::make_shared<CountingBackend>(remoteFileBackend(kind));
        RemoteFileBackends::registerFactory(kind, [counting] { return counting; });
        wrapped.append(kind);
        return counting;
    }

    // A connection saved in the library, its login in the keychain (none: no credential).
    Connection* stored(ConnectionKind kind, const QString& name, const ConnectionFields& fields,
                       const std::optional<QString>& identity, const QString& secret,
                       CredentialType type = CredentialType::usernamePassword) {
        ModelContext* context = container->mainContext();
        Credential* login = nullptr;
        // Without an identity the secret is ignored and the connection has no login.
        if (identity) {
            login = new Credential(QStringLiteral("login"), type, *identity, QString(), 0);
            context->insert(login);
            // The secret is filed under the credential's id, so the library file itself never
            // receives it.
            EXPECT_TRUE(KeychainStore::save(secret, login->id(), SecretSlot::secret, SecretScope::thisDevice));
        }
        auto* c = new Connection(QUuid::createUuid(), name, QString(), kind, false, QString(), nullptr, login);
        c->setFields(fields);
        context->insert(c);
        // Saved to the file at once, so that a second container such as the one in storedPin can
        // read it.
        const std::optional<StoreError> error = context->save();
        EXPECT_FALSE(error) << (error ? error->description().toStdString() : std::string());
        return c;
    }
    // The pin the library holds for the connection now.
    std::optional<QString> storedPin(const QUuid& id) {
        // A fresh container reads what is really in the file, not objects the test's own container
        // has in memory. An empty result means no pin or no such connection.
        auto reopened = storetest::open(storePath);
        for (Connection* x : reopened->mainContext()->fetch<Connection>())
            if (x->id() == id) return x->fields().pinnedCertSHA256;
        return std::nullopt;
    }
    QList<ActivityEvent*> activity() const {
        QList<ActivityEvent*> rows = container->mainContext()->fetch<ActivityEvent>();
        // Events with the same time keep the order in which they were fetched.
        std::stable_sort(rows.begin(), rows.end(),
                         [](ActivityEvent* a, ActivityEvent* b) { return a->at() < b->at(); });
        return rows;
    }

    RemotePanelModel& browse(Connection* connection) {
        // A second call replaces the panel, and references returned earlier then dangle.
        panel = std::make_unique<RemotePanelModel>(connection, model.get());
        panel->startBrowsing();
        return *panel;
    }
    // The panel listed the folder and nothing loads.
    bool listed(const QString& path, int ms = 60000) {
        // Both conditions are needed: the loaded path alone may still be that of an earlier
        // listing while a new one runs.
        return settle([&] { return !panel->isLoading() && model->remoteLoadedPath() == path; }, ms);
    }
    bool failed(int ms = 60000) {
        return settle([&] { return !panel->isLoading() && panel->errorMessage().has_value(); }, ms);
    }
    bool trustAsked(int ms = 60000) {
        // isLoading is not looked at, so a prompt that appears in the middle of a connect counts.
        return settle([&] { return panel->trustPrompt().has_value(); }, ms);
    }

    QTemporaryDir dir;
    std::shared_ptr<MemorySecretBackend> secrets;
    QString knownHosts;
    QString storePath;
    std::unique_ptr<ModelContainer> container;
    // Installed when the fixture is constructed, before SetUp, and declared ahead of model and
    // panel so that it outlives them.
    browsertest::RecordingAutomation bridge;
    // The model keeps a raw pointer to this, so it must stay declared before the model.
    std::unique_ptr<DefaultsSuite> defaults;
    std::unique_ptr<FileBrowserModel> model;
    std::unique_ptr<RemotePanelModel> panel;
    QList<ConnectionKind> wrapped;
};

inline QStringList rowNames(const QList<RemoteRow>& rows) {
    QStringList out;
    for (const RemoteRow& r : rows) out.append(r.name);
    return out;
}

inline QStringList crumbPaths(const QList<Crumb>& crumbs) {
    QStringList out;
    // Gives "label=path" for each crumb in order, so one comparison checks both.
    for (const Crumb& c : crumbs) out.append(c.label + "=" + c.path);
    return out;
}

}  // namespace panelpeers
