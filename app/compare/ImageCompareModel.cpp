/*
 * Turns an image comparison's state into what its view shows, as pure functions that hold no state
 * of their own. One table ties each display mode to its stored text and its label, and the lookups
 * in both directions go through it. The chosen mode is read from and written to the defaults
 * suite, then narrowed to side by side for a pair that has no pixel comparison. The remaining
 * functions compute texts and geometry from their arguments alone, so they can be called in any
 * order.
 */
#include "compare/ImageCompareModel.h"

#include "common/text/ByteCount.h"
#include "common/prefs/DefaultsSuite.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace ImageCompareModel {

namespace {

struct ModeFacts {
    ImageCompareMode mode;
    const char* raw;
    const char* label;
};

// The row order is the order modes() returns. The second column is what gets stored: changing one
// of those texts makes a setting saved under the old text read back as side by side.
constexpr ModeFacts modeFacts[] = {
    {ImageCompareMode::sideBySide, "sideBySide", "Side by Side"},
    {ImageCompareMode::swipe, "swipe", "Swipe"},
    {ImageCompareMode::overlay, "overlay", "Overlay"},
    {ImageCompareMode::difference, "difference", "Difference"},
};

// The search result is dereferenced without a test for the end of the table, so every enumerator
// needs a row there.
const ModeFacts& factsOf(ImageCompareMode mode) {
    return *std::find_if(std::begin(modeFacts), std::end(modeFacts),
                         [&](const ModeFacts& f) { return f.mode == mode; });
}

}  // namespace

const QList<ImageCompareMode>& modes() {
    static const QList<ImageCompareMode> all = [] {
        QList<ImageCompareMode> list;
        for (const auto& facts : modeFacts) list.append(facts.mode);
        return list;
    }();
    return all;
}

QString rawValue(ImageCompareMode mode) { return QString::fromLatin1(factsOf(mode).raw); }

QString label(ImageCompareMode mode) { return QString::fromLatin1(factsOf(mode).label); }

std::optional<ImageCompareMode> fromRawValue(const QString& raw) {
    for (const auto& facts : modeFacts)
        if (raw == QLatin1String(facts.raw)) return facts.mode;
    return std::nullopt;
}

ImageCompareMode storedMode(const DefaultsSuite& suite) {
    const auto stored = suite.string(QString::fromLatin1(modeKey));
    return stored ? fromRawValue(*stored).value_or(ImageCompareMode::sideBySide) : ImageCompareMode::sideBySide;
}

bool setStoredMode(DefaultsSuite& suite, ImageCompareMode mode) {
    return suite.setString(QString::fromLatin1(modeKey), rawValue(mode));
}

// The stored setting is left alone, so the user's mode comes back with the next pair that has a
// comparison.
ImageCompareMode shownMode(const ImageCompareSides& sides, ImageCompareMode stored) {
    return sides.comparison ? stored : ImageCompareMode::sideBySide;
}

QString summary(const ImageCompareSides& sides, bool identical) {
    if (identical) return QStringLiteral("The files are identical");
    if (!sides.comparison) {
        if (!sides.left) return QStringLiteral("Only in B");
        return sides.right ? QStringLiteral("Too large to compare pixel by pixel") : QStringLiteral("Only in A");
    }
    const auto& c = *sides.comparison;
    if (c.differingPixels == 0) return QStringLiteral("Same pixels; the files differ in how they are stored");
    // The sides are multiplied as doubles, since the product of two large integers could overflow,
    // and the floor of 1 keeps an empty canvas from dividing by zero.
    const double area = std::max<double>(double(c.canvasWidth) * double(c.canvasHeight), 1.0);
    const double share = double(c.differingPixels) / area * 100.0;
    // A small difference must not read as "0.0": 1 pixel of 1000 × 1000 is 0.0001 % and shows as
    // "<0.1", while 1234 of 640 × 480 is 0.40 % and shows as "0.4".
    const QString shareText = share < 0.1 ? QStringLiteral("<0.1") : QString::asprintf("%.1f", share);
    return QLocale().toString(c.differingPixels) + QStringLiteral(" pixel") +
           (c.differingPixels == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" differ (") + shareText +
           QStringLiteral("%)");
}

QString captionText(const std::optional<ImageDiff::Decoded>& picture, qint64 bytes) {
    if (!picture) return QStringLiteral("No file on this side");
    const QString dot = QStringLiteral(" \u00B7 ");
    return picture->format + dot + QString::number(picture->storedSize.width()) + QStringLiteral(" \u00D7 ") +
           QString::number(picture->storedSize.height()) + dot + formatByteCount(bytes);
}

QSizeF fittedSize(qreal pixelWidth, qreal pixelHeight, qreal availableWidth, qreal availableHeight) {
    const qreal iw = pixelWidth > 1 ? pixelWidth : 1;
    const qreal ih = pixelHeight > 1 ? pixelHeight : 1;
    qreal s = std::min(availableWidth / iw, availableHeight / ih);
    // A 100 × 50 picture in 350 × 400 could grow 3.5 times, gets 3 and is shown at 300 × 150; a 10
    // × 10 one in 1000 × 1000 stops at 80 × 80.
    if (s > 1) s = std::min<qreal>(std::floor(s), 8);
    return {std::max<qreal>(iw * s, 1), std::max<qreal>(ih * s, 1)};
}

bool smoothed(qreal displayWidth, int pixelWidth) { return !(displayWidth > pixelWidth); }

qreal swipeFraction(qreal x, qreal width) {
    // A width of 1 or less is not divided by, which covers a stack not laid out yet; x is then
    // clamped as it is. A pointer dragged outside the stack stays at 0 or 1.
    const qreal fraction = width > 1 ? x / width : x;
    return std::clamp<qreal>(fraction, 0, 1);
}

QList<QRectF> checkerboardSquares(const QSizeF& frame) {
    QList<QRectF> squares;
    // Odd rows start 8 to the right, which makes the pattern alternate. A 20 × 10 frame gets
    // squares at x 0 and 16 in the first row and at 8 in the second; an empty frame gets none.
    for (int row = 0; 8.0 * row < frame.height(); ++row)
        for (qreal x = row % 2 == 0 ? 0 : 8; x < frame.width(); x += 16) squares.append(QRectF(x, 8.0 * row, 8, 8));
    return squares;
}

}  // namespace ImageCompareModel
