#include "library/archive/LibraryMerge.h"

#include "common/DebugLog.h"
#include "common/threads/DelayScheduler.h"
#include "common/LogCategory.h"
#include "common/text/UuidText.h"
#include "library/records/AutomationExec.h"
#include "library/CloudSyncEvents.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionFields.h"
#include "library/records/Credential.h"
#include "library/records/SSHTunnel.h"
#include "library/records/Tag.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceNote.h"
#include "library/records/WorkspaceSecret.h"
#include "library/store/ModelContainer.h"
#include "library/store/ModelContext.h"

#include <QHash>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <vector>

namespace LibraryMerge {

namespace {

HistoryHandover& historyHandover() {
    static HistoryHandover handover;
    return handover;
}

template <typename T>
bool isOlderRow(const T* a, const T* b) {
    const QDateTime da = a->createdAt(), db = b->createdAt();
    if (da != db) return da < db;
    return uuidText(a->id()) < uuidText(b->id());
}

// Groups rows by key and keeps the groups of two or more, each sorted oldest first.
template <typename T, typename KeyOf, typename Older>
QList<QList<T*>> duplicateGroups(const QList<T*>& rows, KeyOf keyOf, Older older) {
    QHash<QStringList, QList<T*>> groups;
    QList<QStringList> order;  // first-seen order, so a run visits groups the same way each time
    for (T* row : rows) {
        const QStringList key = keyOf(row);
        auto it = groups.find(key);
        if (it == groups.end()) {
            order.append(key);
            groups.insert(key, {row});
        } else {
            it->append(row);
        }
    }
    QList<QList<T*>> out;
    for (const QStringList& key : order) {
        QList<T*> group = groups.value(key);
        if (group.size() < 2) continue;
        std::sort(group.begin(), group.end(), older);
        out.append(group);
    }
    return out;
}

// The connections whose kind and name another one may share, in their order: only they can share
// the whole duplicate key, which reads each connection's fields, so it is made for them alone.
// Kind and name are told apart by their hash, which equal ones share; one shared by chance only
// lets a connection through to the whole key, which tells it apart.
QList<Connection*> sharingKindAndName(const QList<Connection*>& rows) {
    std::vector<size_t> hashes;
    hashes.reserve(size_t(rows.size()));
    for (const Connection* c : rows) hashes.push_back(qHashMulti(0, c->kindRaw(), normalizedName(c->name())));
    std::vector<size_t> sorted = hashes;
    std::sort(sorted.begin(), sorted.end());
    const auto shared = [&sorted](size_t hash) {
        const auto [first, last] = std::equal_range(sorted.cbegin(), sorted.cend(), hash);
        return last - first > 1;
    };
    QList<Connection*> out;
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (shared(hashes[size_t(i)])) out.append(rows.at(i));
    return out;
}

QString workspaceKey(const Workspace* workspace) { return workspace ? uuidText(workspace->id()) : QString(); }

void logLine(const QString& line) {
    debugLog(LogCategory::sync, [&]() -> QString { return line; });
}

}  // namespace

void registerHistoryHandover(HistoryHandover handover) { historyHandover() = std::move(handover); }

QString normalizedName(const QString& name) { return name.trimmed().toLower(); }

bool isOlderWorkspace(const Workspace* a, const Workspace* b) { return isOlderRow(a, b); }
bool isOlderConnection(const Connection* a, const Connection* b) { return isOlderRow(a, b); }
bool isOlderNote(const WorkspaceNote* a, const WorkspaceNote* b) { return isOlderRow(a, b); }

QString canonicalFieldsJSON(const Connection* connection) {
    const ConnectionFields fields = connection->fields();
    bool encodable = true;
    ConnectionFields::forEachKey(fields, [&](const char*, const auto& member) {
        using T = std::decay_t<decltype(*member)>;
        if constexpr (std::is_same_v<T, QString>)
            if (member && !member->isValidUtf16()) encodable = false;
    });
    if (!encodable) return connection->fieldsJSON();
    try {
        // nlohmann::json keeps object keys sorted.
        const nlohmann::json sorted = nlohmann::json::parse(fields.toJson().dump());
        return QString::fromStdString(sorted.dump());
    } catch (const nlohmann::json::exception&) {
        return connection->fieldsJSON();
    }
}

QString tunnelKey(const SSHTunnel* tunnel) {
    if (!tunnel) return QString();
    return tunnel->host().toLower() + QLatin1Char(':') + QString::number(tunnel->port()) + QLatin1Char(':') +
           tunnel->username();
}

QStringList connectionDuplicateKey(const Connection* connection) {
    const Credential* credential = connection->credential();
    return {workspaceKey(connection->workspace()),
            connection->kindRaw(),
            normalizedName(connection->name()),
            canonicalFieldsJSON(connection),
            connection->accessModeRaw(),
            credential ? credential->typeRaw() : QString(),
            credential ? credential->identity() : QString(),
            tunnelKey(connection->tunnel())};
}

QStringList noteDuplicateKey(const WorkspaceNote* note) {
    return {workspaceKey(note->workspace()), note->title(), note->body()};
}

void mergeWorkspace(Workspace* duplicate, Workspace* kept, ModelContext* context) {
    // Copies: each move takes the row out of the duplicate's list.
    const QList<Connection*> connections = duplicate->connections();
    for (Connection* connection : connections) connection->setWorkspace(kept);
    const QList<WorkspaceSecret*> secrets = duplicate->secrets();
    for (WorkspaceSecret* secret : secrets) secret->setWorkspace(kept);
    const QList<WorkspaceNote*> notes = duplicate->notes();
    for (WorkspaceNote* note : notes) note->setWorkspace(kept);

    QSet<QUuid> tagIds;
    for (const Tag* tag : kept->tags()) tagIds.insert(tag->id());
    for (Tag* tag : duplicate->tags())
        if (!tagIds.contains(tag->id())) {
            tagIds.insert(tag->id());
            kept->addToTags(tag);
        }
    QSet<QUuid> credentialIds;
    for (const Credential* credential : kept->credentials()) credentialIds.insert(credential->id());
    for (Credential* credential : duplicate->credentials())
        if (!credentialIds.contains(credential->id())) {
            credentialIds.insert(credential->id());
            kept->addToCredentials(credential);
        }

    if (kept->rootFolderPath().value_or(QString()).isEmpty() &&
        !duplicate->rootFolderPath().value_or(QString()).isEmpty())
        kept->setRootFolderPath(duplicate->rootFolderPath());
    if (kept->notesFolderPath().value_or(QString()).isEmpty() &&
        !duplicate->notesFolderPath().value_or(QString()).isEmpty())
        kept->setNotesFolderPath(duplicate->notesFolderPath());
    if (kept->iconSymbol().isEmpty() && !kept->iconImageData()) {
        kept->setIconSymbol(duplicate->iconSymbol());
        kept->setIconImageData(duplicate->iconImageData());
    }
    if (kept->colorHex().isEmpty()) kept->setColorHex(duplicate->colorHex());

    // Emptied before the deletion: its secrets and notes would otherwise go with it.
    duplicate->setConnections({});
    duplicate->setSecrets({});
    duplicate->setNotes({});
    duplicate->setTags({});
    duplicate->setCredentials({});
    context->remove(duplicate);
}

int mergeDuplicateDefaultWorkspaces(ModelContext* context) {
    FetchDescriptor<Workspace> d;
    d.predicate = [](const Workspace* w) { return w->isDefault(); };
    QList<Workspace*> defaults = context->fetch(d);
    if (defaults.size() < 2) return 0;
    std::sort(defaults.begin(), defaults.end(), isOlderWorkspace);
    for (qsizetype i = 1; i < defaults.size(); ++i) mergeWorkspace(defaults[i], defaults.first(), context);
    return int(defaults.size() - 1);
}

int mergeDuplicateWorkspacesByName(ModelContext* context) {
    FetchDescriptor<Workspace> d;
    // A default workspace is never merged by name.
    d.predicate = [](const Workspace* w) { return !w->isDefault(); };
    int merged = 0;
    const auto groups = duplicateGroups(
        context->fetch(d), [](const Workspace* w) { return QStringList{normalizedName(w->name())}; }, isOlderWorkspace);
    for (const QList<Workspace*>& group : groups) {
        if (normalizedName(group.first()->name()).isEmpty()) continue;
        for (qsizetype i = 1; i < group.size(); ++i) {
            mergeWorkspace(group[i], group.first(), context);
            ++merged;
        }
    }
    return merged;
}

int mergeDuplicateConnections(ModelContext* context, const IsConnectionOpen& isConnectionOpen,
                              QList<Handover>* handovers) {
    int merged = 0;
    const auto groups =
        duplicateGroups(sharingKindAndName(context->fetch<Connection>()), connectionDuplicateKey, isOlderConnection);
    for (const QList<Connection*>& group : groups) {
        Connection* kept = group.first();
        for (qsizetype i = 1; i < group.size(); ++i) {
            Connection* duplicate = group[i];
            if (isConnectionOpen && (isConnectionOpen(duplicate->id()) || isConnectionOpen(kept->id()))) continue;
            QSet<QUuid> tagIds;
            for (const Tag* tag : kept->tags()) tagIds.insert(tag->id());
            for (Tag* tag : duplicate->tags())
                if (!tagIds.contains(tag->id())) {
                    tagIds.insert(tag->id());
                    kept->addToTags(tag);
                }
            if (duplicate->isFavorite()) kept->setIsFavorite(true);
            if (handovers) handovers->append({duplicate->id(), kept->id()});
            context->remove(duplicate);
            ++merged;
        }
    }
    return merged;
}

int mergeDuplicateNotes(ModelContext* context) {
    int merged = 0;
    const auto groups = duplicateGroups(context->fetch<WorkspaceNote>(), noteDuplicateKey, isOlderNote);
    for (const QList<WorkspaceNote*>& group : groups)
        for (qsizetype i = 1; i < group.size(); ++i) {
            context->remove(group[i]);
            ++merged;
        }
    return merged;
}

Counts deduplicate(ModelContext* context, IsConnectionOpen isConnectionOpen) {
    if (!context) return {};
    Counts counts;
    QList<Handover> handovers;
    const auto error = context->saveChange([&] {
        // Connections and notes that the workspace steps moved take part under the kept id.
        counts.workspaces = mergeDuplicateDefaultWorkspaces(context);
        counts.workspaces += mergeDuplicateWorkspacesByName(context);
        counts.connections = mergeDuplicateConnections(context, isConnectionOpen, &handovers);
        counts.notes = mergeDuplicateNotes(context);
    });
    if (error) {
        logLine(QStringLiteral("library merge: the save failed: ") + error->description());
        return {};
    }
    if (counts.isEmpty()) return counts;

    // Only now that the deletions are stored: a failed save must leave permissions and
    // histories with the duplicates that still exist.
    const QStringList execIds = AutomationExec::execConnections();
    for (const Handover& h : std::as_const(handovers)) {
        // The duplicate's id leaves the list only once the kept one is on it: a suite that could
        // not be written keeps the permission where it was.
        if (execIds.contains(uuidText(h.from)) && setAutomationExecAllowed(true, h.into))
            setAutomationExecAllowed(false, h.from);
        if (historyHandover()) historyHandover()(h.from, h.into);
    }
    logLine(QStringLiteral("library merge: %1 workspaces, %2 connections, %3 notes")
                .arg(counts.workspaces)
                .arg(counts.connections)
                .arg(counts.notes));
    return counts;
}

namespace {

struct SyncState {
    bool installed = false;
    DelayHandle pending;
};

SyncState& syncState() {
    static SyncState state;
    return state;
}

}  // namespace

void installSyncObserver(ModelContainer* container, IsConnectionOpen isConnectionOpen) {
    SyncState& state = syncState();
    if (state.installed) return;
    state.installed = true;
    QPointer<ModelContainer> guard(container);
    CloudSyncEvents& events = CloudSyncEvents::shared();
    QObject::connect(&events, &CloudSyncEvents::eventChanged, &events,
                     [guard, isConnectionOpen = std::move(isConnectionOpen)](const CloudSyncEvent& event) {
                         handleCloudKitEvent(event, guard.data(), isConnectionOpen);
                     });
}

void handleCloudKitEvent(const CloudSyncEvent& event, ModelContainer* container,
                         const IsConnectionOpen& isConnectionOpen) {
    if (event.type != CloudSyncEvent::Type::import || !event.endDate || !event.succeeded) return;
    scheduleDeduplication(container, isConnectionOpen);
}

void scheduleDeduplication(ModelContainer* container, IsConnectionOpen isConnectionOpen) {
    SyncState& state = syncState();
    if (state.pending) state.pending->cancel();
    state.pending = nullptr;
    if (!container) return;
    QPointer<ModelContainer> guard(container);
    // Tied to the container: a store that is gone by then is not merged.
    state.pending = DelayScheduler::shared().after(std::chrono::seconds(3), container,
                                                   [guard, isConnectionOpen = std::move(isConnectionOpen)]() {
                                                       if (guard) deduplicate(guard->mainContext(), isConnectionOpen);
                                                   });
}

}  // namespace LibraryMerge
