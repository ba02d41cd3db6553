#pragma once

#include "compare/CompareModel.h"
#include "compare/SyncPlan.h"
#include "files/backends/RemoteFileBackend.h"

#include <nlohmann/json.hpp>

#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <variant>

// The remote side of fs.sync and the carrying out of its plan, one backend call at a time on the
// worker that holds the session.
namespace SyncSteps {

// How far the remote listing goes before it gives up: a server can list an endless tree (Samba
// reports a link to a parent folder as a folder). The depth is the file browser's bound.
struct ListingLimits {
    int levels = 64;
    qint64 entries = 1'000'000;
};
// The limits in force; tests lower them.
ListingLimits& listingLimits();

struct RemoteItem {
    SyncEntry entry;
    RemoteEntry remote;
};
// The items depth first (every page of a folder before its subfolders), or the failure text.
using RemoteListingResult = std::variant<QList<RemoteItem>, QString>;
// A missing root lists as empty (and sets `rootMissing` when given); names the kind cannot use
// are left out with a debug line.
RemoteListingResult remoteSyncListing(RemoteFileBackend& backend, const std::shared_ptr<RemoteSession>& session,
                                      const QString& root, ConnectionKind kind, bool* rootMissing = nullptr);

// Relative path to the listed item; a repeated path keeps its first item.
using RemoteEntryMap = QHash<QString, RemoteEntry>;
RemoteEntryMap entryMap(const QList<RemoteItem>& items);

// The reply's "plan": the first 200 transfers and deletions with the full counts.
nlohmann::ordered_json syncPlanSummary(const SyncPlan& plan);

struct SyncApplyResult {
    qint64 transferred = 0;
    qint64 bytes = 0;
    qint64 deleted = 0;
    std::optional<QString> error;
};

// Folders (failures ignored), uploads, then deletions by the listed entries' paths. A remote
// root that is not there yet (`makeRoot`) is made first, its failure ignored as well.
SyncApplyResult applySyncUp(const SyncPlan& plan, RemoteFileBackend& backend,
                            const std::shared_ptr<RemoteSession>& session, const QString& localRoot,
                            const QString& remoteRoot, const RemoteEntryMap& entries, bool makeRoot = false);
// The local root and folders made one component at a time, downloads, then deletions of files
// and of folders left empty. No existing item below the local root may be a link.
SyncApplyResult applySyncDown(const SyncPlan& plan, RemoteFileBackend& backend,
                              const std::shared_ptr<RemoteSession>& session, const QString& localRoot,
                              const RemoteEntryMap& entries);

}  // namespace SyncSteps
