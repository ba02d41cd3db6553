// The image comparison without widgets: fitting a picture into an area, the header's summary,
// the side captions, the checkerboard's squares and the stored display mode.
#include "compare/ImageCompareModel.h"

#include "common/prefs/DefaultsSuite.h"

#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace image_compare_model_test {

using namespace ImageCompareModel;

// The picture's size is given twice, once inside the image and once as the stored size beside it.
// The caption test depends on this, because it later shrinks the image alone.
ImageDiff::Decoded picture(int width, int height) {
    QImage image(width, height, QImage::Format_RGBA8888_Premultiplied);
    image.fill(Qt::red);
    return {image, QStringLiteral("PNG"), image.size()};
}

// Sets just the canvas and the count, which are what the summary's percentage needs: 2,500 on a
// 100 by 100 canvas gives 25.0%.
ImageDiff::Result result(int width, int height, qint64 differing) {
    ImageDiff::Result r;
    r.canvasWidth = width;
    r.canvasHeight = height;
    r.differingPixels = differing;
    return r;
}

TEST(ImageCompareModel, FittingEnlargesByWholeFactorsAndReducesExactly) {
    struct Case {
        qreal pw, ph, aw, ah;
        QSizeF shown;
        bool smooth;
    };
    // The tighter axis sets the factor: 300 by 200 in 700 by 500 allows 2.33 across and 2.5 down,
    // so 2.33 is rounded down to 2. Below 1 the factor is kept exact, so 3000 by 2000 in 600 by
    // 500 takes 0.2 and leaves 100 points of height unused.
    const Case cases[] = {
        {16, 16, 500, 400, {128, 128}, false},     // factor 25 capped at 8
        {300, 200, 700, 500, {600, 400}, false},   // 2.33 becomes 2
        {3000, 2000, 600, 500, {600, 400}, true},  // 0.2
        {640, 480, 640, 480, {640, 480}, true},    // exactly the area's size keeps factor 1
        {1, 1, 9, 9, {8, 8}, false},
    };
    for (const Case& c : cases) {
        const QSizeF shown = fittedSize(c.pw, c.ph, c.aw, c.ah);
        EXPECT_EQ(shown, c.shown) << c.pw << "x" << c.ph << " in " << c.aw << "x" << c.ah;
        // Smoothing depends on the shown width against the picture's own: 16 shown at 128 is
        // enlarged and stays sharp, while 640 shown at 640 is not enlarged and is smoothed.
        EXPECT_EQ(smoothed(shown.width(), int(c.pw)), c.smooth) << c.pw << "x" << c.ph;
    }
    // Any picture in no area, and a picture of no pixels, still take one point.
    for (const auto& [pw, ph] : {std::pair{16, 16}, std::pair{3000, 2000}, std::pair{0, 0}})
        EXPECT_EQ(fittedSize(pw, ph, 0, 0), QSizeF(1, 1)) << pw << "x" << ph;
    // Zero dimensions count as one pixel, and the factor of 20 this would allow is capped at 8.
    EXPECT_EQ(fittedSize(0, 0, 20, 20), QSizeF(8, 8));
}

TEST(ImageCompareModel, TheSummaryTakesTheFirstRuleThatApplies) {
    // The expected texts contain English digit grouping such as "2,500", so the default locale is
    // fixed here instead of being taken from the machine.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ImageCompareSides both;
    both.left = picture(10, 10);
    both.right = picture(10, 10);
    both.comparison = result(10, 10, 0);
    // Identical files win even over a comparison that found nothing.
    EXPECT_EQ(summary(both, true), QStringLiteral("The files are identical"));
    // The same sides as above with only the flag changed: equal pixels alone do not make the files
    // identical.
    EXPECT_EQ(summary(both, false), QStringLiteral("Same pixels; the files differ in how they are stored"));

    ImageCompareSides onlyB;
    onlyB.right = picture(10, 10);
    EXPECT_EQ(summary(onlyB, false), QStringLiteral("Only in B"));
    ImageCompareSides onlyA;
    onlyA.left = picture(10, 10);
    EXPECT_EQ(summary(onlyA, false), QStringLiteral("Only in A"));
    // Both pictures stay in place and only the comparison is removed, which sets this case apart
    // from a side that has no picture.
    ImageCompareSides tooLarge = both;
    tooLarge.comparison.reset();
    EXPECT_EQ(summary(tooLarge, false), QStringLiteral("Too large to compare pixel by pixel"));

    struct Case {
        int width, height;
        qint64 differing;
        const char* text;
    };
    // The "<0.1%" form is for shares below a tenth of a percent: 1 in 1,000,000 is 0.0001% and
    // uses it, while 1,000 in 1,000,000 is exactly 0.1% and is printed as a number.
    const Case counts[] = {
        {1000, 1000, 1, "1 pixel differ (<0.1%)"},
        {100, 100, 2500, "2,500 pixels differ (25.0%)"},
        {100, 100, 10000, "10,000 pixels differ (100.0%)"},
        {1000, 1000, 1000, "1,000 pixels differ (0.1%)"},
        // The share divides by at least 1, never by an empty canvas.
        {0, 0, 1, "1 pixel differ (100.0%)"},
    };
    for (const Case& c : counts) {
        both.comparison = result(c.width, c.height, c.differing);
        EXPECT_EQ(summary(both, false), QString::fromUtf8(c.text));
    }
}

TEST(ImageCompareModel, CaptionsUseThePicturesOwnSize) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    auto decoded = picture(640, 480);
    EXPECT_EQ(captionText(decoded, 1'200'000), QStringLiteral("PNG \u00B7 640 \u00D7 480 \u00B7 1.2 MB"));
    // A picture decoded scaled down for display is still described by its stored size.
    decoded.image = decoded.image.scaled(64, 48);
    // Taking the size from the image would give 64 × 48 here. The byte count is in decimal units,
    // so 1,200,000 reads as 1.2 MB.
    EXPECT_EQ(captionText(decoded, 1'200'000), QStringLiteral("PNG \u00B7 640 \u00D7 480 \u00B7 1.2 MB"));
    EXPECT_EQ(captionText(std::nullopt, 0), QStringLiteral("No file on this side"));
}

TEST(ImageCompareModel, CheckerboardSquaresStartAtTheTopLeftCorner) {
    // Squares sit on an 8-point grid where column plus row is even, listed row by row; the list
    // comparison checks that order too. An area of 20 by 20 touches three columns and three rows,
    // and the last square runs to 24, so squares are not cut at the area's edge.
    const QList<QRectF> expected = {QRectF(0, 0, 8, 8), QRectF(16, 0, 8, 8), QRectF(8, 8, 8, 8), QRectF(0, 16, 8, 8),
                                    QRectF(16, 16, 8, 8)};
    EXPECT_EQ(checkerboardSquares(QSizeF(20, 20)), expected);
    EXPECT_TRUE(checkerboardSquares(QSizeF(0, 0)).isEmpty());
    EXPECT_EQ(checkerboardSquares(QSizeF(1, 1)), QList<QRectF>{QRectF(0, 0, 8, 8)});
}

TEST(ImageCompareModel, TheSwipeLineFollowsThePointerWithinThePicture) {
    struct Case {
        qreal x, width, fraction;
    };
    // The fraction is the position divided by the width, held between 0 and 1: 50 over 200 gives
    // 0.25, and 900 over 200 stops at 1. Treating widths below one as one also keeps the zero
    // width from being a divisor.
    const Case cases[] = {{-40, 200, 0},
                          {0, 200, 0},
                          {50, 200, 0.25},
                          {200, 200, 1},
                          {900, 200, 1},
                          // A stack of one point or less takes the position itself.
                          {0.5, 1, 0.5},
                          {3, 0.5, 1},
                          {-1, 0, 0}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(swipeFraction(c.x, c.width), c.fraction) << c.x << " over " << c.width;
}

TEST(ImageCompareModel, TheModeIsStoredAsItsRawValueAndAnythingElseReadsAsSideBySide) {
    QTemporaryDir dir;
    DefaultsSuite suite(dir.filePath(QStringLiteral("defaults.json")));
    // Nothing has been stored yet, so this is the default for a new suite.
    EXPECT_EQ(storedMode(suite), ImageCompareMode::sideBySide);
    const QStringList raw = {"sideBySide", "swipe", "overlay", "difference"};
    const QStringList labels = {"Side by Side", "Swipe", "Overlay", "Difference"};
    // Stops the test before the loop indexes the list by position; the modes must also come in the
    // same order as the two lists above.
    ASSERT_EQ(modes().size(), 4);
    for (int i = 0; i < 4; ++i) {
        const ImageCompareMode mode = modes()[i];
        EXPECT_EQ(rawValue(mode), raw[i]);
        EXPECT_EQ(label(mode), labels[i]);
        ASSERT_TRUE(setStoredMode(suite, mode));
        EXPECT_EQ(suite.string(QString::fromLatin1(modeKey)), raw[i]);
        // Another reader of the same file sees it.
        DefaultsSuite again(suite.filePath());
        EXPECT_EQ(storedMode(again), mode);
    }
    // Matching is exact: a capital letter, the visible label, a trailing space or an embedded null
    // character each make the value unknown. QStringLiteral keeps the characters after the null,
    // so the last value is really eight characters long.
    for (const QString& other : {QStringLiteral("Overlay"), QStringLiteral("Side by Side"), QStringLiteral(""),
                                 QStringLiteral("overlay "), QStringLiteral("over\0lay")}) {
        ASSERT_TRUE(suite.setString(QString::fromLatin1(modeKey), other));
        EXPECT_EQ(storedMode(suite), ImageCompareMode::sideBySide) << other.toStdString();
    }
    // A value of another type under the same key must also fall back to side by side.
    ASSERT_TRUE(suite.setBool(QString::fromLatin1(modeKey), true));
    EXPECT_EQ(storedMode(suite), ImageCompareMode::sideBySide);

    // Without a comparison side by side is shown whatever is stored.
    ImageCompareSides onlyA;
    onlyA.left = picture(4, 4);
    EXPECT_EQ(shownMode(onlyA, ImageCompareMode::overlay), ImageCompareMode::sideBySide);
    onlyA.right = picture(4, 4);
    // A comparison that found no differing pixels still counts as one, so the requested overlay is
    // shown.
    onlyA.comparison = result(4, 4, 0);
    EXPECT_EQ(shownMode(onlyA, ImageCompareMode::overlay), ImageCompareMode::overlay);
}

}  // namespace image_compare_model_test
