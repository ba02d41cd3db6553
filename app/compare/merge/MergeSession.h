#pragma once

// One merge window's work without its widgets: each conflict's answer, the current conflict and
// the rule that moves it on, the conflict being edited by hand, and Save, which writes the file
// without markers in the encoding it was read in. Lives on the GUI thread.
#include "compare/CompareEngine.h"
#include "compare/merge/MergeDocument.h"
#include "compare/merge/MergeRender.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// Shared by the merge window, its view and the quit check; one per window.
struct MergeWindowState {
    QPointer<QObject> window;  // the merge window while it exists
    bool saved = false;        // the merged file was written
    bool touched = false;      // an answer was given
    // Called once, when the window closes, with `saved`.
    std::function<void(bool)> onClose;

    bool unsaved() const { return touched && !saved; }
};

class MergeSession : public QObject {
    Q_OBJECT
public:
    MergeSession(QString file, MergeDocument document, TextEncoding encoding, std::shared_ptr<MergeWindowState> state,
                 QObject* parent = nullptr);

    const QString& file() const { return m_file; }
    QString fileName() const;
    const MergeDocument& document() const { return m_document; }
    TextEncoding encoding() const { return m_encoding; }
    const std::shared_ptr<MergeWindowState>& state() const { return m_state; }

    const QHash<int, MergeResolution>& resolutions() const { return m_resolutions; }
    int current() const { return m_current; }
    int scrollToken() const { return m_scrollToken; }
    // The conflict whose edit sheet is open.
    std::optional<int> editing() const { return m_editing; }
    const std::optional<QString>& saveError() const { return m_saveError; }

    int conflictCount() const { return int(m_document.conflicts.size()); }
    int unresolvedCount() const { return conflictCount() - int(m_resolutions.size()); }
    bool allResolved() const { return unresolvedCount() == 0; }
    bool isResolved(int index) const { return m_resolutions.contains(index); }
    // True only for an answer typed by hand.
    bool isEdited(int index) const;
    bool currentHasBase() const;

    // Records the answer and moves on to the next unresolved conflict (the lowest above this
    // one, else the lowest of all), scrolling to it; with every conflict answered this one stays
    // current, unscrolled.
    void resolve(int index, const MergeResolution& answer);
    void resolveCurrent(const MergeResolution& answer) { resolve(m_current, answer); }
    // The same answer for every conflict, replacing hand edits; the current one stays.
    void resolveAll(const MergeResolution& answer);
    void unresolveCurrent();
    // Makes the conflict current and scrolls to it.
    void select(int index);
    // Makes the conflict current without scrolling and opens its edit sheet.
    void edit(int index);
    // "Edit…": the sheet for the current conflict, nothing else.
    void editCurrent();
    void cancelEdit();
    // The sheet's answer for the conflict: the sheet closes, then the lines answer it.
    void useEdited(int index, const QStringList& lines);
    // What the sheet starts from: the answer's lines, else ours then theirs.
    QStringList initialEditLines(int index) const;

    // Writes the merged file; false (and nothing written) while a conflict is unanswered, or
    // with `saveError` set when the write fails.
    bool save();
    void clearSaveError();

    QString positionText() const;
    QString statusText() const;
    QString saveToolTip() const;
    MergeRendering rendering() const;

Q_SIGNALS:
    // Answers, the current conflict or the scroll token changed.
    void changed();
    void editingChanged();
    void saveErrorChanged();
    // The window's edited mark: set by every answer, cleared only by a successful save.
    void editedMarkChanged(bool edited);
    // The file is written; the window closes without asking.
    void savedToDisk();

private:
    void answered();

    QString m_file;
    MergeDocument m_document;
    TextEncoding m_encoding;
    std::shared_ptr<MergeWindowState> m_state;
    QHash<int, MergeResolution> m_resolutions;
    int m_current = 0;
    int m_scrollToken = 0;
    std::optional<int> m_editing;
    std::optional<QString> m_saveError;
};
