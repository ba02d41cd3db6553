/*
 * Pins down how ImageFormat recognises a picture from its first bytes and how formats map to
 * names. Each test is a table of rows or a few fixed inputs passed to static functions, so no
 * state is shared between tests. The sniffing rows come largely in near pairs, one input that just
 * matches and one that just misses, which shows where each rule begins.
 */
#include "common/text/ImageFormat.h"

#include <QByteArray>

#include <gtest/gtest.h>

namespace image_format_test {

// Takes ints because a value such as 0x89 does not fit a signed char and could not stand in a
// braced list of char. Appending one char at a time also keeps zero bytes.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) out.append(char(v));
    return out;
}

TEST(ImageFormatSniff, LeadingBytesGiveTheFormat) {
    struct Case {
        const char* what;
        QByteArray data;
        std::optional<ImageFormat> expected;
    };
    // The full signature is eight bytes, so left(7) drops only the last one and must already give
    // no format.
    const QByteArray png = bytes({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A});
    // Literals with a zero byte carry an explicit length, since the one-argument constructor stops
    // at the first zero. The ftyp literals are split after \x18 because a hex escape takes every
    // hex digit that follows, and the f of ftyp is one.
    const Case cases[] = {
        {"png", png + QByteArray(100, 'x'), ImageFormat::png},
        {"png cut short", png.left(7), std::nullopt},
        {"jpeg", bytes({0xFF, 0xD8, 0xFF, 0xE0}), ImageFormat::jpeg},
        {"three jpeg bytes are too few", bytes({0xFF, 0xD8, 0xFF}), std::nullopt},
        {"gif", QByteArray("GIF89a"), ImageFormat::gif},
        {"bmp", QByteArray("BM\x10\x00", 4), ImageFormat::bmp},
        {"tiff little-endian", bytes({0x49, 0x49, 0x2A, 0x00}), ImageFormat::tiff},
        {"tiff big-endian", bytes({0x4D, 0x4D, 0x00, 0x2A}), ImageFormat::tiff},
        {"webp", QByteArray("RIFF\x24\x00\x00\x00WEBPVP8 ", 16), ImageFormat::webp},
        {"riff that is not webp", QByteArray("RIFF\x24\x00\x00\x00WAVE", 12), std::nullopt},
        {"heic",
         QByteArray("\x00\x00\x00\x18"
                    "ftypheic",
                    12),
         ImageFormat::heic},
        {"heif brand mif1",
         QByteArray("\x00\x00\x00\x18"
                    "ftypmif1",
                    12),
         ImageFormat::heic},
        {"ftyp of a video",
         QByteArray("\x00\x00\x00\x18"
                    "ftypmp42",
                    12),
         std::nullopt},
        {"short brand",
         QByteArray("\x00\x00\x00\x18"
                    "ftyphei",
                    11),
         std::nullopt},
        {"ico", bytes({0x00, 0x00, 0x01, 0x00, 0x01, 0x00}), ImageFormat::ico},
        {"ico with no images", bytes({0x00, 0x00, 0x01, 0x00, 0x00, 0x00}), std::nullopt},
        {"ico head too short", bytes({0x00, 0x00, 0x01, 0x00, 0x01}), std::nullopt},
        {"text", QByteArray("hello world"), std::nullopt},
        {"empty", QByteArray(), std::nullopt},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the label tells which row failed.
    for (const Case& c : cases) EXPECT_EQ(ImageFormat::sniff(c.data), c.expected) << c.what;
}

TEST(ImageFormatSniff, OnlyTheFirstTwelveBytesCount) {
    // WebP's marker at 8..11 is inside the head; bytes past 12 never change the answer.
    QByteArray data("RIFF\x00\x00\x00\x00WEBP", 12);
    EXPECT_EQ(ImageFormat::sniff(QByteArray(data + QByteArray(1 << 20, '\0'))), ImageFormat::webp);
    // With 11 bytes the last letter of the marker is missing, and RIFF alone is not enough.
    EXPECT_EQ(ImageFormat::sniff(QByteArray("RIFF\x00\x00\x00\x00WEB", 11)), std::nullopt);
}

TEST(ImageFormatNames, RawValuesAndAnalyticsNames) {
    struct Case {
        ImageFormat format;
        const char* raw;
        const char* analytics;
    };
    const Case cases[] = {{ImageFormat::png, "PNG", "png"},    {ImageFormat::jpeg, "JPEG", "jpg"},
                          {ImageFormat::gif, "GIF", "gif"},    {ImageFormat::bmp, "BMP", "bmp"},
                          {ImageFormat::tiff, "TIFF", "tiff"}, {ImageFormat::webp, "WebP", "webp"},
                          {ImageFormat::heic, "HEIC", "heic"}, {ImageFormat::ico, "ICO", "ico"}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.format.rawValue(), QLatin1String(c.raw));
        EXPECT_EQ(c.format.analyticsName(), QLatin1String(c.analytics));
        EXPECT_EQ(ImageFormat::fromRawValue(QLatin1String(c.raw)), c.format);
    }
    // The lookup is exact, including case: the raw value is "WebP", and "png" is an analytics
    // name, not a raw value.
    EXPECT_EQ(ImageFormat::fromRawValue(QStringLiteral("WEBP")), std::nullopt);
    EXPECT_EQ(ImageFormat::fromRawValue(QStringLiteral("png")), std::nullopt);
}

}  // namespace image_format_test
