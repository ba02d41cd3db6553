#include "compare/diff/DiffModel.h"

#include "compare/diff/EditScript.h"
#include "compare/diff/LineIds.h"
#include "compare/diff/TextIds.h"

#include <QByteArrayView>
#include <QHashFunctions>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <span>
#include <string_view>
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

bool isWordCharacter(QStringView cluster) {
    if (cluster.isEmpty()) return false;
    // The answer for ASCII without asking ICU: only letters and digits are alphabetic or numeric there.
    if (const char16_t unit = cluster.at(0).unicode(); unit < 0x80) {
        const char16_t lower = unit | 0x20;
        return unit == u'_' || (unit >= u'0' && unit <= u'9') || (lower >= u'a' && lower <= u'z');
    }
    const char32_t first = cluster.at(0).isHighSurrogate() && cluster.size() > 1
                               ? QChar::surrogateToUcs4(cluster.at(0), cluster.at(1))
                               : char32_t(cluster.at(0).unicode());
    return first == U'_' || u_hasBinaryProperty(UChar32(first), UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(UChar32(first), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Views into texts that outlive the call. `expected` sizes the id table: every item, unless the
// items repeat (words), where the table grows to the distinct ones.
EditScript scriptOf(std::span<const QStringView> oldItems, std::span<const QStringView> newItems,
                    std::optional<std::size_t> expected = std::nullopt) {
    TextIds ids(expected.value_or(oldItems.size() + newItems.size()));
    std::vector<int> a = ids.idsOf(oldItems);
    std::vector<int> b = ids.idsOf(newItems);
    return editScript(std::move(a), std::move(b));
}

std::span<const QStringView> spanOf(const QList<QStringView>& list) { return {list.constData(), size_t(list.size())}; }

QList<QStringView> viewsOf(const QStringList& list) {
    QList<QStringView> views;
    views.reserve(list.size());
    for (const QString& item : list) views.append(item);
    return views;
}

}  // namespace

// The two sides' texts that rows read their lines from.
class RowTexts {
public:
    enum class Encoding { Units, Utf8, Latin1 };
    struct Side {
        QString units;     // Units
        QByteArray bytes;  // Utf8 and Latin1
        Encoding encoding = Encoding::Units;
    };
    Side sides[2];

    QString line(int side, const AlignedRow::Place& place) const {
        if (place.length < 0) return QString();
        const Side& text = sides[side];
        switch (text.encoding) {
        case Encoding::Units:
            if (place.start == 0 && place.length == text.units.size()) return text.units;
            return QString(text.units.constData() + place.start, place.length);
        case Encoding::Utf8: {
            const QByteArrayView bytes(text.bytes.constData() + place.start, place.length);
            // fromUtf8 drops a byte-order mark that starts the line; only the file's first one
            // goes, and it lies outside every line.
            if (!bytes.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(bytes);
            QStringDecoder keepingMarks(QStringDecoder::Utf8,
                                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
            return keepingMarks.decode(bytes);
        }
        case Encoding::Latin1:
            return QString::fromLatin1(text.bytes.constData() + place.start, place.length);
        }
        return QString();
    }
};

AlignedRow::AlignedRow(RowKind kind, const QString& oldLine, const QString& newLine, int foldCount, int foldID)
    : kind(kind), foldCount(foldCount), foldID(foldID) {
    if (oldLine.isNull() && newLine.isNull()) return;
    auto texts = std::make_shared<RowTexts>();
    texts->sides[0].units = oldLine;
    texts->sides[1].units = newLine;
    if (!oldLine.isNull()) old_ = {0, oldLine.size()};
    if (!newLine.isNull()) new_ = {0, newLine.size()};
    texts_ = std::move(texts);
}

AlignedRow::AlignedRow(RowKind kind, std::shared_ptr<const RowTexts> texts, Place oldPlace, Place newPlace)
    : kind(kind), texts_(std::move(texts)), old_(oldPlace), new_(newPlace) {}

QString AlignedRow::oldLine() const { return texts_ ? texts_->line(swapped_ ? 1 : 0, old_) : QString(); }

QString AlignedRow::newLine() const { return texts_ ? texts_->line(swapped_ ? 0 : 1, new_) : QString(); }

bool AlignedRow::operator==(const AlignedRow& other) const {
    if (kind != other.kind || foldCount != other.foldCount || foldID != other.foldID) return false;
    // The same places in the same texts are the same lines, without decoding them.
    if (texts_ == other.texts_ && swapped_ == other.swapped_ && old_.start == other.old_.start &&
        old_.length == other.old_.length && new_.start == other.new_.start && new_.length == other.new_.length)
        return true;
    return oldLine() == other.oldLine() && newLine() == other.newLine();
}

QString decodedFileText(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError()) return text;
    return QString::fromLatin1(bytes);
}

namespace {

AlignedRow::Place placeOf(const std::vector<qsizetype>& starts, size_t k) {
    return {starts[k], starts[k + 1] - starts[k] - 1};
}

// Rows from the script: removed and inserted lines meeting between two equal ones pair up as
// replaced lines, the rest stand alone.
QList<AlignedRow> rowsOf(const EditScript& script, const std::shared_ptr<const RowTexts>& texts,
                         const std::vector<qsizetype>& oldStarts, const std::vector<qsizetype>& newStarts) {
    const size_t n = oldStarts.size() - 1, m = newStarts.size() - 1;
    QList<AlignedRow> rows;
    // Every old line makes a row, and every inserted line at most one more.
    const qsizetype count = qsizetype(n) + qsizetype(std::count(script.inserted.begin(), script.inserted.end(), 1));
    rows.reserve(count);
    prefaultForWriting(rows.data(), std::size_t(count) * sizeof(AlignedRow));
    std::vector<size_t> removed, inserted;
    const AlignedRow::Place none;
    auto closePending = [&] {
        const size_t paired = std::min(removed.size(), inserted.size());
        for (size_t k = 0; k < paired; ++k)
            rows.append(
                AlignedRow(RowKind::Replace, texts, placeOf(oldStarts, removed[k]), placeOf(newStarts, inserted[k])));
        for (size_t k = paired; k < removed.size(); ++k)
            rows.append(AlignedRow(RowKind::Delete, texts, placeOf(oldStarts, removed[k]), none));
        for (size_t k = paired; k < inserted.size(); ++k)
            rows.append(AlignedRow(RowKind::Insert, texts, none, placeOf(newStarts, inserted[k])));
        removed.clear();
        inserted.clear();
    };
    size_t j = 0, i = 0;
    for (;;) {
        if (j >= n && i >= m) break;
        while (j < n && script.removed[j]) removed.push_back(j++);
        if (i < m && script.inserted[i]) {
            inserted.push_back(i++);
            continue;
        }
        closePending();
        if (j >= n || i >= m) break;
        rows.append(AlignedRow(RowKind::Equal, texts, placeOf(oldStarts, j), placeOf(newStarts, i)));
        ++j;
        ++i;
    }
    closePending();
    return rows;
}

// The lines' keys under the options, for a search that compares them as texts.
EditScript keyedScript(const std::vector<qsizetype>& oldStarts, const std::vector<qsizetype>& newStarts,
                       const RowTexts& texts, const DiffOptions& options) {
    QStringList oldKeys, newKeys;
    oldKeys.reserve(qsizetype(oldStarts.size() - 1));
    newKeys.reserve(qsizetype(newStarts.size() - 1));
    for (size_t k = 0; k + 1 < oldStarts.size(); ++k)
        oldKeys << comparisonKey(texts.line(0, placeOf(oldStarts, k)), options);
    for (size_t k = 0; k + 1 < newStarts.size(); ++k)
        newKeys << comparisonKey(texts.line(1, placeOf(newStarts, k)), options);
    return scriptOf(spanOf(viewsOf(oldKeys)), spanOf(viewsOf(newKeys)));
}

// A byte line's seeded hash; also whether every byte is ASCII.
std::uint32_t hashOfBytes(std::string_view bytes, std::uint64_t seed, bool& ascii) {
    return seededHash(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), seed, 0x8080808080808080ull,
                      ascii);
}

// Ids of byte lines equal when their decoded texts are canonically equivalent: each line is
// keyed by the UTF-8 of its text's canonical form, which for an ASCII line, or a canonical
// line of a UTF-8 file, is the line's own bytes. The old side's lines are numbered first, then
// the new side's, and a line's id is the number of the first line with its key.
class ByteLineIds {
public:
    explicit ByteLineIds(std::size_t expected) : seed_(QHashSeed::globalSeed()), ids_(expected) {}

    std::vector<int> idsOf(const RowTexts& texts, int side, const std::vector<qsizetype>& starts) {
        const RowTexts::Side& text = texts.sides[side];
        const size_t count = starts.size() - 1;
        sides_[side] = {text.bytes.constData(), &starts, next_};
        // The hashes first, then each replaced by its id in place.
        std::vector<int> ids(count);
        for (size_t k = 0; k < count; ++k) {
            const AlignedRow::Place place = placeOf(starts, k);
            const std::string_view bytes(text.bytes.constData() + place.start, size_t(place.length));
            bool ascii = false;
            std::uint32_t hash = hashOfBytes(bytes, seed_, ascii);
            if (!ascii) {
                const QString decoded = texts.line(side, place);
                if (text.encoding != RowTexts::Encoding::Utf8 || !isCanonical(decoded)) {
                    keys_.push_back((isCanonical(decoded) ? decoded : canonicalText(decoded)).toUtf8());
                    const std::string_view key(keys_.back().constData(), size_t(keys_.back().size()));
                    replaced_.emplace_back(next_ + std::int32_t(k), key);
                    hash = hashOfBytes(key, seed_, ascii);
                }
            }
            ids[k] = int(hash);
        }
        constexpr size_t ahead = 16;
        for (size_t k = 0; k < count; ++k) {
            if (k + ahead < count) ids_.prefetch(std::uint32_t(ids[k + ahead]));
            const std::int32_t number = next_ + std::int32_t(k);
            const std::string_view key = keyOf(number);
            ids[k] =
                ids_.find(number, std::uint32_t(ids[k]), [&](std::int32_t earlier) { return keyOf(earlier) == key; });
        }
        next_ += std::int32_t(count);
        return ids;
    }

private:
    struct Side {
        const char* bytes = nullptr;
        const std::vector<qsizetype>* starts = nullptr;
        std::int32_t first = 0;  // the number of its first line
    };
    std::string_view keyOf(std::int32_t number) const {
        if (!replaced_.empty()) {
            const auto found = std::lower_bound(replaced_.begin(), replaced_.end(), number,
                                                [](const auto& entry, std::int32_t n) { return entry.first < n; });
            if (found != replaced_.end() && found->first == number) return found->second;
        }
        const Side& side = number >= sides_[1].first && sides_[1].starts ? sides_[1] : sides_[0];
        const AlignedRow::Place place = placeOf(*side.starts, size_t(number - side.first));
        return std::string_view(side.bytes + place.start, size_t(place.length));
    }

    std::uint64_t seed_;
    FirstIndexIds ids_;
    Side sides_[2];
    std::int32_t next_ = 0;
    std::vector<std::pair<std::int32_t, std::string_view>> replaced_;  // keys that are no line's bytes, by number
    std::deque<QByteArray> keys_;
};

// A text that does not own its units (from raw data) is copied: the rows outlive the call.
QString owned(const QString& text) {
    if (text.isEmpty() || text.data_ptr().isMutable()) return text;
    return QString(text.constData(), text.size());
}

}  // namespace

QList<AlignedRow> alignedRows(const QString& oldText, const QString& newText, const DiffOptions& options) {
    auto texts = std::make_shared<RowTexts>();
    texts->sides[0].units = owned(oldText);
    texts->sides[1].units = owned(newText);
    const std::vector<qsizetype> oldStarts = lineStarts(QStringView(texts->sides[0].units));
    const std::vector<qsizetype> newStarts = lineStarts(QStringView(texts->sides[1].units));
    EditScript script;
    if (options.any()) {
        script = keyedScript(oldStarts, newStarts, *texts, options);
    } else {
        const auto viewsOfLines = [](const QString& text, const std::vector<qsizetype>& starts) {
            QList<QStringView> views;
            views.reserve(qsizetype(starts.size() - 1));
            for (size_t k = 0; k + 1 < starts.size(); ++k) {
                const AlignedRow::Place place = placeOf(starts, k);
                views.append(QStringView(text.constData() + place.start, place.length));
            }
            return views;
        };
        script = scriptOf(spanOf(viewsOfLines(texts->sides[0].units, oldStarts)),
                          spanOf(viewsOfLines(texts->sides[1].units, newStarts)));
    }
    return rowsOf(script, texts, oldStarts, newStarts);
}

QList<AlignedRow> alignedRowsOfBytes(const QByteArray& oldBytes, const QByteArray& newBytes,
                                     const DiffOptions& options) {
    auto texts = std::make_shared<RowTexts>();
    std::vector<qsizetype> starts[2];
    int side = 0;
    for (const QByteArray* bytes : {&oldBytes, &newBytes}) {
        RowTexts::Side& text = texts->sides[side];
        text.bytes = *bytes;
        if (text.bytes.isEmpty() || !text.bytes.data_ptr().isMutable())
            text.bytes = QByteArray(bytes->constData(), bytes->size());
        // As the whole file decodes: UTF-8 without its first byte-order mark, or else Latin-1.
        const bool utf8 = QByteArrayView(text.bytes).isValidUtf8();
        text.encoding = utf8 ? RowTexts::Encoding::Utf8 : RowTexts::Encoding::Latin1;
        const qsizetype mark = utf8 && text.bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
        starts[side] = lineStarts(QByteArrayView(text.bytes), mark);
        ++side;
    }
    EditScript script;
    if (options.any()) {
        script = keyedScript(starts[0], starts[1], *texts, options);
    } else {
        // Most lines of a pair are on both sides.
        ByteLineIds ids(std::max(starts[0].size(), starts[1].size()));
        std::vector<int> a = ids.idsOf(*texts, 0, starts[0]);
        std::vector<int> b = ids.idsOf(*texts, 1, starts[1]);
        script = editScript(std::move(a), std::move(b));
    }
    return rowsOf(script, texts, starts[0], starts[1]);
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
            out.append(AlignedRow(RowKind::Fold, QString(), QString(), int(hidden), int(start)));
            out.append(rows.mid(end, j - end));
        }
        k = j;
    }
    return out;
}

namespace {

// Calls `token(start, length)` for each token of `line` in turn.
template <typename Token>
void forEachWordToken(const QString& line, Token&& token) {
    if (line.isEmpty()) return;
    const QStringView text(line);
    // An ASCII line's clusters are its characters (CR LF, one cluster, is no word either way):
    // the boundary finder's attributes of the whole line are most of the cost of a long one.
    if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; })) {
        qsizetype tokenStart = 0;
        bool tokenIsWord = isWordCharacter(text.sliced(0, 1));
        for (qsizetype k = 1; k < text.size(); ++k) {
            const bool word = isWordCharacter(text.sliced(k, 1));
            if (word == tokenIsWord) continue;
            token(tokenStart, k - tokenStart);
            tokenStart = k;
            tokenIsWord = word;
        }
        token(tokenStart, text.size() - tokenStart);
        return;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, line);
    qsizetype tokenStart = 0;
    qsizetype clusterStart = 0;
    std::optional<bool> tokenIsWord;
    for (qsizetype next = finder.toNextBoundary(); next != -1; next = finder.toNextBoundary()) {
        if (next <= clusterStart) continue;
        const bool word = isWordCharacter(text.sliced(clusterStart, next - clusterStart));
        if (tokenIsWord && *tokenIsWord != word) {
            token(tokenStart, clusterStart - tokenStart);
            tokenStart = clusterStart;
        }
        tokenIsWord = word;
        clusterStart = next;
    }
    if (tokenStart < line.size()) token(tokenStart, line.size() - tokenStart);
}

}  // namespace

QList<QStringView> wordTokenViews(const QString& line) {
    QList<QStringView> tokens;
    const QStringView text(line);
    forEachWordToken(line, [&](qsizetype start, qsizetype length) { tokens.append(text.sliced(start, length)); });
    return tokens;
}

QStringList wordTokens(const QString& line) {
    QStringList tokens;
    for (QStringView token : wordTokenViews(line)) tokens.append(token.toString());
    return tokens;
}

namespace {

// A line's tokens as ids and where each ends, taken in one pass: a view a token would be twice
// the memory of both, and a long line has hundreds of thousands of tokens.
template <typename Offset>
struct LineTokens {
    std::vector<int> ids;
    std::vector<Offset> ends;
};

template <typename Offset>
LineTokens<Offset> tokensOf(const QString& line, TextIds& table) {
    LineTokens<Offset> out;
    // Room for a token a character, which is only address space: grown by doubling, a long
    // line's ids and ends would be held twice over while they are moved.
    out.ids.reserve(size_t(line.size()));
    out.ends.reserve(size_t(line.size()));
    const QStringView text(line);
    // Ids are found a batch at a time so that their slots are fetched ahead.
    constexpr std::size_t kBatch = 256;
    std::vector<QStringView> batch;
    batch.reserve(kBatch);
    const auto flush = [&] {
        const std::vector<int> ids = table.idsOf(batch);
        out.ids.insert(out.ids.end(), ids.begin(), ids.end());
        batch.clear();
    };
    forEachWordToken(line, [&](qsizetype start, qsizetype length) {
        batch.push_back(text.sliced(start, length));
        out.ends.push_back(Offset(start + length));
        if (batch.size() == kBatch) flush();
    });
    flush();
    return out;
}

// Tokens in a row with the same mark become one run.
template <typename Offset>
QList<WordSpan> runsOf(const std::vector<Offset>& ends, const std::vector<char>& marks) {
    QList<WordSpan> runs;
    qsizetype start = 0;
    for (std::size_t k = 0; k < ends.size(); ++k) {
        const bool changed = marks[k] != 0;
        const auto end = qsizetype(ends[k]);
        if (!runs.isEmpty() && runs.last().changed == changed) {
            runs.last().length += end - start;
        } else {
            runs.append({start, end - start, changed});
        }
        start = end;
    }
    return runs;
}

template <typename Offset>
std::pair<QList<WordSpan>, QList<WordSpan>> wordSpansWith(const QString& oldLine, const QString& newLine) {
    // A long line has few distinct words among its hundreds of thousands: a table sized for
    // every token would be tens of megabytes of empty slots.
    constexpr std::size_t kDistinctWordsAhead = 1024;
    TextIds table(std::min<std::size_t>(kDistinctWordsAhead, std::size_t(oldLine.size() + newLine.size())));
    LineTokens<Offset> oldTokens = tokensOf<Offset>(oldLine, table);
    LineTokens<Offset> newTokens = tokensOf<Offset>(newLine, table);
    EditScript script = editScript(std::move(oldTokens.ids), std::move(newTokens.ids));
    return {runsOf(oldTokens.ends, script.removed), runsOf(newTokens.ends, script.inserted)};
}

}  // namespace

std::pair<QList<WordSpan>, QList<WordSpan>> wordSpans(const QString& oldLine, const QString& newLine) {
    // Ends in 32 bits unless a line is longer than they reach.
    if (std::max(oldLine.size(), newLine.size()) <= qsizetype(std::numeric_limits<std::uint32_t>::max()))
        return wordSpansWith<std::uint32_t>(oldLine, newLine);
    return wordSpansWith<qsizetype>(oldLine, newLine);
}
