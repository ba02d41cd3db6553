/*
 * Puts a menu on the empty part of an item view by filtering events of both the list and its
 * viewport. List events only decide when the viewport filter is put on or renewed; viewport events
 * open the menu. A press leaves its outcome in afterPress_, which the next context-menu event
 * reads and clears, so one click does not open two menus.
 */
#include "sidebar/ui/ListBlankAreaMenu.h"

#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QWindow>

#include <utility>

ListBlankAreaMenu::ListBlankAreaMenu(QAbstractItemView* list, MakeMenu makeMenu)
    : QObject(list), list_(list), makeMenu_(std::move(makeMenu)) {
    // Entering and leaving a window shows on the list itself.
    list->installEventFilter(this);
    // The list may already be in a window, in which case no further event would trigger the first
    // installation.
    updateMonitor();
}

ListBlankAreaMenu::~ListBlankAreaMenu() { stopMonitoring(); }

void ListBlankAreaMenu::stopMonitoring() {
    if (monitored_) monitored_->removeEventFilter(this);
    monitored_ = nullptr;
    // A decision made for the old viewport must not apply to an event on the next one.
    afterPress_ = AfterPress::nothing;
}

void ListBlankAreaMenu::updateMonitor() {
    // Always removed first, so one filter at most and always on the current viewport.
    stopMonitoring();
    if (!list_) return;
    const QWidget* top = list_->window();
    // Without a native window there is nothing to monitor yet; Show or WinIdChange on the list
    // calls this again.
    if (!top || !top->windowHandle()) return;
    monitored_ = list_->viewport();
    monitored_->installEventFilter(this);
}

bool ListBlankAreaMenu::takesPress(const QMouseEvent& press) const {
    if (!list_ || !list_->isVisible()) return false;
    const QWidget* top = list_->window();
    if (!top || !top->windowHandle()) return false;
    const bool ctrl = press.modifiers().testFlag(Qt::ControlModifier);
    if (press.button() != Qt::RightButton && !(press.button() == Qt::LeftButton && ctrl)) return false;
    const QPoint at = press.position().toPoint();
    if (!list_->viewport()->rect().contains(at)) return false;
    // On a row: the row's own menu and selection apply.
    return !list_->indexAt(at).isValid();
}

// Blocks until the menu closes. Once exec returns, only locals are used until self is checked, and
// the caller must likewise touch no member after a true result.
bool ListBlankAreaMenu::runMenuAt(const QPoint& globalPos) {
    if (!makeMenu_) return false;
    QMenu* menu = makeMenu_();
    if (!menu) return false;
    // The menu may remove the list (and this with it) while it runs.
    QPointer<ListBlankAreaMenu> self(this);
    QPointer<QMenu> shown(menu);
    menu->exec(globalPos);
    if (shown) shown->deleteLater();
    if (self) afterPress_ = AfterPress::swallow;
    return true;
}

bool ListBlankAreaMenu::showAt(const QPoint& viewportPos) {
    if (!list_ || !makeMenu_) return false;
    QMenu* menu = makeMenu_();
    if (!menu) return false;
    // popup returns at once, so the menu has to delete itself on closing, unlike in runMenuAt.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(list_->viewport()->mapToGlobal(viewportPos));
    return true;
}

bool ListBlankAreaMenu::eventFilter(QObject* watched, QEvent* event) {
    if (list_ && watched == list_.data()) {
        switch (event->type()) {
        case QEvent::ParentChange:
        case QEvent::Show:
        case QEvent::WinIdChange:
            updateMonitor();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }
    if (!monitored_ || watched != monitored_.data()) return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        // Assumed until a menu has run, so the context-menu event after a press on a row goes to
        // the list instead of being taken for a keyboard request.
        afterPress_ = AfterPress::pass;
        const auto* press = static_cast<QMouseEvent*>(event);
        if (!takesPress(*press)) break;
        if (!runMenuAt(press->globalPosition().toPoint())) break;
        event->accept();
        return true;
    }
    case QEvent::MouseButtonRelease:
        afterPress_ = AfterPress::nothing;
        break;
    case QEvent::ContextMenu: {
        const AfterPress decided = std::exchange(afterPress_, AfterPress::nothing);
        if (decided == AfterPress::swallow) {
            event->accept();
            return true;
        }
        if (decided == AfterPress::pass) break;
        // A menu asked for without a press (the keyboard's menu key) on blank area.
        auto* menuEvent = static_cast<QContextMenuEvent*>(event);
        if (list_ && list_->isVisible() && !list_->indexAt(menuEvent->pos()).isValid() && showAt(menuEvent->pos())) {
            event->accept();
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

#include "moc_ListBlankAreaMenu.cpp"
