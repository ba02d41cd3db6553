#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QAbstractItemView;
class QMenu;
class QMouseEvent;

// The menu of a list's blank area, where no row offers a menu of its own. A right press, or a
// left press with Ctrl held, below or between the rows asks makeMenu for a new menu and runs it
// at the pointer; the list sees neither that press nor the context-menu event after it. A
// press on a row, or with no menu to show, reaches the list unchanged. The filter on the list's
// viewport is installed only while the list is in a window.
class ListBlankAreaMenu : public QObject {
    Q_OBJECT
public:
    // Asked for the menu at each press; the connection list hands on its parts' blankAreaMenu.
    // Strategy: the menu's builder, the owner's to give.
    using MakeMenu = std::function<QMenu*()>;

    ListBlankAreaMenu(QAbstractItemView* list, MakeMenu makeMenu);
    ~ListBlankAreaMenu() override;

    // Replaces the menu's builder (read at each press).
    void setMakeMenu(MakeMenu makeMenu) { makeMenu_ = std::move(makeMenu); }
    // Whether the filter is on the list's viewport now.
    bool isMonitoring() const { return monitored_ != nullptr; }

    // Builds the menu and shows it at a point of the list's viewport; false when there is none.
    bool showAt(const QPoint& viewportPos);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateMonitor();
    void stopMonitoring();
    bool takesPress(const QMouseEvent& press) const;
    bool runMenuAt(const QPoint& globalPos);

    QPointer<QAbstractItemView> list_;
    QPointer<QWidget> monitored_;
    MakeMenu makeMenu_;
    // What the press being delivered decided for the context-menu event that follows it.
    enum class AfterPress { nothing, swallow, pass };
    AfterPress afterPress_ = AfterPress::nothing;
};
