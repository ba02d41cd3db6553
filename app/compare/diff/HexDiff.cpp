/*
 * Compares two byte sequences position by position, from memory or from open files, and renders
 * the outcome as a two-sided hex dump and a one-line summary. compare() flags the differing rows
 * in a table and then widens them by the context. compareFiles() feeds the flags in ascending
 * order to a RowWalker, which picks the rows to list, and fetches their bytes in a second reading.
 * Both fill a Result with rows and folds in file order, which listing() and summary() only read.
 * That order matters: the second reading finds each row's line by its position in the list.
 */
#include "compare/diff/HexDiff.h"

#include "common/text/ByteCount.h"

#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace {

// Rounds up, so a short last row counts: a span of 17 gives (17 + 15) / 16 = 2 rows, a span of 0
// gives none.
qint64 rowCountFor(qint64 span) { return (span + HexDiff::bytesPerRow - 1) / HexDiff::bytesPerRow; }

// Empty once the offset reaches the side's end, as the shorter side has no bytes there while the
// longer one goes on; its last row may hold fewer than 16.
QByteArray rowSlice(QByteArrayView side, qint64 offset) {
    if (offset >= side.size()) return {};
    return side.sliced(offset, std::min<qint64>(HexDiff::bytesPerRow, side.size() - offset)).toByteArray();
}

// Reads exactly n bytes at the offset; false on an error or an early end.
bool readAt(int fd, char* into, qint64 n, qint64 offset) {
    // pread may return fewer bytes than asked for, so the loop goes on from where it stopped. An
    // interrupted call is retried; a return of 0 is the end of the file and counts as a failure,
    // since n bytes were expected.
    while (n > 0) {
        const ssize_t got = ::pread(fd, into, size_t(n), off_t(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        into += got;
        n -= got;
        offset += got;
    }
    return true;
}

// Decides rows in order as their flags become known: row r is shown when a flagged row lies
// within r ± context, so it can be decided once the flags up to r + context are known. Runs of
// rows that are not shown cost nothing per row.
class RowWalker {
public:
    RowWalker(HexDiff::Result& result, std::vector<qint64>& shownRows, int context, int maxRows)
        : m_result(result), m_shownRows(shownRows), m_context(context), m_maxRows(maxRows) {}

    // The row limit was hit: from here on nothing is decided or appended, and further flags leave
    // the listing as it is.
    bool done() const { return m_result.truncated; }

    // Flags of every row below `row` are known; `row` differs.
    void flag(qint64 row) {
        // Flags come in ascending order, so neither this one nor a later one can reach rows below
        // row - context; the flag before it settles them. With context 2, a flag at row 12 after
        // one at row 5 decides rows 3 to 9: 3 to 7 are shown, 8 and 9 are passed.
        decideBelow(row - m_context);
        m_lastFlagged = row;
    }

    // Every flag is known.
    void finish(qint64 rows) {
        decideBelow(rows);
        // The fold after the last shown row has no later row to trigger it. A truncated listing
        // gets none, as the rows after the cut were never decided.
        if (!done() && m_passed > 0) m_result.lines.append(HexDiff::Fold{m_passed});
    }

private:
    // Decides the rows below `end`.
    void decideBelow(qint64 end) {
        if (done()) return;
        // Before the first flag this is -1, so even row 0 lies beyond it and is passed.
        const qint64 lastShown = m_lastFlagged ? *m_lastFlagged + m_context : -1;
        while (m_next < end && !done()) {
            // Past the last flag's reach no row below `end` is shown, so the whole stretch is
            // counted in one step.
            if (m_next > lastShown) {
                m_passed += end - m_next;
                m_next = end;
                break;
            }
            show(m_next++);
        }
    }

    void show(qint64 row) {
        // The pending fold goes in before the limit is checked, in the same order as in compare();
        // otherwise the two would end a truncated listing differently.
        if (m_passed > 0) {
            m_result.lines.append(HexDiff::Fold{m_passed});
            m_passed = 0;
        }
        if (qsizetype(m_shownRows.size()) >= m_maxRows) {
            m_result.truncated = true;
            return;
        }
        m_shownRows.push_back(row);
        // The bytes are left empty here; compareFiles() fills them in once the whole listing is
        // known. Each such line has its entry in m_shownRows, in the same order.
        m_result.lines.append(HexDiff::Row{row * HexDiff::bytesPerRow, {}, {}});
    }

    HexDiff::Result& m_result;
    std::vector<qint64>& m_shownRows;
    const int m_context;
    const int m_maxRows;
    // The first row not yet decided; it only grows.
    qint64 m_next = 0;
    // Rows passed since the last shown one, not yet written as a fold.
    qint64 m_passed = 0;
    std::optional<qint64> m_lastFlagged;
};

}  // namespace

HexDiff::Result HexDiff::compare(QByteArrayView left, QByteArrayView right, int context, int maxRows) {
    Result result;
    result.leftSize = left.size();
    result.rightSize = right.size();
    const qint64 span = std::max(left.size(), right.size());
    const qint64 common = std::min(left.size(), right.size());
    const qint64 rows = rowCountFor(span);
    std::vector<bool> differs(size_t(rows), false);
    for (qint64 k = 0; k < common; ++k) {
        if (left[k] == right[k]) continue;
        differs[size_t(k / bytesPerRow)] = true;
        ++result.differingBytes;
        if (!result.firstDifference) result.firstDifference = k;
    }
    if (span != common) {
        result.differingBytes += span - common;
        // Starts at the row in which the shorter side ends, even when that row is partly common:
        // with sizes 20 and 40, rows 1 and 2 are flagged.
        for (qint64 row = common / bytesPerRow; row < rows; ++row) differs[size_t(row)] = true;
        if (!result.firstDifference) result.firstDifference = common;
    }
    std::vector<bool> shown(size_t(rows), false);
    for (qint64 row = 0; row < rows; ++row) {
        if (!differs[size_t(row)]) continue;
        // The window is clipped to the existing rows; windows of neighbouring flags may overlap,
        // which just sets a flag twice.
        for (qint64 k = std::max<qint64>(0, row - context); k <= std::min(rows - 1, row + context); ++k)
            shown[size_t(k)] = true;
    }
    qint64 passed = 0;
    int appended = 0;
    for (qint64 row = 0; row < rows; ++row) {
        if (!shown[size_t(row)]) {
            ++passed;
            continue;
        }
        if (passed > 0) {
            result.lines.append(Fold{passed});
            passed = 0;
        }
        // Checked only when another row is due, so a listing of exactly maxRows rows with nothing
        // but equal rows after it is not truncated. Folds do not count towards the limit.
        if (appended >= maxRows) {
            result.truncated = true;
            return result;
        }
        const qint64 offset = row * bytesPerRow;
        result.lines.append(Row{offset, rowSlice(left, offset), rowSlice(right, offset)});
        ++appended;
    }
    if (passed > 0) result.lines.append(Fold{passed});
    return result;
}

std::variant<HexDiff::Result, HexDiff::FailedSide> HexDiff::compareFiles(FileSide left, FileSide right, int context,
                                                                         int maxRows, qint64 chunkBytes) {
    // With size 0 an absent side leaves nothing in common and nothing to read again, so its
    // descriptor never reaches pread.
    if (left.fd < 0) left.size = 0;
    if (right.fd < 0) right.size = 0;
    Result result;
    result.leftSize = left.size;
    result.rightSize = right.size;
    const qint64 span = std::max(left.size, right.size);
    const qint64 common = std::min(left.size, right.size);
    const qint64 rows = rowCountFor(span);
    std::vector<qint64> shownRows;
    RowWalker walker(result, shownRows, context, maxRows);

    // Whole rows per chunk, so a row never straddles two chunks.
    const qint64 chunk = std::max<qint64>(bytesPerRow, chunkBytes / bytesPerRow * bytesPerRow);
    // No larger than the common part needs. A buffer smaller than `chunk` may end inside a row,
    // but then a single pass covers everything, so later passes still start on a row boundary.
    std::vector<char> a(size_t(std::min(chunk, std::max<qint64>(common, 1))));
    std::vector<char> b(a.size());
    // Runs to the end even when the listing is full, because differingBytes and firstDifference
    // describe the whole of both files.
    for (qint64 at = 0; at < common; at += qint64(a.size())) {
        const qint64 n = std::min<qint64>(qint64(a.size()), common - at);
        if (!readAt(left.fd, a.data(), n, at)) return FailedSide::left;
        if (!readAt(right.fd, b.data(), n, at)) return FailedSide::right;
        // Equal chunks, then equal rows, are skipped by memcmp; bytes are counted one by one only
        // in rows known to differ.
        if (std::memcmp(a.data(), b.data(), size_t(n)) == 0) continue;
        for (qint64 from = 0; from < n; from += bytesPerRow) {
            const qint64 width = std::min(bytesPerRow, n - from);
            if (std::memcmp(a.data() + from, b.data() + from, size_t(width)) == 0) continue;
            for (qint64 k = from; k < from + width; ++k) {
                if (a[size_t(k)] == b[size_t(k)]) continue;
                ++result.differingBytes;
                if (!result.firstDifference) result.firstDifference = at + k;
            }
            walker.flag((at + from) / bytesPerRow);
        }
    }
    // The row in which the shorter side ends may have been flagged by the loop above already.
    // Flagging it again is harmless: the walker decides no further row and keeps the same last
    // flag.
    if (span != common) {
        result.differingBytes += span - common;
        if (!result.firstDifference) result.firstDifference = common;
        // Every row from here on differs; once the listing is full the rest changes nothing.
        for (qint64 row = common / bytesPerRow; row < rows && !walker.done(); ++row) walker.flag(row);
    }
    walker.finish(rows);

    // Only the shown rows are read again, a run of consecutive rows at a time.
    qsizetype line = 0;
    std::vector<char> run;
    // Rows of one run stand next to each other in result.lines, since a fold appears only where
    // rows were passed; `line` is the first entry not yet dealt with.
    for (size_t k = 0; k < shownRows.size();) {
        size_t end = k + 1;
        while (end < shownRows.size() && shownRows[end] == shownRows[end - 1] + 1) ++end;
        const qint64 from = shownRows[k] * bytesPerRow;
        const qint64 to = (shownRows[end - 1] + 1) * bytesPerRow;
        const auto readSide = [&](const FileSide& side, QByteArray Row::*field) {
            // What this side has within the run, 0 when it ends before it. A side of 40 bytes
            // gives n = 8 for a run of row 2 alone (32 to 48).
            const qint64 n = std::clamp<qint64>(side.size - from, 0, to - from);
            run.resize(size_t(n));
            if (n > 0 && !readAt(side.fd, run.data(), n, from)) return false;
            // Each side walks its own copy of `line`, so the right side starts at the same entry
            // as the left. Rows beyond the side's end are stepped over and keep their empty bytes.
            qsizetype at = line;
            for (size_t r = k; r < end; ++r) {
                while (!std::holds_alternative<Row>(result.lines[at])) ++at;
                const qint64 offset = shownRows[r] * bytesPerRow - from;
                if (offset < n)
                    std::get<Row>(result.lines[at]).*field =
                        QByteArray(run.data() + offset, qsizetype(std::min(bytesPerRow, n - offset)));
                ++at;
            }
            return true;
        };
        if (!readSide(left, &Row::left)) return FailedSide::left;
        if (!readSide(right, &Row::right)) return FailedSide::right;
        while (!std::holds_alternative<Row>(result.lines[line])) ++line;
        line += qsizetype(end - k);
        k = end;
    }
    return result;
}

QString HexDiff::offsetText(qint64 offset, int digits) {
    return QStringLiteral("%1").arg(offset, digits, 16, QLatin1Char('0')).toUpper();
}

QString HexDiff::summary(const Result& result, bool identical) {
    const QLocale locale;
    QString text = QStringLiteral("Hex \u00B7 A ") + formatByteCount(result.leftSize) + QStringLiteral(", B ") +
                   formatByteCount(result.rightSize);
    if (!identical) {
        text += QStringLiteral(" \u00B7 ") + locale.toString(result.differingBytes) + QStringLiteral(" byte") +
                (result.differingBytes == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" differ");
        if (result.firstDifference) text += QStringLiteral(", first at 0x") + offsetText(*result.firstDifference);
    }
    if (result.truncated)
        text += QStringLiteral(" \u00B7 showing the first ") + locale.toString(rowLimit) + QStringLiteral(" rows");
    return text;
}

namespace {

// The values index m_formats and serve as keys 0 to 3 in m_places; 4 and 5 are the dimmed
// highlights, so a new look means renumbering those and growing the arrays.
enum class Look { normal, dim, removed, inserted };

// Appends text in one look at a time; neighbouring pieces of one look share a run.
class ListingBuilder {
public:
    explicit ListingBuilder(DiffPalette::Appearance appearance) {
        m_formats[int(Look::normal)].setForeground(DiffPalette::ink(DiffPalette::Ink::label, appearance));
        m_formats[int(Look::dim)].setForeground(DiffPalette::ink(DiffPalette::Ink::secondaryLabel, appearance));
        // Copied after the normal ink is set, so that highlighted text keeps it and differs in
        // background alone.
        m_formats[int(Look::removed)] = m_formats[int(Look::normal)];
        m_formats[int(Look::removed)].setBackground(diffRemovedBackground(appearance));
        m_formats[int(Look::inserted)] = m_formats[int(Look::normal)];
        m_formats[int(Look::inserted)].setBackground(diffInsertedBackground(appearance));
        m_dimHighlight[0] = m_formats[int(Look::dim)];
        m_dimHighlight[0].setBackground(diffRemovedBackground(appearance));
        m_dimHighlight[1] = m_formats[int(Look::dim)];
        m_dimHighlight[1].setBackground(diffInsertedBackground(appearance));
    }

    void append(const QString& text, Look look) { add(text, m_formats[int(look)], int(look)); }
    // A dimmed character on a side's highlight.
    void appendDimHighlighted(const QString& text, bool left) { add(text, m_dimHighlight[left ? 0 : 1], left ? 4 : 5); }

    RenderedColumn take() {
        // The places point into the format table of the column being handed over, so they must not
        // outlive it.
        std::fill(std::begin(m_places), std::end(m_places), -1);
        return std::move(m_column);
    }

private:
    void add(const QString& text, const QTextCharFormat& format, int key) {
        if (text.isEmpty()) return;
        const qsizetype start = m_column.text.size();
        m_column.text += text;
        if (key == m_lastKey && !m_column.runs.isEmpty()) {
            m_column.extendLastRun(text.size());
            return;
        }
        // A format enters the column's table at its first use, so looks that never occur take no
        // place there.
        if (m_places[key] < 0) m_places[key] = m_column.addFormat(format);
        m_column.addRun(start, text.size(), m_places[key]);
        m_lastKey = key;
    }

    RenderedColumn m_column;
    QTextCharFormat m_formats[4];
    QTextCharFormat m_dimHighlight[2];
    // Each key's place in the column's format table, once it has one.
    int m_places[6] = {-1, -1, -1, -1, -1, -1};
    int m_lastKey = -1;
};

const QString separator = QStringLiteral("   \u2502   ");
// 16 bytes of two digits and a space make 48, the gap before the ninth byte 1, the gap before the
// characters 1, and the characters 16: 66 in all. appendSide() must keep to this or B's heading
// and column shift.
constexpr qsizetype sideWidth = 66;

// Takes an unsigned char, as a negative value would index outside the digits: 0xAF gives
// digits[10] and digits[15], "AF".
QString hexPair(uchar c) {
    static constexpr char digits[] = "0123456789ABCDEF";
    const QChar pair[2] = {QLatin1Char(digits[c >> 4]), QLatin1Char(digits[c & 15])};
    return QString(pair, 2);
}

void appendSide(ListingBuilder& out, const QByteArray& bytes, const QByteArray& other, bool left) {
    const Look highlight = left ? Look::removed : Look::inserted;
    // A byte the other side lacks counts as differing, while a position this side lacks does not:
    // with 3 bytes against 5, the longer side's last two are highlighted and the shorter side
    // shows plain blanks.
    const auto flagged = [&](qsizetype k) { return k < bytes.size() && (k >= other.size() || bytes[k] != other[k]); };
    for (qsizetype k = 0; k < HexDiff::bytesPerRow; ++k) {
        if (k == 8) out.append(QStringLiteral(" "), Look::normal);
        if (k < bytes.size())
            out.append(hexPair(uchar(bytes[k])), flagged(k) ? highlight : Look::normal);
        else
            out.append(QStringLiteral("  "), Look::normal);
        out.append(QStringLiteral(" "), Look::normal);
    }
    out.append(QStringLiteral(" "), Look::normal);
    for (qsizetype k = 0; k < HexDiff::bytesPerRow; ++k) {
        if (k >= bytes.size()) {
            out.append(QStringLiteral(" "), Look::normal);
            continue;
        }
        const uchar c = uchar(bytes[k]);
        // Printable ASCII only; any other byte becomes a dot, so control characters such as a
        // newline cannot break the row.
        const bool printable = c >= 0x20 && c <= 0x7E;
        if (printable)
            out.append(QString(QLatin1Char(char(c))), flagged(k) ? highlight : Look::normal);
        else if (flagged(k))
            out.appendDimHighlighted(QStringLiteral("\u00B7"), left);
        else
            out.append(QStringLiteral("\u00B7"), Look::dim);
    }
}

}  // namespace

RenderedColumn HexDiff::listing(const Result& result, DiffPalette::Appearance appearance) {
    const qint64 larger = std::max(result.leftSize, result.rightSize);
    const int width = std::max<int>(8, int(QString::number(larger, 16).size()));
    // As wide as the offset and the two spaces after it, which puts the heading and the fold lines
    // flush with A's side.
    const QString gutter(width + 2, QLatin1Char(' '));
    const QLocale locale;
    ListingBuilder out(appearance);
    out.append(gutter + QStringLiteral("A").leftJustified(sideWidth, QLatin1Char(' ')) + separator +
                   QStringLiteral("B\n"),
               Look::dim);
    for (const Line& line : result.lines) {
        if (const auto* fold = std::get_if<Fold>(&line)) {
            out.append(gutter + QStringLiteral("\u00B7\u00B7\u00B7 ") + locale.toString(fold->rows) +
                           QStringLiteral(" identical row") + (fold->rows == 1 ? QString() : QStringLiteral("s")) +
                           QStringLiteral(" (") + formatByteCount(fold->rows * bytesPerRow) +
                           QStringLiteral(") \u00B7\u00B7\u00B7\n"),
                       Look::dim);
            continue;
        }
        const Row& row = std::get<Row>(line);
        out.append(offsetText(row.offset, width) + QStringLiteral("  "), Look::dim);
        appendSide(out, row.left, row.right, true);
        out.append(separator, Look::dim);
        appendSide(out, row.right, row.left, false);
        out.append(QStringLiteral("\n"), Look::normal);
    }
    if (result.truncated)
        out.append(QStringLiteral("\n") + gutter +
                       QStringLiteral("\u00B7\u00B7\u00B7 the rest is not shown; the count above covers the whole "
                                      "file \u00B7\u00B7\u00B7\n"),
                   Look::dim);
    return out.take();
}
