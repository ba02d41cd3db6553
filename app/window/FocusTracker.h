#pragma once

#include "editor/EditorFocusContext.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <optional>

class UIState;

// The active tab of the key main window. Equal when the connection ids are equal.
struct TabFocusContext {
    QPointer<UIState> ui;
    std::optional<QUuid> connectionID;
    bool operator==(const TabFocusContext& other) const { return connectionID == other.connectionID; }
};

// Implemented by the main window: the state whose active tab it shows.
class TabFocusSource {
public:
    virtual ~TabFocusSource() = default;
    virtual UIState* tabFocusState() const = 0;
};

// The two focused values the menu commands act on, kept current from the application's focus:
// the editor pane nearest to the focus widget (an EditorPane among its ancestors) and the
// active tab of the key window when that is a main window (TabFocusSource). Absent means nothing
// is focused. changed() follows both values and every signal of what they hold (the document's
// state, the session's documents, the bridge's matches, the state's tabs). Main thread only.
class FocusTracker : public QObject {
    Q_OBJECT
public:
    // One per process, made on first use.
    static FocusTracker& shared();
    explicit FocusTracker(QObject* parent = nullptr);

    const std::optional<EditorFocusContext>& editorFocus() const { return editorFocus_; }
    const std::optional<TabFocusContext>& tabFocus() const { return tabFocus_; }

public Q_SLOTS:
    // Reads both values again; a pane that changes its document calls it.
    void refresh();

Q_SIGNALS:
    void editorFocusChanged();
    void tabFocusChanged();
    // Either value, or anything they hold, changed.
    void changed();

private:
    void watchHeld();

    std::optional<EditorFocusContext> editorFocus_;
    std::optional<TabFocusContext> tabFocus_;
    QList<QMetaObject::Connection> watches_;
    // The key window when last read: closing and its title follow it too.
    QPointer<QWidget> keyWindow_;
    bool keyWindowKnown_ = false;
};
