/*
 * Maps the window state to one view and keeps that view in the layout. Changes of the active
 * connection, the open connections or the selection all lead to rebuild, which asks viewFor for
 * the wanted kind, compares it with what is shown and stops if nothing differs. Otherwise it
 * gathers a context with the connection's model, drops the old widget and has the registry make
 * the next.
 */
#include "window/DetailArea.h"

#include "library/records/Connection.h"
#include "shell/RailRules.h"
#include "shell/UIState.h"

#include <QVBoxLayout>

DetailArea::DetailArea(UIState& ui, ModelContext* context, DefaultsSuite& suite, const ViewRegistry& registry,
                       QWidget* parent)
    : QWidget(parent), ui_(ui), context_(context), suite_(suite), registry_(registry) {
    setObjectName(QStringLiteral("detailArea"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    connect(&ui_, &UIState::activeConnectionIDChanged, this, &DetailArea::rebuild);
    connect(&ui_, &UIState::openConnectionsChanged, this, &DetailArea::rebuild);
    connect(&ui_, &UIState::selectionChanged, this, &DetailArea::rebuild);
    // This first build runs before anyone can connect to viewChanged, so the creator has to read
    // currentView for the starting view.
    rebuild();
}

ViewRegistry::View DetailArea::viewFor(const UIState& ui) {
    using View = ViewRegistry::View;
    // An active connection outranks the sidebar selection, which counts only while no connection
    // is active.
    if (const Connection* active = ui.activeConnection()) {
        // A stored kind that names no kind reads as PostgreSQL.
        const ConnectionKind kind = active->kind();
        if (RailRules::hasSqlEngine(kind)) return View::databaseDetail;
        switch (kind) {
        case ConnectionKind::dynamodb:
            return View::dynamoDetail;
        case ConnectionKind::gitRepository:
            return View::gitRepository;
        case ConnectionKind::svnWorkingCopy:
            return View::svnWorkingCopy;
        case ConnectionKind::ssh:
            return View::sshTerminal;
        default:
            return View::fileBrowser;
        }
    }
    if (!ui.selection()) return View::connectionList;
    switch (ui.selection()->itemCase()) {
    case SidebarItem::Case::accounts:
        return View::credentials;
    case SidebarItem::Case::tunnels:
        return View::tunnels;
    case SidebarItem::Case::secrets:
        return View::secrets;
    case SidebarItem::Case::automationLog:
        return View::automationLog;
    case SidebarItem::Case::automationRequests:
        return View::automationRequests;
    default:
        return View::connectionList;
    }
}

void DetailArea::rebuild() {
    using View = ViewRegistry::View;
    Connection* active = ui_.activeConnection();
    const View kind = viewFor(ui_);
    const std::optional<QUuid> connection = active ? std::optional<QUuid>(active->id()) : std::nullopt;
    // The connection id is compared as well as the kind: going from one Git tab to another keeps
    // the kind but needs a new view. A selection change behind an open tab alters neither and ends
    // here. A null view_ never matches, so a view that could not be made is tried again at the
    // next signal.
    if (built_ && view_ && kind == kind_ && connection == shownConnection_) return;
    built_ = true;
    kind_ = kind;
    shownConnection_ = connection;

    ViewRegistry::ViewContext context;
    context.ui = &ui_;
    context.context = context_;
    context.suite = &suite_;
    context.connection = active;
    if (active) {
        // Made on first use; the state keeps it until the tab closes.
        switch (kind) {
        case View::databaseDetail:
            context.model = ui_.databaseModel(*active);
            break;
        case View::dynamoDetail:
            context.model = ui_.dynamoModel(*active);
            break;
        case View::gitRepository:
            context.model = ui_.gitModel(*active);
            context.preferenceKeys = {QStringLiteral("gitChangesTreeLayout"), QStringLiteral("gitAuthorName"),
                                      QStringLiteral("gitAuthorEmail")};
            break;
        case View::svnWorkingCopy:
            context.model = ui_.svnModel(*active);
            break;
        case View::sshTerminal:
            context.model = ui_.terminalModel(*active);
            break;
        default:
            context.model = ui_.fileBrowserModel(*active);
            break;
        }
    } else if (kind == View::automationRequests) {
        context.preferenceKeys = {QStringLiteral("automation.badgesOffNoticeDismissed")};
    }

    if (view_) {
        layout()->removeWidget(view_);
        view_->hide();
        // Deletion waits for the event loop, because the signal behind this rebuild may have come
        // from code of the old view that is still running.
        view_->deleteLater();
        view_ = nullptr;
    }
    view_ = registry_.makeView(kind, context);
    // No view leaves the area empty, and viewChanged is still emitted.
    if (view_) {
        view_->setParent(this);
        layout()->addWidget(view_);
        // Out of sight it appears with the window, laid out once at the window's size; shown now it
        // would be laid out at a placeholder size first.
        if (isVisible()) view_->show();
    }
    Q_EMIT viewChanged();
}

#include "moc_DetailArea.cpp"
