#pragma once

#include "automation/control/ControlCaller.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <variant>

class DefaultsSuite;
class ModelContext;

// Turns the bearer token of a request on the TLS listener into the caller of an enabled network
// client, or says why not.
namespace NetworkClientAuth {

// A copy of one enabled client, made on the GUI thread and used on the caller's thread.
using Candidate = ControlCandidate;

// unknown: no enabled client has the token (the listener answers 401 and counts a failure).
// keychainLocked: a token could not be read because the keychain is locked or no Secret
// Service answers, a condition of this computer (the listener answers 503 and counts nothing).
enum class AuthRefusal { unknown, keychainLocked };

using Result = std::variant<ControlCaller, AuthRefusal>;

inline const QString uploadClientsKey = QStringLiteral("automation.uploadClients");
inline const QString webClientsKey = QStringLiteral("automation.webClients");

// Adds the client to the sorted id list under the key (allowed) or takes it out, removing the
// key when the list empties; false when the suite could not be saved.
bool setClientListed(const QString& key, bool allowed, const QUuid& clientID);

// Whether the two byte strings are equal, in a time that depends only on the longer length.
bool constantTimeEquals(const QByteArray& a, const QByteArray& b);

// The enabled clients in fetch order. GUI thread.
QList<Candidate> enabledClientCandidates(ModelContext* context);

// Any thread but the GUI thread (the keychain reads block): every enabled client's stored token
// is compared and a later match replaces an earlier one. The caller is remote, source network.
Result authenticateNetworkClient(ModelContext* context, const QString& token, const DefaultsSuite& suite);
Result authenticateNetworkClient(ModelContext* context, const QString& token);

}  // namespace NetworkClientAuth
