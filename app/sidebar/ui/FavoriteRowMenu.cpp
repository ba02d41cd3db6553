/*
 * Builds the context menu of one favourite as a child of the given parent and wires each entry to
 * its callback; showing and deleting the menu is left to the caller.
 */
#include "sidebar/ui/FavoriteRowMenu.h"

#include "library/Connection.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

namespace FavoriteRowMenu {

QMenu* make(Connection* connection, const Actions& actions, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("favoriteRowMenu"));
    QPointer<Connection> target = connection;
    const auto add = [&](const QString& text, const std::function<void(Connection*)>& action) {
        QAction* item = menu->addAction(text);
        QObject::connect(item, &QAction::triggered, menu, [target, action] {
            // An entry whose connection is gone, or whose callback is empty, stays in the menu but
            // does nothing.
            if (target && action) action(target);
        });
    };
    add(QStringLiteral("Connect"), actions.connect);
    add(QStringLiteral("Edit\u2026"), actions.edit);
    menu->addSeparator();
    add(QStringLiteral("Remove from Favorites"), actions.removeFromFavorites);
    return menu;
}

}  // namespace FavoriteRowMenu
