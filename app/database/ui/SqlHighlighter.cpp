#include "database/ui/SqlHighlighter.h"

#include "database/SchemaMetadata.h"
#include "widgets/ui/UiStyle.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <utility>

using SqlTokenMap::Token;

namespace {

// The slice of the map a block was last coloured from, so the block before it can tell whether
// the colouring below has to run on.
struct ColouredSlice : QTextBlockUserData {
    explicit ColouredSlice(size_t h) : hash(h) {}
    size_t hash;
};

size_t sliceHash(const QList<Token>& map, qsizetype start, qsizetype length) {
    start = qBound<qsizetype>(0, start, map.size());
    length = qBound<qsizetype>(0, length, map.size() - start);
    return qHashBits(map.constData() + start, size_t(length) * sizeof(Token), size_t(length));
}

}  // namespace

SqlHighlighter::SqlHighlighter(QTextDocument* document, std::function<bool()> isDark, QObject* parent)
    : QSyntaxHighlighter(parent), isDark_(std::move(isDark)) {
    // Connected before the base class's own reformat, so every change marks the map stale before
    // any block of it is coloured.
    connect(document, &QTextDocument::contentsChange, this, [this](int position) {
        dirty_ = true;
        editStart_ = std::min<qsizetype>(editStart_, position);
    });
    setDocument(document);
}

void SqlHighlighter::setMetadata(SchemaMetadata* metadata) {
    if (metadata_ == metadata) return;
    metadata_ = metadata;
    refresh();
}

void SqlHighlighter::refresh() {
    dirty_ = true;
    rehighlight();
}

QColor SqlHighlighter::color(Token token, bool dark) {
    switch (token) {
    case Token::none: return {};
    case Token::number: return UiStyle::green();
    case Token::keyword: return UiStyle::blue();
    case Token::literal: return UiStyle::red();
    case Token::comment: return UiStyle::grey();
    case Token::table: return dark ? QColor::fromRgbF(0.788f, 0.663f, 0.31f) : QColor::fromRgbF(0.514f, 0.424f, 0.157f);
    case Token::schema: return dark ? QColor::fromRgbF(0.31f, 0.796f, 0.31f) : QColor::fromRgbF(0.071f, 0.663f, 0.071f);
    case Token::column: return dark ? QColor::fromRgbF(0.435f, 0.706f, 0.812f) : QColor::fromRgbF(0.157f, 0.424f, 0.514f);
    }
    return {};
}

const QList<Token>& SqlHighlighter::tokenMap() {
    if (!dirty_) return map_;
    dirty_ = false;
    const QList<Token> previous = std::move(map_);
    const QString text = document() ? document()->toPlainText() : QString();
    const SchemaMetadata* m = metadata_;
    if (m && m->isLoaded()) {
        const SqlTokenMap::Names names{&m->tableNameWords(), &m->schemaNameWords(), &m->columnNameWords()};
        map_ = SqlTokenMap::build(text, &names);
    } else {
        map_ = SqlTokenMap::build(text);
    }
    // The text before the edit is unchanged, but its tokens may not be: a comment or literal
    // closed or opened further down. Those blocks lie above the running reformat, which never
    // goes back, so they are recoloured once it is over.
    const qsizetype limit = std::min({editStart_, previous.size(), map_.size()});
    editStart_ = std::numeric_limits<qsizetype>::max();
    const auto differs = std::mismatch(previous.begin(), previous.begin() + limit, map_.begin());
    const qsizetype first = differs.first - previous.begin();
    if (first < limit) {
        recolourFrom_ = std::min(recolourFrom_, first);
        recolourTo_ = std::max(recolourTo_, limit);
        if (!recolourPending_) {
            recolourPending_ = true;
            QTimer::singleShot(0, this, &SqlHighlighter::recolourAbove);
        }
    }
    return map_;
}

void SqlHighlighter::recolourAbove() {
    recolourPending_ = false;
    const qsizetype from = std::exchange(recolourFrom_, std::numeric_limits<qsizetype>::max());
    const qsizetype to = std::exchange(recolourTo_, 0);
    if (!document()) return;
    for (QTextBlock b = document()->findBlock(int(std::min<qsizetype>(from, std::numeric_limits<int>::max())));
         b.isValid() && b.position() <= to; b = b.next())
        rehighlightBlock(b);
}

void SqlHighlighter::highlightBlock(const QString& text) {
    const QList<Token>& map = tokenMap();
    const QTextBlock block = currentBlock();
    const qsizetype start = block.position();
    const bool dark = isDark_ && isDark_();
    qsizetype i = 0;
    while (i < text.size() && start + i < map.size()) {
        const Token token = map.at(start + i);
        qsizetype end = i + 1;
        while (end < text.size() && start + end < map.size() && map.at(start + end) == token) ++end;
        if (token != Token::none) {
            QTextCharFormat format;
            format.setForeground(color(token, dark));
            setFormat(int(i), int(end - i), format);
        }
        i = end;
    }
    // The separator is part of the slice: an empty line inside a comment differs from one outside.
    setCurrentBlockUserData(new ColouredSlice(sliceHash(map, start, text.size() + 1)));

    // The base class goes on to the next block only when this block's state changes: changed
    // exactly when the next block's slice differs from the one it was last coloured from.
    const QTextBlock next = block.next();
    bool nextStale = false;
    if (next.isValid()) {
        const auto* coloured = static_cast<const ColouredSlice*>(next.userData());
        nextStale = !coloured || coloured->hash != sliceHash(map, next.position(), next.length());
    }
    const int previous = currentBlockState();
    setCurrentBlockState(nextStale ? (previous == 0 ? 1 : 0) : previous);
}
