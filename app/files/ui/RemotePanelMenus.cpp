/*
 * Works out the remote list's context menu as plain data, then turns that data into a QMenu. The
 * first step reads nothing but the tags and facts it is given, plus the path forms it asks of the
 * backend, and decides which items exist, in what order and whether they are enabled. The second
 * step walks the items, recursing into submenus, and wires each action so that a copy is carried
 * out on the spot and any other choice is emitted with its whole item.
 */
#include "files/ui/RemotePanelMenus.h"

#include "files/backends/RemoteFileBackend.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>

namespace RemotePanelMenus {

RemoteDragItem dragItem(const RemoteRow& row, const QUuid& connectionID) {
    RemoteDragItem item;
    item.path = row.path;
    item.name = row.name;
    item.size = row.size;
    item.isDirectory = row.isDirectory;
    item.connectionID = connectionID;
    return item;
}

QList<RemoteMenuItem> contextMenu(const QStringList& tags, const RemoteMenuFacts& facts) {
    using Action = RemoteMenuItem::Action;
    QList<RemoteMenuItem> out;
    // Appends the item and hands back a reference to the stored copy, so the caller can fill in
    // the less common fields. The reference holds only until the next append, which may move the
    // list's storage.
    const auto action = [&](const QString& title, Action what, QList<RemoteRow> rows = {}) -> RemoteMenuItem& {
        RemoteMenuItem item;
        item.title = title;
        item.action = what;
        item.rows = std::move(rows);
        out.append(item);
        return out.last();
    };

    // Open and Edit follow the first tag alone, even when several rows are tagged. A tag that
    // matches no row's path leaves firstRow null and both items out.
    const std::optional<QString> first = tags.isEmpty() ? std::nullopt : std::optional<QString>(tags.first());
    const RemoteRow* firstRow = nullptr;
    if (first)
        for (const RemoteRow& row : facts.rows)
            if (row.path == *first) {
                firstRow = &row;
                break;
            }
    if (firstRow && firstRow->isDirectory) action(QStringLiteral("Open"), Action::open, {*firstRow});
    if (firstRow && !firstRow->isDirectory && facts.isFileStoreKind)
        action(QStringLiteral("Edit"), Action::edit, {*firstRow});

    // Collected in listing order, not tag order: with rows a, b, c and tags c, a the selection is
    // a, c, while Open or Edit still looks at c.
    QList<RemoteRow> selected;
    for (const RemoteRow& row : facts.rows)
        if (tags.contains(row.path)) selected.append(row);
    if (!selected.isEmpty()) {
        RemoteMenuItem& download = action(QStringLiteral("Download"), Action::download, selected);
        for (const RemoteRow& row : selected) download.items.append(dragItem(row, facts.connectionID));
    }

    if (selected.size() == 1) {
        const RemoteRow& row = selected.first();
        for (const LocalEntry& entry : facts.localEntries) {
            // Both the name and the kind must match, so a remote folder "docs" is not paired with
            // a local file "docs". The first match ends the search.
            if (entry.url.fileName() != row.name || entry.isDirectory != row.isDirectory) continue;
            RemoteMenuItem& compare = action(row.isDirectory ? QStringLiteral("Compare with Local Folder")
                                                             : QStringLiteral("Compare with Local File"),
                                             Action::compare, {row});
            compare.localEntry = entry;
            compare.enabled = !facts.isComparing;
            break;
        }
    }

    if (facts.backend && selected.size() == 1) {
        // One form makes a plain item, several make a submenu with an entry for each labelled
        // form, and none adds nothing.
        const QList<RemotePathForm> forms = facts.backend->pathForms(selected.first().path, facts.fields);
        if (forms.size() == 1) {
            action(QStringLiteral("Copy Path"), Action::copy, selected).copyText = forms.first().value;
        } else if (forms.size() > 1) {
            RemoteMenuItem submenu;
            submenu.kind = RemoteMenuItem::Kind::submenu;
            submenu.title = QStringLiteral("Copy Path");
            for (const RemotePathForm& form : forms) {
                RemoteMenuItem copy;
                copy.title = form.label;
                copy.action = Action::copy;
                copy.rows = selected;
                copy.copyText = form.value;
                submenu.children.append(copy);
            }
            out.append(submenu);
        }
    } else if (facts.backend && selected.size() > 1) {
        // With several rows there is no choice of form: each contributes its first one, and a row
        // without forms adds no line. Two rows give "Copy 2 Paths" and a text of two lines.
        QStringList lines;
        for (const RemoteRow& row : selected) {
            const QList<RemotePathForm> forms = facts.backend->pathForms(row.path, facts.fields);
            if (!forms.isEmpty()) lines.append(forms.first().value);
        }
        action(QStringLiteral("Copy %1 Paths").arg(selected.size()), Action::copy, selected).copyText =
            lines.join(QLatin1Char('\n'));
    }

    if (facts.canManageFiles) {
        if (!selected.isEmpty()) {
            out.append(RemoteMenuItem::divider());
            if (selected.size() == 1) action(QStringLiteral("Rename…"), Action::rename, selected);
            action(QStringLiteral("Delete…"), Action::remove, selected).destructive = true;
            out.append(RemoteMenuItem::divider());
        }
        // Offered without a selection too, since it acts on the folder shown and carries no rows.
        action(QStringLiteral("New Folder…"), Action::newFolder);
    }
    if (facts.canUpload) action(QStringLiteral("New File…"), Action::newFile);
    // May come first in the list or follow another divider; QMenu by default collapses leading and
    // doubled separators when it shows them.
    out.append(RemoteMenuItem::divider());
    action(QStringLiteral("Refresh"), Action::refresh).enabled = !facts.isLoading && facts.backend != nullptr;
    return out;
}

void copyToClipboard(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

ItemsMenu::ItemsMenu(const QList<RemoteMenuItem>& items, QWidget* parent) : QMenu(parent) { fill(this, items); }

// The target menu changes with each level of recursion, but the connections stay on this object,
// so a choice in a nested menu is also reported by the outermost one.
void ItemsMenu::fill(QMenu* into, const QList<RemoteMenuItem>& items) {
    for (const RemoteMenuItem& item : items) {
        switch (item.kind) {
        case RemoteMenuItem::Kind::divider:
            into->addSeparator();
            break;
        case RemoteMenuItem::Kind::submenu: {
            auto* sub = new QMenu(into);
            fill(sub, item.children);
            sub->setTitle(item.title);
            into->addMenu(sub);
            break;
        }
        case RemoteMenuItem::Kind::action: {
            QAction* chosen = into->addAction(item.title);
            chosen->setEnabled(item.enabled);
            // The item is captured by value because the list it came from may be gone by the time
            // the user chooses.
            connect(chosen, &QAction::triggered, this, [this, item] {
                if (item.action == RemoteMenuItem::Action::copy)
                    copyToClipboard(item.copyText);
                else
                    Q_EMIT itemChosen(item);
            });
            break;
        }
        }
    }
}

}  // namespace RemotePanelMenus

#include "moc_RemotePanelMenus.cpp"
