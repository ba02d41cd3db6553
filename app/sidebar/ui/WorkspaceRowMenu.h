#pragma once

#include <functional>

class QMenu;
class QWidget;
class Workspace;

// The context menu of a workspace row, built anew each time it opens so its titles follow the
// workspace's notes and the "confirmBeforeDeleting" preference.
namespace WorkspaceRowMenu {

struct Actions {
    std::function<void(Workspace*)> newConnectionHere;
    std::function<void(Workspace*)> onEdit;
    std::function<void(Workspace*)> onManageSecrets;
    std::function<void(Workspace*)> onNotes;
    std::function<void(Workspace*)> onDelete;
};

QMenu* make(Workspace* workspace, const Actions& actions, QWidget* parent);

}  // namespace WorkspaceRowMenu
