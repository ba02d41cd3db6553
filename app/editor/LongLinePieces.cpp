#include "editor/LongLinePieces.h"

#include "editor/syntax/TextLines.h"

#include <QScopedValueRollback>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFormat>

#include <utility>
#include <vector>

namespace {

constexpr char piecesProperty[] = "orvelLongLinePieces";
// The highest piece number given in the storage.
constexpr char numberedProperty[] = "orvelLongLinePieceNumbers";
// Whether the storage holds a long block, and the revision of its text that answer is for.
constexpr char longBlockProperty[] = "orvelLongBlock";
constexpr char longBlockRevisionProperty[] = "orvelLongBlockRevision";
// The held character, and the piece's number: a block split off a piece copies both, and is told
// from the piece by having its number too.
constexpr int heldProperty = QTextFormat::UserProperty + 0x4c50;
constexpr int numberProperty = QTextFormat::UserProperty + 0x4c51;
// How far before the piece length a break may go to hold a plain character.
constexpr qsizetype searchBack = 512;

// A character a break can stand for at all: one a line's layout and count read alone.
bool canHold(QChar c) {
    const char16_t u = c.unicode();
    if (c.isSurrogate() || TextLines::isTerminator(u) || u == u'\uFDD0' || u == u'\uFDD1') return false;
    // Stand-ins of the characters a document cannot store are private-use ones.
    if (c.category() == QChar::Other_PrivateUse) return false;
    const QChar::Category category = c.category();
    return category != QChar::Mark_NonSpacing && category != QChar::Mark_SpacingCombining &&
           category != QChar::Mark_Enclosing;
}

// One the highlighter and bracket matching lose nothing by: not a quote, bracket or escape.
bool holdsPlainly(QChar c) {
    if (!canHold(c)) return false;
    switch (c.unicode()) {
    case u'"':
    case u'\'':
    case u'`':
    case u'\\':
    case u'(':
    case u')':
    case u'[':
    case u']':
    case u'{':
    case u'}':
    case u'<':
    case u'>':
    case u'/':
    case u'*':
    case u'#':
    case u'\t':
        return false;
    default:
        return true;
    }
}

// Where the break after the piece from `from` goes, before `lineEnd`; -1 for none. A line
// terminator is never held: a line counted inside a piece would be lost.
qsizetype breakPosition(const QString& text, qsizetype from, qsizetype wanted, qsizetype lineEnd) {
    const qsizetype lowest = std::max(from + 1, wanted - searchBack);
    for (qsizetype q = wanted; q >= lowest; --q)
        if (holdsPlainly(text.at(q))) return q;
    for (qsizetype q = wanted; q >= lowest; --q)
        if (canHold(text.at(q))) return q;
    // Half a surrogate pair, say, rather than a piece without end.
    for (qsizetype q = wanted; q < lineEnd; ++q)
        if (!TextLines::isTerminator(text.at(q).unicode())) return q;
    return -1;
}

}  // namespace

LongLinePieces::Split LongLinePieces::split(QString text) {
    Split out;
    std::vector<qsizetype>& breaks = out.breaks;
    const qsizetype size = text.size();
    qsizetype lineStart = 0;
    while (lineStart <= size) {
        qsizetype lineEnd = text.indexOf(u'\n', lineStart);
        if (lineEnd < 0) lineEnd = size;
        for (qsizetype pieceStart = lineStart; lineEnd - pieceStart > pieceLength;) {
            const qsizetype at = breakPosition(text, pieceStart, pieceStart + pieceLength, lineEnd);
            if (at < 0) break;
            breaks.push_back(at);
            pieceStart = at + 1;
        }
        lineStart = lineEnd + 1;
    }
    // A text handed over whole is split where it lies, with no copy.
    out.stored = std::move(text);
    if (breaks.empty()) return out;
    out.held.reserve(qsizetype(breaks.size()));
    for (const qsizetype at : breaks) {
        out.held.append(out.stored.at(at));
        out.stored[at] = QChar::ParagraphSeparator;
    }
    return out;
}

void LongLinePieces::markPieces(QTextDocument* storage, const Split& split) {
    // A text set anew over one that had pieces may have none.
    storage->setProperty(piecesProperty, !split.breaks.empty());
    if (split.breaks.empty()) return;
    QTextCursor cursor(storage);
    cursor.beginEditBlock();
    for (size_t i = 0; i < split.breaks.size(); ++i) {
        const QTextBlock piece = storage->findBlock(int(split.breaks[i] + 1));
        if (!piece.isValid()) continue;
        QTextBlockFormat format = piece.blockFormat();
        format.setProperty(heldProperty, int(split.held.at(qsizetype(i)).unicode()));
        format.setProperty(numberProperty, int(i + 1));
        cursor.setPosition(piece.position());
        cursor.setBlockFormat(format);
    }
    cursor.endEditBlock();
    storage->setProperty(numberedProperty, int(split.breaks.size()));
}

std::optional<bool> LongLinePieces::longBlockKnown(const QTextDocument* storage) {
    if (!storage) return std::nullopt;
    const QVariant revision = storage->property(longBlockRevisionProperty);
    if (!revision.isValid() || revision.toInt() != storage->revision()) return std::nullopt;
    return storage->property(longBlockProperty).toBool();
}

void LongLinePieces::noteLongBlock(const QTextDocument* storage, bool holds) {
    if (!storage) return;
    // A remembered answer about the text, not a change of it.
    auto* noted = const_cast<QTextDocument*>(storage);
    noted->setProperty(longBlockProperty, holds);
    noted->setProperty(longBlockRevisionProperty, storage->revision());
}

bool LongLinePieces::holdsPieces(const QTextDocument* storage) {
    return storage && storage->property(piecesProperty).toBool();
}

bool LongLinePieces::continuesLine(const QTextBlock& block) {
    if (!block.isValid()) return false;
    const QTextBlockFormat format = block.blockFormat();
    if (!format.hasProperty(heldProperty)) return false;
    const QTextBlock before = block.previous();
    if (!before.isValid()) return false;
    const QTextBlockFormat previous = before.blockFormat();
    return !(previous.hasProperty(numberProperty) &&
             previous.intProperty(numberProperty) == format.intProperty(numberProperty));
}

QChar LongLinePieces::heldCharacter(const QTextBlock& block) {
    return QChar(char16_t(block.blockFormat().intProperty(heldProperty)));
}

void LongLinePieces::restoreHeld(const QTextDocument* storage, QString& raw, qsizetype start) {
    if (!holdsPieces(storage) || raw.isEmpty()) return;
    const qsizetype end = start + raw.size();
    for (QTextBlock block = storage->findBlock(int(start)); block.isValid(); block = block.next()) {
        // The break that ends the block, at the text's offset of its last unit.
        const qsizetype at = block.position() + block.length() - 1;
        if (at >= end) break;
        if (at < start) continue;
        const QTextBlock following = block.next();
        if (continuesLine(following) && raw.at(at - start) == QChar::ParagraphSeparator)
            raw[at - start] = heldCharacter(following);
    }
}

QString LongLinePieces::rawText(const QTextDocument* storage) {
    QString raw = storage->toRawText();
    restoreHeld(storage, raw, 0);
    return raw;
}

QString LongLinePieces::rawText(QTextDocument* storage, qsizetype from, qsizetype to) {
    QTextCursor range(storage);
    range.setPosition(int(from));
    range.setPosition(int(to), QTextCursor::KeepAnchor);
    QString raw = range.selectedText();
    restoreHeld(storage, raw, from);
    return raw;
}

void LongLinePieces::dropCopiedMarks(QTextDocument* storage, int from, int to) {
    if (!holdsPieces(storage)) return;
    QTextBlock block = storage->findBlock(from);
    if (!block.isValid()) return;
    for (block = block.next(); block.isValid() && block.position() <= to; block = block.next()) {
        const QTextBlockFormat format = block.blockFormat();
        if (!format.hasProperty(numberProperty) || continuesLine(block)) continue;
        QTextBlockFormat plain = format;
        plain.clearProperty(heldProperty);
        plain.clearProperty(numberProperty);
        // Part of the edit that made the block, so one undo takes both back.
        QTextCursor cursor(block);
        cursor.joinPreviousEditBlock();
        cursor.setBlockFormat(plain);
        cursor.endEditBlock();
    }
}

void LongLinePieces::splitGrownBlocks(QTextDocument* storage, int from, int to, int keep) {
    // The breaks made here are edits the storage reports, each while the rest is still long.
    static thread_local bool splitting = false;
    if (splitting) return;
    const QTextBlock first = storage->findBlock(from);
    const QTextBlock last = storage->findBlock(to);
    if (!first.isValid()) return;
    std::vector<std::pair<qsizetype, QChar>> breaks;
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        if (block.length() - 1 > 2 * pieceLength) {
            const QString text = block.text();
            const Split split = LongLinePieces::split(text);
            for (const qsizetype at : split.breaks)
                if (block.position() + at != keep) breaks.push_back({block.position() + at, text.at(at)});
        }
        if (block == last) break;
    }
    if (breaks.empty()) return;
    const QScopedValueRollback<bool> inside(splitting, true);
    storage->setProperty(piecesProperty, true);
    int number = storage->property(numberedProperty).toInt();
    QTextCursor cursor(storage);
    // Part of the edit that made the line long, so one undo takes both back.
    cursor.joinPreviousEditBlock();
    for (const auto& [at, held] : breaks) {
        cursor.setPosition(int(at));
        cursor.setPosition(int(at + 1), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        QTextBlockFormat format = cursor.blockFormat();
        format.setProperty(heldProperty, int(held.unicode()));
        format.setProperty(numberProperty, ++number);
        cursor.insertBlock(format);
    }
    cursor.endEditBlock();
    storage->setProperty(numberedProperty, number);
}
