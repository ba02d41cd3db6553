#pragma once

// What the image comparison shows, without a widget: the display mode setting shared by every
// image comparison, the header's summary, the side captions, how a picture is fitted into an
// area, and the dark squares of the checkerboard behind every picture.
#include "compare/diff/ImageDiff.h"

#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

class DefaultsSuite;

enum class ImageCompareMode { sideBySide, swipe, overlay, difference };

namespace ImageCompareModel {

inline constexpr const char* modeKey = "compare.imageMode";

// Every mode in the picker's order.
const QList<ImageCompareMode>& modes();
QString rawValue(ImageCompareMode mode);
QString label(ImageCompareMode mode);
// Only the exact raw values; anything else is none.
std::optional<ImageCompareMode> fromRawValue(const QString& raw);

// Side by side when nothing or anything but a raw value is stored.
ImageCompareMode storedMode(const DefaultsSuite& suite);
// False when the suite could not be written.
bool setStoredMode(DefaultsSuite& suite, ImageCompareMode mode);

// The display shown: side by side whenever there is no comparison, whatever is stored.
ImageCompareMode shownMode(const ImageCompareSides& sides, ImageCompareMode stored);

QString summary(const ImageCompareSides& sides, bool identical);

// "PNG · 640 × 480 · 1.2 MB" from the picture's own stored size, or "No file on this side".
QString captionText(const std::optional<ImageDiff::Decoded>& picture, qint64 bytes);

// The size a pw × ph picture is shown at in an aw × ah area: reduced by the exact fitting
// factor, enlarged only by a whole factor of at most 8, never below 1 × 1.
QSizeF fittedSize(qreal pixelWidth, qreal pixelHeight, qreal availableWidth, qreal availableHeight);
// Smoothing is off when the picture is drawn wider than its pixels, so enlarged pixels stay sharp.
bool smoothed(qreal displayWidth, int pixelWidth);

// Where the swipe line stands for a pointer at x over a stack w wide, from 0 to 1.
qreal swipeFraction(qreal x, qreal width);

// The 8 × 8 dark squares over a frame, from its top-left corner; the last ones reach past its
// right and bottom edges and are clipped by whoever draws them.
QList<QRectF> checkerboardSquares(const QSizeF& frame);

}  // namespace ImageCompareModel
