/*
 * Searches a widget's actions and their submenus for a key combination, comparing in the shortcut
 * store's own form, and returns the matching item's title as the user reads it.
 */
#include "window/menus/ShortcutMenus.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

std::optional<KeyShortcut> ShortcutMenus::fromMenuItem(const QAction& item) {
    return ShortcutStore::fromKeySequence(item.shortcut());
}

std::optional<QString> ShortcutMenus::menuItemTitle(const KeyShortcut& combination, const QWidget* menu) {
    if (combination.key.isEmpty() || !menu) return std::nullopt;
    for (const QAction* item : menu->actions()) {
        if (const auto* submenu = item->menu<QMenu*>()) {
            if (auto title = menuItemTitle(combination, submenu)) return title;
            // An item with a submenu is not compared itself; only the items below it count.
            continue;
        }
        if (item->isSeparator()) continue;
        const auto read = fromMenuItem(*item);
        if (read && *read == combination) {
            // The title as shown: mnemonic markers dropped, a doubled one kept as one.
            QString title = item->text();
            // “&Undo” becomes “Undo”, “Cut && Paste” becomes “Cut & Paste”, and a lone “&” at the
            // very end is dropped.
            QString shown;
            for (int i = 0; i < title.size(); ++i) {
                if (title.at(i) == QLatin1Char('&') && i + 1 < title.size())
                    ++i;
                else if (title.at(i) == QLatin1Char('&'))
                    continue;
                shown.append(title.at(i));
            }
            return shown;
        }
    }
    return std::nullopt;
}
