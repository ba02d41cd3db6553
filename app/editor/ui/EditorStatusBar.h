#pragma once

#include "common/text/TextCodec.h"
#include "connect/DocumentBackend.h"
#include "editor/syntax/SyntaxLanguage.h"

#include <QHash>
#include <QList>
#include <QWidget>

#include <memory>

class EditorDocument;
class EditorViewBridge;
class QAction;
class QLabel;
class QProgressBar;
class QToolButton;

// The row at the foot of an editor pane: the caret, the syntax, encoding and line-ending menus,
// the large-file label and the running or last save. It keeps nothing of its own: every item
// follows the document and its bridge, and the menus call the document.
class EditorStatusBar : public QWidget {
    Q_OBJECT

public:
    static constexpr int barHeight = 22;
    static constexpr int uploadBarWidth = 74;

    EditorStatusBar(std::shared_ptr<EditorDocument> document, std::shared_ptr<EditorViewBridge> bridge,
                    QWidget* parent = nullptr);

    // "Line 3, Column 5  (12 selected)": no grouping, two spaces, no singular form.
    static QString caretText(qsizetype line, qsizetype column, qsizetype selected);
    // "Saving…" for a local file; "Uploading 1.2 MB of 3 MB" once both counts are known, else "Uploading…".
    static QString progressText(DocumentProvider provider, qint64 sent, qint64 total);

    QLabel* caretLabel() const { return m_caret; }
    QToolButton* syntaxButton() const { return m_syntax; }
    QToolButton* encodingButton() const { return m_encoding; }
    QToolButton* lineEndingButton() const { return m_lineEnding; }
    // Present only in reduced-feature mode.
    QWidget* largeFileLabel() const { return m_largeFile; }
    QWidget* saveItem() const { return m_saveItem; }
    QLabel* savedLabel() const { return m_saved; }
    QWidget* savingGroup() const { return m_saving; }
    QLabel* progressLabel() const { return m_progress; }
    QProgressBar* uploadBar() const { return m_uploadBar; }
    // True while the line-endings face shows the orange triangle.
    bool showsMixedLineEndings() const;

private:
    void refresh();
    void chooseLanguage(SyntaxLanguage language);

    std::shared_ptr<EditorDocument> m_document;
    std::shared_ptr<EditorViewBridge> m_bridge;
    QLabel* m_caret = nullptr;
    QToolButton* m_syntax = nullptr;
    QToolButton* m_encoding = nullptr;
    QToolButton* m_lineEnding = nullptr;
    QWidget* m_largeFile = nullptr;
    QList<QWidget*> m_textDividers;  // after the syntax and encoding buttons
    QWidget* m_saveItem = nullptr;
    QLabel* m_saved = nullptr;
    QWidget* m_saving = nullptr;
    QLabel* m_progress = nullptr;
    QProgressBar* m_uploadBar = nullptr;
    QHash<QAction*, SyntaxLanguage> m_languageActions;
    QHash<QAction*, TextEncoding> m_encodingActions;
    QHash<QAction*, LineEndingStyle> m_lineEndingActions;
};
