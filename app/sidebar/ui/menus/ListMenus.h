#pragma once

#include "library/records/Workspace.h"
#include "library/store/StoreError.h"
#include "sidebar/ui/ConnectionListView.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

class Connection;
class QMenu;
class QWidget;
class WorkspaceSecret;

// The menus and the primary action of the connection list: a connection's row menu (open,
// browse or reveal, edit, favourite, move, duplicate, delete), a credential's and a secret's,
// and the menu of the blank area. Menus are built anew on each opening from the objects as
// they are then.
namespace ListMenus {

// What a set of row ids acts on: a connection (the first id, however many there are), else a
// credential use or a secret (exactly one id); none when nothing matches.
struct Target {
    Connection* connection = nullptr;
    std::optional<Workspace::CredentialUse> credentialUse;
    WorkspaceSecret* secret = nullptr;
    bool isEmpty() const { return !connection && !credentialUse && !secret; }
};
Target target(ConnectionListView& view, const QList<QUuid>& ids);

// The row menu; none (no menu shown) when the ids name nothing.
QMenu* rowMenu(ConnectionListView& view, const QList<QUuid>& ids);
// Opens a connection, edits a credential or a secret; nothing for ids that name nothing.
void primaryAction(ConnectionListView& view, const QList<QUuid>& ids);
// "New Connection" (the kinds) and, for a directly selected workspace, "New Credential…".
QMenu* blankAreaMenu(ConnectionListView& view);

// A name as a menu item shows it: "&" is no mnemonic and a tab starts no second column.
QString menuText(const QString& name);

// Tells that a save failed (it was rolled back): "Couldn't Save Changes" and the error.
void reportSaveFailure(QWidget* parent, const StoreError& error);
// Saves the view's context; on failure rolls back and reports. True when saved.
bool saveOrReport(ConnectionListView& view);

// This area's parts of the list: its menus, New menu, banners, footer and empty views; the
// stand-ins for the rest, which the window overrides with other areas' rows, panes and sheets.
class Parts : public ConnectionListStandIns {
public:
    QMenu* rowMenu(ConnectionListView& view, const QList<QUuid>& ids) override;
    QMenu* blankAreaMenu(ConnectionListView& view) override;
    QWidget* newMenu(ConnectionListView& view) override;
    QWidget* storeRecoveryBanner(ConnectionListView& view) override;
    QWidget* draftsBanner(ConnectionListView& view) override;
    QWidget* footerContent(ConnectionListView& view) override;
    QWidget* emptyView(ConnectionListView& view, const ListEmptyState& state) override;
};

}  // namespace ListMenus
