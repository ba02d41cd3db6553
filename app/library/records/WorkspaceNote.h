#pragma once

#include "library/store/PersistentModel.h"
#include "library/store/PropertyList.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

class Workspace;

// Stored properties, in schema order: the property indexes and the entity description both
// come from this list.
#define ORVEL_WORKSPACE_NOTE_PROPERTIES(X)                                                                             \
    X(id, uuid)                                                                                                        \
    X(title, text)                                                                                                     \
    X(body, text)                                                                                                      \
    X(createdAt, date)                                                                                                 \
    X(modifiedAt, date)                                                                                                \
    X(workspace, toOne, "Workspace", "notes", DeleteRule::none)

// A text note that belongs to one workspace.
class WorkspaceNote : public PersistentModel {
    Q_OBJECT

public:
    static const EntityDescription& entityDescription();

    // A new note with a new id, created and modified now; the caller inserts it.
    WorkspaceNote(const QString& title, const QString& body, Workspace* workspace);

    // Stored properties, in schema order.
    QUuid id() const { return uuidValue(P_id); }
    void setId(const QUuid& value) { setValue(P_id, QVariant::fromValue(value)); }
    QString title() const { return textValue(P_title); }
    void setTitle(const QString& value) { setTextValue(P_title, value); }
    QString body() const { return textValue(P_body); }
    void setBody(const QString& value) { setTextValue(P_body, value); }
    QDateTime createdAt() const { return dateValue(P_createdAt); }
    void setCreatedAt(const QDateTime& value) { setValue(P_createdAt, value.toUTC()); }
    QDateTime modifiedAt() const { return dateValue(P_modifiedAt); }
    void setModifiedAt(const QDateTime& value) { setValue(P_modifiedAt, value.toUTC()); }
    Workspace* workspace() const;
    void setWorkspace(Workspace* value);

    // The title without white space or line breaks at either end; "Untitled Note" when
    // nothing remains.
    QString displayTitle() const;

Q_SIGNALS:
    void idChanged();
    void titleChanged();
    void bodyChanged();
    void createdAtChanged();
    void modifiedAtChanged();
    void workspaceChanged();

private:
    enum Property : int { ORVEL_WORKSPACE_NOTE_PROPERTIES(ORVEL_PROPERTY_INDEX) };
    struct Restore {};
    explicit WorkspaceNote(Restore);
};
