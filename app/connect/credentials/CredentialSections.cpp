/*
 * Groups credentials by type for the picker and reads a kind's type order, host label and
 * ask-when-connecting flag from its facts.
 */
#include "connect/credentials/CredentialSections.h"

#include "library/records/Credential.h"
#include "library/records/KindFacts.h"
#include "library/LibraryOrder.h"

const QUuid& askWhenConnectingID() {
    static const QUuid id(QStringLiteral("00000000-0000-0000-0000-00000000A5C0"));
    return id;
}

bool allowsAskWhenConnecting(ConnectionKind kind) { return kindFacts(kind).asksWhenConnecting; }

QString hostLabel(ConnectionKind kind) { return QString::fromLatin1(kindFacts(kind).hostLabel); }

QList<CredentialSection> credentialSections(ConnectionKind kind, const QList<Credential*>& credentials) {
    QList<CredentialType> order = kindFacts(kind).credentialTypes;
    // Types the kind doesn't prefer are appended, so a credential of such a type still gets a
    // group instead of dropping out of the picker.
    for (CredentialType type : allCases<CredentialType>())
        if (!order.contains(type)) order.append(type);

    QList<CredentialSection> sections;
    for (CredentialType type : order) {
        CredentialSection section{type, {}};
        for (Credential* credential : credentials)
            if (readCredentialType(credential->typeRaw()) == type) section.credentials.append(credential);
        // Skipped before sorting, so a type without credentials adds no bare heading.
        if (section.credentials.isEmpty()) continue;
        LibraryOrder::sort(section.credentials, [](const Credential* c) { return c->label(); });
        sections.append(section);
    }
    return sections;
}
