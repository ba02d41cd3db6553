#pragma once

#include "editor/document/EditorDraftSummary.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <optional>

class UIState;

// What the menu commands need of the focused editor, narrowed to interfaces: the editor's views
// implement them over its document, view bridge and session, and the commands reach them only
// through the focused values below.

// The document the focused pane shows. Raise stateChanged when any value read here changes.
class EditorFocusDocument : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QUuid id() const = 0;
    virtual DocumentProvider provider() const = 0;
    virtual bool canWrite() const = 0;
    // Loaded and ready (not loading, not failed).
    virtual bool isReady() const = 0;
    // A save is running.
    virtual bool isSaving() const = 0;
    virtual bool isDirty() const = 0;
    // The highlighting language as its case name ("plainText", "sql").
    virtual QString language() const = 0;
    // The last path component of the document's path (the whole path when that is empty).
    virtual QString displayName() const = 0;

    // Reads the document again from its source, replacing the text; runs on its own.
    virtual void load() = 0;
    // Writes the text to the source when ready, writable and not saving; runs on its own.
    virtual void save(bool overwrite) = 0;
    // overridden marks the language as the person's choice.
    virtual void setLanguage(const QString& language, bool overridden) = 0;
    // Writes the current text to a file of its own; the document stays as it was.
    virtual bool writeCopy(const QString& path) = 0;

Q_SIGNALS:
    void stateChanged();
};

// The focused pane's text view, for find, indentation and applying settings.
class EditorFocusBridge : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The current search's matches.
    virtual int matchCount() const = 0;
    virtual void showFind(bool replace) = 0;
    virtual void findNext() = 0;
    virtual void findPrevious() = 0;
    virtual void replaceCurrent() = 0;
    virtual void replaceAll() = 0;
    virtual void shiftRight() = 0;
    virtual void shiftLeft() = 0;
    // Whether the text view is still there, and applying the editor settings to it.
    virtual bool hasHost() const = 0;
    virtual void applyPreferences() = 0;

Q_SIGNALS:
    void matchesChanged();
};

// The open documents of the pane's session.
class EditorFocusSession : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // In order.
    virtual QList<EditorFocusDocument*> documents() const = 0;
    virtual std::optional<QUuid> activeDocumentID() const = 0;
    // Closes a clean document at once (true); a dirty one waits for the person's answer (false).
    virtual bool requestClose(EditorFocusDocument& document) = 0;
    // Saves every dirty document, one after the other; runs on its own.
    virtual void saveAll() = 0;

Q_SIGNALS:
    void documentsChanged();
    void activeDocumentIDChanged();
};

// The focused editor: its document, bridge and session. Equal when they hold the same document.
struct EditorFocusContext {
    QPointer<EditorFocusDocument> document;
    QPointer<EditorFocusBridge> bridge;
    QPointer<EditorFocusSession> session;
    bool operator==(const EditorFocusContext& other) const { return document == other.document; }
};

// Implemented by the editor pane widget; the focus tracker finds the nearest one among the
// focus widget's ancestors. A pane whose view has no session gives a fresh empty one.
class EditorPaneFocus {
public:
    virtual ~EditorPaneFocus() = default;
    // None while the pane shows no document.
    virtual std::optional<EditorFocusContext> editorFocusContext() const = 0;
};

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
