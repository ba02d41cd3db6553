/*
 * Finds library rows that stand for the same thing, folds the younger ones into the one that stays
 * and deletes them. Whole-row duplicates go through deduplicate and copies of credentials and
 * secrets through mergeSecretlessCopies; both give their steps to mergeWithBackup, which tries
 * them, rolls back, writes a backup, repeats them and saves. The steps therefore change only the
 * context, never save, and must give the same result when run twice. Histories, exec permissions
 * and the report follow after the save, through handlers kept in process-wide statics. A
 * successful sync import reaches deduplicate by way of one delayed call that later imports
 * restart.
 */
#include "library/archive/LibraryMerge.h"

#include "common/DebugLog.h"
#include "common/LogCategory.h"
#include "common/Paths.h"
#include "common/SafeFile.h"
#include "common/text/UuidText.h"
#include "common/threads/DelayScheduler.h"
#include "common/threads/FutureDelivery.h"
#include "library/CloudSyncEvents.h"
#include "library/SecretStoreSeam.h"
#include "library/archive/LibraryArchive.h"
#include "library/records/AutomationExec.h"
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

#include <QFile>
#include <QHash>
#include <QLocale>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

namespace LibraryMerge {

namespace {

// Created on first use, so a handler can be registered whatever the order in which other statics
// are initialised. It starts as an empty function, which is why it is tested before each call.
HistoryHandover& historyHandover() {
    static HistoryHandover handover;
    return handover;
}

// The id settles equal creation times, so the row that stays does not depend on fetch order: of
// two rows made at the same moment, the one whose id text starts with 1 counts as older than the
// one starting with 2.
template <typename T>
bool isOlderRow(const T* a, const T* b) {
    const QDateTime da = a->createdAt(), db = b->createdAt();
    if (da != db) return da < db;
    return uuidText(a->id()) < uuidText(b->id());
}

// Groups rows by key and keeps the groups of two or more, each sorted oldest first.
template <typename T, typename KeyOf, typename Older>
QList<QList<T*>> duplicateGroups(const QList<T*>& rows, KeyOf keyOf, Older older) {
    // Rows keyed A, B, A, C, B give the order A, B, C and come out as the groups A A and B B; C
    // stands alone and is dropped.
    QHash<QStringList, QList<T*>> groups;
    QList<QStringList> order;  // first-seen order, so a run visits groups the same way each time
    for (T* row : rows) {
        const QStringList key = keyOf(row);
        // The iterator lets the append below change the list inside the hash; value() would return
        // a copy and the row would be lost.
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
    // Stays parallel to `rows`, so index i means the same connection in both; the sorted copy
    // serves only for counting.
    std::vector<size_t> hashes;
    hashes.reserve(size_t(rows.size()));
    for (const Connection* c : rows) hashes.push_back(qHashMulti(0, c->kindRaw(), c->name()));
    std::vector<size_t> sorted = hashes;
    std::sort(sorted.begin(), sorted.end());
    const auto shared = [&sorted](size_t hash) {
        // Hashes 7, 3, 7 sort to 3, 7, 7: the range for 7 spans two places, so the first and third
        // rows pass, and the range for 3 spans one, so the second does not.
        const auto [first, last] = std::equal_range(sorted.cbegin(), sorted.cend(), hash);
        return last - first > 1;
    };
    QList<Connection*> out;
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (shared(hashes[size_t(i)])) out.append(rows.at(i));
    return out;
}

// Rows without a workspace get an empty text, so two of them can still be duplicates of each other
// but never of a row that has one.
QString workspaceKey(const Workspace* workspace) { return workspace ? uuidText(workspace->id()) : QString(); }

void logLine(const QString& line) {
    debugLog(LogCategory::sync, [&]() -> QString { return line; });
}

}  // namespace

void registerHistoryHandover(HistoryHandover handover) { historyHandover() = std::move(handover); }

// " Work " and "work" both become "work"; spaces inside the name are kept and still tell names
// apart.
QString normalizedName(const QString& name) { return name.trimmed().toLower(); }

bool isOlderWorkspace(const Workspace* a, const Workspace* b) { return isOlderRow(a, b); }
bool isOlderConnection(const Connection* a, const Connection* b) { return isOlderRow(a, b); }
bool isOlderNote(const WorkspaceNote* a, const WorkspaceNote* b) { return isOlderRow(a, b); }

QStringList connectionDuplicateKey(const Connection* connection) {
    const Credential* credential = connection->credential();
    const SSHTunnel* tunnel = connection->tunnel();
    // An image that is there but holds no bytes gives "+", a missing one gives "-", so the two
    // never match.
    const std::optional<QByteArray> image = connection->iconImageData();
    // Qt's lists compare a null text equal to an empty one: the image's presence is spelt out.
    return {workspaceKey(connection->workspace()),
            connection->kindRaw(),
            connection->name(),
            connection->detail(),
            connection->fieldsJSON(),
            connection->accessModeRaw(),
            credential ? uuidText(credential->id()) : QString(),
            tunnel ? uuidText(tunnel->id()) : QString(),
            connection->iconSymbol(),
            QString::number(connection->iconColorIndex()),
            connection->iconColorHex(),
            image ? QStringLiteral("+") + QString::fromLatin1(image->toBase64()) : QStringLiteral("-")};
}

// Title and body are compared exactly, without normalizedName: notes that differ in case or a
// trailing space both stay.
QStringList noteDuplicateKey(const WorkspaceNote* note) {
    return {workspaceKey(note->workspace()), note->title(), note->body()};
}

// The two must be different rows, since `duplicate` is deleted at the end. Where both carry a
// value for the same setting, the kept one's wins.
void mergeWorkspace(Workspace* duplicate, Workspace* kept, ModelContext* context) {
    // Copies: each move takes the row out of the duplicate's list.
    const QList<Connection*> connections = duplicate->connections();
    for (Connection* connection : connections) connection->setWorkspace(kept);
    const QList<WorkspaceSecret*> secrets = duplicate->secrets();
    for (WorkspaceSecret* secret : secrets) secret->setWorkspace(kept);
    const QList<WorkspaceNote*> notes = duplicate->notes();
    for (WorkspaceNote* note : notes) note->setWorkspace(kept);

    // Kept tags A and B with duplicate tags B and C add only C. Each added id joins the set at
    // once, so a tag met twice is still added once. Credentials below work the same way.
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

    // value_or makes a missing path and an empty one count alike as unset. The two folders are
    // decided separately, so one may come from the duplicate while the other stays.
    if (kept->rootFolderPath().value_or(QString()).isEmpty() &&
        !duplicate->rootFolderPath().value_or(QString()).isEmpty())
        kept->setRootFolderPath(duplicate->rootFolderPath());
    if (kept->notesFolderPath().value_or(QString()).isEmpty() &&
        !duplicate->notesFolderPath().value_or(QString()).isEmpty())
        kept->setNotesFolderPath(duplicate->notesFolderPath());
    // Symbol and image move as a pair, and only when the kept workspace has neither; otherwise its
    // own symbol could end up beside the duplicate's image.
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
    // This only marks the change in the context. Until mergeWithBackup saves, a rollback brings
    // the duplicate back along with everything moved out of it.
    context->remove(duplicate);
}

// All default workspaces end up in the oldest one, whatever their names: three of them mean two
// merges and a result of 2.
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
    // The groups are complete before the first merge, and each workspace has one key and so sits
    // in one group; no deleted workspace is visited again.
    for (const QList<Workspace*>& group : groups) {
        // Blank names all share the empty key, which says nothing about the workspaces being the
        // same, so they stay apart.
        if (normalizedName(group.first()->name()).isEmpty()) continue;
        for (qsizetype i = 1; i < group.size(); ++i) {
            mergeWorkspace(group[i], group.first(), context);
            ++merged;
        }
    }
    return merged;
}

// An empty `isConnectionOpen` means that no connection counts as open, and `handovers` may be null
// when the caller has no use for the pairs.
int mergeDuplicateConnections(ModelContext* context, const IsConnectionOpen& isConnectionOpen,
                              QList<Handover>* handovers) {
    int merged = 0;
    const auto groups =
        duplicateGroups(sharingKindAndName(context->fetch<Connection>()), connectionDuplicateKey, isOlderConnection);
    for (const QList<Connection*>& group : groups) {
        Connection* kept = group.first();
        for (qsizetype i = 1; i < group.size(); ++i) {
            Connection* duplicate = group[i];
            // Asked for each pair: in a group A, B, C with A the oldest and only B open, C still
            // merges into A. When A itself is open, the whole group stays.
            if (isConnectionOpen && (isConnectionOpen(duplicate->id()) || isConnectionOpen(kept->id()))) continue;
            QSet<QUuid> tagIds;
            for (const Tag* tag : kept->tags()) tagIds.insert(tag->id());
            for (Tag* tag : duplicate->tags())
                if (!tagIds.contains(tag->id())) {
                    tagIds.insert(tag->id());
                    kept->addToTags(tag);
                }
            // The mark is only ever set here: a duplicate that is no favourite does not take it
            // from the kept connection.
            if (duplicate->isFavorite()) kept->setIsFavorite(true);
            // Ids are noted instead of pointers, because the pairs are used after the save, when
            // the duplicate's row is gone.
            if (handovers) handovers->append({duplicate->id(), kept->id()});
            context->remove(duplicate);
            ++merged;
        }
    }
    return merged;
}

// The younger notes go without anything being copied to the oldest, which already has the same
// workspace, title and body.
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

namespace {

ReportHandler& reportHandler() {
    static ReportHandler handler;
    return handler;
}

QString plural(int count, const char* one, const char* many) {
    return QString::number(count) + QLatin1Char(' ') + QLatin1String(count == 1 ? one : many);
}

// Runs `steps` once to see whether anything would go; when something would, puts the context
// back, writes the backup of the library as it stands and runs them again for real, then saves.
// Nothing is removed without its backup on disk. Exec permissions and histories move only once
// the save went through.
Counts mergeWithBackup(ModelContext* context, const std::function<Counts(QList<Handover>*)>& steps) {
    // What the context held unsaved is saved first: the merge and its rollback are its own.
    if (context->hasChanges())
        if (const auto error = context->save()) {
            logLine(QStringLiteral("library merge: the save failed: ") + error->description());
            return {};
        }
    QList<Handover> handovers;
    // This first run is the trial; its changes are thrown away below whatever it finds.
    Counts counts = steps(&handovers);
    if (counts.isEmpty()) {
        // The steps may leave a change behind without counting a merge. It is undone here, so that
        // a later save does not write it.
        if (context->hasChanges()) context->rollback();
        return counts;
    }
    // writeBackup reads this same context, so the trial has to be undone first, or the backup
    // would show the library already merged.
    context->rollback();
    QString reason;
    const std::optional<QString> backup = writeBackup(context, &reason);
    if (!backup) {
        logLine(QStringLiteral("library merge: nothing merged, the backup could not be written: ") + reason);
        return {};
    }
    // The trial filled this list too; without clearing it each pair would be handed over twice
    // after the save.
    handovers.clear();
    counts = steps(&handovers);
    if (const auto error = context->save()) {
        context->rollback();
        logLine(QStringLiteral("library merge: the save failed: ") + error->description());
        // Nothing was removed: the backup would only mislead.
        QFile::remove(*backup);
        return {};
    }
    // Read once, before the loop starts changing the permissions.
    const QStringList execIds = AutomationExec::execConnections();
    for (const Handover& h : std::as_const(handovers)) {
        // The duplicate's id leaves the list only once the kept one is on it: a suite that could
        // not be written keeps the permission where it was.
        if (execIds.contains(uuidText(h.from)) && setAutomationExecAllowed(true, h.into))
            setAutomationExecAllowed(false, h.from);
        // The history moves for every pair, whether or not the duplicate had an exec permission.
        if (historyHandover()) historyHandover()(h.from, h.into);
    }
    QString line = QStringLiteral("library merge: %1 workspaces, %2 connections, %3 notes")
                       .arg(counts.workspaces)
                       .arg(counts.connections)
                       .arg(counts.notes);
    // deduplicate leaves both at zero, so its log line ends after the notes; only the secretless
    // merge adds this part.
    if (counts.credentials || counts.secrets)
        line += QStringLiteral(", %1 credentials, %2 workspace secrets").arg(counts.credentials).arg(counts.secrets);
    logLine(line);
    if (reportHandler()) reportHandler()(Report{counts, *backup});
    return counts;
}

}  // namespace

void registerReportHandler(ReportHandler handler) { reportHandler() = std::move(handler); }

QString reportText(const Report& report) {
    const Counts& c = report.counts;
    QStringList parts;
    if (c.workspaces) parts << plural(c.workspaces, "workspace", "workspaces");
    if (c.connections) parts << plural(c.connections, "connection", "connections");
    if (c.notes) parts << plural(c.notes, "note", "notes");
    if (c.credentials) parts << plural(c.credentials, "credential", "credentials");
    if (c.secrets) parts << plural(c.secrets, "workspace secret", "workspace secrets");
    // value(0) gives an empty text for an empty list, where indexing would go out of range.
    QString list = parts.value(0);
    // Only the last part is joined with "and": 2 workspaces, 1 connection and 3 notes read "2
    // workspaces, 1 connection and 3 notes", and two parts have no comma.
    for (qsizetype i = 1; i < parts.size(); ++i)
        list += (i + 1 == parts.size() ? QStringLiteral(" and ") : QStringLiteral(", ")) + parts[i];
    return QStringLiteral("Merged duplicate records: ") + list +
           QStringLiteral(". The library as it was before is kept in ") + report.backupPath +
           QStringLiteral("; import that file to bring back what was removed.");
}

// Beside the store (OrvelStore::storeFolder is the same folder).
QString backupFolder() { return OrvelPaths::groupContainer() + QStringLiteral("/Merge Backups"); }

std::optional<QString> writeBackup(ModelContext* context, QString* error) {
    const auto fail = [error](const QString& why) -> std::optional<QString> {
        if (error) *error = why;
        return std::nullopt;
    };
    // One moment serves both the snapshot, in UTC, and the file name, in local time.
    const QDateTime now = QDateTime::currentDateTime();
    const auto snapshot = LibraryArchive::snapshot(context, now.toUTC());
    if (const auto* failure = std::get_if<LibraryArchive::Failure>(&snapshot)) return fail(failure->description);
    const auto bytes = LibraryArchive::encoded(std::get<LibraryArchive>(snapshot));
    if (const auto* failure = std::get_if<LibraryArchive::Failure>(&bytes)) return fail(failure->description);
    const QString folder = backupFolder();
    // The app's own folder: never a link to somewhere else.
    if (!SafeFile::makePrivateFolder(folder, SafeFile::Links::refuse)) return fail(qt_error_string(errno));
    // The C locale keeps the digits and form of the name the same in every user language. The time
    // has no colons: 14:07:09 becomes 140709.
    const QString stem = folder + QStringLiteral("/Library before merge ") +
                         QLocale::c().toString(now, QStringLiteral("yyyy-MM-dd HHmmss"));
    // A second run within the same second gets a file of its own; nothing is ever overwritten.
    for (int n = 1; n <= 100; ++n) {
        const QString path = stem + (n == 1 ? QString() : QStringLiteral(" %1").arg(n)) + QStringLiteral(".json");
        // The name is tested by creating the file, not by looking first, so nothing can take it in
        // between. A taken name moves on to the next number, " 2" after the plain one; any other
        // error ends the attempt.
        const int fd = SafeFile::createPrivate(path);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return fail(qt_error_string(errno));
        }
        // fsync runs only after a complete write. Success here lets mergeWithBackup delete rows,
        // so the bytes must have been passed on to the disk and not just sit in the system's
        // cache.
        const bool written = SafeFile::writeAll(fd, std::get<QByteArray>(bytes)) && ::fsync(fd) == 0;
        // Kept before close and remove, either of which can change errno and hide the real reason.
        const int writeError = errno;
        ::close(fd);
        if (!written) {
            // A backup cut short must not stay behind looking like a whole one.
            QFile::remove(path);
            return fail(qt_error_string(writeError));
        }
        return path;
    }
    return fail(QStringLiteral("too many backups named for this second"));
}

Counts deduplicate(ModelContext* context, IsConnectionOpen isConnectionOpen) {
    if (!context) return {};
    return mergeWithBackup(context, [&](QList<Handover>* handovers) {
        // Made anew in each call: mergeWithBackup runs this lambda twice, and counts shared
        // between the runs would come out doubled.
        Counts counts;
        // Connections and notes that the workspace steps moved take part under the kept id.
        counts.workspaces = mergeDuplicateDefaultWorkspaces(context);
        // Added to the same count; no workspace is counted twice, since the first step takes only
        // default ones and this one only the others.
        counts.workspaces += mergeDuplicateWorkspacesByName(context);
        counts.connections = mergeDuplicateConnections(context, isConnectionOpen, handovers);
        counts.notes = mergeDuplicateNotes(context);
        return counts;
    });
}

namespace {

QStringList credentialCopyKey(const Credential* c) {
    return {c->label(), c->typeRaw(), c->identity(), c->notes(), QString::number(c->colorIndex())};
}

QStringList secretCopyKey(const WorkspaceSecret* s) {
    return {workspaceKey(s->workspace()), s->name(), s->service(), s->envVar()};
}

// Where a connection goes, as far as a secret is concerned.
bool sameDestination(const Connection* a, const Connection* b) {
    return a->kindRaw() == b->kindRaw() && a->tunnel() == b->tunnel() && a->fields() == b->fields();
}

// Every connection of the copy already has a connection of the kept one going the same way.
bool reachesNothingNew(const Credential* copy, const Credential* kept) {
    const QList<Connection*> keptConnections = kept->connections();
    for (const Connection* c : copy->connections()) {
        const bool known = std::any_of(keptConnections.cbegin(), keptConnections.cend(),
                                       [c](const Connection* k) { return sameDestination(c, k); });
        if (!known) return false;
    }
    // A copy that no connection uses also ends here, as it has nothing that could reach a new
    // place.
    return true;
}

// The groups of copies, oldest first, of which every member was asked about; `asked` empty: all.
template <typename T, typename KeyOf>
QList<QList<T*>> copyGroups(ModelContext* context, KeyOf keyOf, const QSet<QUuid>& asked) {
    QList<T*> rows = context->fetch<T>();
    // Rows can arrive while the keychain is being read. Nobody asked about them, so they would
    // look secretless and be merged by mistake.
    if (!asked.isEmpty()) rows.removeIf([&](const T* row) { return !asked.contains(row->id()); });
    return duplicateGroups(rows, keyOf, [](const T* a, const T* b) { return isOlderRow(a, b); });
}

// Splits a group into the copies with a secret and those without; the kept one is the oldest
// with a secret.
template <typename T>
std::pair<T*, QList<T*>> keptAndSecretless(const QList<T*>& group, const QSet<QUuid>& withSecret) {
    // Oldest first, with A lacking a secret, B and C having one and D lacking one: B is kept, A
    // and D are returned for merging, and C stays as it is.
    T* kept = nullptr;
    QList<T*> secretless;
    for (T* row : group) {
        if (withSecret.contains(row->id())) {
            if (!kept) kept = row;
        } else {
            secretless.append(row);
        }
    }
    // With no secret in the group there is nothing to merge into. The emptied list keeps callers
    // from entering their loop with a null `kept`.
    if (!kept) secretless.clear();
    return {kept, secretless};
}

// Groups are built afresh from ids instead of being carried over from the question, since rows may
// have changed or gone while the keychain was read.
Counts applySecretlessMerge(ModelContext* context, const QSet<QUuid>& asked, const QSet<QUuid>& withSecret) {
    Counts counts;
    for (const auto& group : copyGroups<Credential>(context, credentialCopyKey, asked)) {
        const auto [kept, secretless] = keptAndSecretless(group, withSecret);
        for (Credential* copy : secretless) {
            // Tested for each copy, so one that reaches something new stays while the others
            // merge. Connections taken over from earlier copies do not loosen the test: they went
            // where the kept one's already went.
            if (!reachesNothingNew(copy, kept)) continue;
            const QList<Connection*> connections = copy->connections();
            for (Connection* c : connections) c->setCredential(kept);
            // Workspaces that already list the kept credential are passed over, so it is not added
            // to them twice.
            const QList<Workspace*> keptIn = kept->workspaces();
            const QList<Workspace*> workspaces = copy->workspaces();
            for (Workspace* w : workspaces)
                if (!keptIn.contains(w)) w->addToCredentials(kept);
            context->remove(copy);
            ++counts.credentials;
        }
    }
    // A secret's workspace is part of its key and no connections hang on it here, so its copies
    // are removed without moving anything.
    for (const auto& group : copyGroups<WorkspaceSecret>(context, secretCopyKey, asked)) {
        const auto [kept, secretless] = keptAndSecretless(group, withSecret);
        for (WorkspaceSecret* copy : secretless) {
            context->remove(copy);
            ++counts.secrets;
        }
    }
    return counts;
}

QThreadPool* keychainWorker() {
    // One worker: the reads wait on D-Bus, and the shared pool stays free.
    static QThreadPool* const worker = [] {
        // Lives as long as the process. QThreadPool's destructor waits for running work, so
        // destroying it could hold up the exit on an unanswered read.
        auto* pool = new QThreadPool;
        pool->setMaxThreadCount(1);
        return pool;
    }();
    return worker;
}

}  // namespace

void mergeSecretlessCopies(ModelContext* context, std::function<void(const Counts&)> done) {
    if (!context) return;
    // Only ids cross to the worker; the rows belong to the context and its thread.
    QSet<QUuid> asked;
    for (const auto& group : copyGroups<Credential>(context, credentialCopyKey, {}))
        for (const Credential* c : group) asked.insert(c->id());
    for (const auto& group : copyGroups<WorkspaceSecret>(context, secretCopyKey, {}))
        for (const WorkspaceSecret* s : group) asked.insert(s->id());
    // This return is needed for more than speed: copyGroups takes an empty set to mean all rows,
    // so going on would judge rows nobody asked about.
    if (asked.isEmpty()) {
        if (done) done({});
        return;
    }
    QFuture<QSet<QUuid>> reading = QtConcurrent::run(keychainWorker(), [asked] {
        // Fetched and used inside the worker. Only whether a secret exists is passed back, never
        // the secret itself.
        const auto store = LibrarySecrets::store();
        QSet<QUuid> withSecret;
        for (const QUuid& id : asked)
            if (store->read(id, SecretSlot::secret)) withSecret.insert(id);
        return withSecret;
    });
    // The context can be destroyed while the keychain is being read; the guarded pointer then
    // turns null and the merge is skipped.
    QPointer<ModelContext> guard(context);
    deliverFuture(reading, context, [guard, asked, done = std::move(done)](std::optional<QSet<QUuid>> withSecret) {
        // Stays at zero when the context is gone, the keychain gave no answer or the merge failed,
        // so `done` cannot tell these from a run that found nothing.
        Counts counts;
        // A keychain that did not answer leaves every copy where it is.
        if (guard && withSecret)
            counts = mergeWithBackup(guard,
                                     [&](QList<Handover>*) { return applySecretlessMerge(guard, asked, *withSecret); });
        if (done) done(counts);
    });
}

namespace {

// One state for the process: there is a single waiting run, whichever container asked for it.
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
    // A second call changes nothing, even with another container; the first container and its open
    // check stay in use.
    if (state.installed) return;
    state.installed = true;
    // The connection below is tied to the events object and can outlive the container, so a plain
    // pointer could dangle. Once the container is gone the handler receives null.
    QPointer<ModelContainer> guard(container);
    CloudSyncEvents& events = CloudSyncEvents::shared();
    QObject::connect(&events, &CloudSyncEvents::eventChanged, &events,
                     [guard, isConnectionOpen = std::move(isConnectionOpen)](const CloudSyncEvent& event) {
                         handleCloudKitEvent(event, guard.data(), isConnectionOpen);
                     });
}

void handleCloudKitEvent(const CloudSyncEvent& event, ModelContainer* container,
                         const IsConnectionOpen& isConnectionOpen) {
    // An event without an end date is still running; waiting for the end keeps the merge from
    // starting on a half-imported library.
    if (event.type != CloudSyncEvent::Type::import || !event.endDate || !event.succeeded) return;
    scheduleDeduplication(container, isConnectionOpen);
}

void scheduleDeduplication(ModelContainer* container, IsConnectionOpen isConnectionOpen) {
    SyncState& state = syncState();
    // Cancelling the earlier wait joins a burst of imports into one run: with imports at 0 s and 2
    // s, the merge starts at 5 s.
    if (state.pending) state.pending->cancel();
    // Cleared before the null test, so a call without a container drops the waiting run and leaves
    // no cancelled handle behind.
    state.pending = nullptr;
    if (!container) return;
    QPointer<ModelContainer> guard(container);
    // Tied to the container: a store that is gone by then is not merged.
    state.pending = DelayScheduler::shared().after(std::chrono::seconds(3), container,
                                                   [guard, isConnectionOpen = std::move(isConnectionOpen)]() {
                                                       // The counts are not used here; the person hears of
                                                       // the merge through the report handler that
                                                       // mergeWithBackup calls.
                                                       if (guard) deduplicate(guard->mainContext(), isConnectionOpen);
                                                   });
}

}  // namespace LibraryMerge
