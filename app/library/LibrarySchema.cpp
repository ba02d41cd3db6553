/*
 * Names the store's schema and its models, registers the library's share and assembles the whole
 * from a registry. Registration has to come before schema() on the same registry, also for
 * AgentAuditEntry and ActivityEvent, which are named here but not added by registerLibraryModels.
 */
#include "library/LibrarySchema.h"

#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/records/SSHTunnel.h"
#include "library/records/ServerUser.h"
#include "library/records/Tag.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceNote.h"
#include "library/records/WorkspaceSecret.h"

namespace OrvelSchemaV1 {

QString name() { return QStringLiteral("OrvelSchemaV1"); }

QVersionNumber version() { return QVersionNumber(1, 0, 0); }

// A new library model needs both a name here and a line in registerLibraryModels.
QStringList modelNames() {
    return {QStringLiteral("Workspace"),    QStringLiteral("Connection"),      QStringLiteral("Credential"),
            QStringLiteral("Tag"),          QStringLiteral("WorkspaceSecret"), QStringLiteral("WorkspaceNote"),
            QStringLiteral("ServerUser"),   QStringLiteral("SSHTunnel"),       QStringLiteral("AgentAuditEntry"),
            QStringLiteral("ActivityEvent")};
}

void registerLibraryModels(SchemaRegistry& registry) {
    registry.add(Workspace::entityDescription());
    registry.add(Connection::entityDescription());
    registry.add(Credential::entityDescription());
    registry.add(Tag::entityDescription());
    registry.add(WorkspaceSecret::entityDescription());
    registry.add(WorkspaceNote::entityDescription());
    registry.add(ServerUser::entityDescription());
    registry.add(SSHTunnel::entityDescription());
}

// Without a schema, prepareAhead does nothing and openChain goes on with an empty Schema.
std::optional<Schema> schema(const SchemaRegistry& registry, QString* error) {
    return registry.schema(name(), version(), modelNames(), error);
}

}  // namespace OrvelSchemaV1
