#pragma once

#include "files/browser/FileBrowserModel.h"
#include "files/browser/LocalFolderAccess.h"
#include "files/browser/RemoteDragItem.h"
#include "library/records/ConnectionFields.h"

#include <QList>
#include <QMenu>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class QWidget;
class RemoteFileBackend;

// One item of the remote list's context menu: what it says, whether it can be chosen, and what
// it acts on. Built without a window, so the menu's rules can be read item by item.
struct RemoteMenuItem {
    enum class Kind { action, divider, submenu };
    enum class Action { none, open, edit, download, compare, copy, rename, remove, newFolder, newFile, refresh };

    Kind kind = Kind::action;
    QString title;
    Action action = Action::none;
    bool enabled = true;
    bool destructive = false;
    QList<RemoteRow> rows;                 // the rows it acts on
    QList<RemoteDragItem> items;           // a download's items
    QString copyText;                      // what a copy puts on the clipboard
    std::optional<LocalEntry> localEntry;  // the local namesake a compare uses
    QList<RemoteMenuItem> children;        // a submenu's items

    static RemoteMenuItem divider() {
        RemoteMenuItem item;
        item.kind = Kind::divider;
        return item;
    }
};

// What the menu reads of the panel.
struct RemoteMenuFacts {
    QList<RemoteRow> rows;           // the rows shown, in listing order
    QList<LocalEntry> localEntries;  // the local panel's listing
    std::shared_ptr<RemoteFileBackend> backend;
    ConnectionFields fields;
    QUuid connectionID;
    bool isFileStoreKind = true;
    bool canManageFiles = false;
    bool canUpload = false;
    bool isComparing = false;
    bool isLoading = false;
};

namespace RemotePanelMenus {

// The menu for the rows with these tags (the clicked row's path; none for empty space or the
// ".." row's tag, which names no row).
QList<RemoteMenuItem> contextMenu(const QStringList& tags, const RemoteMenuFacts& facts);

// What dragging or downloading a row carries.
RemoteDragItem dragItem(const RemoteRow& row, const QUuid& connectionID);

// Empties the clipboard, then writes the text as plain text.
void copyToClipboard(const QString& text);

// The items as a menu, submenus included; choosing an action item reports it (a copy is done
// here and reported to nobody).
class ItemsMenu : public QMenu {
    Q_OBJECT
public:
    explicit ItemsMenu(const QList<RemoteMenuItem>& items, QWidget* parent = nullptr);

Q_SIGNALS:
    void itemChosen(const RemoteMenuItem& item);

private:
    void fill(QMenu* into, const QList<RemoteMenuItem>& items);
};

}  // namespace RemotePanelMenus
