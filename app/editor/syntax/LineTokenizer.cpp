/*
 * Turns one line of text into coloured runs and carries whatever is still open at its end, such as
 * a block comment or an embedded region, into the state for the next line. A scanner built for the
 * line holds the position, the state and the caller's token list, and picks its rules by the
 * grammar's dialect unless a region of another language is open, which is read first. The general
 * rules loop over a mode: normal text tries comments, directives, strings, numbers, annotations
 * and words, while an open comment or string looks for its end. Lines must be fed in order, each
 * with the state its predecessor returned.
 */
#include "editor/syntax/LineTokenizer.h"

#include "editor/syntax/LineScanner.h"

#include <algorithm>

TokenizerState LineTokenizer::tokenize(SyntaxLanguage language, QStringView line, qsizetype offset,
                                       const TokenizerState& start, std::vector<SyntaxToken>& tokens) {
    // Has to come before the scan: continueBlockComment looks at the last token, so a leftover
    // from the line before could be merged into this line's comment.
    tokens.clear();
    line_scanning::LineScanner scanner(line, offset, start, tokens);
    scanner.tokenize(language);
    // state() refers into the scanner, which dies here; returning by value hands out a copy.
    return scanner.state();
}

namespace line_scanning {

// The line is a view and the token list a reference, so both must outlive the scanner. The start
// state is copied, which leaves the caller's own value unchanged.
LineScanner::LineScanner(QStringView line, qsizetype offset, const TokenizerState& start,
                         std::vector<SyntaxToken>& tokens)
    : m_line(line), m_offset(offset), m_state(start), m_tokens(tokens) {
    while (m_firstNonBlank < m_line.size() && isBlank(m_line[m_firstNonBlank].unicode())) ++m_firstNonBlank;
}

void LineScanner::tokenize(SyntaxLanguage language) {
    SyntaxGrammarCache& cache = SyntaxGrammarCache::shared();
    // An open region goes before the dialect, because its text follows another grammar. True from
    // runEmbedded means an end tag closed the region within the line, and the rest is the
    // document's own markup. If that tag stands at index 6, the region's rules read units 0 to 5
    // and runMarkup starts at 6.
    if (m_state.embedded()) {
        if (runEmbedded()) runMarkup(cache.grammarOf(language));
        return;
    }
    const SyntaxGrammar& grammar = cache.grammarOf(language);
    switch (grammar.dialect) {
    case SyntaxDialect::general: {
        // runGeneral takes the mode by reference because it serves two owners: the document's mode
        // here, and embeddedMode in runEmbedded.
        Mode mode = m_state.mode;
        runGeneral(grammar, m_line.size(), mode);
        m_state.mode = mode;
        break;
    }
    case SyntaxDialect::markup:
        runMarkup(grammar);
        break;
    case SyntaxDialect::markdown:
        runMarkdown();
        break;
    case SyntaxDialect::diff:
        runDiff();
        break;
    }
}

// Plain and empty ranges leave no token, so a gap between tokens is plain text and callers need
// not check for an empty range. With m_offset 100, the range 4 to 7 is stored as location 104 and
// length 3.
void LineScanner::add(qsizetype start, qsizetype end, TokenKind kind) {
    if (start >= end || kind == TokenKind::plain) return;
    m_tokens.push_back(SyntaxToken{m_offset + start, end - start, kind});
}

// An index past the end is rejected too, as the remaining length is then negative. The whole line
// is searched, not just the part before a caller's `end`, so a text found here may run over that
// limit.
bool LineScanner::matches(QStringView text, qsizetype at) const {
    if (text.isEmpty() || at < 0 || text.size() > m_line.size() - at) return false;
    // Most tries fail on the first unit; the full comparison is the costly part.
    if (m_line[at] != text[0]) return false;
    return m_line.sliced(at, text.size()) == text;
}

// The test for 0x80 has to stand before the set: it holds 128 places, and std::bitset::test throws
// for a higher index.
bool LineScanner::isWordStart(char16_t unit) const {
    return isAsciiLetter(unit) || unit >= 0x80 || m_extraWordStart->test(unit);
}

// A digit may continue a word but does not start one unless the grammar's extra start set has it.
// The order of the tests matters as in isWordStart.
bool LineScanner::isWordCharacter(char16_t unit) const {
    return isAsciiLetter(unit) || isAsciiDigit(unit) || unit >= 0x80 || m_extraWordCharacter->test(unit);
}

// Both word sets are switched on every call, since the embedded language and the document's have
// their own.
void LineScanner::runGeneral(const SyntaxGrammar& grammar, qsizetype end, Mode& mode) {
    m_extraWordStart = &grammar.asciiIdentifierStart;
    m_extraWordCharacter = &grammar.asciiIdentifierCharacters;

    while (m_position < end) {
        switch (mode.kind()) {
        case Mode::blockComment:
            continueBlockComment(grammar, end, mode);
            break;
        case Mode::multilineString:
            continueString(grammar, end, mode);
            break;
        // These modes belong to the markup rules. Falling back to normal lets the next pass read
        // the same unit; without the reset the loop would never move on.
        case Mode::markupTag:
        case Mode::markupComment:
            mode = Mode();
            break;
        case Mode::normal:
            normalStep(grammar, end, mode);
            break;
        }
    }
}

// Reads on from the position until the depth falls to 0 or `end` is reached. In a nesting grammar,
// text entered at depth 1 that holds one opener and then two closers goes 2, 1, 0 and ends at the
// second closer; without nesting the first closer ends it.
void LineScanner::continueBlockComment(const SyntaxGrammar& grammar, qsizetype end, Mode& mode) {
    // Without delimiters nothing could end the comment, so normal mode takes over at the same
    // unit.
    if (!grammar.blockComment) {
        mode = Mode();
        return;
    }
    const QString& open = grammar.blockComment->open;
    const QString& close = grammar.blockComment->close;
    const TokenKind kind = mode.isDoc() ? TokenKind::docComment : TokenKind::comment;
    qsizetype start = m_position;
    // The opener just added on this line and its body are one comment.
    if (!m_tokens.empty() && m_tokens.back().kind == kind && m_tokens.back().end() == m_offset + start) {
        // Token locations include the offset, so it is taken off to get an index into the line.
        // The short token is removed because the longer one added below covers it.
        start = m_tokens.back().location - m_offset;
        m_tokens.pop_back();
    }
    qint32 depth = mode.depth();
    qsizetype i = m_position;
    while (i < end) {
        if (grammar.nestsBlockComments && matches(open, i)) {
            ++depth;
            i += open.size();
        } else if (matches(close, i)) {
            --depth;
            i += close.size();
            if (depth < 1) {
                add(start, i, kind);
                m_position = i;
                mode = Mode();
                return;
            }
        } else {
            ++i;
        }
    }
    // Still open: the depth and the documentation flag go into the mode for the next line. A
    // nested opener that crosses `end` can leave i beyond it, so the token is cut at `end`.
    add(start, end, kind);
    m_position = i;
    mode = Mode::inBlockComment(depth, mode.isDoc());
}

void LineScanner::continueString(const SyntaxGrammar& grammar, qsizetype end, Mode& mode) {
    const qint32 index = mode.rule();
    // The index was stored when the string opened. One that does not fit this grammar's list drops
    // to normal mode instead of reading outside the list.
    if (index < 0 || index >= grammar.strings.size()) {
        mode = Mode();
        return;
    }
    const StringRule& rule = grammar.strings[index];
    const qsizetype start = m_position;
    qsizetype i = m_position;
    while (i < end) {
        if (rule.escape && m_line[i] == *rule.escape) {
            // The escaped unit is skipped together with the escape, so an escaped closer does not
            // end the string. The clamp covers an escape on the last unit, where i + 2 would pass
            // `end`.
            i = std::min(i + 2, end);
        } else if (matches(rule.close, i)) {
            m_position = i + rule.close.size();
            add(start, m_position, TokenKind::string);
            mode = Mode();
            return;
        } else {
            ++i;
        }
    }
    // The mode is left alone, so the next line resumes in the same string.
    add(start, end, TokenKind::string);
    m_position = end;
}

void LineScanner::normalStep(const SyntaxGrammar& grammar, qsizetype end, Mode& mode) {
    const qsizetype p = m_position;
    const char16_t c = m_line[p].unicode();
    if (isBlank(c)) {
        m_position = p + 1;
        return;
    }
    // Most units start no comment, string, directive or annotation: the rules are tried only at
    // a unit that one of their texts starts with.
    const bool opensRule = c < 0x80 ? grammar.asciiRuleStarts.test(c) : grammar.nonAsciiRuleStarts;
    if (opensRule) {
        // Documentation prefixes go first, since they often extend an ordinary one, as three
        // slashes do two, and would otherwise be read as the shorter.
        if (lineComment(grammar, grammar.docLineComments, TokenKind::docComment, end, mode)) return;
        if (lineComment(grammar, grammar.lineComments, TokenKind::comment, end, mode)) return;
        if (openBlockComment(grammar, end, mode)) return;
        // A directive counts only as the first thing on the line. The index is measured on the
        // whole line, also when the rules run inside an embedded region.
        if (p == m_firstNonBlank) {
            for (const QString& prefix : grammar.preprocessorPrefixes) {
                if (!matches(prefix, p)) continue;
                qsizetype i = p + 1;
                while (i < end && isWordCharacter(m_line[i].unicode())) ++i;
                add(p, i, TokenKind::preprocessor);
                m_position = i;
                return;
            }
        }
        if (const std::optional<qsizetype> rule = grammar.stringRuleAt(m_line, p)) {
            scanString(grammar, *rule, end, mode);
            return;
        }
    }
    if (grammar.scansNumbers && numberStartsAt(p)) {
        scanNumber(end);
        return;
    }
    // Strings have been tried by now, so where a string opener and an annotation prefix both
    // match, the string wins.
    if (opensRule && annotation(grammar, end)) return;
    if (isWordStart(c)) {
        scanWord(grammar, end);
        return;
    }
    m_position = p + 1;
}

bool LineScanner::lineComment(const SyntaxGrammar& grammar, const QStringList& prefixes, TokenKind kind, qsizetype end,
                              Mode& mode) {
    const qsizetype p = m_position;
    // The grammar keeps its prefixes longest first, so the first that matches is the one.
    for (const QString& prefix : prefixes) {
        if (!matches(prefix, p)) continue;
        // A block opener that extends this prefix wins over it: Lua's "--[[" is not a "--" comment.
        const auto extends = [&](const std::optional<CommentDelimiters>& block) {
            return block && block->open.startsWith(prefix) && matches(block->open, p);
        };
        // openBlockComment does the work as well as the test: on true it has placed the token,
        // moved the position and set the mode.
        if ((extends(grammar.docBlockComment) || extends(grammar.blockComment)) && openBlockComment(grammar, end, mode))
            return true;
        // The comment stops at `end`, not at the line's end, so an end tag that closes an embedded
        // region is still read after it.
        add(p, end, kind);
        m_position = end;
        return true;
    }
    return false;
}

bool LineScanner::openBlockComment(const SyntaxGrammar& grammar, qsizetype end, Mode& mode) {
    const qsizetype p = m_position;
    const std::optional<CommentDelimiters>& block = grammar.blockComment;
    // An opener closed at once ("/**/") is an empty ordinary comment. Read as a documentation
    // opener, its close would be swallowed by "/**" and the comment would never end.
    if (block && matches(block->open, p) && matches(block->close, p + block->open.size())) {
        // `after` may lie beyond `end`, because matches does not know that limit. The token is cut
        // there, and runGeneral's loop stops once the position has passed it.
        const qsizetype after = p + block->open.size() + block->close.size();
        add(p, std::min(after, end), TokenKind::comment);
        m_position = after;
        return true;
    }
    // Adds just the opener, which counts as depth 1. The body is left to continueBlockComment,
    // which joins this token to its own when the kinds agree and the two touch.
    const auto open = [&](const CommentDelimiters& delimiters, bool isDoc) {
        const qsizetype after = p + delimiters.open.size();
        add(p, std::min(after, end), isDoc ? TokenKind::docComment : TokenKind::comment);
        m_position = after;
        mode = Mode::inBlockComment(1, isDoc);
    };
    // Goes before the ordinary opener, which is commonly a prefix of it and would match as well.
    if (grammar.docBlockComment && matches(grammar.docBlockComment->open, p)) {
        open(*grammar.docBlockComment, true);
        return true;
    }
    if (block && matches(block->open, p)) {
        open(*block, false);
        return true;
    }
    return false;
}

bool LineScanner::annotation(const SyntaxGrammar& grammar, qsizetype end) {
    const qsizetype p = m_position;
    for (const QString& prefix : grammar.annotationPrefixes) {
        if (!matches(prefix, p)) continue;
        // Only the first prefix that matches counts, with a word after it or not.
        const qsizetype name = p + prefix.size();
        // False leaves the position untouched, so normalStep can still read a word here or skip
        // one unit.
        if (name >= end || !isWordStart(m_line[name].unicode())) return false;
        qsizetype i = name;
        while (i < end && isWordCharacter(m_line[i].unicode())) ++i;
        add(p, i, TokenKind::annotation);
        m_position = i;
        return true;
    }
    return false;
}

void LineScanner::scanString(const SyntaxGrammar& grammar, qsizetype index, qsizetype end, Mode& mode) {
    const StringRule& rule = grammar.strings[index];
    const qsizetype start = m_position;
    qsizetype i = start + rule.open.size();
    while (i < end) {
        // An escape on the line's last unit escapes nothing.
        if (rule.escape && m_line[i] == *rule.escape && i + 1 < end) {
            i += 2;
        } else if (rule.doubledDelimiterEscapes && matches(rule.close, i) &&
                   matches(rule.close, i + rule.close.size())) {
            // Two closers in a row stand for one inside the text, so the pair is tried before the
            // single closer. With an apostrophe as delimiter, 'a''b' is one string of 6 units: the
            // pair at 2 and 3 is stepped over and the closer found at 5.
            i += 2 * rule.close.size();
        } else if (matches(rule.close, i)) {
            m_position = i + rule.close.size();
            add(start, m_position, TokenKind::string);
            return;
        } else {
            ++i;
        }
    }
    add(start, end, TokenKind::string);
    m_position = end;
    // The mode remembers which rule is open so that continueString can look for the right closer.
    // Any other unclosed string ends with this line.
    if (rule.spansLines) mode = Mode::inMultilineString(qint32(index));
}

// A digit right after a letter, an underscore or a unit of U+0080 or more belongs to a name, even
// where the grammar did not read that unit as part of a word. `at` must lie inside the line.
bool LineScanner::numberStartsAt(qsizetype at) const {
    if (!isAsciiDigit(m_line[at].unicode())) return false;
    if (at == 0) return true;
    const char16_t before = m_line[at - 1].unicode();
    return !(isAsciiLetter(before) || before == u'_' || before >= 0x80);
}

void LineScanner::scanNumber(qsizetype end) {
    const qsizetype p = m_position;
    // Gives 0 from `end` on, so the look-ahead of one or two units below needs no bounds checks.
    const auto unitAt = [&](qsizetype i) -> char16_t { return i < end ? m_line[i].unicode() : 0; };
    const auto digitsFrom = [&](qsizetype i) {
        while (i < end && (isAsciiDigit(unitAt(i)) || unitAt(i) == u'_')) ++i;
        return i;
    };
    qsizetype i = p;
    const char16_t radix = unitAt(p + 1);
    if (unitAt(p) == u'0' &&
        (radix == u'b' || radix == u'B' || radix == u'o' || radix == u'O' || radix == u'x' || radix == u'X')) {
        // The three radix prefixes share one digit set, hexadecimal with underscores, and no
        // suffix is read: "0xFF_A0" is a single token of 7 units.
        i = p + 2;
        const auto isHex = [](char16_t u) {
            return isAsciiDigit(u) || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F') || u == u'_';
        };
        while (i < end && isHex(unitAt(i))) ++i;
        add(p, i, TokenKind::number);
        m_position = i;
        return;
    }
    i = digitsFrom(i);
    bool endedAtDot = false;
    // A dot counts only with a digit behind it, so "1..5" yields the number 1 and leaves both dots
    // alone.
    if (unitAt(i) == u'.' && isAsciiDigit(unitAt(i + 1))) {
        i = digitsFrom(i + 1);
        endedAtDot = unitAt(i) == u'.';
    }
    if (!endedAtDot && (unitAt(i) == u'e' || unitAt(i) == u'E')) {
        const char16_t next = unitAt(i + 1);
        // Where the exponent's digits start, or -1 when there is no exponent. "1e-5" gives 3; in
        // "1em" the "e" is left for the suffix loop below.
        qsizetype digits = -1;
        if (isAsciiDigit(next))
            digits = i + 1;
        else if ((next == u'+' || next == u'-') && isAsciiDigit(unitAt(i + 2)))
            digits = i + 2;
        if (digits >= 0) {
            i = digitsFrom(digits);
            endedAtDot = unitAt(i) == u'.';
        }
    }
    if (!endedAtDot) {
        // A unit or type suffix is part of the number, as in "10px", "50%" or "2.5f".
        while (i < end) {
            const char16_t u = unitAt(i);
            if (!(isAsciiLetter(u) || u == u'%' || u >= 0x80)) break;
            ++i;
        }
    }
    add(p, i, TokenKind::number);
    m_position = i;
}

void LineScanner::scanWord(const SyntaxGrammar& grammar, qsizetype end) {
    const qsizetype p = m_position;
    qsizetype i = p + 1;
    while (i < end && isWordCharacter(m_line[i].unicode())) ++i;
    m_position = i;
    QStringView word = m_line.sliced(p, i - p);
    if (grammar.caseInsensitiveWords) {
        // Lower-cased unit by unit, so the length stays the same. `word` then views m_lowered,
        // which must not change before the lookup; the token is still placed by indexes into the
        // line.
        m_lowered.resize(word.size());
        for (qsizetype k = 0; k < word.size(); ++k) m_lowered[k] = word[k].toLower();
        word = QStringView(m_lowered.constData(), m_lowered.size());
    }
    TokenKind kind = grammar.wordKinds.value(word, TokenKind::plain);
    // Only a word without a kind of its own can be a call, so a keyword such as "if" keeps its
    // colour before a parenthesis. Blanks in between are allowed, and looking ahead does not move
    // the position.
    if (kind == TokenKind::plain && grammar.highlightsFunctionCalls) {
        qsizetype j = i;
        while (j < end && isBlank(m_line[j].unicode())) ++j;
        if (j < end && m_line[j] == u'(') kind = TokenKind::functionCall;
    }
    add(p, i, kind);
}

}  // namespace line_scanning
