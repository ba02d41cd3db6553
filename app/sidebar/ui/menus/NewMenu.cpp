/*
 * Fills the list's New menu and carries out its credential commands. The button has its menu
 * filled just before each showing, and the entries are wired to handlers that run later, when one
 * is triggered. Those handlers hold guarded pointers and test them first, since the objects can be
 * deleted in the meantime. A new connection or workspace is only requested through the view's UI
 * state, while adding an existing credential is saved at once through the model context and a
 * failure is shown to the person.
 */
#include "sidebar/ui/menus/NewMenu.h"

#include "library/records/Credential.h"
#include "library/records/Workspace.h"
#include "library/store/ModelContext.h"
#include "shell/UIState.h"
#include "sidebar/ui/menus/ConnectionKindMenu.h"
#include "sidebar/ui/ConnectionListView.h"
#include "sidebar/ui/menus/ListMenus.h"
#include "widgets/ui/SymbolCatalog.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QSet>

namespace NewMenu {

namespace {

// Callers change the workspace before they save, so a failed save has to be undone here or the
// list in memory would differ from the stored one. The error is returned after the rollback.
std::optional<StoreError> saveOrRollBack(ModelContext* context) {
    auto error = context->save();
    if (error) context->rollback();
    return error;
}

}  // namespace

QList<Credential*> addableCredentials(Workspace* workspace, const QList<Credential*>& allCredentials) {
    QSet<QUuid> taken;
    // Without a workspace nothing is taken and the full list comes back. Uses that have no
    // credential are skipped.
    if (workspace)
        for (const Workspace::CredentialUse& use : workspace->credentialUses())
            if (use.credential) taken.insert(use.credential->id());
    QList<Credential*> out;
    // Compared by id, not by pointer. With A, B and C stored and a use of B, the result is A, C.
    for (Credential* c : allCredentials)
        if (!taken.contains(c->id())) out.append(c);
    return out;
}

std::optional<StoreError> addCredentialToWorkspace(Credential* credential, Workspace* workspace,
                                                   ModelContext* context) {
    // An empty result means "no error": it covers null arguments and a credential already held as
    // well as a finished save.
    if (!credential || !workspace) return std::nullopt;
    QList<Credential*> held = workspace->credentials();
    for (const Credential* c : held)
        if (c->id() == credential->id()) return std::nullopt;
    held.append(credential);
    workspace->setCredentials(held);
    return saveOrRollBack(context);
}

std::optional<StoreError> removeCredentialFromWorkspace(Credential* credential, Workspace* workspace,
                                                        ModelContext* context) {
    if (!credential || !workspace) return std::nullopt;
    // Keeping the others, rather than removing one entry, also drops duplicates: A, B, A without A
    // leaves B.
    QList<Credential*> kept;
    for (Credential* c : workspace->credentials())
        if (c->id() != credential->id()) kept.append(c);
    workspace->setCredentials(kept);
    return saveOrRollBack(context);
}

void fill(QMenu* menu, ConnectionListView& view) {
    menu->clear();
    // Turns null when the view is destroyed; the handlers below outlive this call and rely on
    // that.
    QPointer<ConnectionListView> list = &view;
    const QColor tint = menu->palette().color(QPalette::WindowText);
    // The picker of the entries cleared above goes with them.
    qDeleteAll(menu->findChildren<ConnectionKindMenu::Picker*>(Qt::FindDirectChildrenOnly));
    QObject::connect(ConnectionKindMenu::addEntries(menu), &ConnectionKindMenu::Picker::picked, menu,
                     [list](ConnectionKind kind) {
                         if (!list) return;
                         // A new connection joins the workspace selected now, never one left from before.
                         Workspace* direct = list->listModel()->directlySelectedWorkspace();
                         // Set ahead of the request, so that whatever answers it at once already
                         // finds the right workspace, or none.
                         list->ui()->setPendingWorkspaceID(direct ? std::optional<QUuid>(direct->id()) : std::nullopt);
                         list->ui()->requestNewConnection(kind);
                     });
    // Both credential commands need a workspace to add to, so the submenu appears only with one.
    // They keep the workspace of this opening, unlike the connection handler above, which asks for
    // the selection when triggered.
    if (Workspace* direct = view.listModel()->directlySelectedWorkspace()) {
        QPointer<Workspace> workspace = direct;
        QMenu* credentials =
            menu->addMenu(SymbolCatalog::icon(QStringLiteral("key"), 16, tint), QStringLiteral("Credential"));
        credentials->setObjectName(QStringLiteral("credentialMenu"));
        QObject::connect(credentials->addAction(QStringLiteral("New Credential\u2026")), &QAction::triggered,
                         credentials, [list, workspace] {
                             if (list && workspace) list->newCredential(workspace);
                         });
        // The heading is added only when at least one entry will stand under it.
        const QList<Credential*> addable = addableCredentials(direct, view.allCredentials());
        if (!addable.isEmpty()) {
            credentials->addSection(QStringLiteral("Add Existing"));
            for (Credential* c : addable) {
                QPointer<Credential> credential = c;
                QAction* item = credentials->addAction(ListMenus::menuText(c->displayTitle()));
                item->setData(c->id());
                QObject::connect(item, &QAction::triggered, credentials, [list, workspace, credential] {
                    if (!list || !workspace || !credential) return;
                    // The list of entries dates from the opening; a credential added since is
                    // noticed inside this call, which then changes and saves nothing.
                    if (const auto error = addCredentialToWorkspace(credential, workspace, list->context()))
                        ListMenus::reportSaveFailure(list, *error);
                });
            }
        }
    }
    menu->addSeparator();
    QAction* workspace =
        menu->addAction(SymbolCatalog::icon(QStringLiteral("square.on.square"), 16, tint), QStringLiteral("Workspace"));
    QObject::connect(workspace, &QAction::triggered, menu, [list] {
        if (list) list->ui()->setIsCreatingWorkspace(true);
    });
}

}  // namespace NewMenu

// The view is held by reference and read on each opening, so it must outlive the button.
NewMenuButton::NewMenuButton(ConnectionListView& view, QWidget* parent) : QToolButton(parent), view_(view) {
    setObjectName(QStringLiteral("newMenu"));
    setText(QStringLiteral("New"));
    setIcon(SymbolCatalog::icon(QStringLiteral("plus"), 14, palette().color(QPalette::ButtonText)));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setPopupMode(QToolButton::InstantPopup);
    setToolTip(QStringLiteral("Add a database, SSH server, file server, S3 bucket, credential or workspace"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("newMenuContent"));
    // Emitted just before the menu is shown, so what is filled in here is what appears. The menu
    // object stays the same; only its content is renewed.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { NewMenu::fill(menu, view_); });
    setMenu(menu);
}

#include "moc_NewMenu.cpp"
