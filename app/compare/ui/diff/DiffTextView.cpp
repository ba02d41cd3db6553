#include "compare/ui/diff/DiffTextView.h"

#include "common/FreedMemory.h"
#include "common/MonospaceFont.h"
#include "editor/LongLinePieces.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <algorithm>
#include <limits>
#include <cmath>
#include <utility>
#include <vector>

DiffTextView::DiffTextView(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setAcceptRichText(false);
    setLineWrapMode(QTextEdit::NoWrap);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    viewport()->setMouseTracking(true);
    document()->setDocumentMargin(4);
    QFont font = DiffPalette::font();
    font.setFamilies({monospaceFont().family()});
    document()->setDefaultFont(font);
    document()->setUndoRedoEnabled(false);
}

DiffTextView* DiffTextView::makeScrollView(QWidget* parent) {
    auto* view = new DiffTextView(parent);
    view->setFrameShape(QFrame::NoFrame);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    return view;
}

namespace {

// A column always ends with a line feed; the document has no empty block after it.
QString shownOf(const QString& columnText) {
    // Copied to its own length, not with the column's spare room.
    QString text(columnText.constData(), columnText.size() - (columnText.endsWith(QLatin1Char('\n')) ? 1 : 0));
    // The document starts a new block, or a frame, at these characters as it does at a line
    // feed; rows keep them (a CRLF text keeps its CRs), so they are shown as one character of
    // the same length and every row stays one line at its own positions.
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u == u'\r' || u == 0x2028 || u == 0x2029)
            c = QLatin1Char(' ');
        else if (u == 0xFDD0 || u == 0xFDD1)
            c = QChar(QChar::ReplacementCharacter);
    }
    return text;
}

}  // namespace

QString DiffTextView::textOfDocument() const {
    // The pieces' breaks back to their characters, and the lines' breaks to line feeds: the
    // document keeps no other paragraph separator.
    QString text = LongLinePieces::rawText(document());
    for (QChar& c : text)
        if (c == QChar::ParagraphSeparator) c = QLatin1Char('\n');
    return text;
}

const QString& DiffTextView::shownText() const {
    // Made when first asked for: a view that is only looked at holds no second copy of its text.
    if (!shownMade_) {
        shown_ = textOfDocument();
        shownMade_ = true;
    }
    return shown_;
}

bool DiffTextView::showsColumn(const RenderedColumn& column) const {
    if (column.text.size() != columnLength_ || column.backgrounds != m_column.backgrounds ||
        column.runs.size() != m_column.runs.size())
        return false;
    for (qsizetype k = 0; k < column.runs.size(); ++k) {
        if (column.runs[k].start != m_column.runs[k].start || column.runs[k].length != m_column.runs[k].length ||
            column.runFormat(k) != m_column.runFormat(k))
            return false;
    }
    // The column's text as it was handed in: the characters shown in place of others put back.
    QString text = shownMade_ ? shown_ : textOfDocument();
    for (const auto& [at, original] : std::as_const(replaced_)) text[qsizetype(at)] = QChar(original);
    if (endsWithFeed_) text += QLatin1Char('\n');
    return text == column.text;
}

void DiffTextView::setColumn(const RenderedColumn& column) {
    // The document holds the text; the view keeps the runs and bands, and what it needs to tell
    // whether a column handed in later is the one it shows.
    m_column.runs = column.runs;
    m_column.formats = column.formats;
    m_column.overflow = column.overflow;
    m_column.backgrounds = column.backgrounds;
    columnLength_ = column.text.size();
    endsWithFeed_ = column.text.endsWith(QLatin1Char('\n'));
    replaced_.clear();
    QString shown = shownOf(column.text);
    for (qsizetype k = 0; k < shown.size(); ++k)
        if (shown.at(k) != column.text.at(k)) replaced_.append({quint32(k), column.text.at(k).unicode()});
    noteBandOrder();
    // Filled before any layout sees it: a view lays a document it is handed out once, where it
    // lays out again each part of the one it shows that a change touches.
    setExtraSelections({});
    QTextDocument* const previous = document();
    auto* doc = new QTextDocument(this);
    doc->setDocumentMargin(previous->documentMargin());
    doc->setDefaultFont(previous->defaultFont());
    doc->setUndoRedoEnabled(false);
    // No page, no layout: the view gives it its page when it shows it, where the default page
    // has each step of the filling lay out what it touched.
    doc->setPageSize(QSizeF(0, 0));
    shownMade_ = false;
    // Split in place: the shown text becomes the stored one.
    LongLinePieces::Split split = LongLinePieces::split(std::move(shown));
    doc->setPlainText(split.stored);
    LongLinePieces::markPieces(doc, split);
    // The document holds its own copy from here on.
    split.stored = QString();
    paintedRuns_.clear();
    colouredWindows_.clear();
    colouredPlace_.clear();
    heldFormats_.clear();
    lineBlocks_.clear();
    paddedBlocks_.clear();
    if (!split.breaks.empty()) {
        // Room at the right of a piece for the character drawn after it, so the widest piece
        // can be scrolled to its end.
        const qreal room = 2 * QFontMetricsF(doc->defaultFont()).maxWidth();
        QTextCursor cursor(doc);
        cursor.beginEditBlock();
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
            if (!LongLinePieces::continuesLine(b)) lineBlocks_.append(b.blockNumber());
            if (!LongLinePieces::continuesLine(b.next())) continue;
            QTextBlockFormat format = b.blockFormat();
            format.setRightMargin(room);
            cursor.setPosition(b.position());
            cursor.setBlockFormat(format);
        }
        cursor.endEditBlock();
    }
    // Every block's start and line, read once: a block finds its position by a walk of the
    // document's tree. A break between two pieces is the held character at its position.
    QList<QTextBlock> blocks;
    QList<int> starts;
    QList<int> lineOf;
    int lines = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        if (!LongLinePieces::continuesLine(b)) ++lines;
        blocks.append(b);
        starts.append(b.position());
        lineOf.append(lines - 1);
    }
    starts.append(doc->characterCount());
    const qsizetype blockCount = blocks.size();
    // Calls `use` for each block the run reaches, with the part of the run in it (in document
    // positions, the block's closing break left out) and whether the run covers that break. A
    // run mostly starts in the block the run before it started in, or the next one.
    qsizetype near = 0;
    const auto eachPiece = [&](qsizetype r, const auto& use) {
        const int start = int(column.runStart(r)), end = int(column.runEnd(r));
        qsizetype k = near;
        if (starts[k] > start || start >= starts[k + 1]) {
            if (k + 2 <= blockCount && starts[k + 1] <= start && start < starts[k + 2]) {
                ++k;
            } else {
                k = std::upper_bound(starts.cbegin(), std::prev(starts.cend()), start) - starts.cbegin();
                if (k > 0) --k;
            }
        }
        near = std::min(k, blockCount - 1);
        for (; k < blockCount && starts[k] < end; ++k) {
            const int held = starts[k + 1] - 1;
            use(k, std::max(start, starts[k]), std::min(end, held), held >= start && held < end);
        }
    };
    // Each format of the column's table once: whether it is an anchor, and as the view sets it
    // (the system's fixed font can be a proportional family; gutters need one width).
    std::vector<char> anchor(std::size_t(column.formats.size()));
    QList<QTextCharFormat> fixedFormats = column.formats;
    for (qsizetype f = 0; f < column.formats.size(); ++f) {
        anchor[std::size_t(f)] = column.formats[f].isAnchor();
        if (fixedFormats[f].hasProperty(QTextFormat::FontFamilies))
            fixedFormats[f].setFontFamilies({monospaceFont().family()});
    }
    const auto formatIndex = [&column](qsizetype r) {
        const quint16 format = column.runs[r].format;
        return qsizetype(format == ColumnRun::kOverflowFormat ? column.overflow.value(r) : format);
    };
    // A line's count of formats decides whether its layout takes them.
    QList<qsizetype> perLine(lines);
    if (blockCount > 0) {
        for (qsizetype r = 0; r < column.runs.size(); ++r) {
            if (column.runs[r].length <= 0 || anchor[std::size_t(formatIndex(r))]) continue;
            eachPiece(r, [&](qsizetype k, int from, int to, bool) {
                if (to > from) ++perLine[lineOf[k]];
            });
        }
    }
    QList<QList<QTextLayout::FormatRange>> formats(blockCount);
    // The ranges of the block the last run reached (a block's number is its place in the list;
    // a new key may move the table's entries, so the place is found again for another block).
    qsizetype rangesOf = -1;
    QList<std::pair<int, int>>* ranges = nullptr;
    for (qsizetype r = 0; blockCount > 0 && r < column.runs.size(); ++r) {
        if (column.runs[r].length <= 0) continue;
        const qsizetype f = formatIndex(r);
        // Anchors need real character formats: a click and a tool tip find them there.
        if (anchor[std::size_t(f)]) {
            const QTextCharFormat& format = column.formats[f];
            eachPiece(r, [&](qsizetype, int from, int to, bool) {
                if (to <= from) return;
                QTextCursor cursor(doc);
                cursor.setPosition(from);
                cursor.setPosition(to, QTextCursor::KeepAnchor);
                cursor.mergeCharFormat(format);
            });
            continue;
        }
        const QTextCharFormat& fixed = fixedFormats[f];
        eachPiece(r, [&](qsizetype k, int from, int to, bool coversHeld) {
            if (to > from) {
                // A line coloured when painted keeps where its runs are, not copies of them: only
                // the pieces in view take their colours.
                if (perLine[lineOf[k]] > kLayoutFormatsPerLine) {
                    if (rangesOf != k) {
                        ranges = &paintedRuns_[int(k)];
                        rangesOf = k;
                    }
                    if (!ranges->isEmpty() && ranges->back().second == r)
                        ++ranges->back().second;
                    else
                        ranges->append({int(r), int(r + 1)});
                } else {
                    formats[k].append({from - starts[k], to - from, fixed});
                }
            }
            if (coversHeld && k + 1 < blockCount && LongLinePieces::continuesLine(blocks[k + 1]))
                heldFormats_[int(k + 1)].merge(fixed);
        });
    }
    for (qsizetype k = 0; k < blockCount; ++k)
        if (perLine[lineOf[k]] <= kLayoutFormatsPerLine) blocks[k].layout()->setFormats(formats[k]);
    // A long line's held characters mostly merge to the same few formats: equal ones share one,
    // where each merged on its own holds its own copy of the properties.
    QList<QTextCharFormat> distinct;
    for (QTextCharFormat& format : heldFormats_) {
        const auto same = std::find(distinct.cbegin(), distinct.cend(), format);
        if (same != distinct.cend())
            format = *same;
        else if (distinct.size() < 64)
            distinct.append(format);
    }
    // A new text is read from its start.
    // Qt deletes the view's first document itself; one made here is deleted here.
    const bool made = previous->parent() == this;
    setDocument(doc);
    if (made) delete previous;
    // A short text is laid out whole at once; a long one (a minified file's line is a few
    // hundred thousand glyphs to shape) only as far as it shows, the rest in the layout's
    // own later steps, and those who need every line's place wait for the end.
    awaitingLayout_ = column.text.size() > kEagerLayoutLength;
    if (awaitingLayout_) {
        connect(doc->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, [this, doc] {
            if (document() != doc || !awaitingLayout_ || !laidOutWhole()) return;
            awaitingLayout_ = false;
            Q_EMIT wholeLayoutDone();
        });
    } else {
        doc->size();
    }
    // Filling a long column frees as much as it keeps (its split copy, the document's grown
    // buffers); the allocator keeps those pages unless told to give them back.
    if (column.text.size() >= LineBuilder::kReturnFreedAfter) returnFreedMemory();
    viewport()->update();
}

void DiffTextView::setLineBackgrounds(const QList<LineBackground>& backgrounds) {
    m_column.backgrounds = backgrounds;
    noteBandOrder();
    viewport()->update();
}

void DiffTextView::noteBandOrder() {
    const auto& bands = m_column.backgrounds;
    m_bandsInOrder = std::is_sorted(bands.cbegin(), bands.cend(), [](const LineBackground& a, const LineBackground& b) {
        return a.start < b.start || (a.start == b.start && a.length < b.length);
    });
    // Overlapping bands would be found out of order by the search.
    for (qsizetype k = 1; m_bandsInOrder && k < bands.size(); ++k)
        m_bandsInOrder = bands[k - 1].start + bands[k - 1].length <= bands[k].start;
}

qreal DiffTextView::scrollTop() const { return verticalScrollBar()->value(); }

int DiffTextView::lineCount() const {
    return lineBlocks_.isEmpty() ? document()->blockCount() : int(lineBlocks_.size());
}

int DiffTextView::lineOfBlock(int blockNumber) const {
    if (lineBlocks_.isEmpty()) return blockNumber;
    const auto after = std::upper_bound(lineBlocks_.cbegin(), lineBlocks_.cend(), blockNumber);
    return int(std::max<qsizetype>(0, after - lineBlocks_.cbegin() - 1));
}

std::pair<int, int> DiffTextView::blocksOfLine(int line) const {
    if (lineBlocks_.isEmpty()) return {line, line};
    if (line < 0 || line >= lineBlocks_.size()) return {-1, -1};
    const int last = line + 1 < lineBlocks_.size() ? lineBlocks_[line + 1] - 1 : document()->blockCount() - 1;
    return {lineBlocks_[line], last};
}

std::optional<std::pair<qreal, qreal>> DiffTextView::lineSpan(qsizetype line) const {
    if (line < 0 || line > std::numeric_limits<int>::max()) return std::nullopt;
    const auto [first, last] = blocksOfLine(int(line));
    const QTextBlock top = document()->findBlockByNumber(first);
    const QTextBlock bottom = document()->findBlockByNumber(last);
    if (!top.isValid() || !bottom.isValid()) return std::nullopt;
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    // With the room alignRows gave below it, which the block's rectangle leaves out.
    return std::make_pair(layout->blockBoundingRect(top).top(),
                          layout->blockBoundingRect(bottom).bottom() + bottom.blockFormat().bottomMargin());
}

void DiffTextView::alignRows(const QList<DiffTextView*>& views) {
    // The room given before goes first: a side may have been filled anew since.
    for (DiffTextView* view : views) {
        if (!view) continue;
        for (const int number : std::exchange(view->paddedBlocks_, {})) {
            const QTextBlock block = view->document()->findBlockByNumber(number);
            if (!block.isValid()) continue;
            QTextBlockFormat format = block.blockFormat();
            format.clearProperty(QTextFormat::BlockBottomMargin);
            QTextCursor(block).setBlockFormat(format);
        }
    }
    // The lines cut into pieces on any side, in order.
    QList<int> lines;
    for (const DiffTextView* view : views) {
        if (!view) continue;
        for (qsizetype line = 0; line < view->lineBlocks_.size(); ++line) {
            const auto [first, last] = view->blocksOfLine(int(line));
            if (last > first) lines.append(int(line));
        }
    }
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    for (const int line : lines) {
        qreal tallest = 0;
        QList<qreal> heights;
        for (const DiffTextView* view : views) {
            const auto span = view ? view->lineSpan(line) : std::nullopt;
            heights.append(span ? span->second - span->first : -1);
            tallest = std::max(tallest, heights.back());
        }
        for (qsizetype k = 0; k < views.size(); ++k) {
            if (heights[k] < 0 || heights[k] >= tallest) continue;
            // Room below the line's last row, as a margin of its block.
            const QTextBlock last = views[k]->document()->findBlockByNumber(views[k]->blocksOfLine(line).second);
            QTextBlockFormat format = last.blockFormat();
            format.setBottomMargin(tallest - heights[k]);
            QTextCursor(last).setBlockFormat(format);
            views[k]->paddedBlocks_.append(last.blockNumber());
        }
    }
}

bool DiffTextView::laidOutWhole() const {
    // The layout goes through the blocks in order, and a block it has not reached has no row.
    const QTextLayout* last = document()->lastBlock().layout();
    return !awaitingLayout_ || (last && last->lineCount() > 0);
}

qreal DiffTextView::shownHeight() const {
    if (laidOutWhole()) return document()->size().height();
    return verticalScrollBar()->maximum() + viewport()->height();
}

int DiffTextView::blockNumberAt(int y) const {
    // By the blocks' heights, not a hit test: that walks a long line's glyphs.
    const qreal at = y + verticalScrollBar()->value();
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    const int count = document()->blockCount();
    const auto topOf = [&](int number) {
        return layout->blockBoundingRect(document()->findBlockByNumber(number)).top();
    };
    // Asking for a block's place lays out the text up to it: the bound is found by doubling
    // steps from the top, so no more than twice the rows up to the point are laid out.
    int low = 0, high = 1;
    while (high < count && topOf(high) <= at) {
        low = high;
        high = high * 2;
    }
    high = std::min(high, count) - 1;
    while (low < high) {
        const int middle = low + (high - low + 1) / 2;
        if (topOf(middle) <= at)
            low = middle;
        else
            high = middle - 1;
    }
    return low;
}

void DiffTextView::colourVisibleRuns(const QRect& area) {
    // Finding the window costs a walk of the line's items: only when the view moved.
    const QList<int> place{horizontalScrollBar()->value(),
                           verticalScrollBar()->value(),
                           area.left(),
                           area.top(),
                           area.width(),
                           area.height()};
    if (place == colouredPlace_) return;
    colouredPlace_ = place;
    QList<std::tuple<int, int, int>> windows;
    const int firstLine = blockNumberAt(area.top());
    const int lastLine = blockNumberAt(area.bottom());
    QAbstractTextDocumentLayout* documentLayout = document()->documentLayout();
    const qreal cell = std::max<qreal>(1, QFontMetricsF(document()->defaultFont()).horizontalAdvance(QLatin1Char('M')));
    for (auto it = paintedRuns_.cbegin(); it != paintedRuns_.cend(); ++it) {
        if (it.key() < firstLine || it.key() > lastLine) continue;
        const QTextBlock block = document()->findBlockByNumber(it.key());
        // From the font's cell width, checked against the layout: xToCursor walks a long
        // line's glyphs, cursorToX only its items up to the position.
        // The block's rectangle first: asking for it lays the block out if it is not yet.
        const qreal left = horizontalScrollBar()->value() - documentLayout->blockBoundingRect(block).left();
        const QTextLayout* layout = block.layout();
        if (!layout || layout->lineCount() < 1) continue;
        const QTextLine line = layout->lineAt(0);
        const int last = block.length() - 1;
        const auto positionAt = [&](qreal x) {
            int at = std::clamp(int(x / cell), 0, last);
            for (int step = 0; step < 8; ++step) {
                const qreal error = line.cursorToX(at) - x;
                if (std::abs(error) < cell) break;
                at = std::clamp(at - int(error / cell), 0, last);
            }
            return at;
        };
        // The right edge from the left one: at least half a cell a character, with room over.
        const int from = std::max(0, positionAt(left + area.left()) - 2);
        const int to = std::min(last, from + 2 * int(std::ceil(area.width() / cell)) + 64);
        if (to > from) windows.append({it.key(), from, to});
    }
    if (windows == colouredWindows_) return;
    // The pieces' own formats, not extra selections: those draw a whole row again for each.
    // Only the pieces whose window moved are laid out again.
    QHash<int, std::pair<int, int>> now;
    for (const auto& [number, from, to] : windows) now.insert(number, {from, to});
    for (const auto& [number, from, to] : std::as_const(colouredWindows_)) {
        if (now.contains(number)) continue;
        const QTextBlock block = document()->findBlockByNumber(number);
        if (block.isValid()) recolour(block, {});
    }
    for (const auto& [number, from, to] : windows) {
        if (colouredWindows_.contains(std::make_tuple(number, from, to))) continue;
        const QTextBlock block = document()->findBlockByNumber(number);
        const int at = block.position();
        const RenderedColumn& column = m_column;
        // Pieces that no run starts or ends inside, so each shows its formats merged in order.
        QList<int> cuts{from, to};
        QList<int> covering;
        for (const auto& [first, last] : paintedRuns_[number]) {
            for (int k = first; k < last; ++k) {
                const int start = int(column.runStart(k)) - at, end = int(column.runEnd(k)) - at;
                if (end <= from || start >= to) continue;
                covering.append(k);
                if (start > from) cuts.append(start);
                if (end < to) cuts.append(end);
            }
        }
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        QList<QTextLayout::FormatRange> shown;
        for (qsizetype c = 0; c + 1 < cuts.size(); ++c) {
            QTextCharFormat merged;
            for (const int k : covering)
                if (int(column.runStart(k)) - at <= cuts[c] && int(column.runEnd(k)) - at >= cuts[c + 1])
                    merged.merge(column.runFormat(k));
            // Colours only: the glyphs' places stay those of the plain layout.
            QTextCharFormat colours;
            if (merged.hasProperty(QTextFormat::ForegroundBrush)) colours.setForeground(merged.foreground());
            if (merged.hasProperty(QTextFormat::BackgroundBrush)) colours.setBackground(merged.background());
            if (colours.properties().isEmpty()) continue;
            shown.append({cuts[c], cuts[c + 1] - cuts[c], colours});
        }
        recolour(block, shown);
    }
    colouredWindows_ = windows;
}

void DiffTextView::recolour(const QTextBlock& block, const QList<QTextLayout::FormatRange>& colours) {
    QTextLayout* layout = block.layout();
    if (!layout || layout->lineCount() != 1) return;
    // Laid out again as the document laid it out, one row in the same place: the colours move no
    // glyph, and the document's own layout would go over the blocks after it as well.
    const QTextLine before = layout->lineAt(0);
    const QPointF at = before.position();
    const qreal width = before.width();
    const bool leading = before.leadingIncluded();
    layout->setFormats(colours);
    layout->beginLayout();
    QTextLine line = layout->createLine();
    line.setLeadingIncluded(leading);
    line.setLineWidth(width);
    line.setPosition(at);
    layout->endLayout();
}

void DiffTextView::paintEvent(QPaintEvent* event) {
    // The whole viewport, not the rect being painted: the selections stay put while it is still.
    if (!paintedRuns_.isEmpty()) colourVisibleRuns(viewport()->rect());
    if (!m_column.backgrounds.isEmpty()) {
        QPainter painter(viewport());
        const auto appearance = DiffPalette::currentAppearance();
        const qreal dy = verticalScrollBar()->value();
        QAbstractTextDocumentLayout* layout = document()->documentLayout();
        // Bands are written in text order, so only those from the first visible line to the
        // last need their geometry; a list in any other order is walked whole.
        auto from = m_column.backgrounds.cbegin();
        auto to = m_column.backgrounds.cend();
        const QTextBlock firstShown = document()->findBlockByNumber(blockNumberAt(event->rect().top()));
        const QTextBlock lastShown = document()->findBlockByNumber(blockNumberAt(event->rect().bottom()));
        const int firstVisible = firstShown.position();
        const int lastVisible = lastShown.position() + lastShown.length();
        if (m_bandsInOrder) {
            from = std::lower_bound(from, to, firstVisible,
                                    [](const LineBackground& band, int at) { return band.start + band.length < at; });
            to = std::upper_bound(from, to, lastVisible,
                                  [](int at, const LineBackground& band) { return at < band.start; });
        }
        for (auto it = from; it != to; ++it) {
            const LineBackground& band = *it;
            // Only its visible part: the place of a long line's last piece would lay out every
            // piece before it.
            const qsizetype bandEnd = band.start + std::max<qsizetype>(band.length, 1) - 1;
            if (bandEnd < firstVisible || band.start >= lastVisible) continue;
            const QTextBlock first = document()->findBlock(int(std::max<qsizetype>(band.start, firstVisible)));
            const QTextBlock last = document()->findBlock(int(std::min<qsizetype>(bandEnd, lastVisible - 1)));
            if (!first.isValid()) continue;
            const QRectF top = layout->blockBoundingRect(first);
            const QRectF bottom = last.isValid() ? layout->blockBoundingRect(last) : top;
            const QRectF rect(0, top.top() - dy, viewport()->width(), bottom.bottom() - top.top());
            if (rect.intersects(event->rect())) painter.fillRect(rect, DiffPalette::line(band.role, appearance));
        }
    }
    QTextEdit::paintEvent(event);
    if (LongLinePieces::holdsPieces(document())) paintHeldCharacters(event->rect());
}

void DiffTextView::paintHeldCharacters(const QRect& area) {
    QPainter painter(viewport());
    const QFont font = document()->defaultFont();
    const QFontMetricsF metrics(font);
    const QColor ink = palette().color(QPalette::Text);
    const QPointF scroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const int lastNumber = blockNumberAt(area.bottom());
    for (QTextBlock block = document()->findBlockByNumber(blockNumberAt(area.top()));
         block.isValid() && block.blockNumber() <= lastNumber; block = block.next()) {
        const QTextBlock next = block.next();
        if (!LongLinePieces::continuesLine(next)) continue;
        const QChar held = LongLinePieces::heldCharacter(next);
        const QTextLayout* layout = block.layout();
        if (!layout || layout->lineCount() == 0) continue;
        // Past the last row's text: its width is known, where finding a cursor's place would
        // read the character attributes of the whole piece.
        const QTextLine line = layout->lineAt(layout->lineCount() - 1);
        const QPointF topLeft = layout->position() + QPointF(line.x() + line.naturalTextWidth(), line.y()) - scroll;
        const QTextCharFormat format = heldFormats_.value(next.blockNumber());
        const QRectF cell(topLeft, QSizeF(metrics.horizontalAdvance(held), line.height()));
        if (format.hasProperty(QTextFormat::BackgroundBrush)) painter.fillRect(cell, format.background());
        if (held.isSpace()) continue;
        QFont shown = font;
        if (format.hasProperty(QTextFormat::FontWeight)) shown.setWeight(format.font().weight());
        painter.setFont(shown);
        painter.setPen(format.hasProperty(QTextFormat::ForegroundBrush) ? format.foreground().color() : ink);
        painter.drawText(topLeft + QPointF(0, line.ascent()), QString(held));
    }
}

QMimeData* DiffTextView::createMimeDataFromSelection() const {
    if (!LongLinePieces::holdsPieces(document())) return QTextEdit::createMimeDataFromSelection();
    // The breaks between the pieces of a long line are the characters they stand for; the text
    // shown holds them in place.
    const QTextCursor cursor = textCursor();
    QString selected = shownText().mid(cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart());
    selected.replace(QChar::Nbsp, u' ');
    auto* plain = new QMimeData;
    plain->setText(selected);
    return plain;
}

std::optional<QTextBlock> DiffTextView::blockAt(const QPoint& point, bool needTop) const {
    if (document()->isEmpty()) return std::nullopt;
    const QTextCursor cursor = cursorForPosition(point);
    const QTextBlock block = cursor.block();
    if (!block.isValid()) return std::nullopt;
    const QRectF rect = document()->documentLayout()->blockBoundingRect(block);
    const qreal y = point.y() + verticalScrollBar()->value();
    if (y >= rect.bottom() || (needTop && y < rect.top())) return std::nullopt;
    return block;
}

std::optional<int> DiffTextView::foldID(const QPoint& point) const {
    if (!m_foldClicks) return std::nullopt;
    const auto block = blockAt(point, true);
    if (!block) return std::nullopt;
    for (auto it = block->begin(); !it.atEnd(); ++it) {
        const QTextCharFormat format = it.fragment().charFormat();
        if (format.isAnchor()) {
            if (const auto id = foldIDFromLink(format.anchorHref())) return id;
        }
    }
    return std::nullopt;
}

std::optional<int> DiffTextView::lineIndex(const QPoint& point) const {
    const auto block = blockAt(point, false);
    if (!block) return std::nullopt;
    return lineOfBlock(block->blockNumber());
}

void DiffTextView::mousePressEvent(QMouseEvent* event) {
    m_pressAt.reset();
    if (event->button() == Qt::LeftButton) {
        m_pressAt = event->position().toPoint();
        if (const auto id = foldID(event->position().toPoint())) {
            m_pressAt.reset();
            Q_EMIT foldClicked(*id);
            event->accept();
            return;
        }
    }
    QTextEdit::mousePressEvent(event);
}

void DiffTextView::mouseMoveEvent(QMouseEvent* event) {
    QTextEdit::mouseMoveEvent(event);
    // Links (the fold lines' "Show these lines") show the pointing hand.
    const bool onLink = !anchorAt(event->position().toPoint()).isEmpty();
    viewport()->setCursor(onLink ? Qt::PointingHandCursor : Qt::IBeamCursor);
}

void DiffTextView::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    const bool click = m_pressAt && (at - *m_pressAt).manhattanLength() < QApplication::startDragDistance();
    m_pressAt.reset();
    if (event->button() == Qt::LeftButton && click && m_foldLinkClicks) {
        if (const auto id = foldIDFromLink(anchorAt(at))) {
            event->accept();
            Q_EMIT foldLinkClicked(*id);
            return;
        }
    }
    QTextEdit::mouseReleaseEvent(event);
}

void DiffTextView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QPoint point = event->position().toPoint();
        if (const auto id = foldID(point)) {
            Q_EMIT foldClicked(*id);
            event->accept();
            return;
        }
        if (m_lineDoubleClicks) {
            if (const auto line = lineIndex(point)) {
                Q_EMIT lineDoubleClicked(*line);
                event->accept();
                return;
            }
        }
    }
    QTextEdit::mouseDoubleClickEvent(event);
}

void DiffTextView::showFindBar() {
    if (!m_findBar) {
        m_findBar = new QWidget(this);
        m_findBar->setAutoFillBackground(true);
        m_findBar->setAccessibleName(QStringLiteral("Find"));
        auto* row = new QHBoxLayout(m_findBar);
        row->setContentsMargins(6, 4, 6, 4);
        row->setSpacing(6);
        m_findField = new QLineEdit(m_findBar);
        m_findField->setPlaceholderText(QStringLiteral("Find"));
        m_findField->setClearButtonEnabled(true);
        m_findField->setMinimumWidth(180);
        m_findField->installEventFilter(this);
        m_findStatus = new QLabel(m_findBar);
        row->addWidget(m_findField);
        row->addWidget(m_findStatus);
        connect(m_findField, &QLineEdit::textEdited, this, [this] {
            // Each new text searches again from the start.
            QTextCursor start(document());
            setTextCursor(start);
            findFromField(false);
        });
    }
    m_findBar->show();
    m_findBar->raise();
    placeFindBar();
    m_findField->setFocus(Qt::ShortcutFocusReason);
    m_findField->selectAll();
}

void DiffTextView::placeFindBar() {
    if (!m_findBar) return;
    m_findBar->adjustSize();
    const QRect area = viewport()->geometry();
    m_findBar->move(area.right() - m_findBar->width() - 8, area.top() + 4);
}

void DiffTextView::findFromField(bool backwards) {
    const QString needle = m_findField->text();
    if (needle.isEmpty()) {
        m_findStatus->clear();
        return;
    }
    // In the text shown, not the document: a match may cross the break between two pieces.
    const QString& shown = shownText();
    const auto search = [&](qsizetype from) {
        const qsizetype at = backwards ? (from < 0 ? -1 : shown.lastIndexOf(needle, from, Qt::CaseInsensitive))
                                       : shown.indexOf(needle, from, Qt::CaseInsensitive);
        if (at < 0) return false;
        QTextCursor cursor(document());
        cursor.setPosition(int(at));
        cursor.setPosition(int(at + needle.size()), QTextCursor::KeepAnchor);
        setTextCursor(cursor);
        ensureCursorVisible();
        return true;
    };
    const QTextCursor current = textCursor();
    bool found = search(backwards ? current.selectionStart() - 1 : current.selectionEnd());
    // Wrap around once.
    if (!found) found = search(backwards ? shown.size() - 1 : 0);
    m_findStatus->setText(found ? QString() : QStringLiteral("Not found"));
}

void DiffTextView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Find)) {
        showFindBar();
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

bool DiffTextView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_findField && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            findFromField(key->modifiers().testFlag(Qt::ShiftModifier));
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            m_findBar->hide();
            setFocus(Qt::OtherFocusReason);
            return true;
        }
    }
    return QTextEdit::eventFilter(watched, event);
}

void DiffTextView::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    placeFindBar();
}

#include "moc_DiffTextView.cpp"
