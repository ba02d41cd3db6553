#pragma once

// Shared by the jump-host tests: a library with tunnels and connections, an in-memory keychain,
// and the sheet's form filled the way a person fills it.

#include "library/records/SSHTunnel.h"
#include "security/KeychainStore.h"
#include "security/MemorySecretBackend.h"
#include "ssh/ui/TunnelEditorSheet.h"
#include "security/ui/SSHKeyFieldView.h"
#include "widgets/ui/EditorSheetChrome.h"
#include "widgets/ui/FormRows.h"
#include "widgets/ui/RevealableSecureField.h"
#include "widgets/widget_support.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include <memory>

namespace tunnelsheet {

constexpr int waitMs = 30000;

inline QString storePath() {
    const QString dir =
        QDir::tempPath() + QStringLiteral("/tunnels-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(dir);
    return dir + QStringLiteral("/library.store");
}

// A saved tunnel, one millisecond after the one before (the list sorts by creation).
inline SSHTunnel* savedTunnel(widgettest::Library& lib, const QString& name, const QString& host, qint64 port,
                              const QString& user, SSHTunnelAuth auth = SSHTunnelAuth::password) {
    QThread::msleep(2);
    auto* tunnel = new SSHTunnel(name, host, port, user, auth, lib.context->count<SSHTunnel>());
    lib.context->insert(tunnel);
    if (lib.context->save()) qFatal("could not save a tunnel");
    return tunnel;
}

// A connection routed through the tunnel, saved.
inline Connection* routedConnection(widgettest::Library& lib, const QString& name, SSHTunnel* tunnel) {
    Connection* connection = lib.connection(name);
    connection->setTunnel(tunnel);
    if (lib.context->save()) qFatal("could not save a connection");
    return connection;
}

// The in-memory keychain, put in place for one test and taken away after it.
struct MemoryKeychain {
    std::shared_ptr<MemorySecretBackend> backend = std::make_shared<MemorySecretBackend>();
    MemoryKeychain() {
        KeychainStore::setBackend(backend);
        KeychainStore::registerWithLibrary();
    }
    ~MemoryKeychain() { KeychainStore::setBackend(nullptr); }
    int items(const QUuid& id, SecretSlot slot) const { return backend->count(KeychainStore::account(id, slot)); }
};

inline void fill(TunnelEditorSheet& sheet, const QString& name, const QString& host, const QString& user,
                 const QString& password, const QString& port = QStringLiteral("22")) {
    sheet.nameField()->setText(name);
    sheet.hostField()->setText(host);
    sheet.portField()->setText(port);
    sheet.usernameField()->setText(user);
    sheet.passwordField()->setText(password);
}

// The alert the sheet shows, once it is there.
inline QMessageBox* waitForAlert(TunnelEditorSheet& sheet) {
    if (!QTest::qWaitFor([&] { return sheet.alert() != nullptr && sheet.alert()->isVisible(); }, waitMs))
        return nullptr;
    return sheet.alert();
}

}  // namespace tunnelsheet
