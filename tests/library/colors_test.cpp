/*
 * Checks that colours survive the trip from hex text to QColor and back, and that icons get a
 * colour and a symbol even from bad stored values. The hex parser and the ten-entry palette come
 * first, then the icon rules that fall through them in order. The tests share no state, so they
 * can run in any order.
 */
#include "library/records/ColorText.h"
#include "library/LibraryRules.h"

#include <gtest/gtest.h>

#include <limits>

namespace colors_test {

namespace {
// The tolerance is needed because QColor keeps components as 16-bit integers, so a fraction may
// come back slightly off; opaque alpha comes back as exactly 1.
void expectColor(const QColor& c, double r, double g, double b, const char* what) {
    EXPECT_NEAR(c.redF(), r, 1e-4) << what;
    EXPECT_NEAR(c.greenF(), g, 1e-4) << what;
    EXPECT_NEAR(c.blueF(), b, 1e-4) << what;
    EXPECT_EQ(c.alphaF(), 1.0f) << what;
}
}  // namespace

TEST(ColorText, ReadsSixHexDigitsWithHashesAndHorizontalSpace) {
    // Hashes may stand anywhere, blanks only at the ends. 0x33 is 51, and 51 / 255 = 0.2.
    for (const char* text : {"#3366cc", " 3366CC ", "##3366CC", "\t33#66#cc\t", "3366cc", "#3366CC#"}) {
        const auto c = colorFromHex(QString::fromLatin1(text));
        ASSERT_TRUE(c) << text;
        expectColor(*c, 0.2, 0.4, 0.8, text);
    }
    const QString nbsp = QString(QChar(0x00A0)) + "3366CC" + QChar(0x3000);
    EXPECT_TRUE(colorFromHex(nbsp));
    // "+3366C", "0x3366" and "-33666" are six characters long, so a length check followed by a
    // lenient number parser would let them through.
    for (const char* text :
         {"#36C", "3366CC0", "3366GG", "+3366C", "0x3366", "", "#", "3366CC\n", " 3366 CC", "-33666"})
        EXPECT_FALSE(colorFromHex(QString::fromLatin1(text))) << text;
}

TEST(ColorText, WritesUpperCaseAndClampsComponents) {
    EXPECT_EQ(hexFromColor(QColor::fromRgbF(1, 0, 0)), "FF0000");
    // 0.5 * 255 = 127.5 must round up to 128, hex 80; truncation would give 7F.
    EXPECT_EQ(hexFromColor(QColor::fromRgbF(0.5f, 0.5f, 0.5f)), "808080");
    EXPECT_EQ(hexFromColor(QColor::fromRgbF(1.2f, -0.1f, 0.0f)), "FF0000");
    EXPECT_EQ(hexFromColor(QColor::fromRgbF(0.2f, 0.4f, 0.8f, 0.3f)), "3366CC");
    // An invalid colour is written as mid grey, not black, so its text cannot be told apart from
    // real grey.
    EXPECT_EQ(hexFromColor(QColor()), "808080");
    EXPECT_EQ(hexFromColor(QColor::fromHsvF(0, 1, 1)), "FF0000");
    // Reading the text back gives the colour in 1/255 steps.
    const QColor odd = QColor::fromRgbF(0.123f, 0.456f, 0.789f);
    const auto back = colorFromHex(hexFromColor(odd));
    ASSERT_TRUE(back);
    EXPECT_EQ(hexFromColor(*back), hexFromColor(odd));
    // 0.123 * 255 = 31.4 is stored as 31, which reads as 0.1216; rounding moves a component by at
    // most half a step.
    EXPECT_NEAR(back->redF(), 0.123, 0.5 / 255 + 1e-6);
}

TEST(ColorText, PalettePositions) {
    ASSERT_EQ(sharedPalette().size(), 10);
    expectColor(sharedPalette()[9], 0.23, 0.23, 0.24, "9");
    EXPECT_EQ(workspacePaletteColor(10), sharedPalette()[0]);
    EXPECT_EQ(workspacePaletteColor(-3), sharedPalette()[3]);
    EXPECT_EQ(workspacePaletteColor(13), sharedPalette()[3]);
    expectColor(workspacePaletteColor(13), 0.11, 0.60, 0.42, "13");
    // |INT64_MIN| = 9223372036854775808, which ends in 8.
    EXPECT_EQ(workspacePaletteColor(std::numeric_limits<qint64>::min()), sharedPalette()[8]);
    EXPECT_EQ(workspacePaletteColor(std::numeric_limits<qint64>::max()), sharedPalette()[7]);
    // Connection positions do not wrap as workspace ones do: outside 0 to 9 there is no colour,
    // which lets the kind's colour step in below.
    EXPECT_FALSE(connectionPaletteColor(10));
    EXPECT_FALSE(connectionPaletteColor(-1));
    EXPECT_FALSE(connectionPaletteColor(std::numeric_limits<qint64>::min()));
    EXPECT_EQ(connectionPaletteColor(9), sharedPalette()[9]);
}

TEST(IconRules, ColourAndSymbolFallBacks) {
    const QColor pg = kindColor(ConnectionKind::postgres);
    // Readable hex text wins, then a position in range, then the kind; an unknown kind takes the
    // postgres colour.
    EXPECT_EQ(connectionIconColor("", 10, "ssh"), kindColor(ConnectionKind::ssh));
    EXPECT_EQ(connectionIconColor("", -1, "ssh"), kindColor(ConnectionKind::ssh));
    EXPECT_EQ(connectionIconColor("", 9, "ssh"), sharedPalette()[9]);
    EXPECT_EQ(connectionIconColor("nothex", 2, "ssh"), sharedPalette()[2]);
    EXPECT_EQ(connectionIconColor("#FF0000", 2, "ssh"), QColor::fromRgbF(1, 0, 0));
    EXPECT_EQ(connectionIconColor("", -1, "bogus"), pg);
    EXPECT_EQ(connectionIconColor("", std::numeric_limits<qint64>::min(), "ssh"), kindColor(ConnectionKind::ssh));

    EXPECT_EQ(workspaceIconColor("zz", 1), sharedPalette()[1]);
    EXPECT_EQ(workspaceIconColor("", -3), sharedPalette()[3]);
    EXPECT_EQ(workspaceIconColor("00ff00", 1), QColor::fromRgbF(0, 1, 0));
    EXPECT_TRUE(workspaceIconColor("", std::numeric_limits<qint64>::min()).isValid());

    EXPECT_EQ(workspaceIconSymbolName("", true), "square.grid.2x2.fill");
    EXPECT_EQ(workspaceIconSymbolName("", false), "square.on.square.fill");
    EXPECT_EQ(workspaceIconSymbolName("star", true), "star");
    EXPECT_EQ(connectionIconSymbolName("", "ssh"), "terminal.fill");
    EXPECT_EQ(connectionIconSymbolName("", "Postgres"), "cylinder.split.1x2.fill");
    EXPECT_EQ(connectionIconSymbolName("bolt", "ssh"), "bolt");
}

}  // namespace colors_test
