#include "library/store/ModelContainer.h"

#include "common/text/UuidText.h"
#include "library/store/ModelContext.h"
#include "common/SafeFile.h"
#include "library/store/StoreLayout.h"

#include <QFileInfo>
#include <QThread>
#include <QSet>
#include <QUrl>
#include <QUuid>

#include <sqlite3.h>

using namespace storelayout;

const char* ModelContainer::metaTable = "orvel_meta";

namespace {

std::optional<StoreError> stepAll(sqlite3* db, sqlite3_stmt* statement) {
    for (;;) {
        const int rc = sqlite3_step(statement);
        if (rc == SQLITE_DONE) return std::nullopt;
        if (rc != SQLITE_ROW) return errorOf(db, rc);
    }
}

StoreError schemaError(const QString& text) {
    StoreError e;
    e.kind = StoreErrorKind::corrupt;
    e.message = text;
    return e;
}

// The recorded meta values (schema name and version); an empty map when the table is absent.
std::optional<StoreError> readMeta(sqlite3* db, QHash<QString, QString>* meta) {
    Statement exists(db, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?"));
    if (exists.prepareCode() != SQLITE_OK) return errorOf(db, exists.prepareCode());
    sqlite3_bind_text(exists.get(), 1, ModelContainer::metaTable, -1, SQLITE_STATIC);
    const int rc = sqlite3_step(exists.get());
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) return errorOf(db, rc);
    Statement read(db,
                   QStringLiteral("SELECT key, value FROM ") + quoted(QString::fromLatin1(ModelContainer::metaTable)));
    if (read.prepareCode() != SQLITE_OK) {
        // The table exists but cannot be read as ours.
        StoreError e = errorOf(db, read.prepareCode());
        if (e.kind == StoreErrorKind::other) e.kind = StoreErrorKind::corrupt;
        return e;
    }
    for (;;) {
        const int step = sqlite3_step(read.get());
        if (step == SQLITE_DONE) break;
        if (step != SQLITE_ROW) return errorOf(db, step);
        const auto* k = reinterpret_cast<const char*>(sqlite3_column_text(read.get(), 0));
        const auto* v = reinterpret_cast<const char*>(sqlite3_column_text(read.get(), 1));
        meta->insert(QString::fromUtf8(k ? k : ""), QString::fromUtf8(v ? v : ""));
    }
    return std::nullopt;
}

// Column names of a table; empty when it does not exist.
std::optional<StoreError> tableColumns(sqlite3* db, const QString& table, QSet<QString>* names) {
    Statement info(db, QStringLiteral("PRAGMA table_info(") + quoted(table) + QLatin1Char(')'));
    if (info.prepareCode() != SQLITE_OK) return errorOf(db, info.prepareCode());
    for (;;) {
        const int rc = sqlite3_step(info.get());
        if (rc == SQLITE_DONE) return std::nullopt;
        if (rc != SQLITE_ROW) return errorOf(db, rc);
        const auto* n = reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 1));
        names->insert(QString::fromUtf8(n ? n : ""));
    }
}

// A database with schema objects but without our meta table belongs to another program; an
// empty file, or one we made, passes.
std::optional<StoreError> refuseForeignDatabase(sqlite3* db) {
    Statement look(db,
                   QStringLiteral("SELECT count(*), coalesce(sum(type = 'table' AND name = ?), 0) FROM sqlite_master"));
    if (look.prepareCode() != SQLITE_OK) return errorOf(db, look.prepareCode());
    sqlite3_bind_text(look.get(), 1, ModelContainer::metaTable, -1, SQLITE_STATIC);
    const int rc = sqlite3_step(look.get());
    if (rc != SQLITE_ROW) return errorOf(db, rc);
    if (sqlite3_column_int64(look.get(), 0) == 0 || sqlite3_column_int64(look.get(), 1) > 0) return std::nullopt;
    return schemaError(QStringLiteral("the file is a database of another program, not an Orvel library"));
}

// The stored spelling of a UUID as a GLOB pattern: 8-4-4-4-12 hex digits of either case.
QString storedUuidPattern() {
    static const QString pattern = [] {
        const QString hex = QStringLiteral("[0-9A-Fa-f]");
        QStringList groups;
        for (const int digits : {8, 4, 4, 4, 12}) groups.append(hex.repeated(digits));
        return groups.join(QLatin1Char('-'));
    }();
    return pattern;
}

// Rows whose UUID value is missing or unreadable would get a new random one at every load;
// the statements give each such value one UUID to keep. Only columns that exist are looked at.
std::optional<StoreError> uuidRepairs(sqlite3* db, const Schema& schema, QStringList* statements) {
    const QString pk = QString::fromLatin1(rowKeyColumn);
    for (const EntityDescription* entity : schema.entities()) {
        const QString table = ModelContainer::tableName(*entity);
        QSet<QString> existing;
        if (auto e = tableColumns(db, table, &existing)) return e;
        for (const PropertyDescription& p : entity->properties()) {
            if (!p.isAttribute() || p.type != AttributeType::uuid || !existing.contains(p.name)) continue;
            // Values in the stored spelling (36 bytes of hex digits and hyphens in their places)
            // that are not the nil UUID read as themselves: the engine passes them over, and only
            // the others are read here.
            const QString column = quoted(p.name);
            Statement scan(db, QStringLiteral("SELECT ") + quoted(pk) + QStringLiteral(", ") + column +
                                   QStringLiteral(" FROM ") + quoted(table) + QStringLiteral(" WHERE NOT (typeof(") +
                                   column + QStringLiteral(") = 'text' AND length(CAST(") + column +
                                   QStringLiteral(" AS BLOB)) = 36 AND ") + column + QStringLiteral(" GLOB '") +
                                   storedUuidPattern() + QStringLiteral("' AND ") + column +
                                   QStringLiteral(" != '00000000-0000-0000-0000-000000000000')"));
            if (scan.prepareCode() != SQLITE_OK) return errorOf(db, scan.prepareCode());
            for (;;) {
                const int rc = sqlite3_step(scan.get());
                if (rc == SQLITE_DONE) break;
                if (rc != SQLITE_ROW) return errorOf(db, rc);
                if (readUuid(scan.get(), 1)) continue;
                statements->append(QStringLiteral("UPDATE ") + quoted(table) + QStringLiteral(" SET ") +
                                   quoted(p.name) + QStringLiteral(" = '") + uuidText(QUuid::createUuid()) +
                                   QStringLiteral("' WHERE ") + quoted(pk) + QLatin1Char('=') +
                                   QString::number(sqlite3_column_int64(scan.get(), 0)));
            }
        }
    }
    return std::nullopt;
}

std::optional<StoreError> schemaProblem(const Schema& schema) {
    const QString problem = schema.isEmpty() ? QStringLiteral("the schema has no models") : schema.validate();
    if (problem.isEmpty()) return std::nullopt;
    return StoreError{StoreErrorKind::other, 0, problem};
}

}  // namespace

ModelContainer::ModelContainer(const Schema& schema, const StoreConfiguration& configuration)
    : schema_(schema), configuration_(configuration) {}

ModelContainer::~ModelContainer() {
    delete mainContext_;
    mainContext_ = nullptr;
    if (db_) sqlite3_close_v2(db_);
}

QString ModelContainer::tableName(const EntityDescription& entity) { return entity.name(); }

std::unique_ptr<ModelContainer> ModelContainer::open(const Schema& schema, const StoreConfiguration& configuration,
                                                     StoreError* error) {
    return readIn(prepare(schema, configuration, QThread::currentThread(), error), error);
}

std::unique_ptr<ModelContainer> ModelContainer::prepare(const Schema& schema, const StoreConfiguration& configuration,
                                                        QThread* home, StoreError* error) {
    auto fail = [&](const StoreError& e) {
        if (error) *error = e;
        return std::unique_ptr<ModelContainer>();
    };
    if (auto problem = schemaProblem(schema)) return fail(*problem);
    if (!configuration.inMemory && configuration.path.isEmpty())
        return fail(StoreError{StoreErrorKind::io, 0, QStringLiteral("no store file given")});

    std::unique_ptr<ModelContainer> container(new ModelContainer(schema, configuration));
    if (auto e = container->openDatabase()) return fail(*e);
    if (auto e = container->prepareSchema()) return fail(*e);
    // The connection was made with no locking of its own: it goes with the container, which
    // this thread no longer touches.
    if (home && home != QThread::currentThread()) container->moveToThread(home);
    return container;
}

std::unique_ptr<ModelContainer> ModelContainer::readIn(std::unique_ptr<ModelContainer> container, StoreError* error) {
    if (!container) return container;
    container->mainContext_ = new ModelContext(container.get());
    if (auto e = container->mainContext_->load()) {
        if (error) *error = *e;
        return nullptr;
    }
    return container;
}

void ModelContainer::readAhead() {
    if (mainContext_ || !db_) return;
    auto rows = std::make_unique<StoredRows>();
    if (readRows(db_, schema_, rows.get())) return;
    rowsAhead_ = std::move(rows);
}

StoreError ModelContainer::readOnlyError() {
    return StoreError{StoreErrorKind::io, SQLITE_READONLY,
                      QStringLiteral("the library is open read-only, so changes cannot be saved")};
}

std::optional<StoreError> ModelContainer::openReadOnly() {
    const QString& file = configuration_.path;
    auto openAs = [&](const char* options) -> std::optional<StoreError> {
        if (db_) sqlite3_close_v2(db_);
        db_ = nullptr;
        const QByteArray uri = QUrl::fromLocalFile(file).toEncoded() + options;
        const int rc = sqlite3_open_v2(
            uri.constData(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
            nullptr);
        if (rc != SQLITE_OK) {
            StoreError e = errorOf(db_, rc);
            e.message += QStringLiteral(": ") + file;
            return e;
        }
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_timeout(db_, configuration_.busyTimeoutMs);
        // The first read is where the engine opens the file and its side files.
        return refuseForeignDatabase(db_);
    };
    std::optional<StoreError> error = openAs("?mode=ro");
    if (!error) return std::nullopt;
    const int primary = error->code & 0xff;
    if (primary != SQLITE_CANTOPEN && primary != SQLITE_READONLY) return error;
    // A WAL store needs its "-shm" beside it, which a folder that cannot be written cannot get.
    // Without a "-wal" no writer has the file open and all of it is in the file itself, so it
    // is read as it stands; a "-wal" with content would be left out, and then the file is not
    // opened at all rather than shown without its latest changes.
    const QFileInfo wal(file + QStringLiteral("-wal"));
    if (wal.exists() && wal.size() > 0) return error;
    return openAs("?mode=ro&immutable=1");
}

std::optional<StoreError> ModelContainer::openDatabase() {
    if (configuration_.readOnly && !configuration_.inMemory) return openReadOnly();
    if (!configuration_.inMemory) {
        // The engine makes its "-wal" and "-shm" with the mode of the store file, so a store
        // made private here keeps its side files private too; older files are tightened.
        SafeFile::ensurePrivateFile(configuration_.path);
        for (const char* suffix : {"", "-wal", "-shm"})
            SafeFile::tightenPrivate(configuration_.path + QLatin1String(suffix));
    }
    const QByteArray path = configuration_.inMemory ? QByteArray(":memory:") : configuration_.path.toUtf8();
    const int rc = sqlite3_open_v2(
        path.constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
        nullptr);
    if (rc != SQLITE_OK) {
        StoreError e = errorOf(db_, rc);
        if (!configuration_.inMemory) e.message += QStringLiteral(": ") + configuration_.path;
        return e;
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, configuration_.busyTimeoutMs);
    // Another program's database is not ours to change: it is refused before anything below
    // (the journal mode included) writes into it.
    if (auto e = refuseForeignDatabase(db_)) return e;
    // The engine quietly opens a write-protected file read-only; every save would then fail.
    if (sqlite3_db_readonly(db_, "main") == 1)
        return StoreError{StoreErrorKind::io, SQLITE_READONLY,
                          QStringLiteral("the store file cannot be written: ") + configuration_.path};
    if (!configuration_.inMemory) {
        // WAL: readers in other processes are not blocked by a save, and the side files are
        // "-wal" and "-shm".
        const int wal = exec(db_, QStringLiteral("PRAGMA journal_mode=WAL"));
        if (wal != SQLITE_OK) return errorOf(db_, wal);
    }
    return std::nullopt;
}

std::optional<StoreError> ModelContainer::prepareSchema() {
    // A damaged page that the loading below would not touch still shows here.
    {
        Statement check(db_, QStringLiteral("PRAGMA quick_check(1)"));
        if (check.prepareCode() != SQLITE_OK) return errorOf(db_, check.prepareCode());
        const int rc = sqlite3_step(check.get());
        if (rc != SQLITE_ROW) return errorOf(db_, rc);
        const auto* verdict = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
        if (QByteArray(verdict ? verdict : "") != "ok")
            return StoreError{StoreErrorKind::corrupt, SQLITE_CORRUPT,
                              QStringLiteral("database disk image is malformed: ") + QString::fromUtf8(verdict)};
    }

    QHash<QString, QString> meta;
    if (auto e = readMeta(db_, &meta)) return e;
    if (meta.contains(QStringLiteral("schema")) && meta.value(QStringLiteral("schema")) != schema_.name())
        return schemaError(QStringLiteral("the store holds the schema ") + meta.value(QStringLiteral("schema")));
    bool recordVersion = true;
    if (meta.contains(QStringLiteral("version"))) {
        qsizetype suffix = 0;
        const QString text = meta.value(QStringLiteral("version"));
        const QVersionNumber recorded = QVersionNumber::fromString(text, &suffix);
        if (recorded.isNull() || suffix != text.size())
            return schemaError(QStringLiteral("the store records an unreadable schema version: ") + text);
        if (recorded.majorVersion() > schema_.version().majorVersion()) {
            return StoreError{StoreErrorKind::newerSchema, 0,
                              QStringLiteral("the store was written by a newer version (schema ") + text +
                                  QStringLiteral(")")};
        }
        // A newer minor version of our major one only added properties: keep its record.
        recordVersion = recorded < schema_.version();
    }

    // What the file lacks: missing tables and columns are added, nothing is ever dropped. A
    // file that already fits is only read, so it opens while another process writes.
    const QString pk = QString::fromLatin1(rowKeyColumn);
    auto plan = [&](QStringList* statements) -> std::optional<StoreError> {
        QSet<QString> existing;
        if (auto e = tableColumns(db_, QString::fromLatin1(metaTable), &existing)) return e;
        if (existing.isEmpty())
            statements->append(QStringLiteral("CREATE TABLE ") + quoted(QString::fromLatin1(metaTable)) +
                               QStringLiteral("(key TEXT PRIMARY KEY, value TEXT NOT NULL)"));
        for (const EntityDescription* entity : schema_.entities()) {
            const QString table = tableName(*entity);
            existing.clear();
            if (auto e = tableColumns(db_, table, &existing)) return e;
            const QList<int> wanted = columns(schema_, *entity);
            auto columnDefinition = [&](int index) {
                const PropertyDescription& p = entity->property(index);
                QString def = quoted(p.name) + QLatin1Char(' ') +
                              (p.isAttribute() ? columnType(p.type) : QStringLiteral("INTEGER"));
                if (const auto constant = p.constantDefault(); constant && !constant->isNull())
                    def += QStringLiteral(" DEFAULT ") + literal(p.type, *constant);
                return def;
            };
            if (existing.isEmpty()) {
                QStringList definitions{quoted(pk) + QStringLiteral(" INTEGER PRIMARY KEY")};
                for (int index : wanted) definitions.append(columnDefinition(index));
                statements->append(QStringLiteral("CREATE TABLE ") + quoted(table) + QLatin1Char('(') +
                                   definitions.join(QStringLiteral(", ")) + QLatin1Char(')'));
                continue;
            }
            if (!existing.contains(pk))
                return schemaError(QStringLiteral("the table ") + table + QStringLiteral(" has no row key"));
            for (int index : wanted) {
                if (existing.contains(entity->property(index).name)) continue;
                statements->append(QStringLiteral("ALTER TABLE ") + quoted(table) + QStringLiteral(" ADD COLUMN ") +
                                   columnDefinition(index));
            }
        }
        for (const JoinTable& join : joinTables(schema_)) {
            existing.clear();
            if (auto e = tableColumns(db_, join.table, &existing)) return e;
            if (existing.isEmpty()) {
                statements->append(
                    QStringLiteral("CREATE TABLE ") + quoted(join.table) + QLatin1Char('(') + quoted(pk) +
                    QStringLiteral(" INTEGER PRIMARY KEY, source INTEGER NOT NULL, target INTEGER NOT NULL)"));
            } else if (!existing.contains(QStringLiteral("source")) || !existing.contains(QStringLiteral("target"))) {
                return schemaError(QStringLiteral("the table ") + join.table + QStringLiteral(" cannot be read"));
            }
        }
        return std::nullopt;
    };

    const bool recordName = !meta.contains(QStringLiteral("schema"));
    QStringList statements;
    if (auto e = plan(&statements)) return e;
    QStringList repairs;
    if (auto e = uuidRepairs(db_, schema_, &repairs)) return e;
    if (statements.isEmpty() && repairs.isEmpty() && !recordName && !recordVersion) return std::nullopt;
    if (configuration_.readOnly) {
        // Rows without a readable UUID get one for this run only; missing tables or columns
        // cannot be read at all.
        if (statements.isEmpty()) return std::nullopt;
        return StoreError{StoreErrorKind::io, SQLITE_READONLY,
                          QStringLiteral("the store file was written by an older version and cannot be read without "
                                         "being upgraded, which a read-only folder does not allow: ") +
                              configuration_.path};
    }

    int rc = exec(db_, QStringLiteral("BEGIN IMMEDIATE"));
    if (rc != SQLITE_OK) return errorOf(db_, rc);
    auto abort = [&](const StoreError& e) {
        exec(db_, QStringLiteral("ROLLBACK"));
        return std::optional<StoreError>(e);
    };
    // Again under the write lock, in case another process upgraded the file meanwhile.
    statements.clear();
    if (auto e = plan(&statements)) return abort(*e);
    for (const QString& sql : std::as_const(statements)) {
        rc = exec(db_, sql);
        if (rc != SQLITE_OK) return abort(errorOf(db_, rc));
    }
    // Looked for again once the columns are all there, under the same lock.
    repairs.clear();
    if (auto e = uuidRepairs(db_, schema_, &repairs)) return abort(*e);
    for (const QString& sql : std::as_const(repairs)) {
        rc = exec(db_, sql);
        if (rc != SQLITE_OK) return abort(errorOf(db_, rc));
    }

    const QString upsert = QStringLiteral("INSERT OR REPLACE INTO ") + quoted(QString::fromLatin1(metaTable)) +
                           QStringLiteral("(key, value) VALUES(?, ?)");
    auto writeMeta = [&](const char* key, const QString& value) -> std::optional<StoreError> {
        Statement s(db_, upsert);
        if (s.prepareCode() != SQLITE_OK) return errorOf(db_, s.prepareCode());
        const QByteArray v = value.toUtf8();
        sqlite3_bind_text(s.get(), 1, key, -1, SQLITE_STATIC);
        sqlite3_bind_text(s.get(), 2, v.constData(), int(v.size()), SQLITE_TRANSIENT);
        return stepAll(db_, s.get());
    };
    if (recordName)
        if (auto e = writeMeta("schema", schema_.name())) return abort(*e);
    if (recordVersion)
        if (auto e = writeMeta("version", schema_.version().toString())) return abort(*e);

    rc = exec(db_, QStringLiteral("COMMIT"));
    if (rc != SQLITE_OK) return abort(errorOf(db_, rc));
    return std::nullopt;
}

std::optional<QVersionNumber> ModelContainer::recordedVersion(const QString& path) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    std::optional<QVersionNumber> out;
    if (rc == SQLITE_OK) {
        QHash<QString, QString> meta;
        if (!readMeta(db, &meta) && meta.contains(QStringLiteral("version"))) {
            const QVersionNumber v = QVersionNumber::fromString(meta.value(QStringLiteral("version")));
            if (!v.isNull()) out = v;
        }
    }
    sqlite3_close_v2(db);
    return out;
}

#include "moc_ModelContainer.cpp"
