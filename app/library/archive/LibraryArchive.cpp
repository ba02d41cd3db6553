/*
 * Copies the store's objects into plain records, one fetch per record type, with relationships
 * reduced to the ids of the objects they point to. Stored texts for credential type, connection
 * kind and access mode are read as enum values and written back in their stored form, with a fixed
 * fallback for unknown ones. The result holds no pointers into the store and can be handed to
 * encoded().
 */
#include "library/archive/LibraryArchive.h"

#include "library/records/Connection.h"
#include "library/records/ConnectionKind.h"
#include "library/records/Credential.h"
#include "library/records/LibraryEnums.h"
#include "library/records/SSHTunnel.h"
#include "library/records/Tag.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceNote.h"
#include "library/records/WorkspaceSecret.h"
#include "library/store/ModelContext.h"

#include <QCoreApplication>

namespace {

// --- Snapshot --------------------------------------------------------------------------------

template <typename T>
QList<QUuid> archiveIdsOf(const QList<T*>& objects) {
    QList<QUuid> out;
    out.reserve(objects.size());
    for (const T* o : objects) out.append(o->id());
    return out;
}

// An unset relationship becomes an absent id, which the writer leaves out of the file.
template <typename T>
std::optional<QUuid> archiveIdOf(const T* object) {
    if (!object) return std::nullopt;
    return object->id();
}

}  // namespace

QString LibraryArchive::exporterName() { return QStringLiteral("Orvel ") + QCoreApplication::applicationVersion(); }

std::variant<LibraryArchive, LibraryArchive::Failure> LibraryArchive::snapshot(ModelContext* context,
                                                                               const QDateTime& now) {
    LibraryArchive archive;
    archive.version = 1;
    // An invalid date, such as the default argument, selects the current time; a valid one is
    // converted to UTC.
    archive.exportedAt = now.isValid() ? now.toUTC() : QDateTime::currentDateTimeUtc();
    archive.exportedBy = exporterName();
    // Has to come before the first fetch, which goes through the pointer.
    if (!context) return Failure{QStringLiteral("the library is not open")};

    for (const Credential* c : context->fetch<Credential>()) {
        // An unrecognised type leaves as "usernamePassword", so the file holds only type texts
        // that fromStored knows or this fallback. A tunnel's auth text below is copied raw
        // instead.
        const std::optional<CredentialType> type = fromStored<CredentialType>(c->typeRaw());
        archive.credentials.append({c->id(), c->label(), type ? storedForm(*type) : QStringLiteral("usernamePassword"),
                                    c->identity(), c->notes(), c->colorIndex(), archiveIdsOf(c->workspaces())});
    }
    for (const SSHTunnel* t : context->fetch<SSHTunnel>())
        archive.tunnels.append(
            {t->id(), t->name(), t->host(), t->port(), t->username(), t->authRaw(), t->colorIndex()});
    for (const Tag* t : context->fetch<Tag>())
        archive.tags.append({t->id(), t->name(), t->colorIndex(), t->colorHex()});
    for (const Workspace* w : context->fetch<Workspace>())
        archive.workspaces.append({w->id(), w->name(), w->isDefault(), w->colorIndex(), w->colorHex(), w->iconSymbol(),
                                   archiveIdsOf(w->tags()), w->iconImageData()});
    for (const Connection* c : context->fetch<Connection>()) {
        // Filled by member name rather than by position, as the record is long and some members
        // need work first.
        ConnectionDTO dto;
        dto.id = c->id();
        dto.name = c->name();
        dto.detail = c->detail();
        const std::optional<ConnectionKind> kind = fromStored<ConnectionKind>(c->kindRaw());
        dto.kind = kind ? storedForm(*kind) : QStringLiteral("postgres");
        dto.isFavorite = c->isFavorite();
        // A pin and the exec setting belong to this machine.
        dto.fields = c->fields();
        // Cleared in the record's own copy of the fields; the stored connection keeps both
        // settings.
        dto.fields.pinnedCertSHA256.reset();
        dto.fields.automationExec.reset();
        dto.workspaceID = archiveIdOf(c->workspace());
        dto.credentialID = archiveIdOf(c->credential());
        dto.tunnelID = archiveIdOf(c->tunnel());
        dto.tagIDs = archiveIdsOf(c->tags());
        dto.iconSymbol = c->iconSymbol();
        dto.iconColorIndex = c->iconColorIndex();
        dto.iconColorHex = c->iconColorHex();
        dto.iconImageData = c->iconImageData();
        // Same scheme as the kind above: a recognised mode is normalised, an unknown one leaves as
        // "readWrite".
        const std::optional<ConnectionAccessMode> mode = fromStored<ConnectionAccessMode>(c->accessModeRaw());
        dto.accessMode = mode ? storedForm(*mode) : QStringLiteral("readWrite");
        archive.connections.append(dto);
    }
    for (const WorkspaceSecret* s : context->fetch<WorkspaceSecret>())
        archive.workspaceSecrets.append({s->id(), s->name(), s->service(), s->envVar(), archiveIdOf(s->workspace())});
    QList<WorkspaceNoteDTO> notes;
    for (const WorkspaceNote* n : context->fetch<WorkspaceNote>())
        notes.append({n->id(), n->title(), n->body(), n->createdAt(), n->modifiedAt(), archiveIdOf(n->workspace())});
    // Set even when the list is empty, so an export of a library without notes carries an empty
    // array. The absent state remains for files that lack the member.
    archive.workspaceNotes = notes;
    return archive;
}
