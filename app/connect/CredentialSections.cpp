/*
 * Groups credentials into sections by type, with the types that suit a connection kind first, and
 * answers per-kind questions about asking at connect time and the host label. The kind decides the
 * order of the sections but hides no credential type.
 */
#include "connect/CredentialSections.h"

#include "library/Credential.h"
#include "library/LibraryOrder.h"

namespace {

QList<CredentialType> preferredCredentialTypes(ConnectionKind kind) {
    using T = CredentialType;
    // Without a default case the compiler can warn about a kind added to the enum but not handled
    // here; the return after the switch covers values outside it.
    switch (kind) {
    case ConnectionKind::postgres:
    case ConnectionKind::mysql:
    case ConnectionKind::sqlServer:
    case ConnectionKind::oracle:
    case ConnectionKind::clickhouse:
    case ConnectionKind::ftp:
    case ConnectionKind::webdav:
    case ConnectionKind::smb:
        return {T::usernamePassword};
    case ConnectionKind::ssh:
    case ConnectionKind::sftp:
        return {T::sshKey, T::usernamePassword};
    case ConnectionKind::athena:
    case ConnectionKind::s3:
    case ConnectionKind::dynamodb:
        return {T::accessKeySecret};
    case ConnectionKind::azureBlob:
        return {T::accessKeySecret, T::apiToken};
    case ConnectionKind::gitRepository:
        return {T::sshKey, T::apiToken, T::usernamePassword};
    case ConnectionKind::svnWorkingCopy:
        return {T::usernamePassword, T::apiToken};
    case ConnectionKind::sqlite:
    case ConnectionKind::duckdb:
    case ConnectionKind::localFolder:
        return {};
    }
    return {};
}

}  // namespace

const QUuid& askWhenConnectingID() {
    // Parsed once, on first use; the returned reference stays valid afterwards.
    static const QUuid id(QStringLiteral("00000000-0000-0000-0000-00000000A5C0"));
    return id;
}

bool allowsAskWhenConnecting(ConnectionKind kind) {
    switch (kind) {
    case ConnectionKind::postgres:
    case ConnectionKind::mysql:
    case ConnectionKind::oracle:
    case ConnectionKind::clickhouse:
    case ConnectionKind::ssh:
    case ConnectionKind::sftp:
    case ConnectionKind::ftp:
    case ConnectionKind::webdav:
    case ConnectionKind::smb:
        return true;
    // A kind not listed above is refused, so a new one must be added there to be allowed.
    // sqlServer ends here although it prefers the same credential type as postgres.
    default:
        return false;
    }
}

QString hostLabel(ConnectionKind kind) {
    switch (kind) {
    case ConnectionKind::ssh:
    case ConnectionKind::sftp:
    case ConnectionKind::ftp:
    case ConnectionKind::webdav:
    case ConnectionKind::smb:
    case ConnectionKind::localFolder:
        return QStringLiteral("Server");
    default:
        return QStringLiteral("Host");
    }
}

QList<CredentialSection> credentialSections(ConnectionKind kind, const QList<Credential*>& credentials) {
    QList<CredentialType> order = preferredCredentialTypes(kind);
    // The remaining types follow in allCases order, so even sqlite, which prefers none, gets
    // sections. The contains check keeps a preferred type from appearing twice.
    for (CredentialType type : allCases<CredentialType>())
        if (!order.contains(type)) order.append(type);

    QList<CredentialSection> sections;
    for (CredentialType type : order) {
        CredentialSection section{type, {}};
        // The sections hold the caller's pointers, not copies, so the credentials must outlive
        // them.
        for (Credential* credential : credentials)
            if (readCredentialType(credential->typeRaw()) == type) section.credentials.append(credential);
        if (section.credentials.isEmpty()) continue;
        LibraryOrder::sort(section.credentials, [](const Credential* c) { return c->label(); });
        sections.append(section);
    }
    return sections;
}
