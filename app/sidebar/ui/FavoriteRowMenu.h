#pragma once

#include <functional>

class Connection;
class QMenu;
class QWidget;

// The context menu of a favourite row.
namespace FavoriteRowMenu {

struct Actions {
    std::function<void(Connection*)> connect;
    std::function<void(Connection*)> edit;
    std::function<void(Connection*)> removeFromFavorites;
};

QMenu* make(Connection* connection, const Actions& actions, QWidget* parent);

}  // namespace FavoriteRowMenu
