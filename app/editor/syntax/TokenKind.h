#pragma once

#include <QHashFunctions>
#include <QtGlobal>

#include <optional>

// What a coloured run of text is. The raw values are stored and passed between views (the diff
// views colour by them), so their order never changes.
enum class TokenKind : quint8 {
    plain,
    keyword,
    type,
    builtin,
    constant,
    string,
    escape,
    number,
    comment,
    docComment,
    preprocessor,
    annotation,
    functionCall,
    tagName,
    attributeName,
    punctuation,
    heading,
    emphasis,
    strongEmphasis,
    codeSpan,
    link,
    listMarker,
    insertion,
    deletion,
};

inline constexpr int tokenKindCount = int(TokenKind::deletion) + 1;

// The kind with this raw value; none outside 0 to 23.
constexpr std::optional<TokenKind> tokenKindFromRaw(int raw) {
    if (raw < 0 || raw >= tokenKindCount) return std::nullopt;
    return TokenKind(raw);
}

inline size_t qHash(TokenKind kind, size_t seed = 0) noexcept { return qHash(quint8(kind), seed); }

// One coloured run: a location and length in UTF-16 units of the caller's whole text.
struct SyntaxToken {
    qsizetype location = 0;
    qsizetype length = 0;
    TokenKind kind = TokenKind::plain;

    qsizetype end() const { return location + length; }
    bool operator==(const SyntaxToken&) const = default;
};
