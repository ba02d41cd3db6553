#include "sidebar/ui/ListBlankAreaMenu.h"

#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QMenu>

ListBlankAreaMenu::ListBlankAreaMenu(QAbstractItemView* list, MakeMenu makeMenu)
    : QObject(list), list_(list), makeMenu_(std::move(makeMenu)) {
    list->viewport()->installEventFilter(this);
}

bool ListBlankAreaMenu::showAt(const QPoint& viewportPos) {
    if (!list_ || !makeMenu_) return false;
    QMenu* menu = makeMenu_();
    if (!menu) return false;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(list_->viewport()->mapToGlobal(viewportPos));
    return true;
}

bool ListBlankAreaMenu::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ContextMenu && list_ && watched == list_->viewport()) {
        auto* menuEvent = static_cast<QContextMenuEvent*>(event);
        if (!list_->indexAt(menuEvent->pos()).isValid()) {
            showAt(menuEvent->pos());
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
