#pragma once

#include "editor/syntax/LineTokenizer.h"
#include "editor/syntax/TextLines.h"

#include <QHash>
#include <QString>

#include <functional>
#include <vector>

// Where the highlighter reads its text: a string or a document, one line at a time, so that an
// edit never copies the whole text.
class TextLineSource {
public:
    virtual ~TextLineSource() = default;
    virtual qsizetype length() const = 0;
    // The line that holds `position` (0 … length). `text` is its text without the terminator,
    // valid until the next call.
    virtual LineRange line(qsizetype position, QStringView& text) = 0;
    // How many lines the text holds, when the source knows it cheaply; -1 otherwise. A rebuild
    // reserves its table by it.
    virtual qsizetype lineCountHint() const { return -1; }
};

// A QString as a line source.
class StringLineSource final : public TextLineSource {
public:
    explicit StringLineSource(QStringView text, qsizetype lineCountHint = -1)
        : m_text(text), m_lineCountHint(lineCountHint) {}
    qsizetype length() const override { return m_text.size(); }
    LineRange line(qsizetype position, QStringView& text) override;
    qsizetype lineCountHint() const override { return m_lineCountHint; }

private:
    QStringView m_text;
    qsizetype m_lineCountHint;
};

// The line table of one text: for every line, where it starts and the tokenizer state in force
// there. With it any range of lines is coloured without reading the text before it, and an edit
// re-tokenizes from its first line only until a line's start state agrees with the table again.
// A text has few distinct states (most lines start outside any comment or string), so each line
// keeps the index of its state among the distinct ones: 12 bytes a line rather than 40.
class SyntaxHighlighter {
public:
    SyntaxLanguage language() const { return m_language; }
    // Takes effect with the next rebuild.
    void setLanguage(SyntaxLanguage language) { m_language = language; }

    bool isEnabled() const { return m_enabled; }
    // Switching on rebuilds the table; switching off leaves it as it is. Sets no colour.
    void setEnabled(bool enabled, TextLineSource& source);

    const std::vector<qsizetype>& lineStarts() const { return m_lineStarts; }
    // Every line's start state, spelt out (a copy: for tests and checks, not per keystroke).
    std::vector<TokenizerState> lineStartStates() const;
    const TokenizerState& lineStartState(size_t line) const { return m_states[m_lineStates[line]]; }

    // Rebuilds the table from the whole text; empty while disabled.
    void rehighlightAll(TextLineSource& source);

    // Brings the table up to date after an edit: `edited` is the replacement's range in the text
    // after the edit and `delta` its change in length. Returns the range whose lines must be
    // coloured again; the edited range itself while disabled. (Also known as highlightEdit.)
    TextRange processEdit(TextLineSource& source, TextRange edited, qsizetype delta);

    // The index of the last line start not after `position`; 0 with fewer than two entries.
    qsizetype lineIndex(qsizetype position) const;

    // Tokenizes the table's lines that start before `lines.end()`, from the one holding
    // `lines.location`, and hands each line's range and tokens to `sink`. Nothing while disabled or
    // before the first rebuild. With `lineLimit` set, only the first `lineLimit` units of a longer
    // line are tokenized (its range stays the whole line's).
    using LineSink = std::function<void(const LineRange&, const std::vector<SyntaxToken>&)>;
    void tokenizeLines(TextLineSource& source, TextRange lines, const LineSink& sink, qsizetype lineLimit = -1);

private:
    // The index of `state` among the distinct states, added when new.
    quint32 stateIndex(const TokenizerState& state);
    void clearTable();

    std::vector<qsizetype> m_lineStarts;
    std::vector<quint32> m_lineStates;  // per line, into m_states
    std::vector<TokenizerState> m_states;
    QHash<TokenizerState, quint32> m_stateIndex;
    std::vector<SyntaxToken> m_tokens;
    SyntaxLanguage m_language = SyntaxLanguage::plainText;
    bool m_enabled = true;
};
