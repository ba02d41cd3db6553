#pragma once

// The diff model: two texts become aligned rows, long unchanged runs fold, and a replaced line
// splits into changed and unchanged words. Values and pure functions, any thread.
#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <memory>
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

class RowTexts;

// A row reads its lines from texts it shares with the other rows of the same comparison (the two
// files' bytes, or two whole texts), so a large pair costs no copy per line: a line is decoded
// when it is asked for.
struct AlignedRow {
    RowKind kind = RowKind::Equal;
    int foldCount = 0;  // Fold rows: how many rows it hides
    int foldID = 0;     // Fold rows: the index of the first hidden row in the unfolded rows

    AlignedRow() = default;
    // `oldLine` is a header line's text for Hunk and Meta rows.
    AlignedRow(RowKind kind, const QString& oldLine, const QString& newLine, int foldCount = 0, int foldID = 0);

    QString oldLine() const;
    QString newLine() const;
    // The old line becomes the new one and the new line the old one.
    void swapSides() {
        std::swap(old_, new_);
        swapped_ = !swapped_;
    }

    bool operator==(const AlignedRow& other) const;

    // Where a line lies in its side's shared text, in units or bytes; no line when length < 0.
    struct Place {
        qsizetype start = 0;
        qsizetype length = -1;
    };
    AlignedRow(RowKind kind, std::shared_ptr<const RowTexts> texts, Place oldPlace, Place newPlace);

private:
    bool swapped_ = false;  // old_ lies in the new text and new_ in the old one (beside the counts: a row is 64 bytes)
    std::shared_ptr<const RowTexts> texts_;
    Place old_, new_;
};

// A run of a line's tokens that are all changed or all kept, as units of that line.
struct WordSpan {
    qsizetype start = 0;
    qsizetype length = 0;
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
// The same for two files' bytes, each read as a whole is: UTF-8 without its initial byte-order
// mark when it is valid UTF-8, Latin-1 otherwise (decodedFileText). The rows keep the bytes and
// decode a line when it is asked for.
QList<AlignedRow> alignedRowsOfBytes(const QByteArray& oldBytes, const QByteArray& newBytes,
                                     const DiffOptions& options = {});
// The text of a file's bytes as alignedRowsOfBytes reads them.
QString decodedFileText(const QByteArray& bytes);

// Runs of Equal rows beyond 3 rows of context around each change become Fold rows (at least 4
// hidden rows), unless their fold id is in `expanded`. Rows with no change come back unchanged.
QList<AlignedRow> foldUnchangedRows(const QList<AlignedRow>& rows, const QSet<int>& expanded);

// Maximal runs of word characters and of other characters, by grapheme cluster, as views into
// `line`.
QList<QStringView> wordTokenViews(const QString& line);
// The same tokens as strings.
QStringList wordTokens(const QString& line);

// Each line cut into runs of whole tokens that cover it: changed where its tokens are removed
// (old) or inserted (new); neighbouring runs differ in `changed`.
std::pair<QList<WordSpan>, QList<WordSpan>> wordSpans(const QString& oldLine, const QString& newLine);
