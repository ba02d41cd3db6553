#pragma once

// The colours and fonts every diff view shares. A line band carries a role rather than a colour,
// so the ruler, the navigator and the copy tabs tell changed lines apart by role; the colour of a
// role follows the appearance when it is painted.
#include "editor/EditorPalette.h"

#include <QColor>
#include <QFont>

enum class LineRole {
    insertedLine,
    deletedLine,
    changedLine,
    fillerLine,
    hunkLine,
    foldLine,
    unresolvedLine,
    leftOutLine,
    handEditedLine,
};

// Inserted, deleted and replaced lines: what the ruler marks and the navigator steps through.
constexpr bool isChangedLine(LineRole role) {
    return role == LineRole::insertedLine || role == LineRole::deletedLine || role == LineRole::changedLine;
}

class DiffPalette {
public:
    using Appearance = EditorPalette::Appearance;

    // Text colours of row text and gutters.
    enum class Ink { label, secondaryLabel, tertiaryLabel, red, green, blue };

    static QColor line(LineRole role, Appearance appearance);
    static QColor insertedWord(Appearance appearance);
    static QColor deletedWord(Appearance appearance);
    static QColor ink(Ink ink, Appearance appearance);

    // The text of every diff line and gutter: monospaced, 12 points.
    static QFont font();
    // The "Show these lines" text of a fold line: the general font, 11.5 points.
    static QFont foldFont();

    static Appearance currentAppearance() { return EditorPalette::currentAppearance(); }
};

// The names the merge window's views use for the same values.
inline QFont diffTextFont() { return DiffPalette::font(); }
inline QColor diffRemovedBackground(DiffPalette::Appearance appearance = DiffPalette::currentAppearance()) {
    return DiffPalette::deletedWord(appearance);
}
inline QColor diffInsertedBackground(DiffPalette::Appearance appearance = DiffPalette::currentAppearance()) {
    return DiffPalette::insertedWord(appearance);
}
