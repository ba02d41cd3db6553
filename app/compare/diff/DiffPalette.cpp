/*
 * Turns a role, a word highlight or an ink, together with the light or dark appearance, into a
 * colour, and builds the two fonts of the diff views. A base hue is picked for the appearance
 * first; bands, word highlights and the fainter inks then make it translucent. Nothing is cached
 * here, so a caller that asks again after the appearance changes gets the new colours.
 */
#include "compare/diff/DiffPalette.h"

#include "common/MonospaceFont.h"

#include <QFontDatabase>

namespace {

// The system colours the bands are tinted from, light and dark.
enum class Hue { green, red, yellow, blue, secondaryLabel };

QColor hue(Hue hue, DiffPalette::Appearance appearance) {
    const bool dark = appearance == DiffPalette::Appearance::dark;
    switch (hue) {
    case Hue::green:
        return dark ? QColor(48, 209, 88) : QColor(52, 199, 89);
    case Hue::red:
        return dark ? QColor(255, 69, 58) : QColor(255, 59, 48);
    case Hue::yellow:
        return dark ? QColor(255, 214, 10) : QColor(255, 204, 0);
    case Hue::blue:
        return dark ? QColor(10, 132, 255) : QColor(0, 122, 255);
    case Hue::secondaryLabel:
        return dark ? QColor(235, 235, 245) : QColor(60, 60, 67);
    }
    // Reached only by a value outside the enumerators, and gives an invalid QColor. Without a
    // default case, a compiler that checks enum switches can report a hue added without its
    // colours.
    return {};
}

QColor withAlpha(Hue h, DiffPalette::Appearance appearance, qreal alpha) {
    QColor colour = hue(h, appearance);
    colour.setAlphaF(float(alpha));
    return colour;
}

QFont sized(QFontDatabase::SystemFont which, qreal points) {
    QFont font = QFontDatabase::systemFont(which);
    // The size is scaled before Qt gets it: 11.5 becomes 8.625.
    font.setPointSizeF(points * 0.75);
    font.setWeight(QFont::Normal);
    return font;
}

}  // namespace

QColor DiffPalette::line(LineRole role, Appearance appearance) {
    switch (role) {
    case LineRole::insertedLine:
        return withAlpha(Hue::green, appearance, 0.14);
    case LineRole::deletedLine:
        return withAlpha(Hue::red, appearance, 0.14);
    case LineRole::changedLine:
        return withAlpha(Hue::yellow, appearance, 0.06);
    case LineRole::fillerLine:
        return withAlpha(Hue::secondaryLabel, appearance, 0.08);
    case LineRole::hunkLine:
        return withAlpha(Hue::blue, appearance, 0.10);
    case LineRole::foldLine:
        return withAlpha(Hue::secondaryLabel, appearance, 0.07);
    case LineRole::unresolvedLine:
        return withAlpha(Hue::red, appearance, 0.13);
    case LineRole::leftOutLine:
        return withAlpha(Hue::secondaryLabel, appearance, 0.05);
    case LineRole::handEditedLine:
        return withAlpha(Hue::blue, appearance, 0.11);
    }
    return {};
}

// The green of an inserted line's band at 0.34 instead of 0.14, so a changed word shows more
// strongly than a whole inserted line.
QColor DiffPalette::insertedWord(Appearance appearance) { return withAlpha(Hue::green, appearance, 0.34); }

QColor DiffPalette::deletedWord(Appearance appearance) { return withAlpha(Hue::red, appearance, 0.34); }

QColor DiffPalette::ink(Ink ink, Appearance appearance) {
    const bool dark = appearance == Appearance::dark;
    switch (ink) {
    case Ink::label:
        // This ink has its own RGB instead of a hue; alpha 217 of 255 is about 0.85.
        return dark ? QColor(255, 255, 255, 217) : QColor(0, 0, 0, 217);
    case Ink::secondaryLabel:
        return withAlpha(Hue::secondaryLabel, appearance, 0.6);
    case Ink::tertiaryLabel:
        return withAlpha(Hue::secondaryLabel, appearance, 0.3);
    case Ink::red:
        return hue(Hue::red, appearance);
    case Ink::green:
        return hue(Hue::green, appearance);
    case Ink::blue:
        return hue(Hue::blue, appearance);
    }
    return {};
}

QFont DiffPalette::font() {
    QFont font = monospaceFont();
    font.setPointSizeF(12 * 0.75);
    font.setWeight(QFont::Normal);
    // Cosmetic shaping such as ligatures is skipped where the script does not need it.
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

QFont DiffPalette::foldFont() { return sized(QFontDatabase::GeneralFont, 11.5); }
