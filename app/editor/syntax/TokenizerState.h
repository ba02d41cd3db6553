#pragma once

#include "editor/syntax/SyntaxLanguage.h"

#include <QHashFunctions>
#include <QString>
#include <QStringView>

#include <optional>

// The text that ends an embedded region ("</script", a fence). The highlighter keeps one state
// per line, so a state holds no string of its own: closers are interned once per process and a
// state keeps a pointer to the shared text. Equal texts give the same pointer, so comparing and
// hashing are pointer operations. Absent and empty are different closers.
class EmbeddedCloser {
public:
    EmbeddedCloser() = default;

    // The interned closer with this text; any thread.
    static EmbeddedCloser of(QStringView text);

    bool isSet() const { return m_text != nullptr; }
    // "" when absent.
    QStringView text() const { return m_text ? QStringView(*m_text) : QStringView(); }

    bool operator==(const EmbeddedCloser&) const = default;
    friend size_t qHash(EmbeddedCloser closer, size_t seed = 0) noexcept { return qHash(closer.m_text, seed); }

private:
    explicit EmbeddedCloser(const QString* text) : m_text(text) {}
    const QString* m_text = nullptr;
};

// The state one line leaves for the next. Kept small (32 bytes) as the highlighter stores one per
// line; compared and hashed over its six fields.
class TokenizerState {
public:
    // What spans the line end. The value is the depth of a block comment or the index of a
    // multi-line string's rule in its grammar, and 0 in the other cases.
    class Mode {
    public:
        enum Case : quint8 { normal, blockComment, multilineString, markupTag, markupComment };

        constexpr Mode() = default;
        static constexpr Mode inBlockComment(qint32 depth, bool isDoc) { return Mode(blockComment, depth, isDoc); }
        static constexpr Mode inMultilineString(qint32 rule) { return Mode(multilineString, rule, false); }
        static constexpr Mode inMarkupTag() { return Mode(markupTag, 0, false); }
        static constexpr Mode inMarkupComment() { return Mode(markupComment, 0, false); }

        constexpr Case kind() const { return m_case; }
        constexpr qint32 depth() const { return m_case == blockComment ? m_value : 0; }
        constexpr bool isDoc() const { return m_isDoc; }
        constexpr qint32 rule() const { return m_case == multilineString ? m_value : 0; }

        constexpr bool operator==(const Mode&) const = default;
        friend size_t qHash(Mode mode, size_t seed = 0) noexcept {
            return qHashMulti(seed, quint8(mode.m_case), mode.m_isDoc, mode.m_value);
        }

    private:
        constexpr Mode(Case c, qint32 value, bool isDoc) : m_case(c), m_isDoc(isDoc), m_value(value) {}
        Case m_case = normal;
        bool m_isDoc = false;
        qint32 m_value = 0;
    };

    constexpr TokenizerState() = default;
    // The state at the start of every text.
    static const TokenizerState& initial();

    // The mode of the line's own language.
    Mode mode;
    // The mode of the embedded language's own rules while a region is open.
    Mode embeddedMode;
    EmbeddedCloser embeddedCloser;
    // The closer counts only at the start of a line (fences), not anywhere (end tags).
    bool embeddedCloserIsWholeLine = false;

    // The language of the open embedded region.
    std::optional<SyntaxLanguage> embedded() const { return languageOf(m_embedded); }
    void setEmbedded(std::optional<SyntaxLanguage> language) { m_embedded = codeOf(language); }
    // The language a start tag announced whose ">" is still to come.
    std::optional<SyntaxLanguage> pendingEmbedded() const { return languageOf(m_pendingEmbedded); }
    void setPendingEmbedded(std::optional<SyntaxLanguage> language) { m_pendingEmbedded = codeOf(language); }

    bool operator==(const TokenizerState&) const = default;
    friend size_t qHash(const TokenizerState& state, size_t seed = 0) noexcept {
        return qHashMulti(seed, state.mode, state.embeddedMode, state.embeddedCloser, state.embeddedCloserIsWholeLine,
                          state.m_embedded, state.m_pendingEmbedded);
    }

private:
    static constexpr qint8 none = -1;
    static constexpr qint8 codeOf(std::optional<SyntaxLanguage> language) {
        return language ? qint8(language->value()) : none;
    }
    static constexpr std::optional<SyntaxLanguage> languageOf(qint8 code) {
        if (code == none) return std::nullopt;
        return SyntaxLanguage(SyntaxLanguage::Value(code));
    }

    qint8 m_embedded = none;
    qint8 m_pendingEmbedded = none;
};
