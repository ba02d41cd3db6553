#pragma once

#include <QMenu>
#include <QPointer>

class Connection;

// The context menu of a favourite row. Each command reports what the person chose for the
// connection, while it still exists.
class FavoriteRowMenu : public QMenu {
    Q_OBJECT
public:
    FavoriteRowMenu(Connection* connection, QWidget* parent);

Q_SIGNALS:
    void connectRequested(Connection* connection);
    void editRequested(Connection* connection);
    void removeFromFavoritesRequested(Connection* connection);

private:
    void add(const QString& text, void (FavoriteRowMenu::*request)(Connection*));

    QPointer<Connection> target_;
};
