#include "files/ui/Sparkline.h"

#include <QImage>

#include <gtest/gtest.h>

namespace sparkline_paint_test {

QImage painted(const QList<double>& samples) {
    Sparkline chart;
    chart.setSamples(samples);
    QImage image(chart.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    chart.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

TEST(Sparkline, LineOverAFaintArea) {
    const QImage image = painted({0, 10});
    ASSERT_EQ(image.size(), QSize(90, 24));
    // The last sample is the largest: the line ends in the top-right corner.
    const QColor corner = image.pixelColor(89, 0);
    const QColor line = Sparkline::lineColour();
    EXPECT_GT(corner.alpha(), 128);
    EXPECT_NEAR(corner.red(), line.red(), 3);
    EXPECT_NEAR(corner.green(), line.green(), 3);
    EXPECT_NEAR(corner.blue(), line.blue(), 3);
    // Well under the line, the area: the line's colour at about 16 %.
    const QColor under = image.pixelColor(60, 21);
    EXPECT_NEAR(under.alphaF(), 0.16, 0.02);
    EXPECT_NEAR(under.blue(), line.blue(), 3);
    // Above the line nothing is painted.
    EXPECT_EQ(image.pixelColor(10, 2).alpha(), 0);
}

TEST(Sparkline, FewerThanTwoSamplesPaintNothing) {
    for (const QList<double>& samples : {QList<double>{}, QList<double>{5}}) {
        const QImage image = painted(samples);
        bool blank = true;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) blank = blank && image.pixelColor(x, y).alpha() == 0;
        EXPECT_TRUE(blank) << samples.size();
    }
}

}  // namespace sparkline_paint_test
