#pragma once

#include "security/FolderAccess.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class ModelContext;
class QPushButton;
class Workspace;

// Whether the project files pane can browse a workspace's project folder.
enum class RootAccess { readable, needsGrant, missing };

namespace ProjectFolderAccess {

// The workspace's project folder with a leading "~" expanded; none when unset or "".
std::optional<QString> projectPath(const Workspace& workspace);
// Sandboxed without a grant is needsGrant before the folder is looked at, so a deleted ungranted
// folder still asks for access; otherwise readable only for an existing directory.
RootAccess rootAccess(const std::optional<QString>& projectPath, const FolderGrants& grants = FolderGrants::shared());

// The two actions that change the project folder or its access. Each returns the text the pane's
// "Couldn’t Do That" alert shows, or none.
struct Actions {
    Workspace* workspace = nullptr;
    ModelContext* context = nullptr;
    // The modal folder panel opens over it.
    QWidget* parent = nullptr;
    FolderGrants grants = FolderGrants::shared();

    // The panel, then the chosen folder's clean absolute path written (even when it is the same)
    // and saved; a failed save is rolled back and its error returned.
    std::optional<QString> chooseProjectFolder() const;
    // The grant panel in the current folder; only another folder chosen there is written.
    std::optional<QString> grantProjectAccess() const;
};

}  // namespace ProjectFolderAccess

// The notice that fills the pane while it cannot browse: its title, text and buttons.
class ProjectFolderNotice : public QWidget {
    Q_OBJECT
public:
    enum class Kind { noFolder, needsGrant, notFound };

    ProjectFolderNotice(Kind kind, const QString& projectPath, QWidget* parent = nullptr);

    Kind kind() const { return kind_; }
    QString title() const { return title_; }
    QString description() const { return description_; }
    QList<QPushButton*> buttons() const { return buttons_; }

    static QString titleFor(Kind kind, const QString& projectPath);
    static QString descriptionFor(Kind kind, const QString& projectPath);

Q_SIGNALS:
    // "Choose Folder…" or "Choose Another Folder…", and "Allow Access…".
    void chooseRequested();
    void grantRequested();

private:
    Kind kind_;
    QString title_;
    QString description_;
    QList<QPushButton*> buttons_;
};
