#pragma once

#include "connect/DocumentBackend.h"
#include "editor/ConflictComparison.h"
#include "editor/EditorFocusContext.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class CodeEditorView;
class ConflictComparisonSheet;
class EditorBanner;
class EditorDocument;
class EditorSession;
class EditorStatusBar;
class EditorViewBridge;
class FindBar;
class GoToLinePrompt;
class QStackedWidget;
class QVBoxLayout;
class UIState;
enum class BinaryVerdict;

// How every other view shows an open document: by its load state the code editor, a hex dump,
// an image, a spatial value, a spinner or a notice that asks for a decision; around it the source
// bar, the find bar, one banner and the status bar. It keeps only view state (the go-to-line
// prompt, the comparison sheet, the last Replace All summary); the document and its bridge are
// shared with the menus and the session, and every button calls the document, whose outcome
// comes back as a change of its state.
class EditorPane : public QWidget {
    Q_OBJECT

public:
    // `session` may be null: the menus then see a new empty session of the pane's own. `ui`
    // gives the open tabs the source bar looks the document's connection up in.
    EditorPane(std::shared_ptr<EditorDocument> document, std::shared_ptr<EditorViewBridge> bridge,
               EditorSession* session = nullptr, UIState* ui = nullptr, QWidget* parent = nullptr);
    ~EditorPane() override;

    // The sentence that says why bytes are no text.
    static QString verdictSentence(BinaryVerdict verdict);
    // The first character (grapheme) upper-cased, the rest as it is.
    static QString withCapitalFirst(const QString& text);
    // What a failed save of this kind suggests when its error brings no hint.
    static std::optional<QString> defaultSaveHint(DocumentError::Kind kind, DocumentProvider provider);

    const std::shared_ptr<EditorDocument>& document() const { return m_document; }
    const std::shared_ptr<EditorViewBridge>& bridge() const { return m_bridge; }
    QWidget* sourceBar() const { return m_sourceBar; }
    FindBar* findBar() const { return m_findBar; }
    // The widget the load state chose.
    QWidget* content() const;
    CodeEditorView* codeEditor() const;
    // Null while the load state shows no bottom area or no banner applies.
    EditorBanner* banner() const { return m_banner; }
    EditorStatusBar* statusBar() const { return m_statusBar; }
    GoToLinePrompt* goToLinePrompt() const;
    ConflictComparisonSheet* conflictSheet() const;
    const std::optional<QString>& replaceAllSummary() const { return m_replaceAllSummary; }

    // Opens the go-to-line prompt (the menu's notification does it in every visible pane).
    void showGoToLine();

    // What the window's commands act on while the focus is in this pane: its document, bridge and
    // session (a new empty one of its own when it was given none).
    EditorFocusContext editorFocusContext() const;

protected:
    void showEvent(QShowEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    // The text when it is shown, else the pane itself: the menus then find this document.
    void takeFocus();

    void loadStateChanged();
    void rebuildContent();
    void rebuildBottom();
    QWidget* makeContent();
    QWidget* makeNotice();
    QWidget* hexView(const QString& verdictLine);
    EditorBanner* makeBanner();
    void compare();
    void presentComparison(ConflictComparison comparison);
    void saveACopy();

    std::shared_ptr<EditorDocument> m_document;
    std::shared_ptr<EditorViewBridge> m_bridge;
    QPointer<EditorSession> m_session;

    QVBoxLayout* m_stack = nullptr;
    QWidget* m_sourceBar = nullptr;
    FindBar* m_findBar = nullptr;
    QWidget* m_findDivider = nullptr;
    QStackedWidget* m_content = nullptr;
    QString m_contentKey;
    QWidget* m_bottom = nullptr;
    QWidget* m_bannerArea = nullptr;
    EditorBanner* m_banner = nullptr;
    EditorStatusBar* m_statusBar = nullptr;
    QPointer<GoToLinePrompt> m_goToLine;
    QPointer<ConflictComparisonSheet> m_conflictSheet;
    std::optional<QString> m_replaceAllSummary;
};
