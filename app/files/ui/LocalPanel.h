#pragma once

#include "common/threads/DelayScheduler.h"
#include "files/browser/FileSort.h"
#include "files/browser/LocalFolderAccess.h"
#include "files/browser/RemoteDragItem.h"

#include <QDialog>
#include <QLineEdit>
#include <QList>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <optional>

class DefaultsSuite;
class FileBrowserModel;
class FileColumnsHeader;
class FileListDelegate;
class FileListModel;
class HiddenFilesToggle;
class PathBreadcrumb;
class QLabel;
class QMenu;
class QMimeData;
class QToolButton;

class LocalPanel;

// The local listing: its keys, context menu requests, drags out and remote drops go to the panel.
// Rows are painted, so a drag's target row comes from the position: moving from one target (a
// folder row, or the listing itself) to another reports the old one gone, then the new one.
class LocalFileList : public QListView {
    Q_OBJECT
public:
    explicit LocalFileList(LocalPanel* panel);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    std::optional<QUrl> folderAt(const QPoint& position) const;
    void retarget(const std::optional<QUrl>& folder);
    void reportGone();

    LocalPanel* panel_;
    bool inside_ = false;
    std::optional<QUrl> target_;  // the folder row under the drag; none for the listing itself
};

// A dragged row's preview: the file-type symbol and the name on a rounded plate.
class FileDragPreview : public QWidget {
    Q_OBJECT
public:
    FileDragPreview(const QString& name, bool isDirectory, QWidget* parent = nullptr);
    QString name() const { return name_; }
    QString symbol() const { return symbol_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    QString symbol_;
    QColor tint_;
};

// The local half of a file browser: the path of the current folder from the granted root, the
// buttons to choose a folder, go up, show hidden files and refresh, the sortable listing, and
// what a person does there (open, edit, upload, show in the file manager, rename, move to the
// Trash). Remote rows dragged from the remote panel drop onto the listing or onto a folder row;
// local rows drag out as files. Holds only view state: the selection lives in the browser model.
class LocalPanel : public QWidget {
    Q_OBJECT
public:
    struct Crumb {
        QString name;
        QUrl url;
        bool operator==(const Crumb&) const = default;
    };

    static constexpr std::chrono::milliseconds dropTargetOffDelay{160};
    static constexpr std::chrono::milliseconds folderConfirmDelay{700};

    // `connectionID` is the browser's connection: a drop takes only that connection's items.
    // `suite` holds "browser.showHiddenFiles" and must outlive the panel.
    LocalPanel(FileBrowserModel* model, const QUuid& connectionID, DefaultsSuite& suite, QWidget* parent = nullptr);
    ~LocalPanel() override;

    // The path bar's steps: the root's name ("/" for the file system's root), then each folder
    // below it down to the current one.
    static QList<Crumb> crumbs(const std::optional<QUrl>& root, const std::optional<QUrl>& current);
    static QString trashTitle(const QList<QUrl>& urls);
    static QString trashMessage(const QList<QUrl>& urls);
    // The context menu for the items with these URLs (the parent-row marker is never one).
    QMenu* buildContextMenu(const QList<QUrl>& urls, QWidget* parent = nullptr);
    // What a dragged row carries: its file URL.
    static QMimeData* dragData(const LocalEntry& entry);

    double panelWidth() const { return panelWidth_; }
    bool showsDate() const;
    bool showsHidden() const;

    // Opening by double-click on the row with this tag (an entry's URL or the parent marker).
    void openRow(const QUrl& tag);
    void startRename(const LocalEntry& entry);
    void confirmTrash(const QList<QUrl>& urls);

    // Drop targeting: the listing's own, and a folder row's; a drop on either.
    void setDropTargeted(bool targeted);
    void folderRowTargeted(const QUrl& folder, bool targeted);
    void dropOnFolderRow(const QUrl& folder, const QList<RemoteDragItem>& items);
    void dropOnPanel(const QList<RemoteDragItem>& items);
    // Whether a drag's data may drop here: the private type, from a widget of this process.
    static bool acceptsDrag(const QMimeData* data, const QObject* source);
    // The items of such a drag that belong to this browser's connection.
    QList<RemoteDragItem> itemsOfThisConnection(const QMimeData* data) const;

    bool isDropTargeted() const { return isDropTargeted_; }
    std::optional<QUrl> dropFolderURL() const { return dropFolderURL_; }
    std::optional<QUrl> hoveredFolder() const { return hoveredFolder_; }
    bool hasPendingHover() const { return hoverTask_ && hoverTask_->isPending(); }
    // The label under the listing while a drag is over the panel or a folder is marked.
    QLabel* dropLabel() const { return dropLabel_; }

    PathBreadcrumb* pathBar() const { return pathBar_; }
    QToolButton* chooseButton() const { return choose_; }
    QToolButton* upButton() const { return up_; }
    QToolButton* refreshButton() const { return refresh_; }
    HiddenFilesToggle* hiddenToggle() const { return hiddenToggle_; }
    FileColumnsHeader* columnsHeader() const { return columns_; }
    LocalFileList* list() const { return list_; }
    FileListModel* rows() const { return rows_; }
    FileListDelegate* delegate() const { return delegate_; }
    QDialog* renameDialog() const { return renameDialog_; }
    QLineEdit* renameField() const { return renameField_; }
    QMessageBox* renameFailure() const { return renameFailure_; }
    QMessageBox* trashConfirmation() const { return trashConfirmation_; }

Q_SIGNALS:
    // Download these remote items into the local folder.
    void dropRemoteRequested(const QList<RemoteDragItem>& items, const QUrl& folder);
    // Upload these local items to the remote panel's folder.
    void uploadRequested(const QList<QUrl>& urls);
    // Open this local file in the editor.
    void editRequested(const QUrl& url);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    friend class LocalFileList;

    void rebuildRows();
    void refreshHeader();
    void applyShowHidden();
    void selectFromModel();
    void selectionChangedInList();
    void open(const QUrl& folder);
    const LocalEntry* entryFor(const QUrl& url) const;
    std::optional<QUrl> selectedEntryURL() const;
    void commitRename(const QUrl& url, const QString& text);
    void refreshDropFeedback();
    // Keys of the list: true when handled.
    bool returnPressed();
    bool deletePressed();

    QPointer<FileBrowserModel> model_;
    QPointer<LocalFolderAccess> local_;
    QUuid connectionID_;
    DefaultsSuite& suite_;

    PathBreadcrumb* pathBar_ = nullptr;
    QToolButton* choose_ = nullptr;
    QToolButton* up_ = nullptr;
    HiddenFilesToggle* hiddenToggle_ = nullptr;
    QToolButton* refresh_ = nullptr;
    FileColumnsHeader* columns_ = nullptr;
    LocalFileList* list_ = nullptr;
    FileListModel* rows_ = nullptr;
    FileListDelegate* delegate_ = nullptr;
    QWidget* dropBorder_ = nullptr;
    QLabel* dropLabel_ = nullptr;
    QList<Crumb> crumbs_;

    double panelWidth_ = 0;
    bool updatingSelection_ = false;
    bool isDropTargeted_ = false;
    DelayHandle overTask_;
    std::optional<QUrl> dropFolderURL_;
    std::optional<QUrl> hoveredFolder_;
    DelayHandle hoverTask_;

    QPointer<QDialog> renameDialog_;
    QPointer<QLineEdit> renameField_;
    QPointer<QMessageBox> renameFailure_;
    QPointer<QMessageBox> trashConfirmation_;
};
