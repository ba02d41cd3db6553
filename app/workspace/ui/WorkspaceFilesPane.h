#pragma once

#include "workspace/ProjectFilesModel.h"
#include "workspace/ui/ProjectFolderAccess.h"

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <optional>

class DefaultsSuite;
class FileInfoCard;
class ModelContext;
class ProjectFileList;
class QLabel;
class QStackedWidget;
class RailResizeHandle;
class UIState;
class Workspace;

// One workspace's project folder: the tree column (the file list over a footer with the path
// and its options), a handle that resizes it and the detail side (the selected file's editor or
// its info card), or the notice that fits when the folder is unset, missing or not granted. All
// browser state is the model's, so the pane can be made and dropped freely; while it is shown
// the model is active and watches the folder.
class WorkspaceFilesPane : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* treeWidthKey = "workspaceFiles.treeWidth";
    static constexpr double defaultTreeWidth = 320;
    static constexpr int searchDelayMs = 250;

    WorkspaceFilesPane(Workspace* workspace, ProjectFilesModel* model, ModelContext* context, DefaultsSuite& suite,
                       const QString& searchText, UIState* ui = nullptr, QWidget* parent = nullptr);
    ~WorkspaceFilesPane() override;

    // The library search field's text, handed in again as it changes.
    void setSearchText(const QString& text);
    void setFolderGrants(FolderGrants grants);

    ProjectFilesModel* model() const { return model_; }
    RootAccess rootAccess() const { return access_; }
    // The notice shown; none while the browser is.
    ProjectFolderNotice* notice() const;
    ProjectFileList* fileList() const { return list_; }
    RailResizeHandle* handle() const { return handle_; }
    QWidget* treeColumn() const { return column_; }
    QWidget* detail() const;
    QLabel* footerPath() const { return footerPath_; }
    // The open alert's text; none when no alert is up.
    std::optional<QString> actionError() const { return actionError_; }
    QMessageBox* alert() const { return alert_; }

    void chooseProjectFolder();
    void grantProjectAccess();
    void rereadFolder();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildBrowser();
    void render();
    void layoutColumn();
    void placeDetail();
    void restartSearch();
    void runSearch();
    void setActionError(const std::optional<QString>& text);
    std::optional<QString> projectPath() const;

    QPointer<Workspace> workspace_;
    QPointer<ProjectFilesModel> model_;
    ModelContext* context_;
    DefaultsSuite& suite_;
    UIState* ui_;
    QString searchText_;
    FolderGrants grants_;
    RootAccess access_ = RootAccess::missing;
    std::optional<QString> shownPath_;
    bool shown_ = false;

    QStackedWidget* stack_ = nullptr;
    QWidget* browser_ = nullptr;
    QPointer<ProjectFolderNotice> notice_;
    QWidget* column_ = nullptr;
    ProjectFileList* list_ = nullptr;
    QWidget* footer_ = nullptr;
    QLabel* footerPath_ = nullptr;
    RailResizeHandle* handle_ = nullptr;
    QStackedWidget* detail_ = nullptr;
    QPointer<QWidget> detailContent_;
    QUuid detailDocument_;
    std::optional<QString> actionError_;
    QPointer<QMessageBox> alert_;

    QTimer searchTimer_;
    // What the search task runs for: the trimmed text and the root it was started under.
    std::optional<std::pair<QString, std::optional<QString>>> searchKey_;
};
