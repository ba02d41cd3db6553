#pragma once

#include "shell/ShortcutStore.h"

#include <QString>

#include <optional>

class QAction;
class QWidget;

// The shortcut store's combinations read off the window's menus.
namespace ShortcutMenus {
// The first combination of the item's shortcut.
std::optional<KeyShortcut> fromMenuItem(const QAction& item);
// The title of the first item (depth first) of the menu or menu bar carrying this combination.
std::optional<QString> menuItemTitle(const KeyShortcut& combination, const QWidget* menu);
}  // namespace ShortcutMenus
