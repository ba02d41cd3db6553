// The markup, Markdown and diff rules of the line tokenizer, and embedded regions.

#include "editor/syntax/LineScanner.h"
#include "editor/syntax/WordSets.h"

#include <algorithm>

namespace line_scanning {

namespace {

// Spaces, tabs and the other space separators, as trimmed off a fence line.
bool isHorizontalSpace(QChar unit) { return isBlank(unit.unicode()) || unit.category() == QChar::Separator_Space; }

bool isTagNameUnit(char16_t unit) {
    return isAsciiLetter(unit) || isAsciiDigit(unit) || unit >= 0x80 || unit == u'-' || unit == u'.' || unit == u'_';
}

// The colon and the at sign keep names such as "xml:lang" or "@click" in one token.
bool isAttributeNameUnit(char16_t unit) { return isTagNameUnit(unit) || unit == u':' || unit == u'@'; }

}  // namespace

// Reads the open region from the position up to its closer, or to the line's end when the closer
// is not on this line. A region must be open, as its language is dereferenced below.
bool LineScanner::runEmbedded() {
    const qsizetype n = m_line.size();
    const EmbeddedCloser closer = m_state.embeddedCloser;
    // With no closer nothing can end the region: it stays open, and the line gets no tokens.
    if (!closer.isSet()) {
        m_position = n;
        return false;
    }
    qsizetype closesAt = -1;
    if (m_state.embeddedCloserIsWholeLine) {
        qsizetype trimmed = 0;
        while (trimmed < n && isHorizontalSpace(m_line[trimmed])) ++trimmed;
        // The closer may be indented, also by wider kinds of space, while the region's end is put
        // at the first unit that is not a space or tab. For two spaces and a fence, closesAt is 2.
        if (matches(closer.text(), trimmed)) closesAt = std::max(m_firstNonBlank, m_position);
    } else if (!closer.text().isEmpty()) {
        // Searched before the region's text is scanned, so the closer ends the region even inside
        // a string or comment of the embedded language. An empty text is kept from indexOf, which
        // would find it at once.
        closesAt = m_line.indexOf(closer.text(), m_position);
    }

    const SyntaxGrammar& grammar = SyntaxGrammarCache::shared().grammarOf(*m_state.embedded());
    Mode mode = m_state.embeddedMode;
    if (closesAt < 0) {
        runGeneral(grammar, n, mode);
        m_state.embeddedMode = mode;
        m_position = n;
        return false;
    }
    runGeneral(grammar, closesAt, mode);
    // A rule may have stepped past closesAt, so the position is put back on the closer.
    m_position = closesAt;
    // Copied before the reset below, since the flag still decides how the line goes on.
    const bool wholeLine = m_state.embeddedCloserIsWholeLine;
    m_state.setEmbedded(std::nullopt);
    m_state.embeddedCloser = EmbeddedCloser();
    m_state.embeddedCloserIsWholeLine = false;
    m_state.embeddedMode = Mode();
    m_state.mode = Mode();
    // An end tag is left unread, so that markupStep colours it like any other tag.
    if (!wholeLine) return true;
    add(closesAt, n, TokenKind::punctuation);
    m_position = n;
    return false;
}

// The region is checked on every pass because markupTag can open one in mid-line: a start tag, its
// code, the end tag and more text may share a line. False from runEmbedded means the region took
// the rest.
void LineScanner::runMarkup(const SyntaxGrammar& grammar) {
    while (m_position < m_line.size()) {
        if (m_state.embedded()) {
            if (!runEmbedded()) return;
            continue;
        }
        switch (m_state.mode.kind()) {
        case Mode::markupTag:
            markupTag(grammar);
            break;
        case Mode::markupComment: {
            const qsizetype close = m_line.indexOf(u"-->", m_position);
            const qsizetype end = close < 0 ? m_line.size() : close + 3;
            add(m_position, end, TokenKind::comment);
            m_position = end;
            // Without a closer the mode stays, and the next line goes on as a comment.
            if (close >= 0) m_state.mode = Mode();
            break;
        }
        default:
            markupStep(grammar);
            break;
        }
    }
}

void LineScanner::markupStep(const SyntaxGrammar& grammar) {
    const qsizetype n = m_line.size();
    const qsizetype p = m_position;
    const char16_t c = m_line[p].unicode();
    if (c == u'&') {
        // Moved first, so that when the search below gives up only the "&" is skipped and the
        // units after it are read in the normal way.
        m_position = p + 1;
        // A reference has at most 11 units between "&" and ";", none a blank or ";".
        const qsizetype last = std::min(p + 12, n - 1);
        for (qsizetype i = p + 1; i <= last; ++i) {
            const char16_t u = m_line[i].unicode();
            if (u == u';') {
                // Both marks belong to the token: with the ";" at p + 4 it has 5 units.
                add(p, i + 1, TokenKind::constant);
                m_position = i + 1;
                return;
            }
            if (isBlank(u)) return;
        }
        return;
    }
    if (c != u'<') {
        m_position = p + 1;
        return;
    }
    if (matches(u"<!--", p)) {
        // The position stays on the opener, so runMarkup's next pass takes opener and body as one
        // token.
        m_state.mode = Mode::inMarkupComment();
        return;
    }
    // Has to follow the comment test, as a comment opener begins with "<!" too. No mode is set, so
    // such a token ends with the line at the latest.
    if (matches(u"<!", p) || matches(u"<?", p)) {
        const qsizetype close = m_line.indexOf(u'>', p);
        const qsizetype end = close < 0 ? n : close + 1;
        add(p, end, TokenKind::preprocessor);
        m_position = end;
        return;
    }
    const bool endTag = p + 1 < n && m_line[p + 1] == u'/';
    const qsizetype nameStart = endTag ? p + 2 : p + 1;
    qsizetype nameEnd = nameStart;
    while (nameEnd < n && isTagNameUnit(m_line[nameEnd].unicode())) ++nameEnd;
    add(p, nameStart, TokenKind::punctuation);
    add(nameStart, nameEnd, TokenKind::tagName);
    m_position = nameEnd;
    // Only a named start tag can announce a region; an end tag must not, or its ">" would open
    // one.
    if (!endTag && nameEnd > nameStart) markupStartTagName(grammar, nameStart, nameEnd);
    // The rest of the tag, on this line or on later ones, is markupTag's work.
    m_state.mode = Mode::inMarkupTag();
}

// Looks up whether the element holds another language. The region does not start yet: the language
// is only pending until markupTag meets the ">", which may be lines later.
void LineScanner::markupStartTagName(const SyntaxGrammar& grammar, qsizetype start, qsizetype end) {
    if (grammar.embeddedLanguages.isEmpty()) return;
    m_lowered.resize(0);
    m_lowered.append(u'<');
    m_lowered.append(u'/');
    for (qsizetype i = start; i < end; ++i) m_lowered.append(m_line[i].toLower());
    // Both views point into m_lowered, which must not change while they are in use. For a tag
    // "Style" the buffer holds "</style" and the name is its tail from index 2. The ">" is left
    // out, so the closer is found with blanks before it as well.
    const QStringView closer(m_lowered.constData(), m_lowered.size());
    const QStringView name = closer.sliced(2);
    for (auto it = grammar.embeddedLanguages.cbegin(); it != grammar.embeddedLanguages.cend(); ++it) {
        if (QStringView(it.key()) != name) continue;
        m_state.setPendingEmbedded(it.value());
        m_state.embeddedCloser = EmbeddedCloser::of(closer);
        return;
    }
}

// Reads attributes until the tag ends. When the line ends first, the mode stays and the next line
// continues inside the tag.
void LineScanner::markupTag(const SyntaxGrammar& grammar) {
    const qsizetype n = m_line.size();
    while (m_position < n) {
        const qsizetype p = m_position;
        const char16_t c = m_line[p].unicode();
        if (c == u'/' && p + 1 < n && m_line[p + 1] == u'>') {
            // A self-closing element opens no region.
            add(p, p + 2, TokenKind::punctuation);
            m_position = p + 2;
            m_state.mode = Mode();
            // A language left pending would be opened by the ">" of the next tag.
            m_state.setPendingEmbedded(std::nullopt);
            m_state.embeddedCloser = EmbeddedCloser();
            return;
        }
        if (c == u'=') {
            add(p, p + 1, TokenKind::punctuation);
            m_position = p + 1;
        } else if (c == u'>') {
            add(p, p + 1, TokenKind::punctuation);
            m_position = p + 1;
            m_state.mode = Mode();
            if (const std::optional<SyntaxLanguage> pending = m_state.pendingEmbedded()) {
                // The pending language becomes the open one; the closer was set along with the tag
                // name and is kept. It may stand anywhere in a line, hence the false flag, and the
                // fresh mode starts the region in normal text.
                m_state.setEmbedded(pending);
                m_state.setPendingEmbedded(std::nullopt);
                m_state.embeddedCloserIsWholeLine = false;
                m_state.embeddedMode = Mode();
            }
            return;
        } else if (isBlank(c)) {
            m_position = p + 1;
        } else if (const std::optional<qsizetype> rule = grammar.stringRuleAt(m_line, p)) {
            // A value left open ends with the line; the next line is still inside the tag.
            Mode ignored = m_state.mode;
            scanString(grammar, *rule, n, ignored);
        } else if (isAttributeNameUnit(c)) {
            qsizetype i = p + 1;
            while (i < n && isAttributeNameUnit(m_line[i].unicode())) ++i;
            add(p, i, TokenKind::attributeName);
            m_position = i;
        } else {
            // Anything else, such as a lone slash, is stepped over uncoloured so that the loop
            // moves on.
            m_position = p + 1;
        }
    }
}

// Sorts the line by its first text after the indent. Headings and quotes become one token with no
// inline marks inside; list items and ordinary lines go on to markdownInline. No region is open
// when this runs, so a fence here opens one; runEmbedded deals with the closing line.
void LineScanner::runMarkdown() {
    const qsizetype n = m_line.size();
    const qsizetype indent = m_firstNonBlank;
    const QStringView rest = m_line.sliced(indent);
    for (QStringView fence : {QStringView(u"```"), QStringView(u"~~~")}) {
        if (!rest.startsWith(fence)) continue;
        add(indent, n, TokenKind::punctuation);
        const QStringView info = rest.sliced(3).trimmed();
        qsizetype wordStart = 0;
        while (wordStart < info.size() && (info[wordStart] == u' ' || info[wordStart] == u',')) ++wordStart;
        qsizetype wordEnd = wordStart;
        while (wordEnd < info.size() && info[wordEnd] != u' ' && info[wordEnd] != u',') ++wordEnd;
        // The first word after the fence, ended by a space or comma, names the language:
        // "Rust,ignore" gives "rust".
        const QString word = info.sliced(wordStart, wordEnd - wordStart).toString().toLower();
        // An empty or unknown word still opens a region, as plain text, so the lines up to the
        // closing fence are not read as Markdown.
        m_state.setEmbedded(markdownFenceLanguages().value(word, SyntaxLanguage::plainText));
        // The closer is the same fence, so tildes do not close a block opened with backticks.
        m_state.embeddedCloser = EmbeddedCloser::of(fence);
        m_state.embeddedCloserIsWholeLine = true;
        m_state.embeddedMode = Mode();
        m_position = n;
        return;
    }
    // True for an empty line as well, which is why the callers check the size too.
    const auto onlyOf = [&](QChar ch) {
        return std::all_of(rest.begin(), rest.end(), [&](QChar u) { return u == ch; });
    };
    if (rest.startsWith(u'#')) {
        qsizetype hashes = 0;
        while (hashes < rest.size() && rest[hashes] == u'#') ++hashes;
        // Seven or more are no heading and fall through to the inline rules.
        if (hashes <= 6) {
            add(indent, n, TokenKind::heading);
            return;
        }
    }
    // The underline of a heading: a single "=" is enough, but "-" needs three.
    if ((!rest.isEmpty() && onlyOf(u'=')) || (rest.size() >= 3 && onlyOf(u'-'))) {
        add(indent, n, TokenKind::heading);
        return;
    }
    if (rest.startsWith(u'>')) {
        add(indent, n, TokenKind::comment);
        return;
    }
    // The 0 past the end is neither a digit nor a blank, so a line holding just "-" is no list
    // item and the digit loop below stops.
    const auto unitAt = [&](qsizetype i) -> char16_t { return i < n ? m_line[i].unicode() : 0; };
    qsizetype marker = -1;
    const char16_t first = unitAt(indent);
    if ((first == u'-' || first == u'*' || first == u'+') && isBlank(unitAt(indent + 1))) {
        marker = indent + 2;
    } else if (isAsciiDigit(first)) {
        qsizetype i = indent;
        while (isAsciiDigit(unitAt(i))) ++i;
        // The marker includes the blank after it: for "12. a" i stops at 2, marker is 4 and the
        // token has 4 units.
        if ((unitAt(i) == u'.' || unitAt(i) == u')') && isBlank(unitAt(i + 1))) marker = i + 2;
    }
    if (marker >= 0) {
        add(indent, marker, TokenKind::listMarker);
        // Steps over the marker, or a "*" bullet would be tried as emphasis.
        m_position = marker;
    }
    markdownInline();
}

// Each mark takes its whole span as one token, and nothing inside the span is looked at again.
void LineScanner::markdownInline() {
    const qsizetype n = m_line.size();
    while (m_position < n) {
        const qsizetype p = m_position;
        const char16_t c = m_line[p].unicode();
        if (c == u'*' || c == u'_') {
            const bool strong = p + 1 < n && m_line[p + 1] == c;
            const qsizetype width = strong ? 2 : 1;
            qsizetype close =
                m_line.indexOf(strong ? QStringView(m_line.sliced(p, 2)) : m_line.sliced(p, 1), p + width);
            // For "**a**" the pair is found again at 3, so the token covers 0 to 5, marks
            // included.
            if (close >= 0) {
                add(p, close + width, strong ? TokenKind::strongEmphasis : TokenKind::emphasis);
                m_position = close + width;
            } else {
                // An unmatched pair is skipped as a whole, so its second unit is not tried as
                // single emphasis.
                m_position = p + width;
            }
            continue;
        }
        const bool image = c == u'!' && p + 1 < n && m_line[p + 1] == u'[';
        if (c == u'[' || image) {
            const qsizetype open = image ? p + 1 : p;
            // Once no "]" follows some point, none follows a later one: a run of "[" stays linear.
            const qsizetype close =
                (m_noBracketFrom >= 0 && open + 1 >= m_noBracketFrom) ? -1 : m_line.indexOf(u']', open + 1);
            if (close < 0) {
                // The position only grows, so the first failure is the lowest point and is kept.
                if (m_noBracketFrom < 0) m_noBracketFrom = open + 1;
                m_position = open + 1;
                continue;
            }
            qsizetype end = close + 1;
            // For "[a](b)" close is 2, paren 5 and the token ends at 6. Without a ")" the link
            // takes the rest of the line; brackets with no "(" behind them are a link on their
            // own.
            if (end < n && m_line[end] == u'(') {
                const qsizetype paren = m_line.indexOf(u')', end + 1);
                end = paren < 0 ? n : paren + 1;
            }
            add(p, end, TokenKind::link);
            m_position = end;
            continue;
        }
        if (c == u'`') {
            const qsizetype close = m_line.indexOf(u'`', p + 1);
            // An unclosed span runs to the line's end and does not carry over.
            const qsizetype end = close < 0 ? n : close + 1;
            add(p, end, TokenKind::codeSpan);
            m_position = end;
            continue;
        }
        m_position = p + 1;
    }
}

void LineScanner::runDiff() {
    const qsizetype n = m_line.size();
    if (n == 0) return;
    static constexpr QStringView headers[] = {u"+++",      u"---",          u"diff ",       u"index ",
                                              u"new file", u"deleted file", u"similarity ", u"rename "};
    TokenKind kind = TokenKind::plain;
    // Headers are tested first, since "+++" and "---" would otherwise count as an insertion and a
    // deletion.
    if (std::any_of(std::begin(headers), std::end(headers), [&](QStringView h) { return m_line.startsWith(h); }))
        kind = TokenKind::preprocessor;
    else if (m_line.startsWith(u"@@"))
        kind = TokenKind::heading;
    else if (m_line.startsWith(u'+'))
        kind = TokenKind::insertion;
    else if (m_line.startsWith(u'-'))
        kind = TokenKind::deletion;
    // A context line is still plain here, and add drops it.
    add(0, n, kind);
    m_position = n;
}

}  // namespace line_scanning
