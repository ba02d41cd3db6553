#include "database/ui/SqlHighlighter.h"

#include "database/SchemaMetadata.h"
#include "database/ui/grid/GridDelegate.h"
#include "widgets/ui/UiStyle.h"

#include <QScopedValueRollback>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <limits>
#include <utility>

using SqlTokenMap::LineState;
using SqlTokenMap::Token;

namespace {

constexpr qsizetype kNoTail = std::numeric_limits<qsizetype>::max() / 2;

// What a line was last coloured with: its lexer state at the end, and where its last quote and
// the opener of a comment still open at its end sit, so the text's tails are found from the end.
struct LineData : QTextBlockUserData {
    int startState = -1;  // LineState::code() the line was coloured from; -1: never coloured
    int endState = -1;
    qsizetype lastQuote = -1;
    qsizetype openComment = -1;
    bool hasCloser = false;  // the line holds "*/"
};

LineData* lineData(const QTextBlock& block) { return static_cast<LineData*>(block.userData()); }

}  // namespace

SqlHighlighter::SqlHighlighter(QTextDocument* document, QWidget* appearance, QObject* parent)
    : QSyntaxHighlighter(parent), appearance_(appearance) {
    // One slot before the base class's own reformat and one after it: the pass is timed from the
    // edit, and the tails are settled once its lines are coloured.
    before_ = connect(document, &QTextDocument::contentsChange, this, &SqlHighlighter::beforeChange);
    setDocument(document);
    after_ = connect(document, &QTextDocument::contentsChange, this, [this] { afterChange(); });
    pendingFrom_ = pendingTo_ = literalTail_ = commentTail_ = QTextCursor(document);
}

SqlHighlighter::~SqlHighlighter() {
    // The base class clears the formats as it lets the document go, which the document reports
    // as a change: by then this part is gone.
    disconnect(before_);
    disconnect(after_);
}

void SqlHighlighter::setMetadata(SchemaMetadata* metadata) {
    if (metadata_ == metadata) return;
    metadata_ = metadata;
    refresh();
}

void SqlHighlighter::refresh() {
    {
        // A whole pass: it runs to the end, and the change it makes to the layout is no edit.
        QScopedValueRollback<bool> own(ownChange_, true);
        pass_.invalidate();
        rehighlight();
    }
    tailsStale_ = true;
    settle();
}

bool SqlHighlighter::busy() const { return pending_; }

QColor SqlHighlighter::color(Token token, bool dark) {
    switch (token) {
    case Token::none:
        return {};
    case Token::number:
        return UiStyle::green();
    case Token::keyword:
        return UiStyle::blue();
    case Token::literal:
        return UiStyle::red();
    case Token::comment:
        return UiStyle::grey();
    case Token::table:
        return dark ? QColor::fromRgbF(0.788f, 0.663f, 0.31f) : QColor::fromRgbF(0.514f, 0.424f, 0.157f);
    case Token::schema:
        return dark ? QColor::fromRgbF(0.31f, 0.796f, 0.31f) : QColor::fromRgbF(0.071f, 0.663f, 0.071f);
    case Token::column:
        return dark ? QColor::fromRgbF(0.435f, 0.706f, 0.812f) : QColor::fromRgbF(0.157f, 0.424f, 0.514f);
    }
    return {};
}

void SqlHighlighter::beforeChange(int position, int, int) {
    if (ownChange_) return;
    pass_.start();
    // An edit at or past a tail may move it: a quote or closer added after it, the tail deleted.
    // (The cursors have moved with the edit already.)
    if ((hasLiteralTail_ && position + 2 >= literalTail_.position()) ||
        (hasCommentTail_ && position + 2 >= commentTail_.position()))
        tailsStale_ = true;
}

void SqlHighlighter::afterChange() {
    if (ownChange_) return;
    settle();
    pass_.invalidate();
}

void SqlHighlighter::schedule(qsizetype from, qsizetype to) {
    if (!document()) return;
    if (pending_) {
        from = std::min<qsizetype>(from, pendingFrom_.position());
        to = std::max<qsizetype>(to, pendingTo_.position());
    }
    const qsizetype end = document()->characterCount() - 1;
    pendingFrom_.setPosition(int(std::clamp<qsizetype>(from, 0, end)));
    pendingTo_.setPosition(int(std::clamp<qsizetype>(to, 0, end)));
    pending_ = true;
    if (!sliceQueued_) {
        sliceQueued_ = true;
        QTimer::singleShot(0, this, &SqlHighlighter::colourSlice);
    }
}

void SqlHighlighter::colourSlice() {
    sliceQueued_ = false;
    if (!pending_ || !document()) return;
    const bool outer = !pass_.isValid();
    if (outer) pass_.start();
    pending_ = false;
    const qsizetype to = pendingTo_.position();
    QTextBlock block = document()->findBlock(pendingFrom_.position());
    bool first = true;
    while (block.isValid()) {
        // Every slice colours at least one line, so the work always moves on.
        if (!first && pass_.elapsed() > slice_.count()) {
            schedule(block.position(), to);
            break;
        }
        first = false;
        {
            QScopedValueRollback<bool> own(ownChange_, true);
            rehighlightBlock(block);
        }
        if (block.position() + block.length() > to) break;
        block = block.next();
    }
    settle();
    if (outer) pass_.invalidate();
}

void SqlHighlighter::settle() {
    if (pending_ || !tailsStale_ || !document()) return;
    tailsStale_ = false;
    const Tails was{hasLiteralTail_ ? literalTail_.position() : -1, hasCommentTail_ ? commentTail_.position() : -1};
    const Tails now = findTails();
    if (now == was) return;
    hasLiteralTail_ = now.literal >= 0;
    hasCommentTail_ = now.comment >= 0;
    if (hasLiteralTail_) literalTail_.setPosition(int(now.literal));
    if (hasCommentTail_) commentTail_.setPosition(int(now.comment));
    // The lines whose colours depend on where a tail is: those between its old and new place
    // (to the end when there was or is none).
    const qsizetype end = document()->characterCount() - 1;
    qsizetype from = end, to = -1;
    const auto span = [&](qsizetype a, qsizetype b) {
        if (a == b) return;
        const qsizetype low = a < 0 ? b : b < 0 ? a : std::min(a, b);
        const qsizetype high = a < 0 || b < 0 ? end : std::max(a, b);
        from = std::min(from, low);
        to = std::max(to, high);
    };
    span(was.literal, now.literal);
    span(was.comment, now.comment);
    if (to < 0) return;
    schedule(from, to);
    // Within the edit's own pass where there is time left; the rest in slices.
    if (pass_.isValid()) colourSlice();
}

bool SqlHighlighter::closedBelow(const QTextBlock& block, const QString& text, qsizetype from) {
    if (text.indexOf(QLatin1String("*/"), from) >= 0) return true;
    // Lines coloured before say whether they hold a closer; only the others are read.
    for (QTextBlock b = block.next(); b.isValid(); b = b.next()) {
        const LineData* d = lineData(b);
        if (d && d->endState >= 0 ? d->hasCloser : b.text().contains(QLatin1String("*/"))) return true;
    }
    return false;
}

SqlHighlighter::Tails SqlHighlighter::findTails() const {
    Tails tails;
    const QTextBlock last = document()->lastBlock();
    const LineData* data = lineData(last);
    if (!data || data->endState < 0) return tails;
    const LineState end = LineState::fromCode(data->endState);
    if (end.oddQuotes)
        for (QTextBlock b = last; b.isValid(); b = b.previous())
            if (const LineData* d = lineData(b); d && d->lastQuote >= 0) {
                tails.literal = b.position() + d->lastQuote;
                break;
            }
    if (end.inComment)
        for (QTextBlock b = last; b.isValid(); b = b.previous())
            if (const LineData* d = lineData(b); d && d->openComment >= 0) {
                tails.comment = b.position() + d->openComment;
                break;
            }
    return tails;
}

void SqlHighlighter::highlightBlock(const QString& text) {
    const QTextBlock block = currentBlock();
    const qsizetype start = block.position();
    const QTextBlock previous = block.previous();
    const LineData* before = previous.isValid() ? lineData(previous) : nullptr;
    const LineState state = before && before->endState >= 0 ? LineState::fromCode(before->endState) : LineState{};
    const qsizetype literalTail = hasLiteralTail_ ? literalTail_.position() - start : kNoTail;
    const qsizetype commentTail = hasCommentTail_ ? commentTail_.position() - start : kNoTail;

    const SchemaMetadata* m = metadata_;
    const SqlTokenMap::Names names =
        m && m->isLoaded() ? SqlTokenMap::Names{&m->tableNameWords(), &m->schemaNameWords(), &m->columnNameWords()}
                           : SqlTokenMap::Names{};
    SqlTokenMap::LineResult line =
        SqlTokenMap::buildLine(text, state, literalTail, commentTail, m && m->isLoaded() ? &names : nullptr);

    // A comment just opened here that nothing below closes colours nothing: place the tail at
    // its opener now, so the lines below are not greyed while the change runs through them.
    const LineData* held = lineData(block);
    const bool newlyOpen = line.end.inComment && line.openComment >= 0 &&
                           !(held && held->endState >= 0 && LineState::fromCode(held->endState).inComment);
    if (newlyOpen && (!hasCommentTail_ || commentTail_.position() > start + line.openComment) &&
        !closedBelow(block, text, line.openComment + 2)) {
        hasCommentTail_ = true;
        commentTail_.setPosition(int(start + line.openComment));
        tailsStale_ = true;
        line =
            SqlTokenMap::buildLine(text, state, literalTail, line.openComment, m && m->isLoaded() ? &names : nullptr);
    }

    const bool dark = appearance_ && GridStyle::isDark(appearance_->palette());
    const QList<Token>& map = line.tokens;
    qsizetype i = 0;
    while (i < map.size()) {
        const Token token = map.at(i);
        qsizetype end = i + 1;
        while (end < map.size() && map.at(end) == token) ++end;
        if (token != Token::none) {
            QTextCharFormat format;
            format.setForeground(color(token, dark));
            setFormat(int(i), int(end - i), format);
        }
        i = end;
    }

    auto* data = lineData(block);
    if (!data) {
        data = new LineData;
        setCurrentBlockUserData(data);
    }
    // A moved last quote or comment opener may move a tail (an opener swallowed by a comment
    // opened above it leaves the end state as it was).
    if (data->lastQuote != line.lastQuote || data->openComment != line.openComment) tailsStale_ = true;
    data->startState = state.code();
    data->endState = line.end.code();
    data->lastQuote = line.lastQuote;
    data->openComment = line.openComment;
    data->hasCloser = text.contains(QLatin1String("*/"));

    // The base class goes on to the next line only when this line's state changes: here, when the
    // next line was coloured from another state than this line now ends in (lines joined or split
    // by the edit included), and while the pass has time left; otherwise the rest is left to
    // slices.
    const QTextBlock next = block.next();
    if (!next.isValid()) {
        if (finalState_ != data->endState) tailsStale_ = true;
        finalState_ = data->endState;
    }
    const LineData* after = next.isValid() ? lineData(next) : nullptr;
    bool onward = next.isValid() && (!after || after->startState != data->endState);
    if (onward && pass_.isValid() && pass_.elapsed() > slice_.count()) {
        schedule(next.position(), next.position());
        onward = false;
    }
    const int previousState = currentBlockState();
    setCurrentBlockState(onward ? (previousState == 0 ? 1 : 0) : previousState);
}

#include "moc_SqlHighlighter.cpp"
