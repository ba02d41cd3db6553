#include "editor/ui/CodeEditorView.h"

#include "common/prefs/OrvelPreferences.h"
#include "editor/document/EditorDocument.h"
#include "editor/document/EditorFont.h"
#include "editor/EditorPalette.h"
#include "editor/EditorPreferences.h"
#include "editor/EditorViewBridge.h"
#include "editor/syntax/DocumentHighlighting.h"
#include "editor/ui/gutter/GutterContainer.h"
#include "editor/ui/gutter/LineNumberGutter.h"
#include "editor/ui/OrvelTextView.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

qsizetype storageLength(const QTextDocument* storage) {
    return storage ? std::max(storage->characterCount() - 1, 0) : 0;
}

// Watches the text view's viewport for size changes, which move the visible region.
class ViewportResizeWatch : public QObject {
public:
    ViewportResizeWatch(CodeEditorCoordinator* coordinator, QObject* parent)
        : QObject(parent), m_coordinator(coordinator) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && m_coordinator) m_coordinator->refreshVisibleRegion();
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<CodeEditorCoordinator> m_coordinator;
};

}  // namespace

CodeEditorCoordinator::CodeEditorCoordinator(std::shared_ptr<EditorDocument> document,
                                             std::shared_ptr<EditorViewBridge> bridge, OrvelPreferences* preferences)
    : m_document(std::move(document)), m_bridge(std::move(bridge)), m_preferences(preferences) {}

CodeEditorCoordinator::~CodeEditorCoordinator() { detach(); }

void CodeEditorCoordinator::setBridge(std::shared_ptr<EditorViewBridge> bridge) {
    if (bridge == m_bridge) return;
    const bool attached = m_textView != nullptr;
    if (m_bridge) m_bridge->detachHost(this);
    m_bridge = std::move(bridge);
    if (attached && m_bridge) m_bridge->setHost(this);
}

void CodeEditorCoordinator::attach(OrvelTextView* textView, LineNumberGutter* gutter) {
    detach();
    m_textView = textView;
    m_gutter = gutter;
    if (m_bridge) m_bridge->setHost(this);
    if (!textView) return;
    m_connections << connect(textView->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        refreshVisibleRegion();
        if (m_gutter) m_gutter->refresh();
    });
    if (m_document)
        m_connections << connect(m_document.get(), &EditorDocument::edited, this,
                                 &CodeEditorCoordinator::textDidChange);
    m_connections << connect(textView, &QPlainTextEdit::cursorPositionChanged, this,
                             &CodeEditorCoordinator::selectionDidChange);
    m_connections << connect(textView, &QPlainTextEdit::selectionChanged, this,
                             &CodeEditorCoordinator::selectionDidChange);
    auto* watch = new ViewportResizeWatch(this, textView);
    watch->setObjectName(QStringLiteral("orvel-viewport-resize-watch"));
    textView->viewport()->installEventFilter(watch);
}

void CodeEditorCoordinator::detach() {
    for (const QMetaObject::Connection& connection : std::as_const(m_connections)) disconnect(connection);
    m_connections.clear();
    if (m_textView) {
        if (auto* watch = m_textView->findChild<QObject*>(QStringLiteral("orvel-viewport-resize-watch"),
                                                          Qt::FindDirectChildrenOnly)) {
            m_textView->viewport()->removeEventFilter(watch);
            delete watch;
        }
    }
    if (m_bridge) m_bridge->detachHost(this);
    m_textView = nullptr;
    m_gutter = nullptr;
}

bool CodeEditorCoordinator::canEdit() const {
    return m_textView && !m_textView->isReadOnly() && m_document && m_document->isEditable();
}

std::optional<TextRange> CodeEditorCoordinator::visibleRegion() const {
    QTextDocument* storage = m_textView ? m_textView->document() : nullptr;
    if (!storage || !m_document || storage != m_document->storage()) return std::nullopt;
    const qreal height = m_textView->viewport()->height();
    const QTextBlock first = m_textView->firstBlockInView();
    if (!first.isValid()) return std::nullopt;
    // One visible height above the view, the view itself and one height below it. Heights as last
    // laid out: the edited line is laid out once, after its colours, not here as well.
    QTextBlock top = first;
    qreal above = -m_textView->contentOffsetInView().y();
    for (QTextBlock walk = first.previous(); walk.isValid() && above < height; walk = walk.previous()) {
        above += m_textView->knownBlockHeight(walk);
        top = walk;
    }
    QTextBlock bottom = first;
    qreal y = m_textView->contentOffsetInView().y();
    for (QTextBlock walk = first; walk.isValid() && y < 2 * height; walk = walk.next()) {
        y += m_textView->knownBlockHeight(walk);
        bottom = walk;
    }
    const qsizetype length = storageLength(storage);
    const qsizetype from = std::min<qsizetype>(top.position(), length);
    const qsizetype to = std::min<qsizetype>(bottom.position() + bottom.length() - 1, length);
    return TextRange{from, std::max<qsizetype>(to - from, 0)};
}

std::optional<CodeEditorCoordinator::RegionInputs> CodeEditorCoordinator::regionInputs() const {
    QTextDocument* storage = m_textView ? m_textView->document() : nullptr;
    if (!storage || !m_document || storage != m_document->storage()) return std::nullopt;
    const DocumentHighlighting& highlighting = m_document->highlighter();
    return RegionInputs{m_textView->viewShape(), highlighting.colourGeneration(), highlighting.isEnabled()};
}

void CodeEditorCoordinator::refreshVisibleRegion() { colourVisibleRegion(false); }

void CodeEditorCoordinator::colourVisibleRegion(bool onlyUncoloured) {
    const auto region = visibleRegion();
    if (!region) return;
    // Colouring marks only the blocks whose colours changed, and those are painted again.
    m_document->highlighter().applyHighlighting(*region, onlyUncoloured);
    m_colouredRegion = regionInputs();
}

void CodeEditorCoordinator::repaintFindHighlights() {
    if (m_textView && !m_textView->findHighlights().isEmpty()) m_textView->viewport()->update();
}

const QList<TextRange>& CodeEditorCoordinator::findHighlights() const {
    static const QList<TextRange> none;
    return m_textView ? m_textView->findHighlights() : none;
}

std::optional<TextRange> CodeEditorCoordinator::currentFindHighlight() const {
    return m_textView ? m_textView->currentFindHighlight() : std::nullopt;
}

QFont CodeEditorCoordinator::applyTextSettings(OrvelTextView* textView, const EditorDocument* document,
                                               OrvelPreferences* preferences) {
    if (!textView || !document) return {};
    const EditorPreferences prefs(preferences ? *preferences : OrvelPreferences::shared());
    QTextDocument* storage = document->storage();
    QFont font = editorFont();
    // Shaping a line of many thousand characters costs its layout far more than the view shows of
    // it: such a text is drawn with the font's own glyphs, without ligatures or kerning.
    if (OrvelTextView::holdsLongLine(storage)) font.setStyleStrategy(QFont::PreferNoShaping);
    textView->setFont(font);
    // The view hands a changed font to the text it shows; a storage it does not show yet gets it here.
    if (storage && storage->defaultFont() != font) storage->setDefaultFont(font);
    textView->setTabStopDistance(editorTabStopDistance(font));
    if (prefs.wrapLines()) {
        textView->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        textView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    } else {
        textView->setLineWrapMode(QPlainTextEdit::NoWrap);
        textView->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
    return font;
}

void CodeEditorCoordinator::applyPreferences() {
    if (!m_textView || !m_document) return;
    const EditorPreferences preferences(m_preferences ? *m_preferences : OrvelPreferences::shared());
    const QFont font = applyTextSettings(m_textView, m_document.get(), m_preferences);
    const bool reduced = m_document->isReducedFeatureMode();
    DocumentHighlighting& highlighting = m_document->highlighter();
    highlighting.setFont(font);
    highlighting.setEnabled(!reduced && preferences.syntaxHighlighting());
    highlighting.rehighlightAll();
    m_textView->setShowsInvisibles(preferences.showInvisibles() && !reduced);
    if (m_gutter) {
        m_gutter->setVisible(preferences.showLineNumbers());
        m_gutter->setNumberFont(font);
        m_gutter->refresh();
    }
    // Switched off, the colours were all cleared just now.
    if (highlighting.isEnabled()) highlighting.applyHighlighting({0, storageLength(m_textView->document())});
    refreshVisibleRegion();
}

void CodeEditorCoordinator::showFindHighlights(const QList<TextRange>& ranges, std::optional<TextRange> current) {
    // Painted behind the text, never part of it: no edit, no undo step, nothing saved.
    if (m_textView) m_textView->setFindHighlights(ranges, current);
}

void CodeEditorCoordinator::select(TextRange range, bool scroll) {
    if (!m_textView || !m_textView->document()) return;
    const qsizetype length = storageLength(m_textView->document());
    const qsizetype location = std::clamp<qsizetype>(range.location, 0, length);
    const qsizetype span = std::clamp<qsizetype>(range.length, 0, length - location);
    QTextCursor cursor(m_textView->document());
    cursor.setPosition(int(location));
    cursor.setPosition(int(location + span), QTextCursor::KeepAnchor);
    m_textView->setTextCursor(cursor);
    if (scroll) m_textView->ensureCursorVisible();
}

void CodeEditorCoordinator::replace(TextRange range, const QString& text) {
    // A QTextCursor writes whatever the widget says, so a text that may not be saved is left alone here.
    if (!canEdit()) return;
    m_textView->replaceText(range, text);
}

void CodeEditorCoordinator::replaceAll(const QList<TextRange>& rangesLastFirst, const QString& text) {
    replaceRanges(rangesLastFirst, text, false);
}

void CodeEditorCoordinator::joinReplaceAll(const QList<TextRange>& rangesLastFirst, const QString& text) {
    replaceRanges(rangesLastFirst, text, true);
}

void CodeEditorCoordinator::replaceRanges(const QList<TextRange>& rangesLastFirst, const QString& text,
                                          bool joinPrevious) {
    if (rangesLastFirst.isEmpty() || !canEdit()) return;
    const qsizetype oldLength = storageLength(m_textView->document());
    // One undo step through the document, which handles it as one change.
    if (!m_document->replaceRanges(rangesLastFirst, text, joinPrevious) || !m_textView) return;
    // The view records a replace all whole.
    m_textView->recordEdit({0, oldLength}, 0);
    m_textView->refreshDecorations();
    refreshVisibleRegion();
}

void CodeEditorCoordinator::focusTextView() {
    if (m_textView && m_textView->window()) m_textView->setFocus(Qt::OtherFocusReason);
}

TextRange CodeEditorCoordinator::selectedRange() const {
    if (!m_textView) return {};
    const QTextCursor cursor = m_textView->textCursor();
    return {cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
}

void CodeEditorCoordinator::indentSelection() {
    if (canEdit()) m_textView->indentSelection();
}

void CodeEditorCoordinator::outdentSelection() {
    if (canEdit()) m_textView->outdentSelection();
}

void CodeEditorCoordinator::textDidChange() {
    if (!m_textView || !m_document) return;
    // The document has coloured the edit's lines; of the region only what was never coloured is
    // left (lines that an edit pulled into it). Typing within a line pulls none.
    if (!m_colouredRegion || m_colouredRegion != regionInputs()) colourVisibleRegion(true);
    if (m_gutter) m_gutter->refresh();
}

void CodeEditorCoordinator::selectionDidChange() {
    if (!m_textView) return;
    if (m_bridge) m_bridge->selectionDidChange(selectedRange());
    // The band and the brackets the text view has already moved on the same signal, repainting
    // where they were and are now.
    if (m_gutter) m_gutter->refresh();
}

CodeEditorView::CodeEditorView(std::shared_ptr<EditorDocument> document, std::shared_ptr<EditorViewBridge> bridge,
                               QWidget* parent, OrvelPreferences* preferences)
    : QWidget(parent), m_preferences(preferences) {
    if (document) document->lendStorage();
    QTextDocument* storage = document ? document->storage() : nullptr;
    DocumentHighlighting* highlighting = document ? &document->highlighter() : nullptr;
    m_coordinator = std::make_unique<CodeEditorCoordinator>(document, std::move(bridge), preferences);
    m_textView = new OrvelTextView(nullptr, preferences);
    m_textView->setHighlighting(highlighting);
    if (storage) {
        // Set while the view still shows its own empty text, so the storage is laid out once.
        CodeEditorCoordinator::applyTextSettings(m_textView, document.get(), preferences);
        m_textView->setDocument(storage);
    }
    m_textView->setFrameShape(QFrame::NoFrame);
    m_textView->setUndoRedoEnabled(true);
    m_textView->setReadOnly(!(document && document->isEditable()));
    if (document) {
        const QString language = highlighting ? highlighting->language().displayName() : QString();
        m_textView->setAccessibleName(document->displayName() + QStringLiteral(", ") + language +
                                      QStringLiteral(" editor"));
        m_textView->setAccessibleDescription(QStringLiteral("source editor"));
    }
    m_gutter = new LineNumberGutter(m_textView);
    m_textView->setGutter(m_gutter);
    m_container = new GutterContainer(m_gutter, m_textView, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_container);
    const EditorPreferences prefs(preferences ? *preferences : OrvelPreferences::shared());
    m_gutter->setVisible(prefs.showLineNumbers());

    m_coordinator->attach(m_textView, m_gutter);
    // Tab stops are the shown text's own: this gives them to the storage where they differ.
    m_coordinator->applyPreferences();
    const qsizetype length = storageLength(storage);
    if (highlighting) highlighting->applyHighlighting({0, std::min(length, initialColouringLimit)});
    if (storage && document) {
        // Only the location comes back; the first scroll waits for the first layout.
        QTextCursor caret(storage);
        caret.setPosition(int(std::clamp<qsizetype>(document->selectedRange().location, 0, length)));
        m_textView->setTextCursor(caret);
    }
    QTimer::singleShot(0, this, [this] {
        if (!m_textView) return;
        m_textView->ensureCursorVisible();
        m_coordinator->refreshVisibleRegion();
        if (m_gutter) m_gutter->refresh();
    });
}

CodeEditorView::~CodeEditorView() {
    m_coordinator->detach();
    // The widgets go while the coordinator still holds the document, so the text storage they show
    // outlives them; the storage keeps its layout for the next view.
    delete m_container;
    if (const auto& document = m_coordinator->document()) document->returnStorage();
    m_coordinator.reset();
}

void CodeEditorView::updateView(std::shared_ptr<EditorViewBridge> bridge) {
    m_coordinator->setBridge(std::move(bridge));
    const EditorPreferences preferences(m_preferences ? *m_preferences : OrvelPreferences::shared());
    if (m_gutter) m_gutter->setVisible(preferences.showLineNumbers());
    if (m_textView) {
        const auto& document = m_coordinator->document();
        const bool readOnly = !(document && document->isEditable());
        if (m_textView->isReadOnly() != readOnly) m_textView->setReadOnly(readOnly);
    }
}

void CodeEditorView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Formats hold resolved colours, so a light or dark switch colours the region again.
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange) {
        m_coordinator->refreshVisibleRegion();
        m_coordinator->repaintFindHighlights();
    }
}

#include "moc_CodeEditorView.cpp"
