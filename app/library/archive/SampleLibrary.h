#pragma once

#include "library/records/ConnectionFields.h"
#include "library/records/ConnectionKind.h"
#include "library/store/StoreError.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class Connection;
class ModelContainer;
class ModelContext;
class OrvelPreferences;

// The read-only sample library a first launch installs once: a workspace "Samples" with one
// connection and one credential per configured sample server, the passwords in the keychain.
//
// Names, identifiers and kinds are fixed here. Where the servers are and how to sign in to them
// is not in the code: it comes from the data file shipped beside the application,
// share/orvel/sample-library.json, one object per sample ("postgres", "mysql", "sqlServer",
// "oracle") with "host", "port", "database", "user" and "password". A sample whose host is
// empty (or whose entry is missing or malformed) is not configured and is left out entirely.
namespace SampleLibrary {

struct Server {
    QUuid connectionID;
    QUuid credentialID;
    QString name;
    ConnectionKind kind = ConnectionKind::postgres;
    QString host;
    int port = 0;
    QString database;
    QString user;
    QString password;

    bool isConfigured() const { return !host.isEmpty(); }
};

// "A1B2C3D4-0000-4A00-8000-484F5256454C"
const QUuid& workspaceID();
// "Samples"
QString workspaceName();
// The key of the data file that names each sample, in server order.
QStringList settingsKeys();

// Where the application finds the data file: "../share/orvel/sample-library.json" from the
// folder of the running binary. The build tree has the same layout (build/bin/orvel-app,
// build/share/orvel/), so one rule serves a build and an installation.
QString defaultSettingsPath();

// The four servers in their fixed order, their settings read from the data file. A missing or
// unreadable file gives four servers none of which is configured; error then says why.
QList<Server> loadServers(const QString& path, QString* error = nullptr);

// The process-wide servers: read from defaultSettingsPath() on first use unless one of the two
// below chose otherwise. Safe from any thread.
QList<Server> servers();
void useSettingsFile(const QString& path);
void useServers(const QList<Server>& servers);

// Whether the connection is still a configured sample pointing at its server: the id is a
// sample's connection id, the host exactly (letter case included) the server's, and the port
// present and equal. Safe from any thread.
bool isSample(const std::optional<QUuid>& connectionID, const ConnectionFields& fields);
// The same for a stored connection.
bool isSample(const Connection& connection);

// The library is still the untouched first-launch library: the samples were never installed
// (synced read of "hasInstalledSamples"), at most one workspace and no connection.
bool shouldInstall(ModelContext* context, const OrvelPreferences& preferences);

// Saves each configured server's password in the keychain (scope synced) through the library's
// secret store; an empty password deletes the item instead and counts as stored. Returns the
// connection ids of the servers whose password is now stored, in server order. Touches no store
// object, so it runs on a worker.
QList<QUuid> storeSecrets();

struct Installation {
    // Samples now in the library (saved).
    int installed = 0;
    // The save that failed; every sample object was taken out of the context again.
    std::optional<StoreError> error;
};

// Installs the workspace and the samples of the given connection ids, re-checking shouldInstall
// first, and saves. Only after a successful save is "hasInstalledSamples" written, straight into
// the suite and the cloud store (no change notice). A failed save is logged and rolled back and
// the flag stays false, so the next launch tries again.
Installation install(const QList<QUuid>& storedConnectionIDs, ModelContext* context, OrvelPreferences& preferences);

struct Repair {
    int connections = 0;
    int credentials = 0;
    int workspaces = 0;
    bool operator==(const Repair&) const = default;
};

// Merges duplicated sample objects: the first connection and credential of each sample id in
// the store's order stay and later ones are deleted (connections of a deleted credential move to
// the one that stays); of several Samples workspaces the first with connections (or the first)
// stays and receives the others' connections. Keychain items are never touched. Saves nothing.
Repair repairDuplicates(ModelContext* context);

struct LaunchOutcome {
    bool due = false;
    QList<QUuid> stored;
    Installation installation;
    Repair repair;
    // The final save's error; the context was rolled back.
    std::optional<StoreError> saveError;
};

// What start-up runs once the store is open: on the main thread whether the samples are due (not
// an ephemeral store, shouldInstall), storeSecrets on a worker when they are, then back on the
// main thread install (when due), repairDuplicates and a save (rolled back and logged when it
// fails). finished runs on the main thread at the end, unless the container went away first.
void installAtLaunch(ModelContainer* container, bool ephemeralStore, OrvelPreferences& preferences,
                     std::function<void(const LaunchOutcome&)> finished = {});

}  // namespace SampleLibrary
