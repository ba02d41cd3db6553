#pragma once

#include "automation/approvals/AutomationRequestCenter.h"

#include <QDateTime>
#include <QString>

#include <variant>

class Connection;
class Credential;
class DefaultsSuite;
class ModelContext;
class SSHTunnel;
class Workspace;
class WorkspaceNote;
class WorkspaceSecret;

// What the subject text of an automation request means in the library, resolved when the
// request is filed and again when it is approved. GUI thread only: it reads model objects.
namespace RequestSubjects {

using Kind = AutomationRequestCenter::Kind;

// The resolved subject: the object of its kind (the others null), the canonical folder of a
// grant.path, the client of a grant.library.
struct Subject {
    Kind kind = Kind::deleteConnection;
    Connection* connection = nullptr;  // deleteConnection, grantExec, grantWrite
    SSHTunnel* tunnel = nullptr;
    Credential* credential = nullptr;
    Workspace* workspace = nullptr;
    WorkspaceSecret* secret = nullptr;  // deleteSecret, grantSecret
    WorkspaceNote* note = nullptr;
    QString folder;
    QString client;

    // What approval must find again: the object's UUID (upper case), the folder, the client.
    QString identity() const;
    // The object's name as it is now (the folder, the client).
    QString currentName() const;
};

// The subject, or the one sentence that tells the agent what is wrong.
using Resolution = std::variant<Subject, QString>;

// Everything resolution reads besides the library.
struct Environment {
    const DefaultsSuite* suite = nullptr;  // none: the app-group suite
    QString home;                          // empty: the real home folder
    QDateTime now;                         // invalid: the current time
};

Resolution resolve(Kind kind, const QString& subject, const QString& workspace, ModelContext* context,
                   const Environment& environment = {});

// The one connection of the name (in the workspace when one is given), or the refusal.
std::variant<Connection*, QString> resolveConnection(ModelContext* context, const QString& name,
                                                     const QString& workspace);

Resolution checkFolderGrant(const QString& folder, const Environment& environment = {});

}  // namespace RequestSubjects
