/*
 * Installs a fixed set of read-only sample connections into an untouched library, recognises them
 * later and merges duplicates of them. Server settings go from a JSON file into a process-wide
 * list guarded by a mutex, and the other functions work from copies of that list. At launch,
 * control goes from the main context to a worker that stores passwords, then back to the context
 * for the installation, the merge and a save. Passwords are stored before the records that need
 * them are inserted, and the installed flag is written only once those records are saved.
 */
#include "library/archive/SampleLibrary.h"

#include "common/DebugLog.h"
#include "common/threads/FutureDelivery.h"
#include "common/JournalWriter.h"
#include "common/prefs/CloudKeyValueStore.h"
#include "common/prefs/OrvelPreferences.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/SecretStoreSeam.h"
#include "library/records/Workspace.h"
#include "library/store/ModelContainer.h"
#include "library/store/ModelContext.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <nlohmann/json.hpp>

namespace SampleLibrary {
namespace {

// Read by shouldInstall and written by install. Once it is true, a user who deletes the samples
// does not get them back at the next launch.
constexpr const char* installedKey = "hasInstalledSamples";

// What the code fixes of each sample; the rest comes from the data file.
struct Identity {
    const char* key;
    const char* connectionID;
    const char* credentialID;
    const char* name;
    ConnectionKind kind;
};

// loadServers pairs these rows with the server list by index, so both must keep the same order.
// Installed records carry these ids: after a change of one, isSample and repairDuplicates would no
// longer recognise records saved under the old id.
const Identity identities[] = {
    {"postgres", "A1B2C3D4-0001-4A00-8000-4F5256454C41", "A1B2C3D4-0001-4A00-8000-4F5256454C42", "PostgreSQL Sample",
     ConnectionKind::postgres},
    {"mysql", "A1B2C3D4-0002-4A00-8000-4F5256454C41", "A1B2C3D4-0002-4A00-8000-4F5256454C42", "MySQL Sample",
     ConnectionKind::mysql},
    {"sqlServer", "A1B2C3D4-0003-4A00-8000-4F5256454C41", "A1B2C3D4-0003-4A00-8000-4F5256454C42", "SQL Server Sample",
     ConnectionKind::sqlServer},
    {"oracle", "A1B2C3D4-0004-4A00-8000-4F5256454C41", "A1B2C3D4-0004-4A00-8000-4F5256454C42", "Oracle Sample",
     ConnectionKind::oracle},
};

// Gives each sample its fixed identity and leaves the host empty, which is what isConfigured takes
// as not configured.
QList<Server> unconfigured() {
    QList<Server> out;
    for (const Identity& i : identities) {
        Server s;
        s.connectionID = QUuid(QString::fromLatin1(i.connectionID));
        s.credentialID = QUuid(QString::fromLatin1(i.credentialID));
        s.name = QString::fromLatin1(i.name);
        s.kind = i.kind;
        out.append(s);
    }
    return out;
}

// One sample's settings; false (and the server left unconfigured) when anything is missing or
// of the wrong type.
bool readEntry(const nlohmann::json& entry, Server& server) {
    if (!entry.is_object()) return false;
    // Fails when the key is absent or its value is not a string. An empty string passes, so an
    // entry with an empty host is well formed and reports no error, yet stays unconfigured.
    const auto text = [&](const char* key, QString& out) {
        const auto it = entry.find(key);
        if (it == entry.end() || !it->is_string()) return false;
        out = QString::fromStdString(it->get<std::string>());
        return true;
    };
    // Filled as a copy, so an entry with a good host but a bad port leaves the caller's server
    // without any of its settings.
    Server s = server;
    if (!text("host", s.host) || !text("database", s.database) || !text("user", s.user) ||
        !text("password", s.password))
        return false;
    const auto port = entry.find("port");
    // Only a JSON integer counts: "5432" in quotes and 5432.0 are both refused.
    if (port == entry.end() || !port->is_number_integer()) return false;
    // Read into a wide type and range-checked before narrowing. Read as a 32-bit int, 4294967297
    // could shrink to 1 and pass.
    const auto value = port->get<long long>();
    if (value < 1 || value > 65535) return false;
    s.port = int(value);
    server = s;
    return true;
}

// The list and the flag are touched only with the mutex held. The flag, not the list's content,
// tells that loading is done, so a file that gave nothing usable is not read again on each call.
struct Catalog {
    QMutex mutex;
    bool loaded = false;
    QList<Server> servers;
};

// A function-local static is built on first use, and the language makes that safe when the worker
// and the main thread arrive together.
Catalog& catalog() {
    static Catalog c;
    return c;
}

void logLine(const QString& text) {
    debugLog(LogCategory::app, [&]() -> QString { return text; });
}

}  // namespace

// repairDuplicates finds copies of the workspace by this id, so they are still recognised after
// one has been renamed.
const QUuid& workspaceID() {
    static const QUuid id(QStringLiteral("A1B2C3D4-0000-4A00-8000-484F5256454C"));
    return id;
}

QString workspaceName() { return QStringLiteral("Samples"); }

QStringList settingsKeys() {
    QStringList out;
    for (const Identity& i : identities) out.append(QString::fromLatin1(i.key));
    return out;
}

QString defaultSettingsPath() {
    // applicationDirPath needs an application object, hence the test. From /opt/orvel/bin the
    // result is /opt/orvel/share/orvel/sample-library.json.
    const QString binDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    return QDir::cleanPath(binDir + QStringLiteral("/../share/orvel/sample-library.json"));
}

// The result has one server per identity whatever happens: an unusable file leaves them all
// unconfigured, a bad entry costs only its own sample. When error is given it is overwritten on
// every path, with an empty text on success.
QList<Server> loadServers(const QString& path, QString* error) {
    QList<Server> out = unconfigured();
    // Used only before the first entry is read, so the list it returns still holds nothing but
    // identities.
    const auto fail = [&](const QString& why) {
        if (error) *error = why;
        return out;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    // The last argument turns parse exceptions off; broken text then gives a discarded value,
    // which the next line tests.
    const nlohmann::json root = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
    if (root.is_discarded() || !root.is_object()) return fail(QStringLiteral("%1 is not a JSON object").arg(path));
    QStringList malformed;
    for (qsizetype n = 0; n < out.size(); ++n) {
        const auto it = root.find(identities[n].key);
        // A missing entry is no error: the sample stays unconfigured and, unlike a malformed one,
        // is not reported.
        if (it == root.end()) continue;
        if (!readEntry(*it, out[n])) malformed.append(QString::fromLatin1(identities[n].key));
    }
    if (error)
        *error = malformed.isEmpty()
                     ? QString()
                     : QStringLiteral("malformed entries in %1: %2").arg(path, malformed.join(QStringLiteral(", ")));
    return out;
}

QList<Server> servers() {
    Catalog& c = catalog();
    // Held during the file read too, so a thread that calls meanwhile waits and gets the loaded
    // list instead of reading the file a second time.
    QMutexLocker hold(&c.mutex);
    if (!c.loaded) {
        QString error;
        const QString path = defaultSettingsPath();
        c.servers = loadServers(path, &error);
        // Set even when loading failed, so the failure is logged once and the unconfigured list
        // stands until one of the use functions replaces it.
        c.loaded = true;
        if (!error.isEmpty()) logLine(QStringLiteral("sample library settings: ") + error);
    }
    // The copy is made before the lock is released, so callers can walk their list without holding
    // it.
    return c.servers;
}

void useSettingsFile(const QString& path) {
    QString error;
    // The file is read before useServers takes the lock, so other threads wait only for the
    // assignment. An unreadable file replaces the list as well, leaving no sample configured.
    QList<Server> loaded = loadServers(path, &error);
    if (!error.isEmpty()) logLine(QStringLiteral("sample library settings: ") + error);
    useServers(loaded);
}

void useServers(const QList<Server>& list) {
    Catalog& c = catalog();
    QMutexLocker hold(&c.mutex);
    c.servers = list;
    // Without this the next call of servers() would load the default file over the list just set.
    c.loaded = true;
}

bool isSample(const std::optional<QUuid>& connectionID, const ConnectionFields& fields) {
    if (!connectionID) return false;
    const QList<Server> known = servers();
    for (const Server& s : known) {
        if (s.connectionID != *connectionID) continue;
        // The id alone does not decide: a sample at port 5432 that the user edits to 5433 is an
        // ordinary connection from then on. Each optional is tested before it is read.
        return s.isConfigured() && fields.host && *fields.host == s.host && fields.port && *fields.port == s.port;
    }
    return false;
}

bool isSample(const Connection& connection) {
    const QUuid id = connection.id();
    const QList<Server> known = servers();
    // Only a sample's id needs the fields, which are parsed from their stored text.
    if (std::none_of(known.cbegin(), known.cend(), [&id](const Server& s) { return s.connectionID == id; }))
        return false;
    return isSample(id, connection.fields());
}

bool shouldInstall(ModelContext* context, const OrvelPreferences& preferences) {
    if (preferences.readBool(QString::fromLatin1(installedKey))) return false;
    // The store's counts cannot fail; an unreadable store would have been replaced at start-up.
    return context->count<Workspace>() < 2 && context->count<Connection>() == 0;
}

QList<QUuid> storeSecrets() {
    const auto store = LibrarySecrets::store();
    QList<QUuid> stored;
    for (const Server& s : servers()) {
        if (!s.isConfigured()) continue;
        if (s.password.isEmpty()) {
            // Clears a password that an earlier configuration may have left under this id. With
            // nothing to save, the sample counts as stored.
            store->deleteItem(s.credentialID, SecretSlot::secret);
            stored.append(s.connectionID);
        } else if (store->save(s.password, s.credentialID, SecretSlot::secret, SecretScope::synced)) {
            // Reached only when the save succeeded. A sample left out here gets no records from
            // install, which takes only the ids in this list.
            stored.append(s.connectionID);
        }
    }
    return stored;
}

Installation install(const QList<QUuid>& storedConnectionIDs, ModelContext* context, OrvelPreferences& preferences) {
    Installation result;
    QList<Server> kept;
    for (const Server& s : servers())
        if (s.isConfigured() && storedConnectionIDs.contains(s.connectionID)) kept.append(s);
    // The library may have changed while the worker ran, so the launch check is repeated here.
    // Returning now means nothing installed and no error.
    if (kept.isEmpty() || !shouldInstall(context, preferences)) return result;

    // Changes someone else left unsaved are saved first, so a failure rolls back only ours.
    const auto error = context->saveChange([&] {
        // One time for the whole installation; it replaces the one the Connection constructor
        // takes for itself.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        auto* workspace = new Workspace(workspaceID(), workspaceName(), false, 0);
        context->insert(workspace);
        for (const Server& s : std::as_const(kept)) {
            auto* credential = new Credential(s.name, CredentialType::usernamePassword, s.user, QString(), 0);
            // The same id storeSecrets saved the password under, which ties the record to its
            // keychain item.
            credential->setId(s.credentialID);
            credential->setCreatedAt(now);
            context->insert(credential);
            auto* connection = new Connection(s.connectionID, s.name, QStringLiteral("Read-only sample · ") + s.host,
                                              s.kind, false, QString(), workspace, credential);
            connection->setCreatedAt(now);
            ConnectionFields fields;
            fields.host = s.host;
            fields.port = s.port;
            fields.database = s.database;
            connection->setFields(fields);
            connection->setAccessMode(ConnectionAccessMode::readOnly);
            context->insert(connection);
        }
    });
    if (error) {
        systemLog(QStringLiteral(
                      "Orvel: the sample library could not be saved (%1); it will be tried again at the next launch.")
                      .arg(error->description()));
        result.error = error;
        return result;
    }
    result.installed = int(kept.size());

    const QString key = QString::fromLatin1(installedKey);
    // The records are already saved, so a failure here is only logged. While a sample connection
    // remains, shouldInstall refuses anyway because the connection count is not 0.
    if (!preferences.defaults().setBool(key, true))
        systemLog(QStringLiteral("Orvel: could not record that the sample library is installed (%1).")
                      .arg(preferences.defaults().lastError()));
    // There may be no cloud store; the flag is then kept in the suite alone.
    if (CloudKeyValueStore* cloud = preferences.cloud()) cloud->setBool(key, true);
    return result;
}

Repair repairDuplicates(ModelContext* context) {
    Repair repair;
    QSet<QUuid> connectionIDs, credentialIDs;
    // Unconfigured servers are included, so samples installed under settings that have since gone
    // are merged too.
    for (const Server& s : servers()) {
        connectionIDs.insert(s.connectionID);
        credentialIDs.insert(s.credentialID);
    }

    // Ids already met in this pass. Three connections with ids A, B, A keep the first two, delete
    // the third and count 1.
    QSet<QUuid> seen;
    for (Connection* c : context->fetch<Connection>()) {
        if (!connectionIDs.contains(c->id())) continue;
        if (seen.contains(c->id())) {
            context->remove(c);
            ++repair.connections;
        } else {
            seen.insert(c->id());
        }
    }

    QHash<QUuid, Credential*> keepers;
    for (Credential* c : context->fetch<Credential>()) {
        if (!credentialIDs.contains(c->id())) continue;
        // Null for an id not met before, which makes this credential the one that stays.
        Credential* keeper = keepers.value(c->id());
        if (!keeper) {
            keepers.insert(c->id(), c);
            continue;
        }
        // Same id, same keychain item: a connection that signed in with the duplicate keeps
        // signing in through the record that stays. The item itself is left alone.
        for (Connection* connection : c->connections()) connection->setCredential(keeper);
        context->remove(c);
        ++repair.credentials;
    }

    QList<Workspace*> samples;
    for (Workspace* w : context->fetch<Workspace>())
        if (w->id() == workspaceID()) samples.append(w);
    if (samples.size() > 1) {
        // The first copy is the fallback when all are empty. Of three copies with 0, 2 and 1
        // connections the second stays, ends with 3, and the count rises by 2.
        Workspace* keeper = samples.first();
        for (Workspace* w : std::as_const(samples)) {
            if (!w->connections().isEmpty()) {
                keeper = w;
                break;
            }
        }
        for (Workspace* w : std::as_const(samples)) {
            if (w == keeper) continue;
            // Moved before the removal, so no connection is still attached to the workspace when
            // it goes.
            for (Connection* connection : w->connections()) connection->setWorkspace(keeper);
            context->remove(w);
            ++repair.workspaces;
        }
    }
    return repair;
}

void installAtLaunch(ModelContainer* container, bool ephemeralStore, OrvelPreferences& preferences,
                     std::function<void(const LaunchOutcome&)> finished) {
    if (!container) return;
    ModelContext* context = container->mainContext();
    // Worked out here because counting uses the context, then passed by value to the worker and
    // the completion.
    const bool due = !ephemeralStore && shouldInstall(context, preferences);

    // When the store goes away first, nothing comes back.
    QPointer<ModelContext> guard(context);
    // The worker is given only the flag and never the context. When nothing is due it returns an
    // empty list, but the completion still runs, so duplicates are merged at such launches too.
    // The completion holds preferences by reference, so that object must outlive it.
    deliverFuture(QtConcurrent::run([due]() { return due ? storeSecrets() : QList<QUuid>(); }), context,
                  [guard, due, &preferences, finished = std::move(finished)](std::optional<QList<QUuid>> stored) {
                      if (!guard) return;
                      LaunchOutcome outcome;
                      outcome.due = due;
                      // No result from the worker is treated as no password stored, and install
                      // then inserts nothing.
                      outcome.stored = stored.value_or(QList<QUuid>());
                      if (due) outcome.installation = install(outcome.stored, guard, preferences);
                      // A save apart from the one in install, so a failed merge leaves freshly
                      // installed samples in place. The repair counts may be filled in even then;
                      // read them together with saveError.
                      if (auto error = guard->saveChange([&] { outcome.repair = repairDuplicates(guard); })) {
                          systemLog(QStringLiteral("Orvel: merging duplicated samples could not be saved (%1).")
                                        .arg(error->description()));
                          outcome.saveError = error;
                      }
                      // The callback is optional, and calling an empty std::function would throw.
                      if (finished) finished(outcome);
                  });
}

}  // namespace SampleLibrary
