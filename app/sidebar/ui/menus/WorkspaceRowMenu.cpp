/*
 * Builds the context menu of a workspace in the constructor and turns each chosen command into a
 * signal that carries the workspace. The menu changes no data itself; the work is left to whoever
 * connects to the signals. Titles and enabled states are settled once, on construction.
 */
#include "sidebar/ui/menus/WorkspaceRowMenu.h"

#include "common/prefs/OrvelPreferences.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceNote.h"

#include <QAction>

WorkspaceRowMenu::WorkspaceRowMenu(Workspace* workspace, bool secretsOffered, QWidget* parent)
    : QMenu(parent), target_(workspace) {
    setObjectName(QStringLiteral("workspaceRowMenu"));
    add(QStringLiteral("New Connection Here\u2026"), &WorkspaceRowMenu::newConnectionHereRequested);
    add(QStringLiteral("Edit Workspace\u2026"), &WorkspaceRowMenu::editRequested);
    // Without a secrets sheet to open the command shows, disabled.
    add(QStringLiteral("Manage Secrets\u2026"), &WorkspaceRowMenu::manageSecretsRequested)->setEnabled(secretsOffered);
    // A null workspace counts as having no notes. Three notes give "Notes (3)…", none gives the
    // title without a count.
    const qsizetype notes = workspace ? workspace->notes().size() : 0;
    add(notes > 0 ? QStringLiteral("Notes (%1)\u2026").arg(notes) : QStringLiteral("Notes\u2026"),
        &WorkspaceRowMenu::notesRequested);
    QAction* divider = addSeparator();
    // Neither the default workspace nor a null one gets a delete command.
    if (workspace && !workspace->isDefault()) {
        // The preference picks only the title here; the same signal is sent either way, so asking
        // first is up to its receiver.
        const bool confirms = OrvelPreferences::shared().readBool(QStringLiteral("confirmBeforeDeleting"));
        QAction* remove = add(confirms ? QStringLiteral("Delete Workspace\u2026") : QStringLiteral("Delete Workspace"),
                              &WorkspaceRowMenu::deleteRequested);
        remove->setProperty("destructive", true);
    } else {
        // Nothing follows it: the trailing divider stays hidden.
        divider->setVisible(false);
    }
}

// `request` points to one of this class's signals, so one handler serves all commands. The
// workspace is tested when the item is triggered: if it was deleted while the menu was open,
// nothing is emitted.
QAction* WorkspaceRowMenu::add(const QString& text, void (WorkspaceRowMenu::*request)(Workspace*)) {
    QAction* item = addAction(text);
    connect(item, &QAction::triggered, this, [this, request] {
        if (target_) Q_EMIT(this->*request)(target_);
    });
    return item;
}

#include "moc_WorkspaceRowMenu.cpp"
