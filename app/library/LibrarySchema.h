#pragma once

#include "library/store/EntityDescription.h"

#include <QString>
#include <QStringList>
#include <QVersionNumber>

#include <optional>

// The schema of the library store. Its ten models come from three areas: the library's own
// eight, AgentAuditEntry (automation) and ActivityEvent (telemetry). Each area registers its
// models at start-up; the store is opened with the schema assembled from them in this order.
namespace OrvelSchemaV1 {

QString name();
// 1.0.0
QVersionNumber version();
// Workspace, Connection, Credential, Tag, WorkspaceSecret, WorkspaceNote, ServerUser,
// SSHTunnel, AgentAuditEntry, ActivityEvent.
QStringList modelNames();

// Puts the library's eight models into the registry.
void registerLibraryModels(SchemaRegistry& registry);

// The schema from what the registry holds; none (with the reason) while a model is missing.
std::optional<Schema> schema(const SchemaRegistry& registry = SchemaRegistry::shared(), QString* error = nullptr);

}  // namespace OrvelSchemaV1
