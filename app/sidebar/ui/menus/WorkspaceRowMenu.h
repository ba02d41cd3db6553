#pragma once

#include <QMenu>
#include <QPointer>

class Workspace;

// The context menu of a workspace row, built anew each time it opens so its titles follow the
// workspace's notes and the "confirmBeforeDeleting" preference. Each command reports what the
// person chose for the workspace, while it still exists.
class WorkspaceRowMenu : public QMenu {
    Q_OBJECT
public:
    // Without `secretsOffered` "Manage Secrets…" shows, disabled.
    WorkspaceRowMenu(Workspace* workspace, bool secretsOffered, QWidget* parent);

Q_SIGNALS:
    void newConnectionHereRequested(Workspace* workspace);
    void editRequested(Workspace* workspace);
    void manageSecretsRequested(Workspace* workspace);
    void notesRequested(Workspace* workspace);
    void deleteRequested(Workspace* workspace);

private:
    QAction* add(const QString& text, void (WorkspaceRowMenu::*request)(Workspace*));

    QPointer<Workspace> target_;
};
