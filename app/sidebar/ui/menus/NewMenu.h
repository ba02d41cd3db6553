#pragma once

#include "library/store/StoreError.h"

#include <QList>
#include <QToolButton>

#include <optional>

class ConnectionListView;
class Credential;
class ModelContext;
class QMenu;
class Workspace;

// The list header's "New" menu: a connection of any kind, a credential for the directly
// selected workspace (new, or an existing one added to it), and a workspace.
namespace NewMenu {

// Fills the menu from the list as it is now (what was in it goes).
void fill(QMenu* menu, ConnectionListView& view);

// The stored credentials (in the given order) the workspace neither holds nor uses.
QList<Credential*> addableCredentials(Workspace* workspace, const QList<Credential*>& allCredentials);
// Appends the credential to the workspace's and saves; nothing (and no save) when it is there
// already. A failed save is rolled back and returned.
std::optional<StoreError> addCredentialToWorkspace(Credential* credential, Workspace* workspace, ModelContext* context);
// Takes every entry of the credential out of the workspace's and saves, also when there was
// none; the credential and its connections stay. A failed save is rolled back and returned.
std::optional<StoreError> removeCredentialFromWorkspace(Credential* credential, Workspace* workspace,
                                                        ModelContext* context);

}  // namespace NewMenu

// The button that opens the New menu, built anew on every opening.
class NewMenuButton : public QToolButton {
    Q_OBJECT
public:
    explicit NewMenuButton(ConnectionListView& view, QWidget* parent = nullptr);

private:
    ConnectionListView& view_;
};
