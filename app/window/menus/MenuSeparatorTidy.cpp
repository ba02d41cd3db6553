#include "window/menus/MenuSeparatorTidy.h"
#include "common/threads/QueuedCall.h"
#include "window/menus/MenuSeparatorTidyTesting.h"

#include <QAction>
#include <QApplication>
#include <QActionEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

namespace {

int tidiesAfterShowCount = 0;

// Tidies before any menu of the bar opens; menus added later are hooked as the bar grows.
class MenuTidyHook : public QObject {
public:
    using QObject::QObject;

    void hook(QMenu* menu) {
        // Submenus added to a hooked menu later arrive through its ActionAdded.
        if (!menu || hooked_.contains(menu)) return;
        hooked_.append(menu);
        connect(menu, &QMenu::aboutToShow, this, [] { MenuSeparatorTidy::tidyMainMenu(); });
        connect(menu, &QObject::destroyed, this, [this, menu] { hooked_.removeAll(menu); });
        menu->installEventFilter(this);
        for (QAction* a : menu->actions()) hook(a->menu<QMenu*>());
    }

    void hookBar(QMenuBar* bar) {
        if (!bar) return;
        if (!bars_.contains(bar)) {
            bars_.append(bar);
            connect(bar, &QObject::destroyed, this, [this, bar] { bars_.removeAll(bar); });
            bar->installEventFilter(this);
        }
        for (QAction* a : bar->actions()) hook(a->menu<QMenu*>());
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ActionAdded) {
            auto* added = static_cast<QActionEvent*>(event)->action();
            hook(added->menu<QMenu*>());
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QList<QObject*> hooked_;
    QList<QObject*> bars_;
};

MenuTidyHook* installedTidyHook = nullptr;

// Any menu of the process that shows (a context menu, a button's, a bar menu) queues one tidy of
// the main bar, run after the show is done, as the bar may have changed while it was closed.
class AnyMenuShownFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && qobject_cast<QMenu*>(watched)) {
            queueCall(this, [] {
                ++tidiesAfterShowCount;
                MenuSeparatorTidy::tidyMainMenu();
            });
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

void MenuSeparatorTidy::tidyMenuSeparators(QMenu* menu) {
    if (!menu) return;
    const QList<QAction*> items = menu->actions();
    // Forward: a separator shows only when a visible item stands since the start or the last one.
    bool nothingSince = true;
    for (QAction* item : items) {
        if (item->isSeparator()) {
            item->setVisible(!nothingSince);
            nothingSince = true;
        } else if (item->isVisible()) {
            tidyMenuSeparators(item->menu<QMenu*>());
            nothingSince = false;
        }
    }
    // Backward: separators after the last visible item go.
    for (auto it = items.crbegin(); it != items.crend(); ++it) {
        QAction* item = *it;
        if (item->isSeparator())
            item->setVisible(false);
        else if (item->isVisible())
            break;
    }
}

QMenuBar* MenuSeparatorTidy::mainMenuBar() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* main = qobject_cast<QMainWindow*>(window);
        if (!main || !main->objectName().startsWith(QLatin1String("main"))) continue;
        // menuBar() would make one; only an existing bar counts.
        if (auto* bar = qobject_cast<QMenuBar*>(main->menuWidget())) return bar;
    }
    return nullptr;
}

void MenuSeparatorTidy::tidyMainMenu() {
    QMenuBar* bar = mainMenuBar();
    if (!bar) return;
    if (installedTidyHook) installedTidyHook->hookBar(bar);
    for (QAction* a : bar->actions()) {
        if (!a->isVisible()) continue;
        tidyMenuSeparators(a->menu<QMenu*>());
    }
}

void MenuSeparatorTidy::install() {
    if (installedTidyHook) return;
    installedTidyHook = new MenuTidyHook(qApp);
    qApp->installEventFilter(new AnyMenuShownFilter(installedTidyHook));
    tidyMainMenu();
}

int MenuSeparatorTidyTesting::tidiesAfterShow() { return tidiesAfterShowCount; }
