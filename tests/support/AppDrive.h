#pragma once

// What the drives through OrvelApp::run share: the library file written before the app starts
// (opened with the schema of every area that stores models), connections to the loopback peers
// with their logins' passwords in the keychain, the run of the app around the test's steps, the
// main window once the app shows it, a row's context menu, and the test's main.
#include "automation/approvals/AgentAuditEntry.h"
#include "support/WelcomeSeen.h"
#include "../connect/SshOpen.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/LibrarySchema.h"
#include "library/OrvelStore.h"
#include "library/store/ModelContainer.h"
#include "library/store/ModelContext.h"
#include "security/KeychainStore.h"
#include "support/Peers.h"
#include "support/TestEnv.h"
#include "telemetry/activity/ActivityEvent.h"
#include "window/ContentView.h"
#include "window/OrvelApp.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <functional>
#include <optional>

namespace orveltest {

inline OrvelStore::OpenedStore openDriveLibrary() {
    SchemaRegistry& models = SchemaRegistry::shared();
    OrvelSchemaV1::registerLibraryModels(models);
    AgentAuditEntry::registerModel(models);
    ActivityEvent::registerModel(models);
    markWelcomeSeen();
    return OrvelStore::openChain();
}

// A connection of that kind to the peer's user at host:port, pinning the peer's host key, its
// login's password in the keychain; null when the keychain refuses it. The caller saves.
inline Connection* addPeerConnection(ModelContext* context, const Peer& peer, ConnectionKind kind, const QString& name,
                                     const QString& host, int port) {
    auto* login = new Credential(QStringLiteral("lab login"), CredentialType::usernamePassword,
                                 QString::fromStdString(peer.get("user")), QString(), 0);
    context->insert(login);
    auto* connection = new Connection(QUuid::createUuid(), name, QString(), kind, false, QString(), nullptr, login);
    ConnectionFields f = connection->fields();
    f.host = host;
    f.port = port;
    f.pinnedCertSHA256 = QString::fromLatin1(sshopen::hostKeyPin(QString::fromStdString(peer.get("host_ed25519"))));
    connection->setFields(f);
    context->insert(connection);
    if (!KeychainStore::save(QString::fromStdString(peer.get("password")), login->id(), SecretSlot::secret,
                             SecretScope::thisDevice))
        return nullptr;
    return connection;
}

// A connection of a local kind (a repository, a working copy) at `path`, saved in the drive
// library the app will open; its id, or none when the library could not be opened or saved.
inline std::optional<QUuid> storeLocalConnection(ConnectionKind kind, const QString& name, const QString& path) {
    OrvelStore::OpenedStore store = openDriveLibrary();
    if (!store.container || store.container->isInMemory()) return std::nullopt;
    ModelContext* context = store.container->mainContext();
    auto* connection = new Connection(QUuid::createUuid(), name, QString(), kind, false, QString(), nullptr, nullptr);
    ConnectionFields fields = connection->fields();
    fields.path = path;
    connection->setFields(fields);
    context->insert(connection);
    const QUuid id = connection->id();
    if (context->save()) return std::nullopt;
    return id;
}

// The app's main window, once there.
inline ContentView* driveMainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* view = qobject_cast<ContentView*>(w); view && view->objectName() == QLatin1String("main"))
            return view;
    return nullptr;
}

// The main window once the app shows it, within `wait` ms; null when it does not.
inline ContentView* shownDriveMainWindow(int wait) {
    ContentView* window = nullptr;
    return QTest::qWaitFor([&] { return (window = driveMainWindow()) && window->isVisible(); }, wait) ? window
                                                                                                      : nullptr;
}

// How a run of the app ended: its exit status, and whether the steps came back.
struct DriveRun {
    int status = -1;
    bool stepsReturned = false;
};

// Runs the app as its main does, with `steps` once its event loop runs; when they come back, the
// main window closes and the run ends with 0. With `finished` given and answering false then, the
// run ends with 2 and nothing closes: a failed step may leave unsaved documents, whose quit
// question would wait for an answer.
inline DriveRun runDrive(QObject* context, const std::function<void()>& steps,
                         const std::function<bool()>& finished = {}) {
    DriveRun run;
    QTimer::singleShot(0, context, [&] {
        steps();
        run.stepsReturned = true;
        if (finished && !finished()) return QApplication::exit(2);
        if (ContentView* w = driveMainWindow()) w->close();
        QApplication::exit(0);
    });
    run.status = OrvelApp::run(*qApp);
    return run;
}

// A click on the row, a right click, then a click on the menu's item of that text; false when
// the menu or the enabled item is not there. `shown` sees the menu first.
inline bool chooseFromContextMenu(QAbstractItemView* list, const QModelIndex& index, const QString& item, int wait,
                                  const std::function<void(QMenu*)>& shown = {}) {
    if (!index.isValid()) return false;
    list->scrollTo(index);
    const QPoint at = list->visualRect(index).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    bool chosen = false;
    // The menu runs its own loop inside the event below.
    QTimer::singleShot(0, list, [&] {
        QMenu* menu = nullptr;
        if (!QTest::qWaitFor([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }, wait))
            return;
        QAction* action = nullptr;
        if (QTest::qWaitForWindowExposed(menu)) {
            if (shown) shown(menu);
            for (QAction* a : menu->actions())
                if (a->text() == item && a->isEnabled()) action = a;
        }
        if (!action) return menu->close(), void();
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        chosen = true;
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(list->viewport(), &event);
    return QTest::qWaitFor([&] { return chosen && !QApplication::activePopupWidget(); }, wait);
}

}  // namespace orveltest
