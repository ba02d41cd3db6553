// The grid's cell texts drawn from glyphs shaped once, against QPainter::drawText at a point:
// the same pixels, the same width and the same cut, in every font a cell is drawn in and in
// both painter directions, for texts of many scripts.
#include "database/ui/grid/GridDelegate.h"
#include "database/ui/grid/ShapedCellText.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <functional>

namespace shaped_cell_text_test {

const QStringList& texts() {
    static const QStringList list = {
        QStringLiteral("plain ascii text"),
        QStringLiteral("AVAWAYTo Te. y, fi fl ffi"),  // kerning pairs and ligatures
        QStringLiteral("12345.6789000"),
        QStringLiteral("trailing spaces   "),
        QStringLiteral("   leading"),
        QStringLiteral("caf\u00e9 na\u00efve e\u0301\u0301 combining"),
        QStringLiteral("\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd"),                          // Hebrew
        QStringLiteral("\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645"),  // Arabic
        QStringLiteral("mixed \u05e9\u05dc\u05d5\u05dd 123 text"),
        QStringLiteral("\u4e2d\u6587\u5b57\u7b26 \u65e5\u672c\u8a9e"),
        QStringLiteral("emoji \U0001F600\U0001F44D\U0001F3FD flag \U0001F1EB\U0001F1F7"),
        QStringLiteral("\u202eoverride\u202c and \u200b zero width"),
        QStringLiteral("\u0928\u092e\u0938\u094d\u0924\u0947 \u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35"),
        QString(),
        QStringLiteral(" "),
        QStringLiteral("a long text that will not fit in a narrow cell at all, however it is drawn"),
    };
    return list;
}

std::vector<QFont> cellFonts() {
    QFont italic = GridStyle::cellFont();
    italic.setItalic(true);
    QFont struck = GridStyle::cellFont();
    struck.setStrikeOut(true);
    QFont struckItalic = italic;
    struckItalic.setStrikeOut(true);
    return {GridStyle::cellFont(), italic, struck, struckItalic};
}

QImage drawn(Qt::LayoutDirection direction, const std::function<void(QPainter&)>& paint) {
    QImage image(900, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setLayoutDirection(direction);
    painter.setPen(Qt::black);
    paint(painter);
    return image;
}

TEST(ShapedCellText, DrawsMeasuresAndCutsAsDrawText) {
    ShapedCellText shapes;
    const std::vector<QFont> fonts = cellFonts();
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        for (int key = 0; key < int(fonts.size()); ++key) {
            const QFont& font = fonts[std::size_t(key)];
            const QFontMetrics metrics(font);
            for (const QString& text : texts()) {
                SCOPED_TRACE(text.toStdString() + " font " + std::to_string(key) + " direction " +
                             std::to_string(int(direction)));
                const QPoint pen(7, 26);
                const QImage expected = drawn(direction, [&](QPainter& p) {
                    p.setFont(font);
                    p.drawText(pen, text);
                });
                // Measured first for a cell it does not fit (no glyphs kept), then drawn twice:
                // once shaped again for its glyphs, once from the cache.
                EXPECT_EQ(shapes.shape(text, font, key, direction, 0).width, metrics.horizontalAdvance(text));
                for (int round = 0; round < 2; ++round) {
                    const ShapedCellText::Shape shape = shapes.shape(text, font, key, direction);
                    EXPECT_EQ(shape.width, metrics.horizontalAdvance(text));
                    const QImage actual = drawn(direction, [&](QPainter& p) {
                        p.setFont(font);
                        ShapedCellText::draw(p, pen, shape);
                    });
                    EXPECT_TRUE(actual == expected) << "round " << round;
                }
                for (const int width : {0, 5, 30, 80}) {
                    EXPECT_EQ(shapes.elided(text, font, key, direction, width),
                              metrics.elidedText(text, Qt::ElideRight, width));
                }
            }
        }
    }
}

// A text past the longest held is measured, cut and drawn as any other, but never held, and
// the characters held stay within their bound: the cache keeps what it holds alive.
TEST(ShapedCellText, HoldsNoLongTextAndBoundsTheCharactersHeld) {
    ShapedCellText shapes;
    const QFont& font = GridStyle::cellFont();
    const QFontMetrics metrics(font);
    const QString longText = QString(ShapedCellText::longestHeld + 1, QLatin1Char('w'));
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(shapes.shape(longText, font, 0, Qt::LeftToRight, 100).width, metrics.horizontalAdvance(longText));
        EXPECT_EQ(shapes.elided(longText, font, 0, Qt::LeftToRight, 100),
                  metrics.elidedText(longText, Qt::ElideRight, 100));
        const ShapedCellText::Shape whole = shapes.shape(longText, font, 0, Qt::LeftToRight);
        const QImage expected = drawn(Qt::LeftToRight, [&](QPainter& p) {
            p.setFont(font);
            p.drawText(QPoint(3, 20), longText);
        });
        const QImage actual = drawn(Qt::LeftToRight, [&](QPainter& p) {
            p.setFont(font);
            ShapedCellText::draw(p, QPoint(3, 20), whole);
        });
        EXPECT_TRUE(actual == expected);
    }
    EXPECT_EQ(shapes.size(), 0u) << "the long text is not held";

    const QString text = QString(ShapedCellText::longestHeld, QLatin1Char('x'));
    const std::size_t most = std::size_t(ShapedCellText::heldCharacters / ShapedCellText::longestHeld);
    for (std::size_t i = 0; i < 3 * most; ++i) {
        shapes.shape(text + QString::number(i), font, 0, Qt::LeftToRight, 10);
        ASSERT_LE(shapes.size(), most + 1);
    }
    shapes.clear();
    EXPECT_EQ(shapes.size(), 0u);
}

TEST(ShapedCellText, StartsAgainPastItsCapacity) {
    ShapedCellText shapes;
    const QFont& font = GridStyle::cellFont();
    for (std::size_t i = 0; i < ShapedCellText::capacity + 10; ++i)
        shapes.shape(QString::number(i), font, 0, Qt::LeftToRight);
    EXPECT_LE(shapes.size(), ShapedCellText::capacity);
    EXPECT_GT(shapes.size(), 0u);
    // What comes from a new start is shaped as before.
    EXPECT_EQ(shapes.shape(QStringLiteral("123"), font, 0, Qt::LeftToRight).width,
              QFontMetrics(font).horizontalAdvance(QStringLiteral("123")));
}

}  // namespace shaped_cell_text_test
