#include "compare/diff/DiffModel.h"

#include "compare/diff/EditScript.h"
#include "compare/diff/TextIds.h"

#include <QHashFunctions>
#include <QTextBoundaryFinder>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <span>
#include <vector>

QString DiffOptions::summary() const {
    QStringList words;
    if (ignoreWhitespace) words << QStringLiteral("whitespace");
    if (ignoreLineEndings) words << QStringLiteral("line endings");
    if (ignoreCase) words << QStringLiteral("case");
    if (words.size() <= 1) return words.value(0);
    const QString last = words.takeLast();
    return words.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

size_t qHash(const DiffOptions& options, size_t seed) noexcept {
    return qHashMulti(seed, options.ignoreWhitespace, options.ignoreLineEndings, options.ignoreCase);
}

QString diffStyleRawValue(DiffStyle style) {
    return style == DiffStyle::Unified ? QStringLiteral("Unified") : QStringLiteral("Split");
}

std::optional<DiffStyle> diffStyleFromRawValue(const QString& raw) {
    if (raw == QLatin1String("Unified")) return DiffStyle::Unified;
    if (raw == QLatin1String("Split")) return DiffStyle::SideBySide;
    return std::nullopt;
}

QList<DiffStyle> allDiffStyles() { return {DiffStyle::Unified, DiffStyle::SideBySide}; }

namespace {

bool isWhiteSpace(char32_t c) { return u_hasBinaryProperty(UChar32(c), UCHAR_WHITE_SPACE); }

QString withoutWhiteSpace(const QString& text) {
    QString out;
    out.reserve(text.size());
    const auto* units = reinterpret_cast<const UChar*>(text.utf16());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        U16_NEXT(units, i, length, c);
        if (!isWhiteSpace(char32_t(c))) out.append(text.constData() + start, i - start);
    }
    return out;
}

// Full lower-case mapping in the root locale ("İ" becomes two units).
QString lowerCased(const QString& text) {
    const auto* source = reinterpret_cast<const UChar*>(text.utf16());
    const auto length = static_cast<int32_t>(text.size());
    QString out(text.size() + 8, Qt::Uninitialized);
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t written = u_strToLower(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                                             source, length, "", &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(written);
            continue;
        }
        if (U_FAILURE(status)) return text.toLower();
        out.resize(written);
        return out;
    }
    return text.toLower();
}

QString comparisonKey(QString line, const DiffOptions& options) {
    if (options.ignoreLineEndings && line.endsWith(QLatin1Char('\r'))) line.chop(1);
    if (options.ignoreWhitespace) line = withoutWhiteSpace(line);
    if (options.ignoreCase) line = lowerCased(line);
    return line;
}

void closePending(QList<AlignedRow>& rows, QStringList& removed, QStringList& inserted) {
    const qsizetype paired = std::min(removed.size(), inserted.size());
    for (qsizetype k = 0; k < paired; ++k) rows.append({RowKind::Replace, removed[k], inserted[k], 0, 0});
    for (qsizetype k = paired; k < removed.size(); ++k) rows.append({RowKind::Delete, removed[k], QString(), 0, 0});
    for (qsizetype k = paired; k < inserted.size(); ++k) rows.append({RowKind::Insert, QString(), inserted[k], 0, 0});
    removed.clear();
    inserted.clear();
}

bool isWordCharacter(QStringView cluster) {
    if (cluster.isEmpty()) return false;
    const char32_t first = cluster.at(0).isHighSurrogate() && cluster.size() > 1
                               ? QChar::surrogateToUcs4(cluster.at(0), cluster.at(1))
                               : char32_t(cluster.at(0).unicode());
    return first == U'_' || u_hasBinaryProperty(UChar32(first), UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(UChar32(first), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Views into texts that outlive the call.
EditScript scriptOf(std::span<const QStringView> oldItems, std::span<const QStringView> newItems) {
    TextIds ids(oldItems.size() + newItems.size());
    const std::vector<int> a = ids.idsOf(oldItems);
    const std::vector<int> b = ids.idsOf(newItems);
    return editScript(a, b);
}

std::span<const QStringView> spanOf(const QList<QStringView>& list) { return {list.constData(), size_t(list.size())}; }

QList<QStringView> viewsOf(const QStringList& list) {
    QList<QStringView> views;
    views.reserve(list.size());
    for (const QString& item : list) views.append(item);
    return views;
}

}  // namespace

QList<AlignedRow> alignedRows(const QString& oldText, const QString& newText, const DiffOptions& options) {
    const QList<QStringView> oldLines = QStringView(oldText).split(QLatin1Char('\n'));
    const QList<QStringView> newLines = QStringView(newText).split(QLatin1Char('\n'));
    EditScript script;
    if (options.any()) {
        QStringList oldKeys, newKeys;
        oldKeys.reserve(oldLines.size());
        newKeys.reserve(newLines.size());
        for (QStringView line : oldLines) oldKeys << comparisonKey(line.toString(), options);
        for (QStringView line : newLines) newKeys << comparisonKey(line.toString(), options);
        script = scriptOf(spanOf(viewsOf(oldKeys)), spanOf(viewsOf(newKeys)));
    } else {
        script = scriptOf(spanOf(oldLines), spanOf(newLines));
    }

    QList<AlignedRow> rows;
    // Every old line makes a row, and every inserted line at most one more.
    rows.reserve(oldLines.size() + qsizetype(std::count(script.inserted.begin(), script.inserted.end(), 1)));
    QStringList removed, inserted;
    qsizetype j = 0, i = 0;
    const qsizetype n = oldLines.size(), m = newLines.size();
    for (;;) {
        if (j >= n && i >= m) break;
        while (j < n && script.removed[size_t(j)]) removed << oldLines[j++].toString();
        if (i < m && script.inserted[size_t(i)]) {
            inserted << newLines[i++].toString();
            continue;
        }
        closePending(rows, removed, inserted);
        if (j >= n || i >= m) break;
        // Byte-equal lines share one string.
        const QString oldLine = oldLines[j].toString();
        rows.append({RowKind::Equal, oldLine, oldLines[j] == newLines[i] ? oldLine : newLines[i].toString(), 0, 0});
        ++j;
        ++i;
    }
    closePending(rows, removed, inserted);
    return rows;
}

QList<AlignedRow> foldUnchangedRows(const QList<AlignedRow>& rows, const QSet<int>& expanded) {
    const bool anyChange =
        std::any_of(rows.begin(), rows.end(), [](const AlignedRow& row) { return row.kind != RowKind::Equal; });
    if (!anyChange) return rows;
    constexpr qsizetype context = 3;
    constexpr qsizetype minimumHidden = 4;
    QList<AlignedRow> out;
    out.reserve(rows.size());
    const qsizetype n = rows.size();
    for (qsizetype k = 0; k < n;) {
        if (rows[k].kind != RowKind::Equal) {
            out.append(rows[k++]);
            continue;
        }
        qsizetype j = k;
        while (j < n && rows[j].kind == RowKind::Equal) ++j;
        const qsizetype start = k == 0 ? 0 : k + context;
        const qsizetype end = j == n ? n : j - context;
        const qsizetype hidden = end - start;
        if (hidden < minimumHidden || expanded.contains(int(start))) {
            out.append(rows.mid(k, j - k));
        } else {
            out.append(rows.mid(k, start - k));
            out.append({RowKind::Fold, QString(), QString(), int(hidden), int(start)});
            out.append(rows.mid(end, j - end));
        }
        k = j;
    }
    return out;
}

QStringList wordTokens(const QString& line) {
    QStringList tokens;
    if (line.isEmpty()) return tokens;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, line);
    qsizetype tokenStart = 0;
    qsizetype clusterStart = 0;
    std::optional<bool> tokenIsWord;
    for (qsizetype next = finder.toNextBoundary(); next != -1; next = finder.toNextBoundary()) {
        if (next <= clusterStart) continue;
        const bool word = isWordCharacter(QStringView(line).sliced(clusterStart, next - clusterStart));
        if (tokenIsWord && *tokenIsWord != word) {
            tokens << line.mid(tokenStart, clusterStart - tokenStart);
            tokenStart = clusterStart;
        }
        tokenIsWord = word;
        clusterStart = next;
    }
    if (tokenStart < line.size()) tokens << line.mid(tokenStart);
    return tokens;
}

std::pair<QList<WordSpan>, QList<WordSpan>> wordSpans(const QString& oldLine, const QString& newLine) {
    const QStringList oldTokens = wordTokens(oldLine);
    const QStringList newTokens = wordTokens(newLine);
    const EditScript script = scriptOf(spanOf(viewsOf(oldTokens)), spanOf(viewsOf(newTokens)));
    std::pair<QList<WordSpan>, QList<WordSpan>> spans;
    for (qsizetype k = 0; k < oldTokens.size(); ++k) spans.first.append({oldTokens[k], script.removed[size_t(k)] != 0});
    for (qsizetype k = 0; k < newTokens.size(); ++k)
        spans.second.append({newTokens[k], script.inserted[size_t(k)] != 0});
    return spans;
}
