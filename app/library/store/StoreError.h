#pragma once

#include <QString>

// Why opening or saving the store failed, sorted the way the start-up chain decides on it.
enum class StoreErrorKind {
    corrupt,           // not a database, a damaged file, or a schema that cannot be read
    busy,              // another connection or process holds the lock
    io,                // reading or writing the file failed, or it may not be opened or written
    newerSchema,       // the file records a schema of a later major version
    changedElsewhere,  // a row this save meant to change or delete was changed or deleted by another writer
    other,             // anything else the database engine refused
};

struct StoreError {
    StoreErrorKind kind = StoreErrorKind::other;
    int code = 0;  // the engine's extended result code; 0 when the error is the store's own
    QString message;

    // The text shown and logged for the error.
    QString description() const { return message; }

    // Sorts an engine result code; the message is the engine's text for it with the detail.
    static StoreError fromSqlite(int code, const QString& detail);
    static StoreErrorKind kindOf(int code);
};

QString storeErrorKindName(StoreErrorKind kind);
