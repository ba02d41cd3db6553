#pragma once

class QMenu;
class QMenuBar;

// Hidden items leave separators at the top of a menu, two in a row or at the bottom. Before a
// menu of the main window's bar opens, and after any other menu shows, the whole bar is walked and every separator that has no
// visible item before it (since the menu's start or the previous separator), or none after it,
// is hidden; every other separator is shown again. Main thread only.
class MenuSeparatorTidy {
public:
    // The menu and, recursively, the submenus of its visible items; none is ignored.
    static void tidyMenuSeparators(QMenu* menu);
    // Every menu of the main window's bar; nothing without a main window.
    static void tidyMainMenu();
    // The bar of the first main window (object name beginning with "main"), or none.
    static QMenuBar* mainMenuBar();
    // Once per process (later calls return at once): tidies the main menu before each of its
    // menus opens and after any menu of the process shows, from now on, and once now.
    static void install();
};
