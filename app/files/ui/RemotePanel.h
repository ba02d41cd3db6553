#pragma once

#include "files/browser/FileBrowserModel.h"
#include "files/browser/RemoteDragItem.h"
#include "files/ui/RemotePanelDialogs.h"
#include "security/ui/TrustSheet.h"
#include "widgets/ui/StatusIndicator.h"

#include <QList>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <optional>

class Connection;
class DefaultsSuite;
class FileColumnsHeader;
class FileListDelegate;
class FileListModel;
class HiddenFilesToggle;
class PathBreadcrumb;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class RemotePanel;
class RemotePanelModel;
struct RemoteMenuFacts;

// The remote listing: double-click, drags out as remote items, local files dropped in.
class RemoteFileList : public QListView {
    Q_OBJECT
public:
    explicit RemoteFileList(RemotePanel* panel);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    RemotePanel* panel_;
};

// The right half of a file browser: the connection's symbol, the path bar, Up, the hidden-files
// switch and Refresh (a spinner while loading); below it the listing with its column header,
// the ".." row, the rows, the empty-folder row and "Load More…", or the no-browser, loading or
// error state. It owns its RemotePanelModel: browsing starts on the first show and the session
// closes when the panel is hidden. Presents one modal at a time: the trust sheet, the delete
// confirmation, the Rename, New Folder and New File prompts, then "The server refused".
class RemotePanel : public QWidget {
    Q_OBJECT
public:
    // `connection`, `model` and `suite` (which holds "browser.showHiddenFiles") must outlive it.
    RemotePanel(Connection* connection, FileBrowserModel* model, DefaultsSuite& suite, QWidget* parent = nullptr);
    ~RemotePanel() override;

    RemotePanelModel* panelModel() const { return panel_; }
    bool canUpload() const;
    bool canManageFiles() const;
    bool isFileStoreKind() const;
    double panelWidth() const { return panelWidth_; }
    bool showsDate() const;
    RemoteMenuFacts menuFacts() const;

    // The local file URLs of a drop; anything else is left out.
    static QList<QUrl> localFileUrls(const QList<QUrl>& urls);
    // "Drop to upload to logs", or "… the server" without a folder.
    QString dropBadgeText() const;
    bool isDropTargeted() const { return isDropTargeted_; }
    void setDropTargeted(bool targeted);
    // A drop on the list: true when it was taken (it goes to the folder shown).
    bool dropLocal(const QList<QUrl>& urls);

    // What the list's double-click, Up, the path bar and the menu do.
    void openRow(const QString& tag);
    void goUp();
    void chooseCrumb(int index);
    void reload();
    // The Delete and Return keys: the confirmation or the rename prompt for the selected row
    // when files can be managed and nothing runs; false when the key is not taken.
    bool deleteSelected();
    bool renameSelected();

    // The texts of the states.
    static QString noBrowserTitle(const QString& kindName);
    static QString noBrowserMessage();

    PathBreadcrumb* pathBar() const { return pathBar_; }
    QToolButton* upButton() const { return up_; }
    QToolButton* newFolderButton() const { return newFolder_; }
    QToolButton* compareButton() const { return compare_; }
    QWidget* compareSpinner() const { return compareSpinner_; }
    QToolButton* refreshButton() const { return refresh_; }
    QWidget* loadingSpinner() const { return spinner_; }
    HiddenFilesToggle* hiddenToggle() const { return hiddenToggle_; }
    QStackedWidget* content() const { return stack_; }
    QWidget* noBrowserState() const { return noBrowser_; }
    QWidget* loadingState() const { return loading_; }
    QWidget* errorState() const { return error_; }
    QWidget* listState() const { return listPage_; }
    QLabel* loadingLabel() const { return loadingLabel_; }
    QLabel* errorMessageLabel() const { return errorMessage_; }
    QLabel* errorHintLabel() const { return errorHint_; }
    QPushButton* goToButton() const { return goTo_; }
    QPushButton* editConnectionButton() const { return editConnection_; }
    QPushButton* tryAgainButton() const { return tryAgain_; }
    FileColumnsHeader* columnsHeader() const { return columns_; }
    RemoteFileList* list() const { return list_; }
    FileListModel* rows() const { return rows_; }
    FileListDelegate* delegate() const { return delegate_; }
    QPushButton* loadMoreButton() const { return loadMore_; }
    QLabel* dropBadge() const { return dropBadge_; }
    TrustSheet* trustSheet() const { return trustSheet_; }
    QMessageBox* refusedAlert() const { return refusedAlert_; }
    QMessageBox* deleteConfirmation() const { return deleteConfirmation_; }
    RemoteNamePrompt* namePrompt() const { return namePrompt_; }

Q_SIGNALS:
    // Open this remote file in the editor.
    void editRequested(const RemoteRow& row);
    // Download these remote items into the local panel's folder.
    void downloadRequested(const QList<RemoteDragItem>& items);
    // Upload these local files into the remote folder at `remotePath`.
    void dropLocalRequested(const QList<QUrl>& urls, const QString& remotePath);
    // The person asked to edit the connection ("Edit Connection…").
    void editConnectionRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // The list area's width.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class RemoteFileList;

    void refreshHeader();
    void refreshContent();
    void rebuildRows();
    void selectFromModel();
    void applyShowHidden();
    void presentModals();
    void placeOverlays();
    void showContextMenu(const QPoint& position);
    std::optional<RemoteRow> selectedRow() const;
    void presented(QDialog* dialog);

    QPointer<Connection> connection_;
    QPointer<FileBrowserModel> model_;
    DefaultsSuite& suite_;
    RemotePanelModel* panel_ = nullptr;

    PathBreadcrumb* pathBar_ = nullptr;
    QToolButton* up_ = nullptr;
    QToolButton* newFolder_ = nullptr;
    QToolButton* compare_ = nullptr;
    StatusGlyph* compareSpinner_ = nullptr;
    HiddenFilesToggle* hiddenToggle_ = nullptr;
    QToolButton* refresh_ = nullptr;
    StatusGlyph* spinner_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QWidget* noBrowser_ = nullptr;
    QWidget* loading_ = nullptr;
    QLabel* loadingLabel_ = nullptr;
    QWidget* error_ = nullptr;
    QLabel* errorMessage_ = nullptr;
    QLabel* errorHint_ = nullptr;
    QPushButton* goTo_ = nullptr;
    QPushButton* editConnection_ = nullptr;
    QPushButton* tryAgain_ = nullptr;
    QWidget* listPage_ = nullptr;
    FileColumnsHeader* columns_ = nullptr;
    RemoteFileList* list_ = nullptr;
    FileListModel* rows_ = nullptr;
    FileListDelegate* delegate_ = nullptr;
    QPushButton* loadMore_ = nullptr;
    QWidget* outline_ = nullptr;
    QLabel* dropBadge_ = nullptr;

    bool started_ = false;
    bool updatingSelection_ = false;
    bool isDropTargeted_ = false;
    double panelWidth_ = 0;
    QPointer<TrustSheet> trustSheet_;
    QPointer<QMessageBox> refusedAlert_;
    QPointer<QMessageBox> deleteConfirmation_;
    QPointer<RemoteNamePrompt> namePrompt_;
};
