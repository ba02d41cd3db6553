#include "editor/ui/OrvelTextView.h"

#include "common/prefs/OrvelPreferences.h"
#include "editor/EditorPalette.h"
#include "editor/EditorPreferences.h"
#include "editor/LongLinePieces.h"
#include "editor/StoredStandIns.h"
#include "editor/TextLineIndex.h"
#include "editor/syntax/DocumentHighlighting.h"
#include "editor/ui/gutter/InvisibleMarks.h"
#include "editor/ui/gutter/LineNumberGutter.h"
#include "editor/ui/OrvelTextViewTesting.h"
#include "widgets/ui/text/LineRepaintTextLayout.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextDocumentLayout>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextLayout>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// GUI thread only, as the views.
quint64 bracketMatchCount = 0;

// The width a storage's plain-text layout was prepared for (prepareForViews), until a view
// takes the layout over.
constexpr char preparedWidthProperty[] = "orvelPreparedLayoutWidth";

using namespace EditorTextOperations;

// A block's text as the operations see it: the block separator that follows reads as a line feed.
struct BlockText {
    QString text;
    qsizetype start = 0;
};

BlockText blockText(const QTextBlock& block) {
    QString text = block.text();
    if (block.next().isValid()) text += u'\n';
    return {text, block.position()};
}

QString withLineFeeds(QString text) {
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

QColor paletteColour(EditorPalette::Colour colour) {
    return EditorPalette::color(colour, EditorPalette::currentAppearance());
}

}  // namespace

quint64 bracketMatchesMade() { return bracketMatchCount; }

bool OrvelTextView::prepareForViews(QTextDocument* document) {
    // A widget does the preparing: only on the GUI thread of a widget application.
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!application || QThread::currentThread() != application->thread()) return false;
    // Views that wrap lay the text out anew for the width they are shown at anyway.
    const EditorPreferences preferences(OrvelPreferences::shared());
    if (!document || preferences.wrapLines() || !qobject_cast<QPlainTextDocumentLayout*>(document->documentLayout()))
        return false;
    // A view not shown yet, as a new editor view is when it is given its text: it lays the empty
    // text out for the width such a view has, and its layout is then the one the views compare
    // their width with.
    static OrvelTextView* preparing = nullptr;
    if (!preparing) {
        preparing = new OrvelTextView;
        preparing->setLineWrapMode(QPlainTextEdit::NoWrap);
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { delete std::exchange(preparing, nullptr); });
    }
    preparing->QPlainTextEdit::setDocument(document);
    document->setProperty(preparedWidthProperty, preparing->viewport()->width());
    preparing->QPlainTextEdit::setDocument(nullptr);
    return true;
}

void OrvelTextView::takePreparedLayout(int width) {
    QTextDocument* shown = document();
    const QVariant prepared = shown ? shown->property(preparedWidthProperty) : QVariant();
    if (!prepared.isValid()) return;
    shown->setProperty(preparedWidthProperty, QVariant());
    // A wider view lays the text out anew, and its layout follows that view from then on.
    if (width > prepared.toInt()) return;
    // A narrower one would keep its lines wrapped for the prepared width, wider than it shows: a
    // view wider than that takes the layout and, gone, leaves it to the next view that lays it
    // out, as a view shown first does. Its wrapping is this view's, so the text's stays as it is.
    QPlainTextEdit wider;
    wider.setLineWrapMode(lineWrapMode());
    wider.setWordWrapMode(wordWrapMode());
    wider.viewport()->resize(prepared.toInt() + 1, 1);
    wider.setDocument(shown);
}

void OrvelTextView::setGutter(LineNumberGutter* gutter) { m_gutter = gutter; }

LineNumberGutter* OrvelTextView::gutter() const { return m_gutter; }

void OrvelTextView::setLineWrapMode(LineWrapMode mode) {
    if (mode != lineWrapMode() && mode != QPlainTextEdit::NoWrap) takePreparedLayout(viewport()->width());
    QPlainTextEdit::setLineWrapMode(mode);
}

OrvelTextView::OrvelTextView(QWidget* parent, OrvelPreferences* preferences)
    : QPlainTextEdit(parent), m_preferences(preferences) {
    setDocument(QPlainTextEdit::document());
    // A keystroke sends the caret's and the text's signals one after the other: matched once.
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &OrvelTextView::matchBracketsIfChanged);
    connect(this, &QPlainTextEdit::selectionChanged, this, &OrvelTextView::matchBracketsIfChanged);
    connect(this, &QPlainTextEdit::textChanged, this, &OrvelTextView::matchBracketsIfChanged);
    // The band and brackets are kept in viewport coordinates, so scrolling moves them.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &OrvelTextView::refreshDecorations);
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, &OrvelTextView::refreshDecorations);
}

void OrvelTextView::setDocument(QTextDocument* document) {
    disconnect(m_contentsConnection);
    // The edit refuses a document without the plain-text layout, which start-up registers for
    // documents; one made without it (a view driven on its own) gets it here.
    if (document && !qobject_cast<QPlainTextDocumentLayout*>(document->documentLayout()))
        document->setDocumentLayout(new LineRepaintTextLayout(document));
    // The line index hears of each change before the edit record does, so the gutter and the
    // bridge count from a current index.
    if (document) TextLineIndex::of(document);
    if (document != QPlainTextEdit::document()) {
        // The base's change signals would match brackets, laying out the caret's line, just before
        // the base lays the whole text out anew: a line of a megabyte twice. Matched once below.
        const QSignalBlocker quiet(this);
        QPlainTextEdit::setDocument(document);
        // The lines are now laid out for this width; a view not shown yet gets its size later.
        m_widthWhenShown = isVisible() ? -1 : viewport()->width();
    }
    disconnect(m_layoutConnection);
    if (QTextDocument* shown = QPlainTextEdit::document()) {
        m_contentsConnection = connect(shown, &QTextDocument::contentsChange, this, &OrvelTextView::recordChange);
        if (QAbstractTextDocumentLayout* layout = shown->documentLayout())
            m_layoutConnection =
                connect(layout, &QAbstractTextDocumentLayout::update, this, [this] { ++m_layoutMoves; });
    }
    updateBracketMatch();
}

bool OrvelTextView::holdsLongLine(const QTextDocument* document) {
    if (!document || document->characterCount() <= DocumentHighlighting::longLineColourLimit) return false;
    // Its pieces are drawn as the long line they were made of.
    if (LongLinePieces::holdsPieces(document)) return true;
    if (const std::optional<bool> known = LongLinePieces::longBlockKnown(document)) return *known;
    bool holds = false;
    for (QTextBlock block = document->begin(); block.isValid() && !holds; block = block.next())
        holds = block.length() > DocumentHighlighting::longLineColourLimit;
    LongLinePieces::noteLongBlock(document, holds);
    return holds;
}

void OrvelTextView::setShowsInvisibles(bool on) {
    if (on == m_showsInvisibles) return;
    m_showsInvisibles = on;
    viewport()->update();
}

QString OrvelTextView::text() const {
    const QTextDocument* doc = document();
    if (!doc) return QString();
    return withLineFeeds(LongLinePieces::rawText(doc));
}

QMimeData* OrvelTextView::createMimeDataFromSelection() const {
    QMimeData* data = QPlainTextEdit::createMimeDataFromSelection();
    const QString standIns = StoredStandIns::of(document());
    const bool pieces = LongLinePieces::holdsPieces(document());
    if (!data || (standIns.isEmpty() && !pieces)) return data;
    const QString copied = data->text();
    QString selected = copied;
    if (pieces) {
        // The breaks between the pieces of a long line are the characters they stand for.
        const QTextCursor cursor = textCursor();
        selected = withLineFeeds(LongLinePieces::rawText(document(), cursor.selectionStart(), cursor.selectionEnd()));
    }
    const QString restored = StoredStandIns::restored(standIns, selected);
    if (restored == copied) return data;
    // Plain text alone: the base's other forms would still hold the stand-ins.
    delete data;
    auto* plain = new QMimeData;
    plain->setText(restored);
    return plain;
}

qsizetype OrvelTextView::textLength() const {
    const QTextDocument* doc = document();
    return doc ? std::max(doc->characterCount() - 1, 0) : 0;
}

qsizetype OrvelTextView::tabWidth() const {
    // The reader already gives 4 for anything outside 1-16.
    return EditorPreferences(m_preferences ? *m_preferences : OrvelPreferences::shared()).tabWidth();
}

void OrvelTextView::recordChange(int position, int removed, int added) {
    // Counted before colouring is told apart: new formats lay the lines out anew.
    ++m_changeCount;
    // Colouring sets formats, which the document reports like an edit.
    if (m_highlighting && m_highlighting->isApplying()) return;
    const qsizetype length = textLength();
    const qsizetype location = std::clamp<qsizetype>(position, 0, length);
    m_lastEditedRange = {location, std::clamp<qsizetype>(added, 0, length - location)};
    m_lastEditDelta = qsizetype(added) - qsizetype(removed);
    shiftFindHighlights({position, added}, m_lastEditDelta);
    Q_EMIT edited();
}

bool OrvelTextView::directEdit(TextRange range, const QString& replacement) {
    // A QTextCursor writes whatever the widget's read-only state says.
    if (isReadOnly() || !document()) return false;
    const qsizetype length = textLength();
    const qsizetype from = std::clamp<qsizetype>(range.location, 0, length);
    const qsizetype to = std::clamp<qsizetype>(range.end(), from, length);
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.setPosition(int(from));
    cursor.setPosition(int(to), QTextCursor::KeepAnchor);
    cursor.insertText(replacement);
    cursor.endEditBlock();
    m_lastEditedRange = {from, replacement.size()};
    m_lastEditDelta = replacement.size() - (to - from);
    refreshDecorations();
    return true;
}

void OrvelTextView::insertReplacingSelection(const QString& text) {
    QTextCursor cursor = textCursor();
    cursor.insertText(text);
    setTextCursor(cursor);
    ensureCursorVisible();
}

void OrvelTextView::select(TextRange range) {
    const qsizetype length = textLength();
    const qsizetype location = std::clamp<qsizetype>(range.location, 0, length);
    const qsizetype span = std::clamp<qsizetype>(range.length, 0, length - location);
    QTextCursor cursor = textCursor();
    cursor.setPosition(int(location));
    cursor.setPosition(int(location + span), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
}

void OrvelTextView::keyPressEvent(QKeyEvent* event) {
    if (!isReadOnly() && document()) {
        const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
        const bool plain = modifiers == Qt::NoModifier;
        bool handled = false;
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            handled = plain && insertNewline();
            break;
        case Qt::Key_Tab:
            handled = plain && insertTab();
            break;
        case Qt::Key_Backtab:
            outdentSelection();
            handled = true;
            break;
        case Qt::Key_Backspace:
            handled = plain && deleteBackward();
            break;
        default:
            if (!(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
                handled = typeCharacter(event->text());
            break;
        }
        if (handled) {
            event->accept();
            return;
        }
    }
    QPlainTextEdit::keyPressEvent(event);
}

void OrvelTextView::inputMethodEvent(QInputMethodEvent* event) {
    // Committed text of one character pairs like a key; anything longer goes in unchanged.
    if (!isReadOnly() && document() && event->preeditString().isEmpty() && event->replacementLength() == 0 &&
        typeCharacter(event->commitString())) {
        event->accept();
        return;
    }
    QPlainTextEdit::inputMethodEvent(event);
}

bool OrvelTextView::typeCharacter(const QString& typed) {
    // Only a bracket or a quote has a rule; any other character (and any longer text) is the base's.
    if (typed.size() != 1) return false;
    const QChar c = typed[0];
    if (!isOpeningBracket(c) && !isClosingBracket(c) && !isQuoteCharacter(c)) return false;
    const EditorPreferences preferences(m_preferences ? *m_preferences : OrvelPreferences::shared());
    if (!preferences.autoPairBrackets()) return false;

    QTextCursor cursor = textCursor();
    if (!cursor.hasSelection()) {
        const qsizetype caret = cursor.position();
        const BlockText local = blockText(cursor.block());
        const qsizetype at = caret - local.start;
        if (skipsOverTyped(typed, local.text, at)) {
            cursor.setPosition(int(caret + 1));
            setTextCursor(cursor);
            return true;
        }
        const auto partner = closingPartner(typed, local.text, at);
        if (!partner) return false;
        cursor.insertText(typed + *partner);
        cursor.setPosition(int(caret + 1));
        setTextCursor(cursor);
        ensureCursorVisible();
        return true;
    }

    const TextRange selection{cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
    const QString selected = withLineFeeds(cursor.selectedText());
    QString wrapped;
    if (isOpeningBracket(c))
        wrapped = c + selected + bracketPairs().value(c);
    else if (isQuoteCharacter(c))
        wrapped = c + selected + c;
    else
        return false;
    // A refused wrap leaves the selection as it was.
    if (directEdit(selection, wrapped)) select({selection.location + 1, selection.length});
    return true;
}

bool OrvelTextView::insertNewline() {
    const QTextCursor cursor = textCursor();
    const EditorPreferences preferences(m_preferences ? *m_preferences : OrvelPreferences::shared());
    if (!preferences.autoIndent() || cursor.hasSelection()) return false;
    const BlockText local = blockText(cursor.block());
    const auto insertion =
        newlineInsertion(local.text, cursor.position() - local.start, tabWidth(), preferences.insertsSpaces());
    if (!insertion) return false;
    insertReplacingSelection(*insertion);
    return true;
}

bool OrvelTextView::insertTab() {
    const QTextCursor cursor = textCursor();
    if (cursor.hasSelection() && cursor.selectedText().contains(QChar::ParagraphSeparator)) {
        indentSelection();
        return true;
    }
    const EditorPreferences preferences(m_preferences ? *m_preferences : OrvelPreferences::shared());
    if (!preferences.insertsSpaces()) return false;
    const qsizetype width = tabWidth();
    const BlockText local = blockText(cursor.block());
    const qsizetype column = lineAndColumn(local.text, cursor.selectionStart() - local.start).column;
    insertReplacingSelection(QString(width - ((column - 1) % width), u' '));
    return true;
}

bool OrvelTextView::deleteBackward() {
    const QTextCursor cursor = textCursor();
    if (cursor.hasSelection()) return false;
    const EditorPreferences preferences(m_preferences ? *m_preferences : OrvelPreferences::shared());
    const qsizetype caret = cursor.position();
    const BlockText local = blockText(cursor.block());
    const qsizetype at = caret - local.start;
    if (preferences.autoPairBrackets() && isInsideEmptyPair(local.text, at)) {
        // Also when refused: a refused pair deletion does not become a plain one.
        directEdit({caret - 1, 2}, QString());
        return true;
    }
    if (preferences.insertsSpaces() && caret > 0) {
        const qsizetype lineStart = TextLines::lineRange(local.text, at).start;
        const QStringView prefix = QStringView(local.text).mid(lineStart, at - lineStart);
        if (!prefix.isEmpty() && std::all_of(prefix.begin(), prefix.end(), [](QChar c) { return c == u' '; })) {
            const qsizetype width = tabWidth();
            qsizetype n = prefix.size() % width;
            if (n == 0) n = width;
            directEdit({caret - n, n}, QString());
            return true;
        }
    }
    return false;
}

void OrvelTextView::indentSelection() {
    if (!document()) return;
    const QTextCursor cursor = textCursor();
    const EditorPreferences preferences(m_preferences ? *m_preferences : OrvelPreferences::shared());
    const EditResult result =
        indentLines(text(), cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart(), tabWidth(),
                    preferences.insertsSpaces());
    if (directEdit(result.range, result.replacement)) select(result.selection);
}

void OrvelTextView::outdentSelection() {
    if (!document()) return;
    const QTextCursor cursor = textCursor();
    const EditResult result =
        outdentLines(text(), cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart(), tabWidth());
    if (directEdit(result.range, result.replacement)) select(result.selection);
}

OrvelTextView::BracketInputs OrvelTextView::bracketInputs() const {
    const QTextCursor cursor = textCursor();
    return {document(), m_changeCount, cursor.position(), cursor.anchor()};
}

void OrvelTextView::matchBracketsIfChanged() {
    if (m_bracketInputs && *m_bracketInputs == bracketInputs()) return;
    updateBracketMatch();
}

void OrvelTextView::updateBracketMatch() {
    ++bracketMatchCount;
    m_bracketInputs = bracketInputs();
    m_bracketMatch.reset();
    const EditorPreferences preferences(m_preferences ? *m_preferences : OrvelPreferences::shared());
    const QTextCursor cursor = textCursor();
    const qsizetype caret = cursor.position();
    const auto isBracket = [](QChar c) { return isOpeningBracket(c) || isClosingBracket(c); };
    // Most carets have no bracket beside them, and then there is nothing to copy and search.
    const bool besideBracket = document() && (isBracket(document()->characterAt(int(caret) - 1)) ||
                                              isBracket(document()->characterAt(int(caret))));
    if (besideBracket && preferences.highlightMatchingBrackets() && !cursor.hasSelection()) {
        // Only the units the search may reach: a partner further than the limit is not looked for.
        const qsizetype from = std::max<qsizetype>(caret - 1 - bracketSearchLimit, 0);
        const qsizetype to = std::min(caret + bracketSearchLimit, textLength());
        const QString near = withLineFeeds(LongLinePieces::rawText(document(), from, to));
        if (const auto match = matchingBracket(near, caret - from, bracketSearchLimit))
            m_bracketMatch = BracketMatch{match->bracket + from, match->partner + from};
    }
    refreshDecorations();
}

OrvelTextView::ViewShape OrvelTextView::viewShape() const {
    const QTextDocument* shown = document();
    if (!shown) return {};
    return ViewShape{shown,
                     shown->blockCount(),
                     shown->lineCount(),
                     m_layoutMoves,
                     firstBlockInView().blockNumber(),
                     contentOffset().y(),
                     viewport()->height(),
                     font()};
}

QTextBlock OrvelTextView::firstBlockInView() const { return firstVisibleBlock(); }

std::optional<QRectF> OrvelTextView::blockRectInView(const QTextBlock& block) const {
    QTextBlock walk = firstVisibleBlock();
    if (!block.isValid() || !walk.isValid() || block.blockNumber() < walk.blockNumber()) return std::nullopt;
    // As the base paints: from the first block in view down, never from the start of the text.
    QPointF offset = contentOffset();
    const qreal bottom = viewport()->height();
    for (; walk.isValid(); walk = walk.next()) {
        const QRectF r = blockBoundingRect(walk).translated(offset);
        if (r.top() > bottom) break;
        if (walk == block) return r;
        offset.ry() += r.height();
    }
    return std::nullopt;
}

std::optional<QRectF> OrvelTextView::unitRectInView(qsizetype position) const {
    if (position < 0 || position >= textLength()) return std::nullopt;
    const QTextBlock block = document()->findBlock(int(position));
    const auto blockRect = blockRectInView(block);
    const QTextLayout* layout = block.layout();
    if (!blockRect || !layout) return std::nullopt;
    const int at = int(position - block.position());
    const QTextLine line = layout->lineForTextPosition(at);
    if (!line.isValid()) return std::nullopt;
    qreal left = line.cursorToX(at);
    qreal right = line.cursorToX(at + 1);
    if (right < left) std::swap(left, right);
    const QPointF origin(contentOffset().x() + layout->position().x(), blockRect->top() + layout->position().y());
    return QRectF(origin.x() + left, origin.y() + line.y(), right - left, line.height());
}

QRegion OrvelTextView::decorationRegion() const {
    QRegion region;
    if (m_currentLineRect) region += m_currentLineRect->toAlignedRect().adjusted(0, -1, 0, 1);
    for (const QRectF& r : m_bracketRects) region += r.toAlignedRect().adjusted(-2, -1, 2, 1);
    return region;
}

void OrvelTextView::refreshDecorations() {
    // Only where the band and the brackets were and are now is painted again.
    const QRegion before = decorationRegion();
    const EditorPreferences preferences(m_preferences ? *m_preferences : OrvelPreferences::shared());
    const QTextCursor cursor = textCursor();
    m_currentLineRect.reset();
    if (document() && preferences.highlightCurrentLine() && !cursor.hasSelection()) {
        const qsizetype caret = std::min<qsizetype>(cursor.position(), textLength());
        const QTextBlock block = document()->findBlock(int(caret));
        const auto blockRect = blockRectInView(block);
        const QTextLayout* layout = block.layout();
        if (blockRect && layout && layout->lineCount() > 0) {
            // Every visual line of the caret's line, wrapped or not.
            const LineRange line = TextLines::lineRange(block.text(), caret - block.position());
            const QTextLine first = layout->lineForTextPosition(int(line.start));
            const QTextLine last = layout->lineForTextPosition(int(line.contentsEnd));
            if (first.isValid() && last.isValid()) {
                const qreal top = blockRect->top() + layout->position().y();
                m_currentLineRect =
                    QRectF(0, top + first.y(), viewport()->width(), last.y() + last.height() - first.y());
            }
        }
    }
    m_bracketRects.clear();
    if (m_bracketMatch) {
        for (const qsizetype index : {m_bracketMatch->bracket, m_bracketMatch->partner})
            if (const auto r = unitRectInView(index)) m_bracketRects.append(*r);
    }
    const QRegion dirty = before + decorationRegion();
    if (!dirty.isEmpty()) viewport()->update(dirty);
    if (m_gutter) m_gutter->refresh();
}

void OrvelTextView::resizeEvent(QResizeEvent* event) {
    const int laidOutWidth = std::exchange(m_widthWhenShown, -1);
    // The first size of a view given its text while hidden made the base lay out every line once
    // more, a pass over each block of a large file. Lines that do not wrap keep their layouts on a
    // wider view, and the lines are no wider than before: the base only sets the scroll bars.
    if (laidOutWidth >= 0 && lineWrapMode() == QPlainTextEdit::NoWrap && event->size().width() >= laidOutWidth) {
        QResizeEvent kept(event->size(), QSize(event->size().width(), event->oldSize().height()));
        QPlainTextEdit::resizeEvent(&kept);
        refreshDecorations();
        return;
    }
    // Lines that do not wrap show the same for any width they were laid out for.
    if (lineWrapMode() != QPlainTextEdit::NoWrap && event->oldSize().width() != event->size().width())
        takePreparedLayout(viewport()->width());
    QPlainTextEdit::resizeEvent(event);
    refreshDecorations();
}

qreal OrvelTextView::knownBlockHeight(const QTextBlock& block) const {
    if (!block.isValid() || !block.isVisible()) return 0;
    if (block.layout()->lineCount() > 0) return blockHeight(block);
    // As the layout counts a line: its ascent and descent, and the leading when there is one.
    const QFontMetricsF metrics(document()->defaultFont());
    return qreal(std::max(block.lineCount(), 1)) * std::ceil(std::max(metrics.height(), metrics.lineSpacing()));
}

void OrvelTextView::keepShapesInView() {
    auto* layout = document() ? qobject_cast<LineRepaintTextLayout*>(document()->documentLayout()) : nullptr;
    const QTextBlock first = firstVisibleBlock();
    if (!layout || !first.isValid()) return;
    QTextBlock last = first;
    qreal top = contentOffset().y();
    const qreal bottom = viewport()->height();
    for (QTextBlock block = first; block.isValid() && top <= bottom; block = block.next()) {
        last = block;
        top += blockHeight(block);
    }
    layout->keepShapesInView(first.blockNumber(), last.blockNumber());
}

void OrvelTextView::paintEvent(QPaintEvent* event) {
    // Before anything measures or draws a line: the find marks below, the base's text and caret.
    keepShapesInView();
    {
        QPainter painter(viewport());
        if (m_currentLineRect) painter.fillRect(*m_currentLineRect, paletteColour(EditorPalette::Colour::currentLine));
        if (!m_bracketRects.isEmpty()) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(paletteColour(EditorPalette::Colour::bracketMatch));
            for (const QRectF& r : m_bracketRects) painter.drawRoundedRect(r.adjusted(-0.5, 0, 0.5, 0), 2, 2);
        }
        if (!m_findHighlights.isEmpty()) {
            painter.setRenderHint(QPainter::Antialiasing, false);
            const QColor match = paletteColour(EditorPalette::Colour::findMatch);
            const QColor current = paletteColour(EditorPalette::Colour::currentFindMatch);
            // A keystroke paints its line alone: the other lines' matches are left where they are.
            for (const PaintedFindHighlight& painted : findHighlightsInView(QRectF(event->rect())))
                if (painted.rect.intersects(event->rect()))
                    painter.fillRect(painted.rect, painted.isCurrent ? current : match);
        }
    }
    QPlainTextEdit::paintEvent(event);
    if (LongLinePieces::holdsPieces(document())) paintHeldCharacters(event);
    if (m_showsInvisibles) paintInvisibles(event);
}

template <typename Paint>
void OrvelTextView::forEachPaintedBlock(const QRectF& dirty, Paint&& paint) {
    QPointF offset = contentOffset();
    const qreal bottom = viewport()->height();
    for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
        const QRectF r = blockBoundingRect(block).translated(offset);
        offset.ry() += r.height();
        if (r.top() > bottom) break;
        const QTextLayout* layout = block.layout();
        if (layout && r.bottom() >= dirty.top() && r.top() <= dirty.bottom()) paint(block, r, *layout);
    }
}

void OrvelTextView::paintHeldCharacters(QPaintEvent* event) {
    // The character a break between two pieces stands for is drawn at the end of the first, where
    // the caret before it stands.
    QPainter painter(viewport());
    painter.setFont(document()->defaultFont());
    painter.setPen(palette().color(QPalette::Text));
    const QFontMetricsF metrics(document()->defaultFont());
    const qreal left = contentOffset().x();
    forEachPaintedBlock(event->rect(), [&](const QTextBlock& block, const QRectF& r, const QTextLayout& layout) {
        if (layout.lineCount() == 0) return;
        const QTextBlock next = block.next();
        if (!LongLinePieces::continuesLine(next)) return;
        const QChar held = LongLinePieces::heldCharacter(next);
        if (held.isSpace()) return;
        // Past the last line's text: its width is known, where finding a cursor's place would
        // read the character attributes of the whole piece at every paint.
        const QTextLine line = layout.lineAt(layout.lineCount() - 1);
        const QPointF topLeft(left + layout.position().x() + line.x() + line.naturalTextWidth(),
                              r.top() + layout.position().y() + line.y());
        painter.drawText(topLeft + QPointF(0, metrics.ascent()), QString(held));
    });
}

void OrvelTextView::setFindHighlights(QList<TextRange> ranges, std::optional<TextRange> current) {
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const TextRange& a, const TextRange& b) { return a.location < b.location; });
    if (ranges == m_findHighlights && current == m_currentFindHighlight) return;
    m_findHighlights = std::move(ranges);
    m_currentFindHighlight = current;
    indexFindHighlights();
    viewport()->update();
}

void OrvelTextView::indexFindHighlights(qsizetype from) {
    m_findHighlightEnds.resize(size_t(m_findHighlights.size()));
    from = std::clamp<qsizetype>(from, 0, m_findHighlights.size());
    qsizetype end = from > 0 ? m_findHighlightEnds[size_t(from - 1)] : 0;
    for (qsizetype i = from; i < m_findHighlights.size(); ++i) {
        end = std::max(end, m_findHighlights[i].end());
        m_findHighlightEnds[size_t(i)] = end;
    }
}

void OrvelTextView::shiftFindHighlights(TextRange edited, qsizetype delta) {
    if (m_findHighlights.isEmpty() && !m_currentFindHighlight) return;
    // The edit replaced [location, location + removed) of the old text.
    const qsizetype from = edited.location;
    const qsizetype removedEnd = from + std::max<qsizetype>(edited.length - delta, 0);
    const auto shifted = [&](const TextRange& r) -> std::optional<TextRange> {
        if (r.end() <= from) return r;
        if (r.location >= removedEnd) return TextRange{r.location + delta, r.length};
        return std::nullopt;
    };
    // The matches before the first that reaches past the edit's start stay as they are; from it
    // on each moves or goes, in place: a keystroke costs the matches after it, not a copy of all.
    qsizetype first = 0;
    if (m_findHighlightEnds.size() == size_t(m_findHighlights.size()))
        first = std::upper_bound(m_findHighlightEnds.begin(), m_findHighlightEnds.end(), from) -
                m_findHighlightEnds.begin();
    qsizetype kept = first;
    for (qsizetype i = first; i < m_findHighlights.size(); ++i)
        if (const auto moved = shifted(m_findHighlights[i])) m_findHighlights[kept++] = *moved;
    if (kept < m_findHighlights.size()) m_findHighlights.resize(kept);
    if (m_currentFindHighlight) m_currentFindHighlight = shifted(*m_currentFindHighlight);
    indexFindHighlights(first);
}

QList<OrvelTextView::PaintedFindHighlight> OrvelTextView::findHighlightsInView(std::optional<QRectF> within) const {
    QList<PaintedFindHighlight> out;
    const QTextDocument* doc = document();
    if (!doc || m_findHighlights.isEmpty()) return out;
    const qsizetype length = textLength();
    QPointF offset = contentOffset();
    const qreal bottom = viewport()->height();
    for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
        const QRectF r = blockBoundingRect(block).translated(offset);
        offset.ry() += r.height();
        if (r.top() > bottom) break;
        if (within && (r.bottom() < within->top() || r.top() > within->bottom())) continue;
        const QTextLayout* layout = block.layout();
        if (!layout) continue;
        const qsizetype blockStart = block.position();
        const qsizetype blockEnd = blockStart + block.length();
        // The first match that may reach into this block, then those that start before its end.
        const auto firstReaching = std::upper_bound(m_findHighlightEnds.begin(), m_findHighlightEnds.end(), blockStart);
        for (qsizetype i = firstReaching - m_findHighlightEnds.begin(); i < m_findHighlights.size(); ++i) {
            const TextRange& range = m_findHighlights[i];
            if (range.location >= blockEnd) break;
            if (range.end() <= blockStart || range.location < 0 || range.length <= 0 || range.end() > length) continue;
            const bool isCurrent = m_currentFindHighlight == range;
            for (int n = 0; n < layout->lineCount(); ++n) {
                const QTextLine line = layout->lineAt(n);
                const qsizetype s = std::max<qsizetype>(range.location - blockStart, line.textStart());
                const qsizetype e = std::min<qsizetype>(range.end() - blockStart, line.textStart() + line.textLength());
                if (e <= s) continue;
                qreal left = line.cursorToX(int(s));
                qreal right = line.cursorToX(int(e));
                if (right < left) std::swap(left, right);
                const QPointF origin(contentOffset().x() + layout->position().x(), r.top() + layout->position().y());
                out.append(
                    {range, isCurrent, QRectF(origin.x() + left, origin.y() + line.y(), right - left, line.height())});
            }
        }
    }
    return out;
}

QList<InvisibleMarks::Mark> OrvelTextView::invisibleMarksInView() const {
    QList<InvisibleMarks::Mark> out;
    for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
        const auto r = blockRectInView(block);
        if (!r) break;
        for (InvisibleMarks::Mark mark : InvisibleMarks::marks(block.text(), block.next().isValid())) {
            mark.offset += block.position();
            out.append(mark);
        }
    }
    return out;
}

void OrvelTextView::paintInvisibles(QPaintEvent* event) {
    QPainter painter(viewport());
    const QFont font = InvisibleMarks::markFont(this->font());
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    painter.setPen(paletteColour(EditorPalette::Colour::invisibles));
    const qreal left = contentOffset().x();
    forEachPaintedBlock(event->rect(), [&](const QTextBlock& block, const QRectF& r, const QTextLayout& layout) {
        for (const InvisibleMarks::Mark& mark : InvisibleMarks::marks(block.text(), block.next().isValid())) {
            const QTextLine line = layout.lineForTextPosition(int(mark.offset));
            if (!line.isValid()) continue;
            const QPointF topLeft(left + layout.position().x() + line.cursorToX(int(mark.offset)),
                                  r.top() + layout.position().y() + line.y());
            painter.drawText(topLeft + QPointF(0, metrics.ascent()), mark.text);
        }
    });
}

#include "moc_OrvelTextView.cpp"
