#pragma once

// The diff model: two texts become aligned rows, long unchanged runs fold, and a replaced line
// splits into changed and unchanged words. Values and pure functions, any thread.
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <optional>
#include <utility>

struct DiffOptions {
    bool ignoreWhitespace = false;
    bool ignoreLineEndings = false;
    bool ignoreCase = false;

    bool operator==(const DiffOptions&) const = default;
    bool any() const { return ignoreWhitespace || ignoreLineEndings || ignoreCase; }
    // The ignored aspects for a label such as "Ignoring …": "whitespace, line endings and case".
    QString summary() const;
};

size_t qHash(const DiffOptions& options, size_t seed = 0) noexcept;

enum class RowKind { Equal, Delete, Insert, Replace, Hunk, Meta, Fold };

struct AlignedRow {
    RowKind kind = RowKind::Equal;
    QString oldLine;  // the old line, or a header line's text for Hunk and Meta rows
    QString newLine;
    int foldCount = 0;  // Fold rows: how many rows it hides
    int foldID = 0;     // Fold rows: the index of the first hidden row in the unfolded rows

    bool operator==(const AlignedRow&) const = default;
};

struct WordSpan {
    QString text;
    bool changed = false;

    bool operator==(const WordSpan&) const = default;
};

enum class DiffStyle { Unified, SideBySide };

QString diffStyleRawValue(DiffStyle style);
// Exact, case-sensitive: "Unified" or "Split"; anything else is no style.
std::optional<DiffStyle> diffStyleFromRawValue(const QString& raw);
QList<DiffStyle> allDiffStyles();

// Rows of kinds Equal, Delete, Insert and Replace. Both texts are cut at every line feed; the
// piece after the last one is a line too, so "" is one empty line.
QList<AlignedRow> alignedRows(const QString& oldText, const QString& newText, const DiffOptions& options = {});

// Runs of Equal rows beyond 3 rows of context around each change become Fold rows (at least 4
// hidden rows), unless their fold id is in `expanded`. Rows with no change come back unchanged.
QList<AlignedRow> foldUnchangedRows(const QList<AlignedRow>& rows, const QSet<int>& expanded);

// Maximal runs of word characters and of other characters, by grapheme cluster.
QStringList wordTokens(const QString& line);

// One span per token of each line; changed where the token is removed (old) or inserted (new).
std::pair<QList<WordSpan>, QList<WordSpan>> wordSpans(const QString& oldLine, const QString& newLine);
