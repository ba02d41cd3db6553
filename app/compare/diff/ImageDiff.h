#pragma once

// Two pictures compared pixel by pixel on a common canvas, anchored at the top-left corner: a
// picture of the difference (changed pixels red over a faded copy of A) and a count. Pictures
// are decoded by Qt's readers; a format they cannot read is not a picture. Any thread.
#include <QByteArray>
#include <QImage>
#include <QIODevice>
#include <QSize>
#include <QString>

#include <optional>

namespace ImageDiff {

// Canvases larger than this are not compared; a picture larger than this is decoded scaled
// down to fit it, for display only.
inline constexpr qint64 maximumPixels = 40'000'000;

struct Decoded {
    // The first image, in sRGB as RGBA8888 premultiplied; smaller than storedSize when the
    // stored picture was too large to decode whole.
    QImage image;
    // The reader's format name in upper case ("PNG", "JPEG").
    QString format;
    QSize storedSize;

    bool scaledDown() const { return image.size() != storedSize; }
};

struct Result {
    int canvasWidth = 0;
    int canvasHeight = 0;
    // Canvas-sized: each picture as drawn onto the canvas, and the opaque difference picture.
    // Each is null when it could not be made.
    QImage left;
    QImage right;
    QImage difference;
    qint64 differingPixels = 0;
};

// None when the bytes are not a picture Qt can read. The device is read only as far as the
// decoder needs.
std::optional<Decoded> decode(QIODevice& device);
std::optional<Decoded> decode(const QByteArray& bytes);

// None when the canvas is empty or larger than maximumPixels, or cannot be drawn.
std::optional<Result> compare(const QImage& left, const QImage& right);
// The same for decoded pictures; none as well when either was scaled down for display.
std::optional<Result> compare(const Decoded& left, const Decoded& right);

// The picture drawn at its own size at the top-left of a zero-filled W × H canvas of R, G, B, A
// bytes in memory order, premultiplied; none on failure.
std::optional<QByteArray> rasterize(const QImage& image, int width, int height);
// A canvas buffer as a picture (sharing its bytes); none when the buffer is not W × H × 4.
std::optional<QImage> makeImage(QByteArray buffer, int width, int height);

}  // namespace ImageDiff

// The two sides of a picture comparison as the image comparison view shows them.
struct ImageCompareSides {
    std::optional<ImageDiff::Decoded> left;  // none: no file on that side, or it could not be read
    std::optional<ImageDiff::Decoded> right;
    qint64 leftBytes = 0;
    qint64 rightBytes = 0;
    // Only when both sides decoded and could be compared.
    std::optional<ImageDiff::Result> comparison;
};
