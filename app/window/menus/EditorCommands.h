#pragma once

#include "editor/document/EditorDraftSummary.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class Connection;
class EditorViewBridge;
class FocusTracker;
class OrvelPreferences;
class QAction;
class QMenu;
class UIState;

// The editor's and the File menu's command groups. Each adds its actions to a given menu and
// keeps titles, checks and enabling current from the focused values (FocusTracker), what they
// hold, and the menu's aboutToShow; a disabled action swallows its shortcut, so the state is
// kept current before any menu opens. The groups hold no state of their own beyond their actions.

// Follows "orvelEditorPreferencesChanged": the View menu reads the editor settings again on each
// change. One per process, made on first use; its revision only grows.
class EditorPreferenceRevision : public QObject {
    Q_OBJECT
public:
    static EditorPreferenceRevision& shared();

    int revision() const { return revision_; }
    void setRevision(int value);
    void bump() { setRevision(revision_ + 1); }

Q_SIGNALS:
    void revisionChanged();

private:
    EditorPreferenceRevision();
    int revision_ = 0;
};

// Save, Save All, Save a Copy…, Revert to Saved and Reload, at the end of the File menu's group.
class EditorSaveMenuItems : public QObject {
    Q_OBJECT
public:
    EditorSaveMenuItems(FocusTracker& focus, QMenu* menu, QObject* parent = nullptr);

    QAction* saveAction() const { return save_; }
    QAction* saveAllAction() const { return saveAll_; }
    QAction* saveACopyAction() const { return saveACopy_; }
    QAction* revertAction() const { return revert_; }
    QAction* reloadAction() const { return reload_; }

    // Ready, writable, dirty and not saving.
    bool canSave() const;
    void refresh();

    // The Save a Copy panel's message for a document from this provider.
    static QString copyMessage(DocumentProvider provider);

private:
    void showSaveACopy();
    void reload();

    FocusTracker& focus_;
    QAction* save_ = nullptr;
    QAction* saveAll_ = nullptr;
    QAction* saveACopy_ = nullptr;
    QAction* revert_ = nullptr;
    QAction* reload_ = nullptr;
};

// The File menu's group of new items: new connection, workspace and comparisons, the two close
// items and the save items.
class EditorCloseCommands : public QObject {
    Q_OBJECT
public:
    // The comparison windows' openers; the compare area registers them at start-up. Until then
    // the items say that comparing is not available.
    // Start-up seam: filled by registerWindowArea (window/areas/WindowArea.cpp).
    struct CompareActions {
        std::function<void()> compareFilesOrFolders;
        std::function<void()> compareClipboardWithFile;
        std::function<void()> openTextComparisonWindow;
    };
    static void registerCompareActions(CompareActions actions);

    EditorCloseCommands(UIState& ui, FocusTracker& focus, QMenu* menu, QObject* parent = nullptr);

    QAction* newConnectionAction() const { return newConnection_; }
    QAction* newWorkspaceAction() const { return newWorkspace_; }
    QAction* closeAction() const { return close_; }
    QAction* closeTabAction() const { return closeTab_; }
    EditorSaveMenuItems* saveItems() const { return saveItems_; }

    QString closeItemTitle() const;
    bool canCloseFrontmost() const;
    void closeFrontmost();
    // True when it asked for a tab to close.
    bool closeFocusedTab();
    // Raises a flag of the state; one already raised is left as it is, unannounced.
    static void setUIFlag(UIState& ui, void (UIState::*setter)(bool));
    void refresh();

private:
    bool activeDocumentTest() const;
    Connection* openTabTest() const;
    void beginNewConnection();

    QPointer<UIState> ui_;
    FocusTracker& focus_;
    QAction* newConnection_ = nullptr;
    QAction* newWorkspace_ = nullptr;
    QAction* close_ = nullptr;
    QAction* closeTab_ = nullptr;
    EditorSaveMenuItems* saveItems_ = nullptr;
};

// Replaces the platform's standard group of save items: there is none here, and the save items
// are those of EditorSaveMenuItems, so it adds nothing.
class EditorFileCommands {
public:
    explicit EditorFileCommands(QMenu*) {}
};

// The Edit menu's find items, Go to Line and the two indentation items.
class EditorFindCommands : public QObject {
    Q_OBJECT
public:
    EditorFindCommands(FocusTracker& focus, QMenu* menu, QObject* parent = nullptr);

    QMenu* findMenu() const { return findMenu_; }
    QAction* findAction() const { return find_; }
    QAction* findAndReplaceAction() const { return findAndReplace_; }
    QAction* findNextAction() const { return findNext_; }
    QAction* findPreviousAction() const { return findPrevious_; }
    QAction* replaceAction() const { return replace_; }
    QAction* replaceAllAction() const { return replaceAll_; }
    QAction* goToLineAction() const { return goToLine_; }
    QAction* shiftRightAction() const { return shiftRight_; }
    QAction* shiftLeftAction() const { return shiftLeft_; }
    void refresh();

private:
    FocusTracker& focus_;
    QMenu* findMenu_ = nullptr;
    QAction* find_ = nullptr;
    QAction* findAndReplace_ = nullptr;
    QAction* findNext_ = nullptr;
    QAction* findPrevious_ = nullptr;
    QAction* replace_ = nullptr;
    QAction* replaceAll_ = nullptr;
    QAction* goToLine_ = nullptr;
    QAction* shiftRight_ = nullptr;
    QAction* shiftLeft_ = nullptr;
};

// One language of the Syntax menu: its case name and title.
struct SyntaxMenuLanguage {
    QString language;
    QString title;
};

struct SyntaxMenuFamily {
    QString title;
    QList<SyntaxMenuLanguage> languages;
};

// The View menu's editor toggles, the Syntax menu and the font sizes.
class EditorViewCommands : public QObject {
    Q_OBJECT
public:
    EditorViewCommands(FocusTracker& focus, QMenu* menu, OrvelPreferences& preferences, QObject* parent = nullptr);

    // The display toggles, in menu order, with their preference keys.
    QList<QAction*> toggleActions() const { return toggles_; }
    static QStringList toggleKeys();
    QMenu* syntaxMenu() const { return syntaxMenu_; }
    QAction* increaseFontAction() const { return increase_; }
    QAction* decreaseFontAction() const { return decrease_; }
    QAction* actualSizeAction() const { return actualSize_; }

    // The 37 languages by family, in menu order.
    static const QList<SyntaxMenuFamily>& syntaxFamilies();

    // The stored size (below 6 counts as 12.5) plus delta, kept within 6 to 72, stored, then
    // applied to the bridge's text view when it still has one. Posts nothing.
    static void adjustFontSize(OrvelPreferences& preferences, EditorViewBridge* bridge, double delta);
    static void actualFontSize(OrvelPreferences& preferences, EditorViewBridge* bridge);
    // The terminal's font size, which every open terminal follows: one step, or back to its
    // default.
    static void adjustTerminalFontSize(OrvelPreferences& preferences, int delta);
    static void actualTerminalFontSize(OrvelPreferences& preferences);
    // The key window shows a terminal tab.
    static bool terminalInFront();
    void refresh();

private:
    FocusTracker& focus_;
    OrvelPreferences& preferences_;
    QList<QAction*> toggles_;
    QMenu* syntaxMenu_ = nullptr;
    QList<QAction*> languageActions_;
    QAction* increase_ = nullptr;
    QAction* decrease_ = nullptr;
    QAction* actualSize_ = nullptr;
};
