#include "sidebar/ui/menus/FavoriteRowMenu.h"

#include "library/records/Connection.h"

#include <QAction>

FavoriteRowMenu::FavoriteRowMenu(Connection* connection, QWidget* parent) : QMenu(parent), target_(connection) {
    setObjectName(QStringLiteral("favoriteRowMenu"));
    add(QStringLiteral("Connect"), &FavoriteRowMenu::connectRequested);
    add(QStringLiteral("Edit\u2026"), &FavoriteRowMenu::editRequested);
    addSeparator();
    add(QStringLiteral("Remove from Favorites"), &FavoriteRowMenu::removeFromFavoritesRequested);
}

void FavoriteRowMenu::add(const QString& text, void (FavoriteRowMenu::*request)(Connection*)) {
    QAction* item = addAction(text);
    connect(item, &QAction::triggered, this, [this, request] {
        if (target_) Q_EMIT(this->*request)(target_);
    });
}

#include "moc_FavoriteRowMenu.cpp"
