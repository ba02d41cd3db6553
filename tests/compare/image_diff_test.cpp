// Pictures decoded by Qt's readers and compared pixel by pixel on a common canvas.
#include "compare/diff/ImageDiff.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>

#include <gtest/gtest.h>

namespace image_diff_test {

// A failed save marks the test as failed but does not stop it; the caller then gets whatever bytes
// were written.
QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format));
    return bytes;
}

// The colour is stored as a raw pixel value, so the format must be a 32-bit one laid out like
// QRgb. In the default format, colour 0 is fully transparent.
QImage filled(int width, int height, QRgb colour, QImage::Format format = QImage::Format_ARGB32) {
    QImage image(width, height, format);
    image.fill(colour);
    return image;
}

// R, G, B, A of a canvas-sized picture's pixel.
std::array<int, 4> pixel(const QImage& image, int x, int y) {
    // Going through the scan line respects the row stride; the step of four holds only for
    // four-byte pixels, and x and y must lie inside the picture.
    const uchar* p = image.constScanLine(y) + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

using Rgba = std::array<int, 4>;
const Rgba changed{230, 20, 40, 255};

TEST(ImageDiff, PicturesOfDifferentSizesShareATopLeftCanvas) {
    // Both pictures have the same red, so differences can come only from where one of them does
    // not reach.
    const auto result = ImageDiff::compare(filled(100, 80, qRgb(255, 0, 0)), filled(120, 60, qRgb(255, 0, 0)));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->canvasWidth, 120);
    // That is 1,200 + 2,000 = 3,200 pixels. The shared 100 × 60 area is equal, and the 20 × 20
    // corner that neither picture reaches is not counted.
    EXPECT_EQ(result->canvasHeight, 80);
    // Red where only one picture covers the canvas: 20 × 60 right of A, 100 × 20 below B.
    EXPECT_EQ(result->differingPixels, 20 * 60 + 100 * 20);
    EXPECT_EQ(pixel(result->difference, 110, 10), changed);
    EXPECT_EQ(pixel(result->difference, 10, 70), changed);
    EXPECT_EQ(pixel(result->difference, 10, 10), (Rgba{211, 211, 211, 255})) << "unchanged red";
    EXPECT_EQ(pixel(result->difference, 110, 70), (Rgba{255, 255, 255, 255})) << "covered by neither";
    // The canvases are R, G, B, A in memory order, premultiplied, transparent black where bare.
    EXPECT_EQ(result->left.size(), QSize(120, 80));
    EXPECT_EQ(result->left.format(), QImage::Format_RGBA8888_Premultiplied);
    EXPECT_EQ(pixel(result->left, 0, 0), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(pixel(result->left, 110, 0), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(pixel(result->right, 0, 70), (Rgba{0, 0, 0, 0}));
}

TEST(ImageDiff, CanvasesUpToFortyMillionPixelsAreCompared) {
    // 8000 × 5000 is exactly forty million, so this canvas sits on the limit and must still be
    // accepted.
    const auto largest = ImageDiff::compare(filled(8000, 5000, qRgb(0, 0, 0), QImage::Format_RGB32),
                                            filled(1, 1, qRgb(0, 0, 0), QImage::Format_RGB32));
    ASSERT_TRUE(largest);
    // Only the top left pixel is covered by both pictures, and it is black in both; the rest
    // belong to one side alone and count as differing.
    EXPECT_EQ(largest->differingPixels, 8000LL * 5000 - 1);
    // The limit applies to the canvas, not to the inputs: these hold 13,001 pixels together, but
    // the larger width and the larger height give 8000 × 5001, which is 40,008,000.
    EXPECT_FALSE(ImageDiff::compare(filled(8000, 1, qRgb(0, 0, 0)), filled(1, 5001, qRgb(0, 0, 0))));
    EXPECT_FALSE(ImageDiff::compare(QImage(), QImage()));
    EXPECT_FALSE(ImageDiff::rasterize(filled(2, 2, 0), 8000, 5001));
    // A 2 × 2 picture needs 16 bytes at four a pixel, so 15 are refused.
    EXPECT_FALSE(ImageDiff::makeImage(QByteArray(15, '\0'), 2, 2));
}

TEST(ImageDiff, UnchangedPixelsFadeAndChangedOnesAreRed) {
    // Transparent, opaque black, opaque red, then one that differs.
    QImage a = filled(4, 1, 0);
    a.setPixel(1, 0, qRgba(0, 0, 0, 255));
    a.setPixel(2, 0, qRgba(255, 0, 0, 255));
    a.setPixel(3, 0, qRgba(0, 255, 0, 255));
    QImage b = a;
    // Writing to the copy detaches it, so the first picture keeps its green pixel and only this
    // position differs.
    b.setPixel(3, 0, qRgba(0, 0, 255, 255));
    const auto result = ImageDiff::compare(a, b);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->differingPixels, 1);
    // A pixel transparent in both pictures comes out white, just like canvas that neither picture
    // covers.
    EXPECT_EQ(pixel(result->difference, 0, 0), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(pixel(result->difference, 1, 0), (Rgba{192, 192, 192, 255}));
    EXPECT_EQ(pixel(result->difference, 2, 0), (Rgba{211, 211, 211, 255}));
    EXPECT_EQ(pixel(result->difference, 3, 0), changed);
}

TEST(ImageDiff, PixelsCompareAsTheyRenderNotAsTheyAreStored) {
    // One picture as PNG and as BMP: other bytes, the same pixels.
    QImage photo(64, 48, QImage::Format_RGB32);
    // Red and green stay below 256 by themselves (at most 252 and 235), but x * y reaches 2,961
    // and needs the remainder.
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x) photo.setPixel(x, y, qRgb(x * 4, y * 5, (x * y) % 256));
    const QByteArray png = encoded(photo, "PNG");
    const QByteArray bmp = encoded(photo, "BMP");
    // Without this check, equal pixels below would say nothing about comparing across different
    // encodings.
    ASSERT_NE(png, bmp);
    const auto fromPng = ImageDiff::decode(png);
    const auto fromBmp = ImageDiff::decode(bmp);
    ASSERT_TRUE(fromPng && fromBmp);
    EXPECT_EQ(fromPng->format, QStringLiteral("PNG"));
    EXPECT_EQ(fromBmp->format, QStringLiteral("BMP"));
    EXPECT_EQ(fromPng->storedSize, QSize(64, 48));
    EXPECT_FALSE(fromPng->scaledDown());
    EXPECT_EQ(ImageDiff::compare(*fromPng, *fromBmp)->differingPixels, 0);

    // Alpha alone counts; two transparent pixels with different stored colours do not.
    const auto alpha = ImageDiff::compare(*ImageDiff::decode(encoded(filled(1, 1, qRgba(10, 20, 30, 255)), "PNG")),
                                          *ImageDiff::decode(encoded(filled(1, 1, qRgba(10, 20, 30, 254)), "PNG")));
    // One step of alpha, 255 against 254, is enough: there is no tolerance.
    EXPECT_EQ(alpha->differingPixels, 1);
    const auto clear = ImageDiff::compare(*ImageDiff::decode(encoded(filled(1, 1, qRgba(10, 20, 30, 0)), "PNG")),
                                          *ImageDiff::decode(encoded(filled(1, 1, qRgba(200, 100, 50, 0)), "PNG")));
    // Premultiplying by an alpha of zero turns both stored colours into the same transparent
    // black.
    EXPECT_EQ(clear->differingPixels, 0);

    // A picture in another colour space is compared by its sRGB rendering.
    QImage adobe = filled(1, 1, qRgb(100, 150, 100), QImage::Format_RGB32);
    // Setting the colour space only tags the picture and leaves its numbers alone, so both files
    // store 100, 150, 100 and differ in how those are to be read.
    adobe.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
    QImage srgb = adobe;
    srgb.setColorSpace(QColorSpace(QColorSpace::SRgb));
    const auto fromAdobe = ImageDiff::decode(encoded(adobe, "PNG"));
    const auto fromSrgb = ImageDiff::decode(encoded(srgb, "PNG"));
    ASSERT_TRUE(fromAdobe && fromSrgb);
    EXPECT_EQ(pixel(fromSrgb->image, 0, 0), (Rgba{100, 150, 100, 255}));
    // The pixel must have moved, which shows that decoding converts to sRGB instead of dropping
    // the tag.
    EXPECT_NE(pixel(fromAdobe->image, 0, 0), (Rgba{100, 150, 100, 255}));
    EXPECT_EQ(ImageDiff::compare(*fromAdobe, *fromSrgb)->differingPixels, 1);

    // Not pictures: nothing, text, bytes no reader knows.
    EXPECT_FALSE(ImageDiff::decode(QByteArray()));
    EXPECT_FALSE(ImageDiff::decode(QByteArray("just some text\n")));
    // The literal is split because E is also a hex digit and would be taken into the escape before
    // it. The explicit length of 7 covers both pieces.
    EXPECT_FALSE(ImageDiff::decode(QByteArray("\x7f"
                                              "ELF\x02\x01\x01",
                                              7) +
                                   QByteArray(200, '\x01')));
}

// A 1 × 1 GIF of two frames: red, then blue.
QByteArray twoFrameGif() {
    QByteArray gif("GIF89a");
    gif += QByteArray::fromHex("0100010080"
                               "0000"
                               "ff0000"
                               "0000ff");
    // Both frames reuse these two blocks, so they differ only in their image data.
    const QByteArray control = QByteArray::fromHex("21f904000a000000");
    const QByteArray descriptor = QByteArray::fromHex("2c000000000100010000");
    gif += control + descriptor + QByteArray::fromHex("0202440100");  // index 0
    gif += control + descriptor + QByteArray::fromHex("02024c0100");  // index 1
    gif += ';';
    return gif;
}

TEST(ImageDiff, AnAnimatedPictureComparesItsFirstFrame) {
    const QByteArray gif = twoFrameGif();
    {
        // The fixture really has a blue second frame.
        QByteArray bytes = gif;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "gif");
        QImage frame;
        ASSERT_TRUE(reader.read(&frame));
        // Each read moves on to the next frame, so the second one leaves blue in the variable. Had
        // the fixture only one usable frame, the comparisons below would pass without testing the
        // choice of frame.
        ASSERT_TRUE(reader.read(&frame));
        EXPECT_EQ(frame.pixel(0, 0), qRgb(0, 0, 255));
    }
    const auto decoded = ImageDiff::decode(gif);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->format, QStringLiteral("GIF"));
    // No difference from red and one from blue together pin the decoded picture to the first
    // frame.
    EXPECT_EQ(ImageDiff::compare(decoded->image, filled(1, 1, qRgb(255, 0, 0)))->differingPixels, 0);
    EXPECT_EQ(ImageDiff::compare(decoded->image, filled(1, 1, qRgb(0, 0, 255)))->differingPixels, 1);
}

}  // namespace image_diff_test
