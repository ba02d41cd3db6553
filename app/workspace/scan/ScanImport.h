#pragma once

#include "library/SecretStoreSeam.h"
#include "library/store/StoreError.h"
#include "workspace/scan/ScanFinding.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

class ModelContext;
class Workspace;

// The ticked findings of a scan made into objects of the workspace: connections, the
// credentials of their logins and workspace secrets. Secret values never enter the store: they
// go to the keychain under their owner's id, and only once the store has saved the objects.
namespace ScanImport {

// A secret value on its way to the keychain, under its owner's id (the plain account).
struct PendingSecret {
    QUuid owner;
    QString value;
    SecretScope scope = SecretScope::synced;
    QString ownerName;  // the credential's label or the secret's name, to name a failed write
};

struct Outcome {
    // The save failed: every object of the import was taken back and no secret was written.
    std::optional<StoreError> saveError;
    // The owners (credential labels, secret names) whose value could not be written.
    QStringList unstoredSecrets;
};

// The objects of one finding, inserted into the context, and the secret to write for them.
std::optional<PendingSecret> importFinding(const ScanFinding& finding, Workspace* workspace, ModelContext* context);

// Imports the findings whose ids are selected, in list order, and saves the store once. When
// the save fails the objects are rolled back, nothing is written to the keychain and `done`
// gets the error. Otherwise the secrets are written one after another on the core-call pool, off
// the GUI thread, and `done` runs on the receiver's thread with the owners whose write failed.
// Call it on the GUI thread; `done` never runs synchronously.
void importFindings(const QList<ScanFinding>& findings, const QSet<QUuid>& selected, Workspace* workspace,
                    ModelContext* context, QObject* receiver, std::function<void(const Outcome&)> done);

}  // namespace ScanImport
