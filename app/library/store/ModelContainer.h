#pragma once

#include "library/store/EntityDescription.h"
#include "library/store/StoreError.h"

#include <QObject>
#include <QString>
#include <QVersionNumber>

#include <memory>
#include <optional>

struct sqlite3;
class ModelContext;

// How a container is opened.
struct StoreConfiguration {
    // The database file; its side files are "<file>-shm" and "<file>-wal". Empty with
    // inMemory.
    QString path;
    bool inMemory = false;
    // How long a statement waits for another connection's lock before it reports busy.
    int busyTimeoutMs = 2000;
    // Opens an existing file without ever writing to it or beside it (a folder that cannot be
    // written): the schema must already fit, and every save is refused.
    bool readOnly = false;
    // prepareFile just did this file's check and schema, and nothing wrote to it since: the
    // open only reads it in.
    bool prepared = false;

    static StoreConfiguration file(const QString& path) { return StoreConfiguration{path, false}; }
    static StoreConfiguration memory() { return StoreConfiguration{QString(), true}; }
    static StoreConfiguration readOnlyFile(const QString& path) {
        StoreConfiguration c{path, false};
        c.readOnly = true;
        return c;
    }
};

// One store: a SQLite database in WAL mode (or in memory) holding one table per entity of the
// schema, with the schema's name and version recorded in it. Opening creates missing tables
// and adds missing columns, so a later schema that only adds properties opens an older file;
// a file of a later major version is refused. The main context is loaded when the container
// opens. Main thread only, but for prepareFile.
class ModelContainer : public QObject {
    Q_OBJECT

public:
    ~ModelContainer() override;

    // None on failure, with the reason in error.
    static std::unique_ptr<ModelContainer> open(const Schema& schema, const StoreConfiguration& configuration,
                                                StoreError* error);
    // What open does to a writable file before it reads it in (the engine's check, missing
    // tables and columns), on a connection of its own that is closed again. Any thread may run
    // it, so that start-up does it while the window is being made.
    static std::optional<StoreError> prepareFile(const Schema& schema, const StoreConfiguration& configuration);

    const Schema& schema() const { return schema_; }
    const StoreConfiguration& configuration() const { return configuration_; }
    bool isInMemory() const { return configuration_.inMemory; }
    bool isReadOnly() const { return configuration_.readOnly; }
    // What a save answers on a read-only container.
    static StoreError readOnlyError();
    ModelContext* mainContext() const { return mainContext_; }

    // The version a store file records, read without changing the file; none when it cannot
    // be read or records none.
    static std::optional<QVersionNumber> recordedVersion(const QString& path);

    // Table names, for the tools that look at a file from outside.
    static QString tableName(const EntityDescription& entity);
    static const char* metaTable;

private:
    friend class ModelContext;
    ModelContainer(const Schema& schema, const StoreConfiguration& configuration);
    std::optional<StoreError> openDatabase();
    std::optional<StoreError> openReadOnly();
    std::optional<StoreError> prepareSchema();

    Schema schema_;
    StoreConfiguration configuration_;
    sqlite3* db_ = nullptr;
    ModelContext* mainContext_ = nullptr;
};
