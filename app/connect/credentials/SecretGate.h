#pragma once

#include "library/records/ConnectionFields.h"
#include "library/records/ConnectionKind.h"
#include "library/records/LibraryEnums.h"

#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

class Connection;
class Credential;
class ModelContext;
class PersistentModel;
class SSHTunnel;

namespace LibraryImporter {
class ImportGate;
}

// Where a stored secret may go. A password, key or token is sent only to a destination the
// person already uses it with; whoever would link it elsewhere (the verbs, the import) asks here
// first. And a copy never gets a less strict access mode than the strictest connection to the
// same server with the same login.
namespace SecretGate {

// What a connection's login is sent to: its kind, host and port (or its file, or its cloud
// endpoint and region), through its tunnel if it has one, under its TLS mode.
struct Destination {
    QString kind;
    QString host;
    std::optional<int> port;
    QString file;
    QString endpoint;
    QString region;
    QUuid tunnel;
    // How well the channel hides a password from the network: 0 in the clear, 1 encrypted only
    // when the server offers it, 2 encrypted, 3 encrypted to a verified server.
    int tls = 3;

    bool operator==(const Destination&) const = default;
};
Destination destinationOf(ConnectionKind kind, const QString& kindRaw, const ConnectionFields& fields,
                          const SSHTunnel* tunnel);
Destination destinationOf(const Connection& connection);
// Whether a secret used at `known` may go to `wanted`: the same server reached the same way, with
// TLS at least as strong.
bool covers(const Destination& known, const Destination& wanted);
// "postgres server 127.0.0.1:5432", "sqlite file /x.db"; "… through the jump host “name”".
QString serverText(const Connection& connection);
// The same for the connection routed through `through` (none: directly).
QString serverText(const Connection& connection, const SSHTunnel* through);

// GUI thread: whether a connection other than `except` already uses the credential at that
// destination (or one its TLS is no stronger than).
bool usedAt(ModelContext* context, const Credential& credential, const Destination& destination,
            const Connection* except = nullptr);
// GUI thread: the same for a jump host, whose destination names it as its tunnel.
bool routedAt(const SSHTunnel& tunnel, const Destination& destination, const Connection* except = nullptr);

// Who signs in: a credential, or only a user name (a credential about to be made), or nobody.
struct Login {
    std::optional<QUuid> credential;
    QString identity;
};
Login loginOf(const Credential* credential);
// GUI thread: the strictest access mode among the connections other than `except` with that
// destination (whatever its TLS) and the same login (the same credential, or the same user
// name); none when there is no such connection.
std::optional<ConnectionAccessMode> strictestFor(ModelContext* context, const Destination& destination,
                                                 const Login& login, const Connection* except = nullptr);
ConnectionAccessMode stricter(ConnectionAccessMode a, ConnectionAccessMode b);
// GUI thread: makes the connection at least as strict as its peers; the old mode when it changed.
std::optional<ConnectionAccessMode> tighten(ModelContext* context, Connection& connection);

// GUI thread: whether the record's keychain items are its own: no record of another kind in
// its context holds its id. Items are named by the id alone, so a record that shares its id
// with one of another kind must not read them.
bool ownsItems(const PersistentModel& record, const QUuid& id);

// The judge one library import asks before it links or keeps anything (one for each import:
// it keeps an index of the library's connections as they were when it was first asked).
std::shared_ptr<const LibraryImporter::ImportGate> importGate();

}  // namespace SecretGate
