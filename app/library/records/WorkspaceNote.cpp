/*
 * Builds notes for the persistent store: both constructors hand the base class the same static
 * description, made on first use, whose factory creates objects through the private Restore
 * constructor.
 */
#include "library/records/WorkspaceNote.h"

#include "library/records/Workspace.h"

const EntityDescription& WorkspaceNote::entityDescription() {
    static const EntityDescription description(QStringLiteral("WorkspaceNote"), &WorkspaceNote::staticMetaObject,
                                               {ORVEL_WORKSPACE_NOTE_PROPERTIES(ORVEL_PROPERTY_DESCRIPTION)},
                                               [] { return new WorkspaceNote(Restore{}); });
    return description;
}

// Assigns no property itself, unlike the public constructor, which gives the note a fresh id and
// dates.
WorkspaceNote::WorkspaceNote(Restore) : PersistentModel(entityDescription()) {}

WorkspaceNote::WorkspaceNote(const QString& title, const QString& body, Workspace* workspace)
    : PersistentModel(entityDescription()) {
    // Read once so that a new note has createdAt equal to modifiedAt; two readings could differ.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    setId(QUuid::createUuid());
    setTitle(title);
    setBody(body);
    setCreatedAt(now);
    setModifiedAt(now);
    setWorkspace(workspace);
}

QString WorkspaceNote::displayTitle() const {
    const QString trimmed = title().trimmed();
    return trimmed.isEmpty() ? QStringLiteral("Untitled Note") : trimmed;
}

Workspace* WorkspaceNote::workspace() const { return toOneAs<Workspace>(P_workspace); }

void WorkspaceNote::setWorkspace(Workspace* value) { setToOne(P_workspace, value); }

#include "moc_WorkspaceNote.cpp"
