/*
 * Walks the hunks of one file's diff once, with a cursor on the new text's lines, and gathers
 * everything into a single hunk. hunkNewRange places each hunk, the untouched lines before it are
 * copied from the text, and the hunk's context lines are compared with the text as they are taken
 * over. A mismatch or unreadable header gives none instead of a partly merged diff. The old text
 * is not at hand, so the old side's length is counted from context and removed lines.
 */
#include "scm/GitWholeFileDiff.h"

#include <QStringList>

namespace {

// A non-empty decimal integer with an optional sign.
std::optional<qint64> decimal(QStringView piece) {
    QStringView digits = piece;
    if (digits.startsWith(u'+') || digits.startsWith(u'-')) digits = digits.mid(1);
    // Eighteen digits fit a qint64 with room to spare, so neither the conversion nor the later
    // step by one can overflow.
    if (digits.isEmpty() || digits.size() > 18) return std::nullopt;
    for (const QChar c : digits)
        if (c < u'0' || c > u'9') return std::nullopt;
    bool ok = false;
    const qint64 value = piece.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

}  // namespace

std::optional<std::pair<qint64, qint64>> hunkNewRange(const QString& line) {
    // The old range holds no plus, so the first one opens the new range: "@@ -3,2 +5,4 @@" gives
    // (5, 4), and "+5" alone gives (5, 1).
    const qsizetype plus = line.indexOf(u'+');
    if (plus < 0) return std::nullopt;
    const qsizetype space = line.indexOf(u' ', plus + 1);
    if (space < 0) return std::nullopt;
    const QStringList pieces = line.mid(plus + 1, space - plus - 1).split(u',');
    const auto start = decimal(pieces.at(0));
    if (!start) return std::nullopt;
    if (pieces.size() == 1) return std::pair{*start, qint64(1)};
    const auto count = decimal(pieces.at(1));
    if (!count) return std::nullopt;
    return std::pair{*start, *count};
}

std::optional<QString> wholeFileDiff(const QString& diff, const QString& text) {
    const QStringList lines = diff.split(u'\n');
    qsizetype first = 0;
    while (first < lines.size() && !lines.at(first).startsWith(QLatin1String("@@"))) ++first;
    if (first == lines.size()) return std::nullopt;

    QStringList file = text.split(u'\n');
    // "a\nb\n" splits into "a", "b" and an empty piece, and counts as two lines. An empty text is
    // one empty piece, so it ends up with no lines and the flag stays false.
    const bool endsInLineFeed = file.size() > 1 && file.last().isEmpty();
    if (file.last().isEmpty()) file.removeLast();
    const qint64 fileLines = file.size();

    qint64 cursor = 1;
    qint64 oldCount = 0;
    qint64 newCount = 0;
    QStringList body;
    auto contextUpTo = [&](qint64 end) {  // file lines cursor … end - 1
        for (; cursor < end; ++cursor) {
            body.append(u' ' + file.at(cursor - 1));
            ++oldCount;
            ++newCount;
        }
    };

    qsizetype i = first;
    while (i < lines.size()) {
        const auto range = hunkNewRange(lines.at(i));
        if (!range) return std::nullopt;
        auto [start, count] = *range;
        if (count == 0) ++start;
        // Refuses hunks that overlap or run backwards, and a start more than one past the last
        // line. That keeps the index in contextUpTo inside the file.
        if (start < cursor || fileLines < start - 1) return std::nullopt;
        contextUpTo(start);
        for (++i; i < lines.size() && !lines.at(i).startsWith(QLatin1String("@@")); ++i) {
            const QString& line = lines.at(i);
            if (line.startsWith(u'\\')) {
                body.append(line);
            } else if (line.startsWith(u'-')) {
                body.append(line);
                // A removed line has no place in the new text, so the cursor stays.
                ++oldCount;
            } else if (line.startsWith(u'+')) {
                body.append(line);
                ++newCount;
                ++cursor;
            } else if (line.isEmpty() && i == lines.size() - 1) {
                // The empty piece after the diff's final line feed is not a context line.
                continue;
            } else {
                const QString context = line.startsWith(u' ') ? line.mid(1) : line;
                // The core's diff of a file ending in a line feed shows the empty piece after it
                // as one more context line when a hunk reaches the end; the file has no such line.
                if (context.isEmpty() && endsInLineFeed && cursor == fileLines + 1) continue;
                if (cursor > fileLines || file.at(cursor - 1) != context) return std::nullopt;
                body.append(u' ' + context);
                ++oldCount;
                ++newCount;
                ++cursor;
            }
        }
    }
    contextUpTo(fileLines + 1);

    // A side without lines starts at 0, as unified diffs write it. One line added to a file that
    // now has three gives "@@ -1,2 +1,3 @@".
    const QString header = QStringLiteral("@@ -%1,%2 +%3,%4 @@")
                               .arg(oldCount > 0 ? 1 : 0)
                               .arg(oldCount)
                               .arg(newCount > 0 ? 1 : 0)
                               .arg(newCount);
    QStringList out = lines.mid(0, first);
    out.append(header);
    out.append(body);
    return out.join(u'\n') + u'\n';
}
