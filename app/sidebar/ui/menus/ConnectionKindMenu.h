#pragma once

#include "library/records/ConnectionKind.h"

#include <QList>
#include <QMenu>
#include <QObject>
#include <QString>

#include <optional>

class QWidget;

// The menu of the 19 connection kinds, grouped as the list's New menu and blank-area menu
// show them. Choosing an item reports its kind through a signal.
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
QString unavailableNote(ConnectionKind kind);

// Reports the kind chosen from the entries it was given with; a child of their menu.
class Picker : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void picked(ConnectionKind kind);
};

// Adds the entries to a menu; the returned picker reports each choice. Items stay enabled when
// their kind is unavailable.
Picker* addEntries(QMenu* menu);

// A menu of just the entries; choosing an item emits picked with its kind.
class EntriesMenu : public QMenu {
    Q_OBJECT
public:
    explicit EntriesMenu(QWidget* parent = nullptr);
Q_SIGNALS:
    void picked(ConnectionKind kind);
};
// A new menu of the entries on each call.
EntriesMenu* connectionKindMenuEntries(QWidget* parent = nullptr);

}  // namespace ConnectionKindMenu
