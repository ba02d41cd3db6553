/*
 * Pins the editor's colours to a literal table and checks how they are chosen. One test compares
 * every table row with EditorPalette::color in both appearances, the next checks which token kinds
 * get a colour and which get none, and the last drives currentAppearance through the application
 * palette. That palette is shared by the whole process, so the last test has to put it back. A
 * deliberate change to a colour or to the token mapping must be made here too.
 */
#include "editor/EditorPalette.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPalette>

namespace editor_palette_test {

using C = EditorPalette::Colour;
using A = EditorPalette::Appearance;

TEST(EditorPaletteTest, EveryColourHasItsTwoValues) {
    // Each triple is red, green and blue as fractions from 0 to 1. Alpha has no column because
    // every colour is expected to be opaque.
    struct Row {
        C colour;
        float dark[3];
        float light[3];
    };
    const Row rows[] = {
        {C::keyword, {0.882f, 0.478f, 0.847f}, {0.635f, 0.157f, 0.588f}},
        {C::type, {0.427f, 0.729f, 0.937f}, {0.153f, 0.400f, 0.612f}},
        {C::builtin, {0.475f, 0.678f, 0.973f}, {0.216f, 0.400f, 0.729f}},
        {C::constant, {0.902f, 0.639f, 0.325f}, {0.514f, 0.310f, 0.086f}},
        {C::string, {0.988f, 0.514f, 0.463f}, {0.647f, 0.161f, 0.161f}},
        {C::escape, {0.906f, 0.706f, 0.482f}, {0.451f, 0.278f, 0.114f}},
        {C::number, {0.427f, 0.831f, 0.541f}, {0.106f, 0.416f, 0.216f}},
        {C::comment, {0.545f, 0.588f, 0.616f}, {0.412f, 0.451f, 0.475f}},
        {C::docComment, {0.518f, 0.706f, 0.612f}, {0.298f, 0.416f, 0.365f}},
        {C::preprocessor, {0.902f, 0.694f, 0.361f}, {0.549f, 0.361f, 0.086f}},
        {C::annotation, {0.867f, 0.749f, 0.416f}, {0.435f, 0.353f, 0.114f}},
        {C::functionCall, {0.541f, 0.741f, 0.937f}, {0.180f, 0.353f, 0.541f}},
        {C::tagName, {0.855f, 0.529f, 0.898f}, {0.435f, 0.161f, 0.482f}},
        {C::attributeName, {0.678f, 0.827f, 0.482f}, {0.322f, 0.412f, 0.180f}},
        {C::punctuation, {0.612f, 0.643f, 0.667f}, {0.400f, 0.427f, 0.451f}},
        {C::heading, {0.478f, 0.702f, 0.980f}, {0.145f, 0.333f, 0.596f}},
        {C::codeSpan, {0.902f, 0.616f, 0.796f}, {0.494f, 0.263f, 0.404f}},
        {C::link, {0.412f, 0.678f, 0.980f}, {0.106f, 0.361f, 0.667f}},
        {C::listMarker, {0.878f, 0.729f, 0.404f}, {0.514f, 0.408f, 0.129f}},
        {C::insertion, {0.427f, 0.831f, 0.541f}, {0.106f, 0.416f, 0.216f}},
        {C::deletion, {0.988f, 0.514f, 0.463f}, {0.647f, 0.161f, 0.161f}},
        {C::gutterBackground, {0.129f, 0.133f, 0.141f}, {0.965f, 0.969f, 0.973f}},
        {C::lineNumber, {0.451f, 0.478f, 0.506f}, {0.549f, 0.573f, 0.596f}},
        {C::currentLineNumber, {0.851f, 0.871f, 0.890f}, {0.196f, 0.216f, 0.235f}},
        {C::currentLine, {0.169f, 0.180f, 0.204f}, {0.949f, 0.957f, 0.980f}},
        {C::bracketMatch, {0.290f, 0.361f, 0.463f}, {0.796f, 0.855f, 0.937f}},
        {C::invisibles, {0.325f, 0.345f, 0.365f}, {0.780f, 0.800f, 0.816f}},
        {C::findMatch, {0.545f, 0.443f, 0.098f}, {0.996f, 0.898f, 0.514f}},
        {C::currentFindMatch, {0.749f, 0.545f, 0.106f}, {0.996f, 0.729f, 0.278f}},
        {C::imageBackground, {0.086f, 0.090f, 0.098f}, {0.902f, 0.910f, 0.918f}},
        {C::checkerboardLight, {0.153f, 0.161f, 0.173f}, {0.949f, 0.953f, 0.961f}},
        {C::checkerboardDark, {0.114f, 0.122f, 0.133f}, {0.878f, 0.886f, 0.898f}},
    };
    // Stops the build when a colour is added or removed without its row. It compares counts only,
    // so keep exactly one row per colour.
    static_assert(std::size(rows) == EditorPalette::colourCount);
    for (const Row& row : rows) {
        for (const A appearance : {A::dark, A::light}) {
            const float* want = appearance == A::dark ? row.dark : row.light;
            // The 1e-4 tolerance is wider than a 16-bit step (about 0.000015) but narrower than an
            // 8-bit one (about 0.004). A value rounded to 8 bits would fail: 0.478 would become
            // 122 / 255 = 0.4784, off by 0.0004.
            const QColor got = EditorPalette::color(row.colour, appearance);
            // QColor keeps 16 bits a component.
            EXPECT_NEAR(got.redF(), want[0], 1e-4) << int(row.colour);
            EXPECT_NEAR(got.greenF(), want[1], 1e-4) << int(row.colour);
            EXPECT_NEAR(got.blueF(), want[2], 1e-4) << int(row.colour);
            // Full alpha is stored as the largest component value and converts back to exactly 1,
            // so no tolerance is needed.
            EXPECT_EQ(got.alphaF(), 1.0f);
        }
    }
}

TEST(EditorPaletteTest, KindsMapToTheirColours) {
    for (const A appearance : {A::dark, A::light}) {
        // These pairs are separate entries that share their values, so changing one means changing
        // the other as well.
        EXPECT_EQ(EditorPalette::color(C::number, appearance), EditorPalette::color(C::insertion, appearance));
        EXPECT_EQ(EditorPalette::color(C::string, appearance), EditorPalette::color(C::deletion, appearance));
    }
    // These kinds yield an empty optional, not a default colour, so code that uses colourOf has to
    // handle the empty case.
    for (const TokenKind kind : {TokenKind::plain, TokenKind::emphasis, TokenKind::strongEmphasis})
        EXPECT_FALSE(EditorPalette::colourOf(kind).has_value()) << int(kind);
    const std::pair<TokenKind, C> named[] = {
        {TokenKind::keyword, C::keyword},         {TokenKind::heading, C::heading},
        {TokenKind::insertion, C::insertion},     {TokenKind::deletion, C::deletion},
        {TokenKind::punctuation, C::punctuation}, {TokenKind::listMarker, C::listMarker}};
    // Comparing an optional with a plain value is false when the optional is empty, so a kind that
    // lost its colour fails here as well as one with the wrong colour.
    for (const auto& [kind, colour] : named) EXPECT_EQ(EditorPalette::colourOf(kind), colour) << int(kind);
    int coloured = 0;
    // Walks the raw values from 0 to tokenKindCount - 1, so the kinds must be numbered without
    // gaps. Each has_value() adds 1 or 0.
    for (int raw = 0; raw < tokenKindCount; ++raw) coloured += EditorPalette::colourOf(TokenKind(raw)).has_value();
    // Equal to the number of table rows from keyword to deletion. It changes whenever a kind gains
    // or loses a colour, including kinds not named above.
    EXPECT_EQ(coloured, 21);
}

TEST(EditorPaletteTest, AppearanceFollowsTheWindowColour) {
    // The checks below are EXPECTs, so a failure still reaches the restore at the end. An ASSERT
    // would return early and leave the altered palette to later tests.
    const QPalette saved = QGuiApplication::palette();
    QPalette palette = saved;
    // Only the Window role changes between the two checks, so the switch from dark at grey 30 to
    // light at grey 236 can come from nothing else in the palette.
    palette.setColor(QPalette::Window, QColor(30, 30, 30));
    QGuiApplication::setPalette(palette);
    EXPECT_EQ(EditorPalette::currentAppearance(), A::dark);
    palette.setColor(QPalette::Window, QColor(236, 236, 236));
    QGuiApplication::setPalette(palette);
    EXPECT_EQ(EditorPalette::currentAppearance(), A::light);
    QGuiApplication::setPalette(saved);
}

}  // namespace editor_palette_test
