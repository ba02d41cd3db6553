#pragma once

// Two byte sequences compared position by position, as cmp does: byte n of A against byte n of
// B, nothing aligned. The listing holds 16-byte rows around the differing ones and folds the
// equal runs between them. Pure values; any thread.
#include "compare/diff/DiffPalette.h"
#include "compare/diff/LineBuilder.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>
#include <variant>

namespace HexDiff {

inline constexpr qint64 bytesPerRow = 16;
// What the binary comparison lists: 2 rows around each differing one, 20,000 rows at most.
inline constexpr int shownContext = 2;
inline constexpr int rowLimit = 20'000;

struct Row {
    qint64 offset = 0;  // the row's index times 16
    QByteArray left;    // A's bytes from the offset, up to 16 (none past A's end)
    QByteArray right;
    bool operator==(const Row&) const = default;
};

// That many consecutive rows, not shown.
struct Fold {
    qint64 rows = 0;
    bool operator==(const Fold&) const = default;
};

using Line = std::variant<Row, Fold>;

struct Result {
    QList<Line> lines;
    // Differing positions below the shorter size, plus the difference of the sizes.
    qint64 differingBytes = 0;
    // The first differing offset; the shorter size when only the sizes differ; none when equal.
    std::optional<qint64> firstDifference;
    qint64 leftSize = 0;
    qint64 rightSize = 0;
    // The listing stopped at the row limit before the end.
    bool truncated = false;
    bool operator==(const Result&) const = default;
};

// Both sides in memory; an absent side is an empty one.
Result compare(QByteArrayView left, QByteArrayView right, int context, int maxRows);

// A side in an open regular file: its descriptor (not owned, read with pread only) and the size
// that fstat gave. A side without a file has no descriptor and size 0.
struct FileSide {
    int fd = -1;
    qint64 size = 0;
};

// The side whose file failed to read, or came up shorter than its size while it was read.
enum class FailedSide { left, right };

// The same result as compare() over two files, without holding them: one pass in chunks of
// about `chunkBytes` finds the rows to show, then only those rows are read again.
std::variant<Result, FailedSide> compareFiles(FileSide left, FileSide right, int context, int maxRows,
                                              qint64 chunkBytes = 1 << 20);

// The listing's text: an offset column as wide as the larger size needs (8 hexadecimal digits
// at least), A's and B's sides of 66 characters each, flagged bytes on the removal (A) and
// insertion (B) highlights, fold lines and the truncation note dimmed.
RenderedColumn listing(const Result& result, DiffPalette::Appearance appearance = DiffPalette::currentAppearance());

// The summary bar's text: both sizes, and unless the files are identical how many bytes differ
// and where the first difference is; a truncated listing says how far it goes.
QString summary(const Result& result, bool identical);

// The offset in upper-case hexadecimal, at least `digits` wide.
QString offsetText(qint64 offset, int digits = 8);

}  // namespace HexDiff
