// A small PNG that claims 50,000 × 50,000 pixels is decoded scaled down, for display only,
// within a bounded peak resident set (measured for the whole process, so nothing else runs in it).
#include "compare/diff/ImageDiff.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <zlib.h>

namespace image_diff_memory_test {

// The length field counts the data alone, while the checksum covers the type and the data, so the
// two are taken from different byte runs. Both go in big-endian, and the type must supply four
// characters.
void appendChunk(QByteArray& png, const char* type, const QByteArray& data) {
    const quint32 length = qToBigEndian(quint32(data.size()));
    png += QByteArray(reinterpret_cast<const char*>(&length), 4);
    const QByteArray body = QByteArray(type, 4) + data;
    png += body;
    const quint32 crc =
        qToBigEndian(quint32(::crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))));
    png += QByteArray(reinterpret_cast<const char*>(&crc), 4);
}

// One bit a pixel, grey: black with a white first row, compressed row by row.
QByteArray hugeOneBitPng(quint32 side) {
    QByteArray png = QByteArray::fromHex("89504e470d0a1a0a");
    QByteArray header(13, '\0');
    const quint32 w = qToBigEndian(side);
    memcpy(header.data(), &w, 4);
    memcpy(header.data() + 4, &w, 4);
    header[8] = 1;  // bit depth
    appendChunk(png, "IHDR", header);

    z_stream stream{};
    EXPECT_EQ(deflateInit(&stream, 9), Z_OK);
    QByteArray compressed;
    // One filter byte, then eight pixels to a byte rounded up: a side of 50,000 gives 1 + 6,250
    // bytes.
    QByteArray row(1 + int((side + 7) / 8), '\0');
    QByteArray out(1 << 16, '\0');
    // The extra pass at y == side feeds no input and only finishes the stream. Going row by row
    // keeps the roughly 312 MB of raw rows from ever being in memory together.
    for (quint32 y = 0; y <= side; ++y) {
        const bool last = y == side;
        if (!last) {
            row.fill(y == 0 ? '\xff' : '\0');
            // The fill also covers the filter byte, so it has to be reset after the fill on the
            // white row.
            row[0] = 0;  // no filter
        }
        stream.next_in = reinterpret_cast<Bytef*>(row.data());
        stream.avail_in = last ? 0 : uInt(row.size());
        // A completely filled output buffer may mean more is waiting, so the same input is
        // continued until some room is left over.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = uInt(out.size());
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            compressed += out.left(out.size() - qsizetype(stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    appendChunk(png, "IDAT", compressed);
    appendChunk(png, "IEND", {});
    return png;
}

TEST(ImageDiffMemory, AHugeDeclaredPictureIsScaledDownForDisplay) {
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("huge.png")));
    {
        const QByteArray png = hugeOneBitPng(50'000);
        EXPECT_LT(png.size(), 1'000'000) << "a few hundred kilobytes";
        // Cut short, it is not a picture (and reading it fails cleanly).
        EXPECT_FALSE(ImageDiff::decode(png.left(png.size() / 2)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(png), png.size());
        // Closing writes out what is still buffered and lets the same object be opened again for
        // reading.
        file.close();
    }
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto decoded = ImageDiff::decode(file);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->format, QStringLiteral("PNG"));
    EXPECT_EQ(decoded->storedSize, QSize(50'000, 50'000));
    EXPECT_TRUE(decoded->scaledDown());
    const qint64 pixels = qint64(decoded->image.width()) * decoded->image.height();
    EXPECT_LE(pixels, ImageDiff::maximumPixels);
    // The lower bound catches a picture shrunk further than the limit requires.
    EXPECT_GT(pixels, ImageDiff::maximumPixels * 99 / 100);
    EXPECT_EQ(decoded->image.format(), QImage::Format_RGBA8888_Premultiplied);
    EXPECT_FALSE(ImageDiff::compare(*decoded, *decoded)) << "no pixel comparison of a scaled-down picture";
    struct rusage usage {};
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &usage), 0);
    // This is a high-water mark, so building the fixture counts too. All pixels at four bytes each
    // would take 10 GB.
    EXPECT_LT(usage.ru_maxrss, 300 * 1024) << "peak resident set in KiB";
}

}  // namespace image_diff_memory_test
