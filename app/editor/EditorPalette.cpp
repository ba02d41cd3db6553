/*
 * Turns a palette entry and an appearance into a fixed colour, and a token kind into the entry it
 * is painted with. The literal table holds float components; the first lookup converts all of it
 * to QColor values, and later lookups only index the result. The three public functions do not
 * call one another: a caller gets an entry from colourOf, an appearance from, say,
 * currentAppearance, and passes both to color. The table is matched to the enum by position alone,
 * so the two must change together.
 */
#include "editor/EditorPalette.h"

#include <QGuiApplication>
#include <QPalette>

#include <array>

namespace {

// Red, green and blue as fractions from 0 to 1. Opacity is not stored; resolved() makes every
// colour fully opaque.
struct Triple {
    float r, g, b;
};

// Dark comes first here, while the resolved table puts light first. Swapped values would still
// compile. So would a missing row: the rows after it would move up one entry, and the last entry
// would be filled with zeros, which is black.
struct Pair {
    Triple dark;
    Triple light;
};

// In the order of EditorPalette::Colour.
constexpr std::array<Pair, EditorPalette::colourCount> pairs = {{
    {{0.882f, 0.478f, 0.847f}, {0.635f, 0.157f, 0.588f}},  // keyword
    {{0.427f, 0.729f, 0.937f}, {0.153f, 0.400f, 0.612f}},  // type
    {{0.475f, 0.678f, 0.973f}, {0.216f, 0.400f, 0.729f}},  // builtin
    {{0.902f, 0.639f, 0.325f}, {0.514f, 0.310f, 0.086f}},  // constant
    {{0.988f, 0.514f, 0.463f}, {0.647f, 0.161f, 0.161f}},  // string
    {{0.906f, 0.706f, 0.482f}, {0.451f, 0.278f, 0.114f}},  // escape
    {{0.427f, 0.831f, 0.541f}, {0.106f, 0.416f, 0.216f}},  // number
    {{0.545f, 0.588f, 0.616f}, {0.412f, 0.451f, 0.475f}},  // comment
    {{0.518f, 0.706f, 0.612f}, {0.298f, 0.416f, 0.365f}},  // docComment
    {{0.902f, 0.694f, 0.361f}, {0.549f, 0.361f, 0.086f}},  // preprocessor
    {{0.867f, 0.749f, 0.416f}, {0.435f, 0.353f, 0.114f}},  // annotation
    {{0.541f, 0.741f, 0.937f}, {0.180f, 0.353f, 0.541f}},  // functionCall
    {{0.855f, 0.529f, 0.898f}, {0.435f, 0.161f, 0.482f}},  // tagName
    {{0.678f, 0.827f, 0.482f}, {0.322f, 0.412f, 0.180f}},  // attributeName
    {{0.612f, 0.643f, 0.667f}, {0.400f, 0.427f, 0.451f}},  // punctuation
    {{0.478f, 0.702f, 0.980f}, {0.145f, 0.333f, 0.596f}},  // heading
    {{0.902f, 0.616f, 0.796f}, {0.494f, 0.263f, 0.404f}},  // codeSpan
    {{0.412f, 0.678f, 0.980f}, {0.106f, 0.361f, 0.667f}},  // link
    {{0.878f, 0.729f, 0.404f}, {0.514f, 0.408f, 0.129f}},  // listMarker
    {{0.427f, 0.831f, 0.541f}, {0.106f, 0.416f, 0.216f}},  // insertion
    {{0.988f, 0.514f, 0.463f}, {0.647f, 0.161f, 0.161f}},  // deletion
    {{0.129f, 0.133f, 0.141f}, {0.965f, 0.969f, 0.973f}},  // gutterBackground
    {{0.451f, 0.478f, 0.506f}, {0.549f, 0.573f, 0.596f}},  // lineNumber
    {{0.851f, 0.871f, 0.890f}, {0.196f, 0.216f, 0.235f}},  // currentLineNumber
    {{0.169f, 0.180f, 0.204f}, {0.949f, 0.957f, 0.980f}},  // currentLine
    {{0.290f, 0.361f, 0.463f}, {0.796f, 0.855f, 0.937f}},  // bracketMatch
    {{0.325f, 0.345f, 0.365f}, {0.780f, 0.800f, 0.816f}},  // invisibles
    {{0.545f, 0.443f, 0.098f}, {0.996f, 0.898f, 0.514f}},  // findMatch
    {{0.749f, 0.545f, 0.106f}, {0.996f, 0.729f, 0.278f}},  // currentFindMatch
    {{0.086f, 0.090f, 0.098f}, {0.902f, 0.910f, 0.918f}},  // imageBackground
    {{0.153f, 0.161f, 0.173f}, {0.949f, 0.953f, 0.961f}},  // checkerboardLight
    {{0.114f, 0.122f, 0.133f}, {0.878f, 0.886f, 0.898f}},  // checkerboardDark
}};

// Made once: formats and painters take these by value, never per token.
const std::array<std::array<QColor, EditorPalette::colourCount>, 2>& resolved() {
    // A function-local static is built on the first call, and the language makes that safe even
    // when two threads arrive together. Nothing changes the table afterwards, so the reference
    // handed out stays valid.
    static const auto table = [] {
        std::array<std::array<QColor, EditorPalette::colourCount>, 2> t;
        for (int i = 0; i < EditorPalette::colourCount; ++i) {
            const Pair& p = pairs[size_t(i)];
            // Light goes to index 0 and dark to index 1; color() relies on the same numbering.
            t[0][size_t(i)] = QColor::fromRgbF(p.light.r, p.light.g, p.light.b, 1.0f);
            t[1][size_t(i)] = QColor::fromRgbF(p.dark.r, p.dark.g, p.dark.b, 1.0f);
        }
        return t;
    }();
    return table;
}

}  // namespace

QColor EditorPalette::color(Colour colour, Appearance appearance) {
    const int index = int(colour);
    // A number cast to Colour from outside the enum gives an invalid QColor instead of a read past
    // the end of the table.
    if (index < 0 || index >= colourCount) return {};
    return resolved()[appearance == Appearance::dark ? 1 : 0][size_t(index)];
}

EditorPalette::Appearance EditorPalette::currentAppearance() {
    // Lightness runs from 0 to 255, so a window grey of 32 reads as dark and one of exactly 128 as
    // light. The palette is read at each call, so a caller that wants to follow a change of
    // palette has to ask again.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128 ? Appearance::dark : Appearance::light;
}

std::optional<EditorPalette::Colour> EditorPalette::colourOf(TokenKind kind) {
    // There is no default label, so a compiler that warns about unhandled enumerators can point at
    // a kind added without a case here.
    switch (kind) {
    case TokenKind::plain:
    case TokenKind::emphasis:
    case TokenKind::strongEmphasis:
        return std::nullopt;
    case TokenKind::keyword:
        return Colour::keyword;
    case TokenKind::type:
        return Colour::type;
    case TokenKind::builtin:
        return Colour::builtin;
    case TokenKind::constant:
        return Colour::constant;
    case TokenKind::string:
        return Colour::string;
    case TokenKind::escape:
        return Colour::escape;
    case TokenKind::number:
        return Colour::number;
    case TokenKind::comment:
        return Colour::comment;
    case TokenKind::docComment:
        return Colour::docComment;
    case TokenKind::preprocessor:
        return Colour::preprocessor;
    case TokenKind::annotation:
        return Colour::annotation;
    case TokenKind::functionCall:
        return Colour::functionCall;
    case TokenKind::tagName:
        return Colour::tagName;
    case TokenKind::attributeName:
        return Colour::attributeName;
    case TokenKind::punctuation:
        return Colour::punctuation;
    case TokenKind::heading:
        return Colour::heading;
    case TokenKind::codeSpan:
        return Colour::codeSpan;
    case TokenKind::link:
        return Colour::link;
    case TokenKind::listMarker:
        return Colour::listMarker;
    case TokenKind::insertion:
        return Colour::insertion;
    case TokenKind::deletion:
        return Colour::deletion;
    }
    // Reached only by a value without a case above; like plain text, it has no colour of its own.
    return std::nullopt;
}
