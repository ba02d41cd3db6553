/*
 * Builds the text of a diff column line by line, together with format runs and background bands
 * that refer to it by offset. LineBuilder appends a piece of text and its run in step, with
 * formats kept once in the column's table and named there by index. Syntax colours go on after a
 * line and its line feed are written, since they are placed by counting back from the end of the
 * text. flushChangeBlock drives this for changed rows, old side first, then new, with a line
 * number and tokenizer state for each side. take() hands the column over and leaves the builder
 * empty for another.
 */
#include "compare/diff/LineBuilder.h"

#include "common/FreedMemory.h"
#include "editor/syntax/LineTokenizer.h"

#include <algorithm>
#include <utility>
#include <vector>

std::optional<int> parseDecimal(QStringView text) {
    // A sign with no digit after it is refused here, because the loop below skips a sign in first
    // place.
    if (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-'))) {
        if (text.size() == 1) return std::nullopt;
    }
    // Checked by hand because toInt may accept more than digits, such as spaces around the number.
    // "+7" passes and gives 7, while "--4" fails at its second character.
    for (qsizetype k = 0; k < text.size(); ++k) {
        if (k == 0 && (text[k] == QLatin1Char('+') || text[k] == QLatin1Char('-'))) continue;
        if (text[k] < QLatin1Char('0') || text[k] > QLatin1Char('9')) return std::nullopt;
    }
    bool ok = false;
    // Still fails for an empty text, which the loop lets through, and for a number that does not
    // fit an int.
    const int value = text.toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

std::optional<int> foldIDFromLink(const QUrl& link) {
    if (!link.isValid() || link.scheme() != QLatin1String("orvel-fold")) return std::nullopt;
    // Read in encoded form, so a percent-escaped digit stays an escape and parseDecimal refuses
    // it. "orvel-fold:12" has 13 characters, and the 2 after the prefix give 12.
    const QString whole = link.toString(QUrl::FullyEncoded);
    constexpr qsizetype prefix = 11;  // "orvel-fold:"
    if (whole.size() <= prefix) return std::nullopt;
    return parseDecimal(QStringView(whole).mid(prefix));
}

std::optional<int> foldIDFromLink(const QString& link) {
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return foldIDFromLink(url);
}

// Compares the formats the runs resolve to, not their table places, so columns whose tables are
// ordered differently or hold duplicates can still be equal. The run counts are compared first,
// which keeps the index into the other column in range.
bool RenderedColumn::operator==(const RenderedColumn& other) const {
    if (text != other.text || backgrounds != other.backgrounds || runs.size() != other.runs.size()) return false;
    for (qsizetype k = 0; k < runs.size(); ++k) {
        if (runs[k].start != other.runs[k].start || runs[k].length != other.runs[k].length ||
            runFormat(k) != other.runFormat(k))
            return false;
    }
    return true;
}

// Appends without looking for an equal format; sharing is up to the caller, as formatOf does.
// Places stay valid because entries are only added at the end.
int RenderedColumn::addFormat(const QTextCharFormat& format) {
    formats.append(format);
    return int(formats.size() - 1);
}

void RenderedColumn::addRun(qsizetype start, qsizetype length, int format) {
    while (length > 0) {
        // A run's length has 16 bits, so 70000 units become one run of 65535 and one of 4465, both
        // with the same format.
        const qsizetype piece = std::min(length, ColumnRun::kMaxLength);
        ColumnRun run{quint32(start), quint16(piece), ColumnRun::kOverflowFormat};
        // Place 65535 is itself the overflow marker, so it goes to the overflow table too. The key
        // is the run count before the append, which is the index this run is about to get.
        if (format < ColumnRun::kOverflowFormat)
            run.format = quint16(format);
        else
            overflow.insert(runs.size(), format);
        runs.append(run);
        start += piece;
        length -= piece;
    }
}

void RenderedColumn::addRun(qsizetype start, qsizetype length, const QTextCharFormat& format) {
    // Tested before the format is added, so an empty run leaves no unused entry in the table.
    if (length > 0) addRun(start, length, addFormat(format));
}

void RenderedColumn::extendLastRun(qsizetype length) {
    if (runs.isEmpty() || length <= 0) return;
    ColumnRun& last = runs.last();
    // What the last run can still take. With 65000 units in it and 1000 asked for, it takes 535
    // and the other 465 go into a new run.
    const qsizetype room = std::min(length, ColumnRun::kMaxLength - last.length);
    last.length = quint16(last.length + room);
    if (length > room) {
        const qsizetype index = runs.size() - 1;
        // The new run starts where the lengthened one now ends, so last.length has to be updated
        // first. The format is looked up by the old run's index, as the marker alone does not tell
        // which format it is.
        addRun(runEnd(index), length - room,
               last.format == ColumnRun::kOverflowFormat ? overflow.value(index) : last.format);
    }
}

// The reference points into the format table, so it must not be kept across a call that adds a
// format.
const QTextCharFormat& RenderedColumn::runFormat(qsizetype run) const {
    const quint16 format = runs[run].format;
    return formats[format == ColumnRun::kOverflowFormat ? overflow.value(run) : format];
}

// Walks every run, as syntax runs are added after the text runs they overlap and the list is not
// sorted by position. A position that no run covers gives an empty format.
QTextCharFormat RenderedColumn::formatAt(qsizetype position) const {
    QTextCharFormat merged;
    for (qsizetype k = 0; k < runs.size(); ++k) {
        if (position >= runStart(k) && position < runEnd(k)) merged.merge(runFormat(k));
    }
    return merged;
}

QList<QList<QTextLayout::FormatRange>> RenderedColumn::runsPerLine() const {
    // Line starts: 0 and every index after a line feed.
    QList<qsizetype> starts{0};
    for (qsizetype k = 0; k < text.size(); ++k) {
        if (text[k] == QLatin1Char('\n')) starts.append(k + 1);
    }
    QList<QList<QTextLayout::FormatRange>> lines(starts.size());
    for (qsizetype k = 0; k < runs.size(); ++k) {
        if (runs[k].length <= 0) continue;
        const qsizetype start = runStart(k), end = runEnd(k);
        // The last line starting at or before the run. The first start is 0, so there is always
        // one.
        auto line = std::upper_bound(starts.begin(), starts.end(), start) - starts.begin() - 1;
        for (; line < starts.size() && starts[line] < end; ++line) {
            const qsizetype lineStart = starts[line];
            // A block holds its line without the line feed.
            const qsizetype lineEnd = line + 1 < starts.size() ? starts[line + 1] - 1 : text.size();
            const qsizetype from = std::max(start, lineStart);
            const qsizetype to = std::min(end, lineEnd);
            // For "ab\ncd" the starts are 0 and 3, and a run over [1, 5) becomes {1, 1} on the
            // first line and {0, 2} on the second. A piece holding just the line feed is dropped.
            // Runs are taken in order, so the later one still wins within a line.
            if (to > from) lines[line].append({int(from - lineStart), int(to - from), runFormat(k)});
        }
    }
    return lines;
}

QString foldLink(int foldID) { return QStringLiteral("orvel-fold:") + QString::number(foldID); }

LineBuilder::LineBuilder(std::optional<SyntaxLanguage> language, DiffPalette::Appearance appearance)
    : m_appearance(appearance), m_font(DiffPalette::font()) {
    if (language && *language != SyntaxLanguage::plainText) m_language = language;
}

RenderedColumn LineBuilder::take() {
    m_column.text.squeeze();
    m_column.runs.squeeze();
    m_column.formats.squeeze();
    m_column.backgrounds.squeeze();
    if (m_column.text.size() >= kReturnFreedAfter) returnFreedMemory();
    // The places name the taken column's table; a column built after this starts its own.
    formats_.clear();
    // Forgotten for the same reason: the place would point into a table that has gone with the
    // column.
    fontOnly_ = -1;
    return std::exchange(m_column, RenderedColumn{});
}

int LineBuilder::formatOf(const QColor& foreground, const std::optional<QColor>& background, bool withFont) {
    // The two colours share one 64-bit number, foreground in the upper half. The flags keep "no
    // background" apart from a fully transparent black one, whose value is also 0.
    const std::pair<quint64, int> key{quint64(foreground.rgba()) << 32 | (background ? background->rgba() : 0u),
                                      (background ? 1 : 0) | (withFont ? 2 : 0)};
    auto it = formats_.find(key);
    if (it == formats_.end()) {
        QTextCharFormat format;
        if (withFont) format.setFont(m_font);
        format.setForeground(foreground);
        if (background) format.setBackground(*background);
        it = formats_.insert(key, m_column.addFormat(format));
    }
    return it.value();
}

void LineBuilder::append(const QString& text, const QColor& foreground, const std::optional<QColor>& background) {
    // The run comes before the text, while length() is still the offset where the text will start.
    addRun(length(), text.size(), formatOf(foreground, background, true));
    m_column.text += text;
}

void LineBuilder::appendSpans(QStringView line, const QList<WordSpan>& spans, const QColor& foreground,
                              const QColor& word) {
    const int kept = formatOf(foreground, std::nullopt, true);
    const int changed = formatOf(foreground, word, true);
    for (const WordSpan& span : spans) {
        // The run is placed by the column's length and the text cut by the span's own offsets, so
        // spans must lie inside the line. highlight() also relies on them adding up to the whole
        // line.
        addRun(length(), span.length, span.changed ? changed : kept);
        m_column.text += line.sliced(span.start, span.length);
    }
}

void LineBuilder::appendFontOnly(const QString& text) {
    if (fontOnly_ < 0) {
        QTextCharFormat format;
        format.setFont(m_font);
        fontOnly_ = m_column.addFormat(format);
    }
    addRun(length(), text.size(), fontOnly_);
    m_column.text += text;
}

// Stored as given, with no check or clipping; callers leave the line feed out of the length.
void LineBuilder::addBackground(qsizetype start, qsizetype length, LineRole role) {
    m_column.backgrounds.append({start, length, role});
}

void LineBuilder::appendGutter(const QString& gutter) {
    if (gutter.isEmpty()) return;
    append(gutter, ink(DiffPalette::Ink::tertiaryLabel));
}

void LineBuilder::appendFold(int count, int foldID, const QString& gutter) {
    const qsizetype start = length();
    appendGutter(gutter);
    const QString text = QStringLiteral("  \u22EF  ") + QString::number(count) + QStringLiteral(" unchanged line") +
                         (count == 1 ? QString() : QStringLiteral("s")) + QLatin1Char('\n');
    QTextCharFormat format;
    format.setFont(DiffPalette::foldFont());
    format.setForeground(ink(DiffPalette::Ink::secondaryLabel));
    format.setAnchor(true);
    format.setAnchorHref(foldLink(foldID));
    format.setToolTip(QStringLiteral("Show these lines"));
    // Each fold gets a table entry of its own, because the link in the format carries its id.
    m_column.addRun(length(), text.size(), format);
    m_column.text += text;
    // The band takes in the gutter but not the line feed. With a gutter of 4 and a count of 1, the
    // text has 22 units and the band covers 25.
    addBackground(start, length() - start - 1, LineRole::foldLine);
}

void LineBuilder::highlight(const QString& line, TokenizerState& state) {
    // Tested before tokenizing, so a line that cannot be in the column leaves the state where it
    // was.
    if (length() - line.size() - 1 < 0) return;
    highlightWith(line, lineTokens(line, state));
}

std::vector<LineBuilder::ColouredToken> LineBuilder::lineTokens(const QString& line, TokenizerState& state) const {
    std::vector<ColouredToken> coloured;
    if (!m_language || line.isEmpty()) return coloured;
    QStringView body(line);
    // The carriage return stays in the column's text but is kept from the tokenizer. It is the
    // last character, so token offsets are unaffected.
    if (body.endsWith(QLatin1Char('\r'))) body.chop(1);
    // Room for the most tokens the line can hold, which is only address space: grown by
    // doubling, a long line's tokens would be held twice over while they are moved.
    std::vector<SyntaxToken> tokens;
    tokens.reserve(size_t(body.size()));
    state = LineTokenizer::tokenize(*m_language, body, 0, state, tokens);
    // Held until the line is written, in a third of the room, the plain ones left out: counted
    // first, so that they are written once into room of their size.
    const auto count = std::count_if(tokens.cbegin(), tokens.cend(), [](const SyntaxToken& token) {
        return EditorPalette::colourOf(token.kind).has_value();
    });
    coloured.reserve(std::size_t(count));
    for (const SyntaxToken& token : tokens)
        if (const auto colour = EditorPalette::colourOf(token.kind))
            coloured.push_back({quint32(token.location), quint32(token.length), *colour});
    return coloured;
}

void LineBuilder::highlightWith(const QString& line, const std::vector<ColouredToken>& tokens) {
    if (!m_language || line.isEmpty()) return;
    const qsizetype lineLength = line.size();
    // Steps back over the line and its line feed: with 20 units in the column and a line of 7, it
    // starts at 12.
    const qsizetype start = length() - lineLength - 1;
    if (start < 0) return;
    // Laid under the tokens so that text between them gets the plain label colour in place of a
    // deleted or inserted line's red or green. These formats set neither font nor background, so
    // the diff font and the mark behind a changed word show through the merge.
    addRun(start, lineLength, formatOf(ink(DiffPalette::Ink::label), std::nullopt, false));
    for (const ColouredToken& token : tokens)
        addRun(start + qsizetype(token.start), qsizetype(token.length),
               formatOf(EditorPalette::color(token.colour, m_appearance), std::nullopt, false));
}

// For 7, width 3 and 2 spaces this gives "  7  ". A number of 1234 makes the gutter wider than
// asked, so bands are measured from the real text.
QString numberGutter(int number, int width, int spaces) {
    return QString::number(number).rightJustified(width, QLatin1Char(' ')) + QString(spaces, QLatin1Char(' '));
}

namespace {

using Spans = std::pair<QList<WordSpan>, QList<WordSpan>>;

// One side of a changed block: a deleted or inserted line in the side's colour, or a replaced
// line with its changed words marked.
void writeChangedLine(LineBuilder& builder, RowKind kind, const QString& line, const Spans& spans, bool oldSide,
                      LineCounters& counters, TokenizerState& state) {
    // A reference, so the increment at the end moves the caller's counter for this side alone.
    int& number = oldSide ? counters.nextOld : counters.nextNew;
    const QString gutter = numberGutter(number, counters.gutterWidth, 2);
    const QString sign = oldSide ? QStringLiteral("- ") : QStringLiteral("+ ");
    const qsizetype start = builder.length();
    builder.appendGutter(gutter);
    if (kind == RowKind::Replace) {
        const QColor word =
            oldSide ? DiffPalette::deletedWord(builder.appearance()) : DiffPalette::insertedWord(builder.appearance());
        const QColor label = builder.ink(DiffPalette::Ink::label);
        builder.append(sign, label);
        builder.appendSpans(line, oldSide ? spans.first : spans.second, label, word);
        // Taken before the line feed is written, which keeps it out of the band.
        const qsizetype end = builder.length();
        builder.appendFontOnly(QStringLiteral("\n"));
        builder.addBackground(start, end - start, LineRole::changedLine);
    } else {
        builder.append(sign + line + QLatin1Char('\n'),
                       builder.ink(oldSide ? DiffPalette::Ink::red : DiffPalette::Ink::green));
        builder.addBackground(start, gutter.size() + sign.size() + line.size(),
                              oldSide ? LineRole::deletedLine : LineRole::insertedLine);
    }
    // Has to follow the line feed directly, as any text appended in between would shift the
    // colours.
    builder.highlight(line, state);
    ++number;
}

}  // namespace

// With counters at 10 and 20, a replaced, a deleted and an inserted row are written as old 10 and
// 11, then new 20 and 21, leaving 12 and 22. Rows of any other kind write nothing but are cleared
// as well.
void flushChangeBlock(QList<AlignedRow>& pending, LineBuilder& builder, LineCounters& counters,
                      TokenizerState& oldState, TokenizerState& newState) {
    // The old side's lines decoded once; the new side's only where a replaced line's words need
    // them before they are written (an inserted line is decoded as it is written).
    const auto n = size_t(pending.size());
    std::vector<QString> oldLines(n), newLines(n);
    for (size_t k = 0; k < n; ++k) {
        const RowKind kind = pending[qsizetype(k)].kind;
        if (kind == RowKind::Delete || kind == RowKind::Replace) oldLines[k] = pending[qsizetype(k)].oldLine();
        if (kind == RowKind::Replace) newLines[k] = pending[qsizetype(k)].newLine();
    }
    // A replaced line's words are found once for both its sides, on this thread: what a worker
    // frees stays resident in the worker's own arena (megabytes for a long line), which the
    // allocator cannot give back.
    std::vector<Spans> spans(n);
    for (size_t k = 0; k < n; ++k)
        if (pending[qsizetype(k)].kind == RowKind::Replace) spans[k] = wordSpans(oldLines[k], newLines[k]);
    // A side's lines are held only until they are written: a long line's text is megabytes.
    newLines = {};
    for (size_t k = 0; k < n; ++k) {
        const RowKind kind = pending[qsizetype(k)].kind;
        if (kind == RowKind::Delete || kind == RowKind::Replace)
            writeChangedLine(builder, kind, oldLines[k], spans[k], true, counters, oldState);
        oldLines[k] = QString();
    }
    for (size_t k = 0; k < n; ++k) {
        const RowKind kind = pending[qsizetype(k)].kind;
        // Replaced lines are fetched a second time here, the price of having released their text
        // while the old side was written.
        if (kind == RowKind::Insert || kind == RowKind::Replace)
            writeChangedLine(builder, kind, pending[qsizetype(k)].newLine(), spans[k], false, counters, newState);
    }
    pending.clear();
}
