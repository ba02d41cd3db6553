#pragma once

#include "editor/syntax/TokenKind.h"

#include <QColor>

#include <optional>

// The code editor's fixed colours: one per painted token kind and the chrome's. Each has a light
// and a dark value; there is no theme.
class EditorPalette {
public:
    enum class Appearance { light, dark };

    enum class Colour {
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
        codeSpan,
        link,
        listMarker,
        insertion,
        deletion,
        gutterBackground,
        lineNumber,
        currentLineNumber,
        currentLine,
        bracketMatch,
        invisibles,
        findMatch,
        currentFindMatch,
        imageBackground,
        checkerboardLight,
        checkerboardDark,
    };
    static constexpr int colourCount = int(Colour::checkerboardDark) + 1;

    static QColor color(Colour colour, Appearance appearance);
    // Dark when the application palette's window colour is dark (Qt 6.4 has no colour-scheme API).
    static Appearance currentAppearance();
    // The colour a token of this kind is painted in; none for plain, emphasis and strong emphasis.
    static std::optional<Colour> colourOf(TokenKind kind);
};
