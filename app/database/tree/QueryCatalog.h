#pragma once

#include "database/session/SqlEngine.h"

#include <QHash>
#include <QString>

// The named catalog statements of one engine, read from its XML property-list resource. An
// immutable value: any thread may read it once loaded.
struct QueryCatalog {
    QHash<QString, QString> queries;

    // The resource name of an engine's catalog; empty for the engines without one.
    static QString resourceName(SQLEngine engine);
    // The catalog resource by name; anything missing or unreadable gives the empty catalog.
    static QueryCatalog load(const QString& name);
    // The same from the bytes of a property list.
    static QueryCatalog fromPropertyList(const QByteArray& bytes);
};
