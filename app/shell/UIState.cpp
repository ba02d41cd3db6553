/*
 * Holds what the main window shows and runs the life of its tabs, from opening to closing and
 * restoring. Opening passes the refusal checks; openTab then lists the connection, brings it to
 * the front, writes the session record and marks the connection used. Models are made from the
 * factory table on first request, stored by id and parented to the state; closeTabAt shuts the
 * connection's models down. The tab list holds plain pointers, so a watch on each connection's
 * destruction removes its tab. Calls belong on the owning thread, and a tab is listed before it is
 * made active.
 */
#include "shell/UIState.h"

#include "common/text/DateFormat.h"
#include "common/DebugLog.h"
#include "common/FileRevealer.h"
#include "common/HomePaths.h"
#include "database/session/SqlEngine.h"
#include "editor/document/DraftSettlement.h"
#include "library/records/Connection.h"
#include "library/store/ModelContext.h"
#include "library/LibraryRules.h"
#include "library/records/Tag.h"
#include "library/records/Workspace.h"
#include "library/LibraryOrder.h"
#include "security/OnceTrustedKeys.h"
#include "telemetry/analytics/AnalyticsSeam.h"
#include "telemetry/analytics/AnalyticsService.h"

#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <functional>

namespace {

// Stores the value and emits the signal, unless the value is already there.
template <typename T, typename Signal>
void uiStateAssign(UIState* state, T& field, const T& value, Signal signal) {
    if (field == value) return;
    // Stored before the signal goes out, so a slot that runs directly reads the new value from the
    // getter.
    field = value;
    Q_EMIT(state->*signal)();
}

// The kinds whose availability in this build is asked before a tab opens; every other kind
// is always available.
bool uiStateChecksAvailability(ConnectionKind kind) {
    return SQLEngine::forKind(kind) || kind == ConnectionKind::svnWorkingCopy;
}

QString quotedName(const Connection& connection) { return QLatin1Char('"') + connection.name() + QLatin1Char('"'); }

// A connection also counts as tagged when its workspace carries the tag. Null entries in either
// tag list are skipped.
bool connectionHasTag(const Connection* connection, const QUuid& tagID) {
    const auto carries = [&tagID](const QList<Tag*>& tags) {
        return std::any_of(tags.cbegin(), tags.cend(), [&tagID](const Tag* t) { return t && t->id() == tagID; });
    };
    if (carries(connection->tags())) return true;
    const Workspace* workspace = connection->workspace();
    return workspace && carries(workspace->tags());
}

}  // namespace

// Takes a copy of the registered table at this moment; factories registered later do not reach a
// state that already exists.
UIState::UIState(QObject* parent) : UIState(TabModels::registered(), parent) {}

UIState::UIState(const TabModelFactories& factories, QObject* parent)
    : QObject(parent), factories_(factories.completed()) {
    // A draft restored or removed in this run no longer waits to be recovered.
    connect(&DraftSettlement::shared(), &DraftSettlement::settled, this, [this](const QString& key) {
        // The sizes are compared because a settled key may belong to no waiting draft, and then
        // the list is unchanged and no signal is due.
        const qsizetype before = pendingDrafts_.size();
        pendingDrafts_.removeIf([&key](const EditorDraftSummary& d) { return d.identity.draftKey() == key; });
        if (pendingDrafts_.size() != before) Q_EMIT pendingDraftsChanged();
    });
}

// The maps hold plain pointers and delete nothing themselves. The stored models are children of
// this object, so the QObject destructor deletes them.
UIState::~UIState() = default;

// Q_ASSERT_X is compiled out when Qt's assertions are off, so there a call from another thread
// goes on unchecked. Callers have to keep the rule themselves.
void UIState::assertMainThread() const {
    Q_ASSERT_X(QThread::currentThread() == thread(), "UIState", "used off the thread that owns it");
}

// Setters.

void UIState::setSelection(const std::optional<SidebarItem>& value) {
    assertMainThread();
    uiStateAssign(this, selection_, value, &UIState::selectionChanged);
}

void UIState::setSearchText(const QString& value) {
    assertMainThread();
    uiStateAssign(this, searchText_, value, &UIState::searchTextChanged);
}

void UIState::setIsSidebarVisible(bool value) {
    assertMainThread();
    uiStateAssign(this, isSidebarVisible_, value, &UIState::isSidebarVisibleChanged);
}

void UIState::setIsShowingAddSheet(bool value) {
    assertMainThread();
    uiStateAssign(this, isShowingAddSheet_, value, &UIState::isShowingAddSheetChanged);
}

void UIState::setIsShowingDatabaseChooser(bool value) {
    assertMainThread();
    uiStateAssign(this, isShowingDatabaseChooser_, value, &UIState::isShowingDatabaseChooserChanged);
}

void UIState::setChosenDatabaseKind(std::optional<ConnectionKind> value) {
    assertMainThread();
    uiStateAssign(this, chosenDatabaseKind_, value, &UIState::chosenDatabaseKindChanged);
}

void UIState::setIsCloudBacked(bool value) {
    assertMainThread();
    uiStateAssign(this, isCloudBacked_, value, &UIState::isCloudBackedChanged);
}

void UIState::setStoreRecovery(const std::optional<OrvelStore::StoreRecovery>& value) {
    assertMainThread();
    uiStateAssign(this, storeRecovery_, value, &UIState::storeRecoveryChanged);
}

void UIState::setPendingDrafts(const QList<EditorDraftSummary>& value) {
    assertMainThread();
    pendingDrafts_ = value;
    Q_EMIT pendingDraftsChanged();
}

// The QPointer turns null by itself when the connection is deleted. No signal tells of that, so
// readers must expect null at any time.
Connection* UIState::editingConnection() const { return editingConnection_.data(); }

void UIState::setEditingConnection(Connection* value) {
    assertMainThread();
    if (editingConnection_.data() == value) return;
    editingConnection_ = value;
    Q_EMIT editingConnectionChanged();
}

void UIState::setSelectedConnectionID(std::optional<QUuid> value) {
    assertMainThread();
    uiStateAssign(this, selectedConnectionID_, value, &UIState::selectedConnectionIDChanged);
}

void UIState::setOpenConnections(const QList<Connection*>& value) {
    assertMainThread();
    // A connection is never a tab twice: the first place counts.
    QList<Connection*> tabs;
    QList<QUuid> ids;
    for (Connection* c : value) {
        // Duplicates are found by id, not by pointer, and null entries are dropped: A, null, B, A
        // becomes A, B.
        if (!c || ids.contains(c->id())) continue;
        ids.append(c->id());
        tabs.append(c);
    }
    // Compares the pointers place by place, so the same tabs in another order count as a change.
    if (tabs == openConnections_) return;
    // Runs while openConnections_ still holds the old list, which is how newcomers are told from
    // tabs already there. Connections that leave the list through this setter keep their watch and
    // their models; closeTabAt is what takes those down.
    for (Connection* c : tabs)
        if (!openConnections_.contains(c)) watchTab(*c);
    openConnections_ = tabs;
    Q_EMIT openConnectionsChanged();
}

// The id is not checked against the open tabs. One that matches none is stored all the same, and
// activeConnection then answers null.
void UIState::setActiveConnectionID(std::optional<QUuid> value) {
    assertMainThread();
    uiStateAssign(this, activeConnectionID_, value, &UIState::activeConnectionIDChanged);
}

void UIState::setPendingEditorDemo(const std::optional<EditorDemoRequest>& value) {
    assertMainThread();
    pendingEditorDemo_ = value;
    Q_EMIT pendingEditorDemoChanged();
}

void UIState::setPendingNotesWorkspaceID(std::optional<QUuid> value) {
    assertMainThread();
    uiStateAssign(this, pendingNotesWorkspaceID_, value, &UIState::pendingNotesWorkspaceIDChanged);
}

void UIState::setIsEndingWindowSession(bool value) {
    assertMainThread();
    uiStateAssign(this, isEndingWindowSession_, value, &UIState::isEndingWindowSessionChanged);
}

void UIState::setIsMainWindowOpen(bool value) {
    assertMainThread();
    uiStateAssign(this, isMainWindowOpen_, value, &UIState::isMainWindowOpenChanged);
}

void UIState::setIsCreatingWorkspace(bool value) {
    assertMainThread();
    uiStateAssign(this, isCreatingWorkspace_, value, &UIState::isCreatingWorkspaceChanged);
}

void UIState::setUnsupportedConnectKind(std::optional<ConnectionKind> value) {
    assertMainThread();
    uiStateAssign(this, unsupportedConnectKind_, value, &UIState::unsupportedConnectKindChanged);
}

Connection* UIState::unrevealedFolder() const { return unrevealedFolder_.data(); }

void UIState::setUnrevealedFolder(Connection* value) {
    assertMainThread();
    if (unrevealedFolder_.data() == value) return;
    unrevealedFolder_ = value;
    Q_EMIT unrevealedFolderChanged();
}

void UIState::setPendingKind(std::optional<ConnectionKind> value) {
    assertMainThread();
    uiStateAssign(this, pendingKind_, value, &UIState::pendingKindChanged);
}

void UIState::setPendingWorkspaceID(std::optional<QUuid> value) {
    assertMainThread();
    uiStateAssign(this, pendingWorkspaceID_, value, &UIState::pendingWorkspaceIDChanged);
}

// Derived values.

Connection* UIState::activeConnection() const {
    if (!activeConnectionID_) return nullptr;
    for (Connection* c : openConnections_)
        if (c->id() == *activeConnectionID_) return c;
    return nullptr;
}

Workspace* UIState::selectedWorkspace(const QList<Workspace*>& workspaces,
                                      const QList<Connection*>& connections) const {
    // For a favourite the selection's id is that of a connection, so the workspace is reached
    // through it and is null when the connection has none. Library, tag and the other selections
    // have no workspace.
    if (!selection_) return nullptr;
    switch (selection_->itemCase()) {
    case SidebarItem::Case::workspace:
        for (Workspace* w : workspaces)
            if (w->id() == selection_->id()) return w;
        return nullptr;
    case SidebarItem::Case::favorite:
        for (Connection* c : connections)
            if (c->id() == selection_->id()) return c->workspace();
        return nullptr;
    default:
        return nullptr;
    }
}

QString UIState::selectionTitle(const QList<Workspace*>& workspaces, const QList<Connection*>& connections,
                                const QList<Tag*>& tags) const {
    // An id that is no longer in the given lists falls back to a general title, so a selection
    // that has gone stale still gets a heading until repairSelection replaces it.
    if (!selection_) return QStringLiteral("Connections");
    switch (selection_->itemCase()) {
    case SidebarItem::Case::workspace:
        for (const Workspace* w : workspaces)
            if (w->id() == selection_->id()) return w->name();
        return QStringLiteral("Connections");
    case SidebarItem::Case::library:
        return title(selection_->filter().value_or(LibraryFilter::all));
    case SidebarItem::Case::favorite:
        for (const Connection* c : connections) {
            if (c->id() != selection_->id()) continue;
            // A favourite is headed by its workspace's name because visibleConnections lists that
            // whole workspace for it. Its own name serves when it has no workspace and stands
            // alone in the list.
            if (const Workspace* w = c->workspace()) return w->name();
            return c->name();
        }
        return QStringLiteral("Favorites");
    case SidebarItem::Case::tag:
        for (const Tag* t : tags)
            if (t->id() == selection_->id()) return QLatin1Char('#') + t->name();
        return QStringLiteral("Tag");
    case SidebarItem::Case::accounts:
        return QStringLiteral("Accounts & Credentials");
    case SidebarItem::Case::tunnels:
        return QStringLiteral("SSH Tunnels");
    case SidebarItem::Case::secrets:
        return QStringLiteral("Secrets");
    case SidebarItem::Case::automationLog:
        return QStringLiteral("Automation Log");
    case SidebarItem::Case::automationRequests:
        return QStringLiteral("Automation Requests");
    }
    return QStringLiteral("Connections");
}

QList<Connection*> UIState::visibleConnections(const QList<Connection*>& connections) const {
    // Works in two steps: the selection picks the base list, then the search text narrows it. Both
    // walk their input from front to back, so the given order is kept.
    QList<Connection*> base;
    const auto keep = [&](const std::function<bool(const Connection*)>& test) {
        for (Connection* c : connections)
            if (test(c)) base.append(c);
    };
    if (!selection_) {
        base = connections;
    } else {
        // Read once for all cases; it is a workspace, connection or tag id depending on the case.
        const QUuid id = selection_->id();
        switch (selection_->itemCase()) {
        case SidebarItem::Case::workspace:
            keep([&id](const Connection* c) { return c->workspace() && c->workspace()->id() == id; });
            break;
        case SidebarItem::Case::library: {
            const LibraryFilter filter = selection_->filter().value_or(LibraryFilter::all);
            keep([filter](const Connection* c) { return matches(filter, c->kindRaw(), c->lastUsed()); });
            break;
        }
        case SidebarItem::Case::favorite: {
            // A favourite shows all the connections of its workspace, not just itself. If it has
            // no workspace it is shown alone, and if its id is not in the list the id test matches
            // nothing and the result is empty.
            const auto found = std::find_if(connections.cbegin(), connections.cend(),
                                            [&id](const Connection* c) { return c->id() == id; });
            const Workspace* workspace = found == connections.cend() ? nullptr : (*found)->workspace();
            if (workspace) {
                const QUuid workspaceID = workspace->id();
                keep([&workspaceID](const Connection* c) {
                    return c->workspace() && c->workspace()->id() == workspaceID;
                });
            } else {
                keep([&id](const Connection* c) { return c->id() == id; });
            }
            break;
        }
        case SidebarItem::Case::tag:
            keep([&id](const Connection* c) { return connectionHasTag(c, id); });
            break;
        // Selections that show something other than connections, such as accounts or tunnels,
        // leave the base empty, and a search then finds nothing either.
        default:
            break;
        }
    }
    if (searchText_.isEmpty()) return base;
    // A plain substring of the lower-cased name or detail: not trimmed, not split.
    const QString needle = searchText_.toLower();
    // With the search text "DB" a connection named "MyDb-prod" is found, since both sides are
    // lower-cased. With "DB " the trailing space has to match too, so that name is not.
    QList<Connection*> found;
    for (Connection* c : base)
        if (c->name().toLower().contains(needle) || c->detail().toLower().contains(needle)) found.append(c);
    return found;
}

// Get-or-create accessors.

namespace {

// The model stored under the id, else a new one from make, owned by the state and stored
// (emitting the map's signal).
template <typename Model, typename Make, typename Signal>
Model* uiStateModel(UIState* state, QHash<QUuid, Model*>& map, const QUuid& id, Make&& make, Signal signal) {
    // QHash::value gives a null pointer for an id that is not stored, so null here means that a
    // model has to be made.
    if (Model* found = map.value(id)) return found;
    auto made = make();
    // Ownership passes from the unique_ptr to the QObject parent set on the next line. The map
    // keeps a plain pointer beside it.
    Model* model = made.release();
    model->setParent(state);
    map.insert(id, model);
    // Emitted after the insertion, so a slot that asks for the same id gets this model back
    // instead of making a second one.
    Q_EMIT(state->*signal)();
    return model;
}

// Removes the id's model from the map, shuts it down once and deletes it once the event
// loop is back; the map's signal is emitted also when nothing was stored.
template <typename Model, typename Signal>
void uiStateDropModel(UIState* state, QHash<QUuid, Model*>& map, const QUuid& id, Signal signal) {
    // Taken out before the signal, so slots no longer find the model in the map, while the object
    // itself is still alive for anyone holding its pointer.
    Model* model = map.take(id);
    Q_EMIT(state->*signal)();
    if (!model) return;
    model->shutdown();
    // Deferred because the close may have been started from a call inside the model; that call can
    // return before the object goes.
    model->deleteLater();
}

}  // namespace

// The factory takes no argument, so the connection supplies nothing here but the id under which
// the session is stored. requestCloseTab looks up that same id to find unsaved documents.
EditorSessionModel* UIState::editorSession(Connection& connection) {
    assertMainThread();
    return uiStateModel(this, editorSessions_, connection.id(), factories_.editorSession,
                        &UIState::editorSessionsChanged);
}

// Keyed by workspace, not by connection. closeTabAt drops the maps keyed by connection, so notes
// and project files models stay when a tab closes.
WorkspaceNotesTabModel* UIState::workspaceNotesModel(const QUuid& workspaceID) {
    assertMainThread();
    return uiStateModel(this, workspaceNotesModels_, workspaceID, factories_.workspaceNotes,
                        &UIState::workspaceNotesModelsChanged);
}

// Answers null when no model has been made, so a caller can look without creating one or setting
// off the map's signal.
WorkspaceNotesTabModel* UIState::existingWorkspaceNotesModel(const QUuid& workspaceID) const {
    return workspaceNotesModels_.value(workspaceID);
}

TabModel* UIState::projectFilesModel(const QUuid& workspaceID) {
    assertMainThread();
    return uiStateModel(this, projectFilesModels_, workspaceID, factories_.projectFiles,
                        &UIState::projectFilesModelsChanged);
}

TabModel* UIState::databaseModel(Connection& connection) {
    assertMainThread();
    // The lambda holds the connection by reference, which is fine because uiStateModel calls it at
    // once or not at all.
    return uiStateModel(
        this, databaseModels_, connection.id(), [&] { return factories_.database(connection); },
        &UIState::databaseModelsChanged);
}

TabModel* UIState::terminalModel(Connection& connection) {
    assertMainThread();
    return uiStateModel(
        this, terminalModels_, connection.id(), [&] { return factories_.terminal(connection); },
        &UIState::terminalModelsChanged);
}

TabModel* UIState::gitModel(Connection& connection) {
    assertMainThread();
    return uiStateModel(
        this, gitModels_, connection.id(), [&] { return factories_.git(connection); }, &UIState::gitModelsChanged);
}

TabModel* UIState::svnModel(Connection& connection) {
    assertMainThread();
    return uiStateModel(
        this, svnModels_, connection.id(), [&] { return factories_.svn(connection); }, &UIState::svnModelsChanged);
}

TabModel* UIState::dynamoModel(Connection& connection) {
    assertMainThread();
    return uiStateModel(
        this, dynamoModels_, connection.id(), [&] { return factories_.dynamo(connection); },
        &UIState::dynamoModelsChanged);
}

FileBrowserTabModel* UIState::fileBrowserModel(Connection& connection) {
    assertMainThread();
    // Runs just for the first request. A model already stored comes back as it is, so a later
    // change of the connection's name or folder is not applied to it here.
    const auto prepared = [&] {
        auto model = factories_.fileBrowser();
        model->setContextLabel(connection.name());
        const Workspace* workspace = connection.workspace();
        // The workspace's root folder is the first choice and an empty string stands for none. The
        // next step replaces it for a local folder with a path of its own.
        QString root = workspace ? workspace->rootFolderPath().value_or(QString()) : QString();
        // A local folder opened as a tab (no file manager could show it) shows its own folder.
        if (connection.kind() == ConnectionKind::localFolder && !connection.fields().path.value_or(QString()).isEmpty())
            root = *connection.fields().path;
        if (!root.isEmpty()) {
            // The tilde is expanded first, since QFileInfo takes "~/src" literally and would look
            // for a folder named "~". If the folder is missing or unreadable, setLocalFolder is
            // not called and the model keeps the folder it started with.
            const QFileInfo folder(expandingTilde(root));
            if (folder.exists() && folder.isDir() && folder.isReadable())
                model->setLocalFolder(folder.absoluteFilePath());
        }
        return model;
    };
    return uiStateModel(this, fileBrowserModels_, connection.id(), prepared, &UIState::fileBrowserModelsChanged);
}

// Requests.

void UIState::requestNewConnection(std::optional<ConnectionKind> kind) {
    // Set before the sheet is shown, so that whoever reacts to the sheet's signal already reads
    // the right kind. Passing none also clears a kind left from an earlier request.
    setPendingKind(kind);
    setIsShowingAddSheet(true);
}

void UIState::toggleSidebar() {
    assertMainThread();
    isSidebarVisible_ = !isSidebarVisible_;
    Q_EMIT isSidebarVisibleChanged();
}

int UIState::unsavedDocumentCount() const {
    // Answers 0 for a null session, so a notes model without a session adds nothing to the count.
    const auto dirtyIn = [](const EditorSessionModel* session) {
        if (!session) return 0;
        const auto states = session->documentStates();
        return int(
            std::count_if(states.cbegin(), states.cend(), [](const EditorDocumentState& d) { return d.isDirty; }));
    };
    // Counts documents, not sessions: two editor sessions with one and two dirty documents and a
    // notes session with one give 4.
    int count = 0;
    for (const EditorSessionModel* session : editorSessions_) count += dirtyIn(session);
    for (const WorkspaceNotesTabModel* notes : workspaceNotesModels_) count += dirtyIn(notes->session());
    return count;
}

int UIState::runningTransferCount() const {
    // A browser with jobs in the states queued, running and one that is neither adds 2. Work that
    // has not started counts too, since quitting would lose it as well.
    int count = 0;
    for (const FileBrowserTabModel* browser : fileBrowserModels_)
        for (const TransferJobState job : browser->transferJobStates())
            if (job == TransferJobState::queued || job == TransferJobState::running) ++count;
    return count;
}

// Opening.

bool UIState::refusesKindOrCredential(Connection& connection) {
    const QString kindRaw = connection.kindRaw();
    // The stored string is tested rather than the typed kind, so that a value this build does not
    // know is noticed here. This check comes first because the steps after it rely on a known
    // kind.
    if (!fromStored<ConnectionKind>(kindRaw)) {
        setConnectionWarning(connection, QStringLiteral("Made with a newer version of Orvel (kind \u201C") + kindRaw +
                                             QStringLiteral("\u201D). Update Orvel to open it."));
        debugLog(LogCategory::connections, [&]() -> QString {
            return QStringLiteral("refusing to open ") + connection.name() + QStringLiteral(": unknown kind ") +
                   kindRaw;
        });
        return true;
    }
    // A credential is missing only when the kind and its fields require one, none is attached and
    // the connection is not set to ask for its login. One that asks at connect time therefore
    // passes without a credential.
    if (requiresCredential(kindRaw, connection.fields()) && !connection.credential() &&
        connection.fields().asksForLogin != true) {
        setConnectionWarning(connection, missingCredentialMessage(connection.name(), readKind(kindRaw)));
        debugLog(LogCategory::connections, [&]() -> QString {
            return QStringLiteral("refusing to open ") + connection.name() + QStringLiteral(": no credential attached");
        });
        return true;
    }
    return false;
}

bool UIState::refusesTab(Connection& connection) {
    // Must stay ahead of the availability check, which uses the typed kind and needs it to be
    // known. When it refuses, it has already marked the connection with its own reason.
    if (refusesKindOrCredential(connection)) return true;
    const ConnectionKind kind = connection.kind();
    if (!uiStateChecksAvailability(kind)) return false;
    const KindAvailability available = availability(kind);
    if (available.isAvailable) return false;
    // Without a stated reason the connection still gets the warning status, with an empty detail.
    setConnectionWarning(connection, available.reason.value_or(QString()));
    debugLog(LogCategory::connections, [&]() -> QString {
        return QStringLiteral("refusing to open ") + connection.name() + QStringLiteral(": kind ") + storedForm(kind) +
               QStringLiteral(" is not available in this build");
    });
    return true;
}

void UIState::setConnectionWarning(Connection& connection, const QString& detail) {
    connection.setStatusRaw(QStringLiteral("warning"));
    connection.setStatusDetail(detail);
}

void UIState::openConnection(Connection& connection) {
    assertMainThread();
    debugLog(LogCategory::connections, [&]() -> QString {
        return QStringLiteral("connect ") + storedForm(connection.kind()) + QLatin1Char(' ') + quotedName(connection);
    });
    // The order of the steps matters: this refusal marks the connection, then a local folder
    // leaves without a tab, then a kind that is not available raises the window's alert, and what
    // remains goes to openTab.
    if (refusesKindOrCredential(connection)) return;
    const ConnectionKind kind = connection.kind();
    if (kind == ConnectionKind::localFolder) {
        // Revealed in the file manager; no tab. Where none could show it, the window says so
        // and offers the folder in a file browser tab.
        const QString folder = expandingTilde(connection.fields().path.value_or(QString()));
        // With no path there is nothing to reveal, yet the connection still counts as used below.
        if (!folder.isEmpty()) {
            // The report may come after the window's state or the connection is gone. Both are
            // held by QPointer, so a late report then does nothing.
            QPointer<UIState> self(this);
            QPointer<Connection> unrevealed(&connection);
            FileRevealer::shared()->revealFolderOrReport(folder, [self, unrevealed] {
                if (self && unrevealed) self->setUnrevealedFolder(unrevealed);
            });
        }
        // Marked when the reveal is asked for, without waiting to learn whether the folder could
        // be shown.
        markUsed(connection);
        return;
    }
    // Asked here although openTab asks again: refusesTab would write a warning on the connection,
    // while this path leaves it untouched and raises the alert.
    if (uiStateChecksAvailability(kind) && !availability(kind).isAvailable) {
        // The window's alert tells it; the connection itself is not marked.
        setUnsupportedConnectKind(kind);
        return;
    }
    // The answer can be dropped, because a refusal inside openTab has already marked the
    // connection with the reason.
    openTab(connection);
}

bool UIState::openTab(Connection& connection) {
    assertMainThread();
    if (refusesTab(connection)) return false;
    const QUuid id = connection.id();
    // Looked up by id, the same test that closeTab uses. A connection that is already open keeps
    // its place and is brought to the front, with no second tab and no second analytics event.
    const bool isOpen = std::any_of(openConnections_.cbegin(), openConnections_.cend(),
                                    [&id](const Connection* c) { return c->id() == id; });
    if (!isOpen) {
        watchTab(connection);
        openConnections_.append(&connection);
        Q_EMIT openConnectionsChanged();
        AnalyticsSeam::shared()->send(QStringLiteral("ConnectionTabOpened"),
                                      AnalyticsService::connectionTabParameters(connection));
    }
    // Comes after the append, so that slots on this signal find the new tab through
    // activeConnection.
    setActiveConnectionID(id);
    // Written once the list and the front tab are both set, so the record holds the new tab as the
    // active one.
    persistSession();
    markUsed(connection);
    return true;
}

void UIState::markUsed(Connection& connection) {
    const QString text = DateFormat::absolute(QDateTime::currentDateTime());
    // A connection without a context has nowhere to be saved, so the time is set on the object
    // alone. With a context a failed save is just logged, and the tab opens regardless.
    ModelContext* context = connection.modelContext();
    if (!context) {
        connection.setLastUsed(text);
        return;
    }
    // Saved at once, so Recent and the last-used times outlive the session.
    if (const auto error = context->saveChange([&] { connection.setLastUsed(text); }))
        debugLog(LogCategory::connections, [&]() -> QString {
            return QStringLiteral("last use of ") + quotedName(connection) + QStringLiteral(" not saved: ") +
                   error->description();
        });
}

void UIState::watchTab(Connection& connection) {
    // A connection deleted from the library while its tab is open takes its tab with it, so no
    // tab is left pointing at a deleted object.
    if (tabWatches_.contains(&connection)) return;
    // Copied now because destroyed is emitted from the QObject destructor, when the Connection
    // part no longer exists and its id cannot be read.
    const QUuid id = connection.id();
    // Passing this as the context ends the watch when the state itself goes. The pointer the slot
    // receives serves as a key for lookups and must not be dereferenced.
    tabWatches_.insert(&connection, connect(&connection, &QObject::destroyed, this, [this, id](QObject* gone) {
        // Removed first, so closeTabAt finds no watch to take and its disconnect gets an empty
        // handle, which Qt ignores.
        tabWatches_.remove(static_cast<Connection*>(gone));
        const auto at = std::find(openConnections_.begin(), openConnections_.end(), static_cast<Connection*>(gone));
        // The tab may already have left the list through setOpenConnections; then there is nothing
        // to close.
        if (at != openConnections_.end()) closeTabAt(int(at - openConnections_.begin()), id);
    }));
}

// Closing.

void UIState::requestCloseTab(const QUuid& id) {
    assertMainThread();
    // Only the editor session is asked about unsaved work here. Without a session, or with no
    // dirty document in it, the tab closes at once.
    if (EditorSessionModel* session = editorSessions_.value(id)) {
        QList<EditorDocumentState> dirty;
        for (const EditorDocumentState& d : session->documentStates())
            if (d.isDirty) dirty.append(d);
        if (!dirty.isEmpty()) {
            // The tab comes to the front while its editor asks; nothing is saved here.
            setActiveConnectionID(id);
            // Set before the bulk close is handed over, so the session knows that the tab should
            // follow by the time it starts asking.
            if (!session->closesTabWhenResolved()) session->setClosesTabWhenResolved(true);
            // The fresh id makes each request distinct, so asking again about the same documents
            // is not taken for the earlier request.
            session->setPendingBulkClose(PendingBulkClose{QUuid::createUuid(), dirty});
            return;
        }
    }
    closeTab(id);
}

// Closes without asking about unsaved documents; requestCloseTab is the way in that asks. An id
// that is not open does nothing, not even a save.
void UIState::closeTab(const QUuid& id) {
    assertMainThread();
    const auto at = std::find_if(openConnections_.cbegin(), openConnections_.cend(),
                                 [&id](const Connection* c) { return c->id() == id; });
    if (at == openConnections_.cend()) return;
    closeTabAt(int(at - openConnections_.cbegin()), id);
}

// May run while the connection is being destroyed, so the id comes as an argument and the pointer
// in the list is used as a lookup key alone. Keep it that way: reading from the connection here
// would touch a dead object.
void UIState::closeTabAt(int index, const QUuid& id) {
    // The watch goes with the tab. If it stayed, a later deletion would run the slot for nothing,
    // and watchTab would see the connection as watched already.
    disconnect(tabWatches_.take(openConnections_.at(index)));
    openConnections_.removeAt(index);
    Q_EMIT openConnectionsChanged();
    // Drops the pin kept under this id, so it does not outlast the tab.
    OnceTrustedKeys::shared().removePin(id);
    // The seven drops below emit their seven signals even when the tab used one model or none. The
    // tab has already left the list, so slots do not see it as open.
    uiStateDropModel(this, databaseModels_, id, &UIState::databaseModelsChanged);
    uiStateDropModel(this, dynamoModels_, id, &UIState::dynamoModelsChanged);
    uiStateDropModel(this, gitModels_, id, &UIState::gitModelsChanged);
    uiStateDropModel(this, svnModels_, id, &UIState::svnModelsChanged);
    uiStateDropModel(this, terminalModels_, id, &UIState::terminalModelsChanged);
    uiStateDropModel(this, fileBrowserModels_, id, &UIState::fileBrowserModelsChanged);
    uiStateDropModel(this, editorSessions_, id, &UIState::editorSessionsChanged);
    if (activeConnectionID_ == id) {
        // The tab that stood to the right, else the new last one, else the Home tab.
        std::optional<QUuid> next;
        // Uses the index the closed tab had. Closing B at 1 in A, B, C leaves A, C and picks C;
        // closing C at 2 leaves A, B, where the index is capped at 1 and picks B.
        if (!openConnections_.isEmpty())
            next = openConnections_.at(std::min<int>(index, openConnections_.size() - 1))->id();
        setActiveConnectionID(next);
    }
    // Saved last, so the record has neither the closed tab nor its id as the active one.
    persistSession();
}

// The session record.

void UIState::persistSession() {
    assertMainThread();
    // While the window session ends the tabs are emptied, and a save set off by that would replace
    // the record of the tabs to bring back.
    if (isEndingWindowSession_) return;
    SessionState state;
    state.selection = selection_;
    // Reads the id from every tab, so each pointer in the list has to be alive; the watches set by
    // watchTab see to that.
    for (const Connection* c : openConnections_) state.openConnectionIDs.append(c->id());
    state.activeConnectionID = activeConnectionID_;
    state.save();
}

void UIState::restoreSession(const SessionState& session, const QList<Connection*>& connections) {
    assertMainThread();
    // Indexes the library by id, skipping nulls; with two connections of the same id the first one
    // is used.
    QHash<QUuid, Connection*> byID;
    for (Connection* c : connections)
        if (c && !byID.contains(c->id())) byID.insert(c->id(), c);
    QList<Connection*> tabs;
    for (const QUuid& id : session.openConnectionIDs) {
        Connection* c = byID.value(id);
        // What openConnection would refuse is not reopened either: it stays marked instead.
        if (!c || tabs.contains(c) || refusesTab(*c)) continue;
        // If the record lists A, B, C while B is gone from the library and C is refused, just A is
        // opened, and C carries the warning set by refusesTab.
        tabs.append(c);
    }
    // The tabs are set as one list, so there is a single signal, no analytics event and no change
    // to the last-used times. The record's selection is not applied here.
    setOpenConnections(tabs);
    // The recorded front tab counts only if it was reopened. Otherwise none is set and the Home
    // tab is in front.
    std::optional<QUuid> front;
    if (session.activeConnectionID && std::any_of(tabs.cbegin(), tabs.cend(), [&](const Connection* c) {
            return c->id() == *session.activeConnectionID;
        }))
        front = session.activeConnectionID;
    setActiveConnectionID(front);
}

void UIState::repairSelection(const QList<Workspace*>& workspaces, const QList<Connection*>& connections,
                              const QList<Tag*>& tags) {
    assertMainThread();
    if (selection_) {
        const QUuid id = selection_->id();
        // Cases without an id to look up, such as the library filters, cannot go stale and keep
        // this value.
        bool valid = true;
        switch (selection_->itemCase()) {
        case SidebarItem::Case::workspace:
            valid = std::any_of(workspaces.cbegin(), workspaces.cend(),
                                [&id](const Workspace* w) { return w->id() == id; });
            break;
        case SidebarItem::Case::favorite:
            // Existing is not enough for a favourite: a connection that has lost its favourite
            // mark also makes the selection stale.
            valid = std::any_of(connections.cbegin(), connections.cend(),
                                [&id](const Connection* c) { return c->id() == id && c->isFavorite(); });
            break;
        case SidebarItem::Case::tag:
            valid = std::any_of(tags.cbegin(), tags.cend(), [&id](const Tag* t) { return t->id() == id; });
            break;
        default:
            break;
        }
        // A selection that still holds is left alone. From here on there is either none or a stale
        // one, and a replacement is chosen.
        if (valid) return;
    }
    if (workspaces.isEmpty()) {
        setSelection(SidebarItem::library(LibraryFilter::all));
        return;
    }
    // The oldest workspace that is not the default one; the oldest of all when every one is.
    QList<Workspace*> sorted = workspaces;
    // Sorts a copy, since the caller's list is const. With the default workspace created first,
    // then P, then Q, the choice is P.
    LibraryOrder::sortByCreation(sorted);
    const auto plain = std::find_if(sorted.cbegin(), sorted.cend(), [](const Workspace* w) { return !w->isDefault(); });
    // Taking the first element is valid because an empty list has already returned above.
    const Workspace* chosen = plain != sorted.cend() ? *plain : sorted.first();
    setSelection(SidebarItem::workspace(chosen->id()));
}

void UIState::endWindowSession() {
    assertMainThread();
    // The flag has to be up before the tabs are emptied and stay up until the active id is
    // cleared, because both changes emit signals and persistSession ignores calls in between.
    setIsEndingWindowSession(true);
    // Empties the list directly instead of closing tab by tab, so no model is shut down here.
    // Stored models stay in their maps and are handed back when the same connection is opened
    // again.
    setOpenConnections({});
    setActiveConnectionID(std::nullopt);
    setIsEndingWindowSession(false);
}

#include "moc_UIState.cpp"
