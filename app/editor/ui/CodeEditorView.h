#pragma once

#include "editor/EditorTextHost.h"
#include "editor/syntax/TextLines.h"
#include "editor/ui/gutter/GutterContainer.h"
#include "editor/ui/gutter/LineNumberGutter.h"
#include "editor/ui/OrvelTextView.h"

#include <QFont>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class EditorDocument;
class EditorViewBridge;
class OrvelPreferences;

// Ties one editor view to the rest of the system. The document handles its own changes (dirty
// state, checks, drafts, the edit's colours); this keeps the view's part: colouring what scrolls
// or an edit pulls into view, the gutter, the caret and selection for the bridge and the bracket
// match. It applies the editor preferences to the views and is the bridge's text host. The views
// are held weakly, so an operation that arrives while they are being torn down, or after detach,
// finds no view and does nothing.
class CodeEditorCoordinator : public QObject, public EditorTextHost {
    Q_OBJECT

public:
    // `preferences` null: the shared store.
    CodeEditorCoordinator(std::shared_ptr<EditorDocument> document, std::shared_ptr<EditorViewBridge> bridge,
                          OrvelPreferences* preferences = nullptr);
    ~CodeEditorCoordinator() override;

    const std::shared_ptr<EditorDocument>& document() const { return m_document; }
    const std::shared_ptr<EditorViewBridge>& bridge() const { return m_bridge; }
    void setBridge(std::shared_ptr<EditorViewBridge> bridge);
    OrvelTextView* textView() const { return m_textView; }
    LineNumberGutter* gutter() const { return m_gutter; }

    // Becomes the bridge's host and follows scrolling and edits.
    void attach(OrvelTextView* textView, LineNumberGutter* gutter);
    // Stops following; clears the bridge's host only while it is still this one.
    void detach();

    // Colours the visible region with one height above and below. The find matches need nothing
    // here: the text view paints those in view at each paint, and moves them with each edit.
    void refreshVisibleRegion();
    // Paints the find matches again (their colours changed).
    void repaintFindHighlights();
    // The character range refreshVisibleRegion colours; none without a view.
    std::optional<TextRange> visibleRegion() const;
    // The matches the view paints; none without a view.
    const QList<TextRange>& findHighlights() const;
    std::optional<TextRange> currentFindHighlight() const;

    // The font, tab stops and wrapping of `textView` for `document`, and the document's storage
    // given the same font; the font. Each of them changed on a shown storage costs a pass over all
    // its lines.
    static QFont applyTextSettings(OrvelTextView* textView, const EditorDocument* document,
                                   OrvelPreferences* preferences);

    // EditorTextHost.
    void applyPreferences() override;
    void showFindHighlights(const QList<TextRange>& ranges, std::optional<TextRange> current) override;
    void select(TextRange range, bool scroll) override;
    void replace(TextRange range, const QString& text) override;
    void replaceAll(const QList<TextRange>& rangesLastFirst, const QString& text) override;
    void joinReplaceAll(const QList<TextRange>& rangesLastFirst, const QString& text) override;
    void focusTextView() override;
    TextRange selectedRange() const override;
    void indentSelection() override;
    void outdentSelection() override;

private:
    // What the region and the colours in it depend on; an edit that changes none of them pulls
    // no line into the region that its last pass left uncoloured.
    struct RegionInputs {
        OrvelTextView::ViewShape shape;
        int colourGeneration = 0;
        bool colouring = false;
        bool operator==(const RegionInputs&) const = default;
    };
    std::optional<RegionInputs> regionInputs() const;
    void textDidChange();
    void colourVisibleRegion(bool onlyUncoloured);
    void selectionDidChange();
    bool canEdit() const;
    void replaceRanges(const QList<TextRange>& rangesLastFirst, const QString& text, bool joinPrevious);

    std::shared_ptr<EditorDocument> m_document;
    std::shared_ptr<EditorViewBridge> m_bridge;
    OrvelPreferences* m_preferences;
    QPointer<OrvelTextView> m_textView;
    QPointer<LineNumberGutter> m_gutter;
    QList<QMetaObject::Connection> m_connections;
    std::optional<RegionInputs> m_colouredRegion;
};

// The code editor for one document: the line-number gutter and the code text view side by side
// over the document's own text storage, which the view borrows while it is on screen. Destroying
// it detaches the coordinator; the storage, its layout, highlighter and bridge stay for the next
// view of the document.
class CodeEditorView : public QWidget {
    Q_OBJECT

public:
    static constexpr qsizetype initialColouringLimit = 40000;

    CodeEditorView(std::shared_ptr<EditorDocument> document, std::shared_ptr<EditorViewBridge> bridge,
                   QWidget* parent = nullptr, OrvelPreferences* preferences = nullptr);
    ~CodeEditorView() override;

    // A refresh of the pane: the bridge it hands over, line numbers and whether the text is editable.
    void updateView(std::shared_ptr<EditorViewBridge> bridge);

    CodeEditorCoordinator* coordinator() const { return m_coordinator.get(); }
    OrvelTextView* textView() const { return m_textView; }
    LineNumberGutter* gutter() const { return m_gutter; }

protected:
    void changeEvent(QEvent* event) override;

private:
    OrvelPreferences* m_preferences;
    std::unique_ptr<CodeEditorCoordinator> m_coordinator;
    QPointer<OrvelTextView> m_textView;
    QPointer<LineNumberGutter> m_gutter;
    QPointer<GutterContainer> m_container;
};
