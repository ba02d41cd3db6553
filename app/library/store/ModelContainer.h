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
namespace storelayout {
struct StoredRows;
}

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
// opens. Main thread only, but for prepare.
class ModelContainer : public QObject {
    Q_OBJECT

public:
    ~ModelContainer() override;

    // None on failure, with the reason in error.
    static std::unique_ptr<ModelContainer> open(const Schema& schema, const StoreConfiguration& configuration,
                                                StoreError* error);
    // What open does before it reads the library in (the engine's check, missing tables and
    // columns), on whatever thread calls it, so that start-up does it while the window is being
    // made; the container is then handed to `home`'s thread, where readIn ends the open.
    static std::unique_ptr<ModelContainer> prepare(const Schema& schema, const StoreConfiguration& configuration,
                                                   QThread* home, StoreError* error);
    static std::unique_ptr<ModelContainer> readIn(std::unique_ptr<ModelContainer> prepared, StoreError* error);
    // Reads the library's rows and decodes their values on the thread that holds the prepared
    // container, before it is handed on, so that readIn only makes the objects of them. A read
    // that fails keeps nothing: readIn then reads on its own thread and meets the failure there.
    void readAhead();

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
    std::unique_ptr<storelayout::StoredRows> rowsAhead_;
};
