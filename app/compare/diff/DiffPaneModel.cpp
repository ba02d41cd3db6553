/*
 * Reads the pane's two stored settings and answers questions about a diff text by scanning it
 * afresh on each call. The functions keep no state between calls, so they can be called in any
 * order, and a missing setting, path or full-file text leads to a fallback instead of an error.
 */
#include "compare/diff/DiffPaneModel.h"

#include "common/prefs/DefaultsSuite.h"
#include "compare/diff/UnifiedPatch.h"

#include <algorithm>

namespace DiffPaneModel {

DiffStyle storedStyle(const DefaultsSuite& suite) {
    const auto raw = suite.string(QString::fromLatin1(styleKey));
    // Both failures end in Unified: no stored string, and a stored one that names no style.
    return raw ? diffStyleFromRawValue(*raw).value_or(DiffStyle::Unified) : DiffStyle::Unified;
}

bool storedFullFile(const DefaultsSuite& suite) {
    const QString key = QString::fromLatin1(fullFileKey);
    return suite.hasStoredValue(key) && suite.boolValue(key);
}

QString shownText(const QString& diff, const std::optional<QString>& fullFileDiff, bool fullFile) {
    // Only a missing full-file text falls back to the diff; one that is present but empty is shown
    // as it is.
    return fullFile && fullFileDiff ? *fullFileDiff : diff;
}

QStringList hunkHeaders(const QString& text) {
    QStringList headers;
    for (const AlignedRow& row : UnifiedPatch::parse(text)) {
        if (row.kind == RowKind::Hunk) headers.append(row.oldLine());
    }
    return headers;
}

std::optional<SyntaxLanguage> language(const QString& text) {
    // At most 12 cuts: 13 pieces, of which the first 12 are read.
    QList<QStringView> pieces;
    // The pieces are views into `text`, so nothing is copied. Empty text still gives one empty
    // piece.
    qsizetype from = 0;
    while (pieces.size() < 12) {
        const qsizetype at = text.indexOf(QLatin1Char('\n'), from);
        if (at < 0) {
            pieces.append(QStringView(text).mid(from));
            break;
        }
        pieces.append(QStringView(text).mid(from, at - from));
        from = at + 1;
    }
    std::optional<QString> path;
    for (QStringView line : pieces) {
        const bool isNull = line.endsWith(QLatin1String("/dev/null"));
        if (line.startsWith(QLatin1String("+++ ")) && !isNull) {
            path = line.mid(4).toString();
            break;
        }
        // No break here, because a "+++ " line may still follow and wins. For a deleted file that
        // line is /dev/null, so this path stays.
        if (line.startsWith(QLatin1String("--- ")) && !isNull) path = line.mid(4).toString();
    }
    if (!path) return std::nullopt;
    // A tab ends the name: Subversion and other tools write the revision or date after it.
    if (const qsizetype tab = path->indexOf(QLatin1Char('\t')); tab >= 0) path->truncate(tab);
    // One prefix at most is removed: "b/src/x.cpp" becomes "src/x.cpp", and the name below is then
    // "x.cpp".
    if (path->startsWith(QLatin1String("a/")) || path->startsWith(QLatin1String("b/"))) path->remove(0, 2);
    const QString name = path->section(QLatin1Char('/'), -1);
    const SyntaxLanguage detected = SyntaxLanguage::detect(name, *path);
    if (detected == SyntaxLanguage::plainText) return std::nullopt;
    return detected;
}

QString shortHeader(const QString& header) {
    const qsizetype at = header.lastIndexOf(QLatin1String("@@"));
    return at < 0 ? header : header.left(at + 2);
}

// With 3 hunks, 5 gives 2. With none, count - 1 is -1 and the result is still 0, so a caller must
// check the count before using it as an index.
int shownHunk(int current, int count) { return std::max(0, std::min(current, count - 1)); }

}  // namespace DiffPaneModel
