#include "sidebar/ui/WorkspaceRowMenu.h"

#include "common/OrvelPreferences.h"
#include "library/Workspace.h"
#include "library/WorkspaceNote.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

namespace WorkspaceRowMenu {

QMenu* make(Workspace* workspace, const Actions& actions, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("workspaceRowMenu"));
    QPointer<Workspace> target = workspace;
    const auto add = [&](const QString& text, const std::function<void(Workspace*)>& action) {
        QAction* item = menu->addAction(text);
        QObject::connect(item, &QAction::triggered, menu, [target, action] {
            if (target && action) action(target);
        });
        return item;
    };
    add(QStringLiteral("New Connection Here\u2026"), actions.newConnectionHere);
    add(QStringLiteral("Edit Workspace\u2026"), actions.onEdit);
    // Without a secrets sheet to open the command shows, disabled.
    add(QStringLiteral("Manage Secrets\u2026"), actions.onManageSecrets)->setEnabled(bool(actions.onManageSecrets));
    const qsizetype notes = workspace ? workspace->notes().size() : 0;
    add(notes > 0 ? QStringLiteral("Notes (%1)\u2026").arg(notes) : QStringLiteral("Notes\u2026"), actions.onNotes);
    QAction* divider = menu->addSeparator();
    if (workspace && !workspace->isDefault()) {
        const bool confirms = OrvelPreferences::shared().readBool(QStringLiteral("confirmBeforeDeleting"));
        QAction* remove =
            add(confirms ? QStringLiteral("Delete Workspace\u2026") : QStringLiteral("Delete Workspace"), actions.onDelete);
        remove->setProperty("destructive", true);
    } else {
        // Nothing follows it: the trailing divider stays hidden.
        divider->setVisible(false);
    }
    return menu;
}

}  // namespace WorkspaceRowMenu
