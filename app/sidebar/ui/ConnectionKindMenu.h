#pragma once

#include "library/records/ConnectionKind.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QMenu;
class QWidget;

// The menu of the 19 connection kinds, grouped as the list's New menu and blank-area menu
// show them. Choosing an item calls the given function with its kind.
namespace ConnectionKindMenu {

struct Item {
    ConnectionKind kind = ConnectionKind::postgres;
    std::optional<QString> title;
    std::optional<QString> symbol;
};

struct Entry {
    enum class Type { item, submenu };
    Type type = Type::item;
    Item item;
    // submenu: its title, symbol and groups (divided from one another).
    QString title;
    QString symbol;
    QList<QList<Item>> groups;
};

// The fixed entries, in menu order.
const QList<Entry>& entries();

// The label of an item: its title, else the kind's display name; a kind this build cannot use
// adds "Not in the sandboxed version" after a tab (shown in the menu's second column).
QString label(const Item& item);
// Whether the kind can be used in this build; the reason when it cannot.
std::optional<QString> unavailableReason(ConnectionKind kind);
// The second text of an unavailable kind, shared by the list's menus.
QString unavailableNote();

// Adds the entries to a menu. Items stay enabled when their kind is unavailable.
void addEntries(QMenu* menu, const std::function<void(ConnectionKind)>& choose);
// A new menu of the entries on each call; choosing an item calls onPick with its kind.
QMenu* connectionKindMenuEntries(const std::function<void(ConnectionKind)>& onPick, QWidget* parent = nullptr);

}  // namespace ConnectionKindMenu
