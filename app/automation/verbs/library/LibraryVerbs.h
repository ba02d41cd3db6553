#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class ControlService;
class ModelContext;
struct ControlCaller;
struct ControlRequest;

// The control verbs that add to the library. Each runs on the endpoint's thread: the write gate
// first, the secret store there too, and all store work as one step on the GUI thread. A reply
// that is not `ok` leaves neither store items nor objects of its own behind.
namespace LibraryVerbs {

QByteArray connectionCreate(ModelContext* context, const ControlRequest& request, const ControlCaller& caller);
QByteArray credentialCreate(ModelContext* context, const ControlRequest& request, const ControlCaller& caller);
QByteArray secretSet(ModelContext* context, const ControlRequest& request, const ControlCaller& caller);
QByteArray workspaceCreate(ModelContext* context, const ControlRequest& request, const ControlCaller& caller);
QByteArray workspaceIcon(ModelContext* context, const ControlRequest& request, const ControlCaller& caller);
QByteArray connectionMove(ModelContext* context, const ControlRequest& request, const ControlCaller& caller);
QByteArray connectionCredential(ModelContext* context, const ControlRequest& request, const ControlCaller& caller);

QByteArray tunnelCreate(ModelContext* context, const ControlRequest& request, const ControlCaller& caller);
QByteArray connectionTunnel(ModelContext* context, const ControlRequest& request, const ControlCaller& caller);
// A read: no right needed; the library's jump hosts by name, without secrets or pins.
QByteArray tunnelList(ModelContext* context);

// Whether an icon name is one this system can draw. Start-up registers the symbol catalogue's
// answer; until then no name is known.
using SymbolCheck = std::function<bool(const QString&)>;
void registerSymbolCheck(SymbolCheck check);

// A read: no right needed. `workspace`, when given (even empty), keeps the credentials that a
// connection of a workspace of that name uses.
QByteArray credentialList(ModelContext* context, const std::optional<QString>& workspace);

// GUI thread: the usernamePassword credentials whose identity is exactly `username`, in the
// store's order.
QList<QUuid> passwordCredentialIDs(ModelContext* context, const QString& username);

// Puts the handlers into the service, over its context.
void install(ControlService& service);

}  // namespace LibraryVerbs
