#include "sidebar/ui/menus/ListMenus.h"

#include "common/prefs/OrvelPreferences.h"
#include "files/backends/RemoteFileBackend.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/OrvelStore.h"
#include "library/records/WorkspaceSecret.h"
#include "library/store/ModelContext.h"
#include "shell/UIState.h"
#include "sidebar/ui/menus/ClosureMenuItem.h"
#include "sidebar/ui/menus/ConnectionKindMenu.h"
#include "sidebar/ui/ConnectionListView.h"
#include "sidebar/ui/EmptyStates.h"
#include "sidebar/ui/menus/NewMenu.h"
#include "sidebar/ui/RecoveryBanners.h"
#include "widgets/ui/SearchEmptyView.h"
#include "widgets/ui/SymbolCatalog.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>

#include <algorithm>

namespace ListMenus {

namespace {

bool confirmsDeleting() { return OrvelPreferences::shared().readBool(QStringLiteral("confirmBeforeDeleting")); }

// An item with a symbol; the symbol's name stays on the item for whoever reads the menu.
QAction* addSymbolItem(QMenu* menu, const QString& title, const QString& symbol) {
    QAction* action = menu->addAction(title);
    action->setProperty("symbol", symbol);
    action->setIcon(SymbolCatalog::icon(symbol, 16, menu->palette().color(QPalette::WindowText)));
    return action;
}

void addConnectionItems(QMenu* menu, ConnectionListView& view, Connection* connection) {
    QPointer<ConnectionListView> list = &view;
    QPointer<Connection> target = connection;
    UIState* ui = view.ui();
    const ConnectionKind kind = connection->kind();

    QString openTitle = QStringLiteral("Connect");
    QString openSymbol = QStringLiteral("bolt.horizontal");
    if (kind == ConnectionKind::localFolder) {
        openTitle = QStringLiteral("Reveal in File Manager");
        openSymbol = QStringLiteral("folder");
    } else if (remoteFileBackend(kind)) {
        openTitle = QStringLiteral("Browse");
        openSymbol = QStringLiteral("folder");
    }
    if (const auto reason = ConnectionKindMenu::unavailableReason(kind)) {
        QAction* open = menu->addAction(openTitle + QLatin1Char('\t') + ConnectionKindMenu::unavailableNote(kind));
        open->setEnabled(false);
        open->setToolTip(*reason);
    } else {
        QObject::connect(addSymbolItem(menu, openTitle, openSymbol), &QAction::triggered, menu, [ui, target] {
            if (target) ui->openConnection(*target);
        });
    }
    QObject::connect(addSymbolItem(menu, QStringLiteral("Edit\u2026"), QStringLiteral("pencil")), &QAction::triggered,
                     menu, [ui, target] {
                         if (target) ui->setEditingConnection(target);
                     });
    menu->addSeparator();

    const bool favorite = connection->isFavorite();
    QAction* star =
        addSymbolItem(menu, favorite ? QStringLiteral("Remove from Favorites") : QStringLiteral("Add to Favorites"),
                      favorite ? QStringLiteral("star.slash") : QStringLiteral("star"));
    QObject::connect(star, &QAction::triggered, menu, [list, target] {
        if (!list || !target) return;
        target->setIsFavorite(!target->isFavorite());
        saveOrReport(*list);
    });

    auto* move = new QMenu(QStringLiteral("Move to Workspace"), menu);
    move->setObjectName(QStringLiteral("moveToWorkspace"));
    QAction* moveItem = menu->addMenu(move);
    moveItem->setProperty("symbol", QStringLiteral("rectangle.stack"));
    moveItem->setIcon(
        SymbolCatalog::icon(QStringLiteral("rectangle.stack"), 16, menu->palette().color(QPalette::WindowText)));
    Workspace* current = connection->workspace();
    for (Workspace* w : view.workspaces()) {
        QAction* item = move->addAction(menuText(w->name()));
        if (current && current->id() == w->id()) {
            item->setProperty("symbol", QStringLiteral("checkmark"));
            item->setCheckable(true);
            item->setChecked(true);
            item->setEnabled(false);
            continue;
        }
        QPointer<Workspace> destination = w;
        QObject::connect(item, &QAction::triggered, move, [list, target, destination] {
            if (!list || !target || !destination) return;
            const auto moved = OrvelStore::moveConnections({target->id().toString(QUuid::WithoutBraces)}, destination,
                                                           list->context());
            if (moved.error) reportSaveFailure(list, *moved.error);
        });
    }

    QObject::connect(addSymbolItem(menu, QStringLiteral("Duplicate"), QStringLiteral("plus.square.on.square")),
                     &QAction::triggered, menu, [list, target] {
                         if (!list || !target) return;
                         const auto copy = OrvelStore::duplicateConnection(target, list->context());
                         if (copy.error) reportSaveFailure(list, *copy.error);
                     });
    menu->addSeparator();

    // Read when the menu is built, and again when Delete is chosen.
    QAction* remove = addSymbolItem(
        menu, confirmsDeleting() ? QStringLiteral("Delete\u2026") : QStringLiteral("Delete"), QStringLiteral("trash"));
    remove->setProperty("destructive", true);
    QObject::connect(remove, &QAction::triggered, menu, [list, target] {
        if (!list || !target) return;
        if (confirmsDeleting()) {
            list->requestDelete(target);
            return;
        }
        UIState* state = list->ui();
        const auto error = ConnectionListModel::deleteConnection(target, list->context(),
                                                                 [state](const QUuid& id) { state->closeTab(id); });
        if (error) reportSaveFailure(list, *error);
    });
}

void addCredentialItems(QMenu* menu, ConnectionListView& view, Credential* credential) {
    QPointer<ConnectionListView> list = &view;
    QPointer<Credential> target = credential;
    QObject::connect(menu->addAction(QStringLiteral("Edit Credential\u2026")), &QAction::triggered, menu,
                     [list, target] {
                         if (list && target) list->editCredential(target);
                     });
    QObject::connect(menu->addAction(QStringLiteral("Show in Credentials")), &QAction::triggered, menu, [list] {
        if (list) list->ui()->setSelection(SidebarItem::accounts());
    });
    Workspace* implied = view.ui()->selectedWorkspace(view.workspaces(), view.allConnections());
    if (!implied) return;
    const QList<Credential*> held = implied->credentials();
    const bool holds = std::any_of(held.cbegin(), held.cend(),
                                   [credential](const Credential* c) { return c->id() == credential->id(); });
    if (!holds) return;
    menu->addSeparator();
    QPointer<Workspace> workspace = implied;
    QObject::connect(
        menu->addAction(QStringLiteral("Remove from Workspace")), &QAction::triggered, menu, [list, target, workspace] {
            if (!list || !target || !workspace) return;
            if (const auto error = NewMenu::removeCredentialFromWorkspace(target, workspace, list->context()))
                reportSaveFailure(list, *error);
        });
}

void addSecretItems(QMenu* menu, ConnectionListView& view, WorkspaceSecret* secret) {
    QPointer<ConnectionListView> list = &view;
    QPointer<WorkspaceSecret> target = secret;
    QObject::connect(menu->addAction(QStringLiteral("Edit Secret\u2026")), &QAction::triggered, menu, [list, target] {
        if (list && target) list->editSecret(target);
    });
    QObject::connect(menu->addAction(QStringLiteral("Show in Secrets")), &QAction::triggered, menu, [list] {
        if (list) list->ui()->setSelection(SidebarItem::secrets());
    });
}

}  // namespace

Target target(ConnectionListView& view, const QList<QUuid>& ids) {
    Target t;
    if (ids.isEmpty()) return t;
    const QUuid first = ids.first();
    for (Connection* c : view.allConnections())
        if (c->id() == first) {
            t.connection = c;
            return t;
        }
    if (ids.size() != 1) return t;
    for (const Workspace::CredentialUse& use : view.listModel()->filteredCredentialUses())
        if (use.credential && use.credential->id() == first) {
            t.credentialUse = use;
            return t;
        }
    for (WorkspaceSecret* s : view.listModel()->filteredSecrets())
        if (s->id() == first) {
            t.secret = s;
            return t;
        }
    return t;
}

QMenu* rowMenu(ConnectionListView& view, const QList<QUuid>& ids) {
    const Target t = target(view, ids);
    if (t.isEmpty()) return nullptr;
    auto* menu = new QMenu(&view);
    menu->setObjectName(QStringLiteral("rowMenu"));
    menu->setToolTipsVisible(true);
    if (t.connection)
        addConnectionItems(menu, view, t.connection);
    else if (t.credentialUse)
        addCredentialItems(menu, view, t.credentialUse->credential);
    else
        addSecretItems(menu, view, t.secret);
    return menu;
}

void primaryAction(ConnectionListView& view, const QList<QUuid>& ids) {
    const Target t = target(view, ids);
    if (t.connection)
        view.ui()->openConnection(*t.connection);
    else if (t.credentialUse)
        view.editCredential(t.credentialUse->credential);
    else if (t.secret)
        view.editSecret(t.secret);
}

QMenu* blankAreaMenu(ConnectionListView& view) {
    QPointer<ConnectionListView> list = &view;
    auto* menu = new QMenu(&view);
    menu->setObjectName(QStringLiteral("blankAreaMenu"));
    ConnectionKindMenu::EntriesMenu* kinds = ConnectionKindMenu::connectionKindMenuEntries(menu);
    QObject::connect(kinds, &ConnectionKindMenu::EntriesMenu::picked, kinds, [list](ConnectionKind kind) {
        if (!list) return;
        // A new connection joins the workspace selected now, never one left from before.
        Workspace* direct = list->listModel()->directlySelectedWorkspace();
        list->ui()->setPendingWorkspaceID(direct ? std::optional<QUuid>(direct->id()) : std::nullopt);
        list->ui()->requestNewConnection(kind);
    });
    kinds->setTitle(QStringLiteral("New Connection"));
    menu->addMenu(kinds);
    if (Workspace* direct = view.listModel()->directlySelectedWorkspace()) {
        QPointer<Workspace> workspace = direct;
        menu->addAction(new ClosureMenuItem(
            QStringLiteral("New Credential\u2026"),
            [list, workspace] {
                if (list && workspace) list->newCredential(workspace);
            },
            {}, menu));
    }
    return menu;
}

QString menuText(const QString& name) {
    QString text = name;
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return text;
}

void reportSaveFailure(QWidget* parent, const StoreError& error) {
    auto* alert = new QMessageBox(parent);
    alert->setObjectName(QStringLiteral("saveFailed"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setIcon(QMessageBox::Warning);
    alert->setTextFormat(Qt::PlainText);
    alert->setText(QStringLiteral("Couldn't Save Changes"));
    alert->setInformativeText(error.description());
    alert->addButton(QMessageBox::Ok);
    alert->open();
}

bool saveOrReport(ConnectionListView& view) {
    const auto error = view.context()->save();
    if (!error) return true;
    view.context()->rollback();
    reportSaveFailure(&view, *error);
    return false;
}

QMenu* Parts::rowMenu(ConnectionListView& view, const QList<QUuid>& ids) { return ListMenus::rowMenu(view, ids); }

QMenu* Parts::blankAreaMenu(ConnectionListView& view) { return ListMenus::blankAreaMenu(view); }

QWidget* Parts::newMenu(ConnectionListView& view) { return new NewMenuButton(view); }

QWidget* Parts::storeRecoveryBanner(ConnectionListView& view) { return new StoreRecoveryBanner(view.ui()); }

QWidget* Parts::draftsBanner(ConnectionListView& view) { return new DraftsBanner(view); }

QWidget* Parts::footerContent(ConnectionListView& view) { return new StatusFooter(view); }

QWidget* Parts::emptyView(ConnectionListView& view, const ListEmptyState& state) {
    switch (state.kind) {
    case ListEmptyState::Kind::search:
        return new SearchEmptyView(state.searchText, state.hint);
    case ListEmptyState::Kind::workspace:
        if (!state.workspace) return nullptr;
        {
            auto* empty = new WorkspaceEmptyView(view.ui(), state.workspace, state.isStoreEmpty, state.showsSamples);
            if (state.showsSamples)
                QObject::connect(empty, &WorkspaceEmptyView::showSamplesRequested, empty,
                                 [v = &view] { v->showSamples(); });
            return empty;
        }
    case ListEmptyState::Kind::library:
        return new LibraryEmptyView(view.ui(), state.filter);
    case ListEmptyState::Kind::none:
        break;
    }
    return nullptr;
}

}  // namespace ListMenus
