#pragma once

#include <QString>
#include <QTextBlock>

#include <optional>
#include <vector>

class QTextDocument;

// A line far longer than a view can lay out at each keystroke (Qt lays out and shapes a block
// whole) is stored as pieces of bounded length, each a block of its own. The break between two
// pieces stands in for one character of the line, the held character, which the later piece's
// block format keeps (so undo and redo bring it back with the break). The storage's positions and
// length are thus the text's own; only the text taken out of the storage turns such a break back
// into its character, and line counts take the pieces of a line as one line.
namespace LongLinePieces {

// A line longer than this is stored in pieces of at most this many units. A keystroke lays out
// and paints its piece whole (without wrapping, as one row), so this bounds its cost.
inline constexpr qsizetype pieceLength = 2000;

// `text` with a break in place of one character every piece length or so of each long line, and
// those characters in text order; no held characters when no line is long.
struct Split {
    QString stored;
    QString held;
    std::vector<qsizetype> breaks;  // where the breaks are, one for each held character
};
Split split(QString text);
// Marks the blocks that `split` made of `stored` with their held characters, and the storage as
// holding pieces or not (before any view shows it, and with no undo step worth keeping).
void markPieces(QTextDocument* storage, const Split& split);

// Whether the storage holds a block longer than the highlighter colours whole, as noted for the
// revision of its text it has now (finding out walks every block, which on a large file held the
// window each time a view was given its settings); none when nothing was noted for it.
std::optional<bool> longBlockKnown(const QTextDocument* storage);
void noteLongBlock(const QTextDocument* storage, bool holds);

// Whether the storage was ever given pieces (the text taken out of it is then looked over).
bool holdsPieces(const QTextDocument* storage);
// Whether the block continues the line of the block before it; its held character is the one
// the break before it stands for.
bool continuesLine(const QTextBlock& block);
QChar heldCharacter(const QTextBlock& block);

// `raw`, taken from the storage from `start` on, with the breaks that stand for held characters
// turned back into them (other breaks are left as they are).
void restoreHeld(const QTextDocument* storage, QString& raw, qsizetype start);
// The storage's raw text, whole or of [from, to) as a cursor selects it (block breaks as
// paragraph separators), with the held characters back in place.
QString rawText(const QTextDocument* storage);
QString rawText(QTextDocument* storage, qsizetype from, qsizetype to);

// A break typed or pasted inside a piece makes a block that copies the piece's format, and with
// it the mark: the new blocks in [from, to] lose a mark they took from the block before them.
void dropCopiedMarks(QTextDocument* storage, int from, int to);

// A block that an edit in [from, to] made longer than two pieces (typing, a paste, a text set by
// a command) is cut into pieces as a loaded line is, as part of that edit's undo step. `keep`, the
// end of the edit where the caret stands, never becomes a break.
void splitGrownBlocks(QTextDocument* storage, int from, int to, int keep);

}  // namespace LongLinePieces
