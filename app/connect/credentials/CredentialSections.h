#pragma once

#include "library/records/ConnectionKind.h"
#include "library/records/LibraryEnums.h"

#include <QList>
#include <QString>
#include <QUuid>

class Credential;

// The fixed id 00000000-0000-0000-0000-00000000A5C0 that stands for "Ask When Connecting" in the
// connection form's credential choice; it belongs to no credential.
const QUuid& askWhenConnectingID();

// The nine kinds whose credential picker offers "Ask When Connecting".
bool allowsAskWhenConnecting(ConnectionKind kind);

// The label of the host and port row: "Server" for the server and file kinds, else "Host".
QString hostLabel(ConnectionKind kind);

struct CredentialSection {
    CredentialType type = CredentialType::usernamePassword;
    QList<Credential*> credentials;
};

// The credential picker's groups for a kind: the kind's preferred types first, then the rest in
// the plain order; each group in the library order by label (stable, so equal labels keep the
// given order); empty groups left out. `credentials` comes oldest first.
QList<CredentialSection> credentialSections(ConnectionKind kind, const QList<Credential*>& credentials);
