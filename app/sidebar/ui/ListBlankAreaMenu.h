#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QAbstractItemView;
class QMenu;

// The menu of a list's blank area: a right-click below or between the rows asks makeMenu for a
// new menu each time and shows it; a right-click on a row is left to the list.
class ListBlankAreaMenu : public QObject {
    Q_OBJECT
public:
    using MakeMenu = std::function<QMenu*()>;

    ListBlankAreaMenu(QAbstractItemView* list, MakeMenu makeMenu);

    // Builds the menu and shows it at a point of the list's viewport; false when there is none.
    bool showAt(const QPoint& viewportPos);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QAbstractItemView> list_;
    MakeMenu makeMenu_;
};
