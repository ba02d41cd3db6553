#pragma once

// What the diff renderings build a column with: a text, its character formats and its line
// bands, written line by line. A column is a value; the diff views turn it into a document.
#include "compare/diff/DiffModel.h"
#include "compare/diff/DiffPalette.h"
#include "editor/EditorPalette.h"
#include "editor/syntax/SyntaxLanguage.h"
#include "editor/syntax/TokenizerState.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QTextCharFormat>
#include <QTextLayout>
#include <QUrl>

#include <optional>
#include <utility>
#include <vector>

struct LineCounters {
    int nextOld = 1;      // the old-side number of the next old line
    int nextNew = 1;      // the new-side number of the next new line
    int gutterWidth = 2;  // characters of the line-number gutter

    bool operator==(const LineCounters&) const = default;
};

// A whole decimal integer with an optional sign, nothing else around it.
std::optional<int> parseDecimal(QStringView text);

// The fold identity of an "orvel-fold:<id>" link, or none.
std::optional<int> foldIDFromLink(const QUrl& link);
std::optional<int> foldIDFromLink(const QString& link);

// A band behind whole lines, in UTF-16 units of the column's text. It never covers the closing
// line feed.
struct LineBackground {
    qsizetype start = 0;
    qsizetype length = 0;
    LineRole role = LineRole::insertedLine;

    bool operator==(const LineBackground&) const = default;
};

// A format over [start, start + length) of a column's text, the format by its place in the
// column's table: a minified line has a run per token, and a QTextLayout::FormatRange a run would
// be three times the memory.
struct ColumnRun {
    quint32 start = 0;
    quint16 length = 0;
    // kOverflowFormat: the table's place is in the column's overflow, by the run's index.
    quint16 format = 0;

    static constexpr qsizetype kMaxLength = 0xFFFF;
    static constexpr quint16 kOverflowFormat = 0xFFFF;
};

struct RenderedColumn {
    QString text;
    // Formats in the order they were set; where two overlap the later one's properties win, as
    // QTextLayout merges them. A run longer than a ColumnRun holds is set as several in a row.
    QList<ColumnRun> runs;
    QList<QTextCharFormat> formats;
    // The table places of the runs whose place is past what a run holds (a column of many fold
    // links), by run index.
    QHash<qsizetype, int> overflow;
    QList<LineBackground> backgrounds;

    bool operator==(const RenderedColumn& other) const;
    // A new entry of the format table and its place.
    int addFormat(const QTextCharFormat& format);
    // A run of the table's format; nothing for an empty one.
    void addRun(qsizetype start, qsizetype length, int format);
    // A run of a format of its own.
    void addRun(qsizetype start, qsizetype length, const QTextCharFormat& format);
    // The last run reaches `length` units further.
    void extendLastRun(qsizetype length);
    const QTextCharFormat& runFormat(qsizetype run) const;
    qsizetype runStart(qsizetype run) const { return qsizetype(runs[run].start); }
    qsizetype runEnd(qsizetype run) const { return qsizetype(runs[run].start) + runs[run].length; }
    // Every run over the position merged in order.
    QTextCharFormat formatAt(qsizetype position) const;
    // The bands in order, and the runs cut to each line and counted from its start, for a view
    // that fills one text block per line.
    QList<QList<QTextLayout::FormatRange>> runsPerLine() const;
};

// "orvel-fold:<id>"
QString foldLink(int foldID);

class LineBuilder {
public:
    // plainText counts as no language.
    explicit LineBuilder(std::optional<SyntaxLanguage> language,
                         DiffPalette::Appearance appearance = DiffPalette::currentAppearance());

    qsizetype length() const { return m_column.text.size(); }
    const RenderedColumn& column() const { return m_column; }
    // The column at its exact size: it was built by appends and is held as long as it is shown. A
    // long one also gives back what building it freed.
    RenderedColumn take();
    static constexpr qsizetype kReturnFreedAfter = 1 << 20;
    DiffPalette::Appearance appearance() const { return m_appearance; }
    QColor ink(DiffPalette::Ink ink) const { return DiffPalette::ink(ink, m_appearance); }

    // Row text in the diff font; a background colour when given.
    void append(const QString& text, const QColor& foreground, const std::optional<QColor>& background = std::nullopt);
    // A replaced line's words: each run of unchanged or of changed words as one piece of text,
    // the changed ones on `word`.
    void appendSpans(QStringView line, const QList<WordSpan>& spans, const QColor& foreground, const QColor& word);
    // Text in the diff font with no colour of its own (the line feed of a replaced line).
    void appendFontOnly(const QString& text);
    void addBackground(qsizetype start, qsizetype length, LineRole role);

    // Gutter text in the tertiary colour; nothing for "".
    void appendGutter(const QString& gutter);
    // A "Show these lines" link line for `count` hidden rows, on a fold band.
    void appendFold(int count, int foldID, const QString& gutter);
    // Syntax-colours `line`, which must be the last thing appended followed by one line feed;
    // `state` moves on past it.
    void highlight(const QString& line, TokenizerState& state);
    // The same in two steps: the line's coloured tokens (located in the line; `state` moves on
    // past it), which any thread may find, and their colours on the line appended last.
    struct ColouredToken {
        quint32 start = 0;
        quint32 length = 0;
        EditorPalette::Colour colour{};
    };
    std::vector<ColouredToken> lineTokens(const QString& line, TokenizerState& state) const;
    void highlightWith(const QString& line, const std::vector<ColouredToken>& tokens);

private:
    void addRun(qsizetype start, qsizetype length, int format) { m_column.addRun(start, length, format); }
    // One shared format per colour pair, by its place in the column's table: a long file has a run
    // per token and per line.
    int formatOf(const QColor& foreground, const std::optional<QColor>& background, bool withFont);

    RenderedColumn m_column;
    std::optional<SyntaxLanguage> m_language;
    DiffPalette::Appearance m_appearance;
    QFont m_font;
    QHash<std::pair<quint64, int>, int> formats_;
    int fontOnly_ = -1;
};

// The number right-aligned to `width` characters (never cut), then `spaces` spaces.
QString numberGutter(int number, int width, int spaces);

// Writes the pending changed rows in the one-column form (all old lines, then all new lines,
// each numbered on its own side) and empties the list.
void flushChangeBlock(QList<AlignedRow>& pending, LineBuilder& builder, LineCounters& counters,
                      TokenizerState& oldState, TokenizerState& newState);
