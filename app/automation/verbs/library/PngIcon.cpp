#include "automation/verbs/library/PngIcon.h"

#include "common/SafeFile.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

#include <algorithm>

namespace PngIcon {

std::variant<QImage, QString> readImage(const QString& path, const QString& shownPath) {
    SafeFile::Options options;
    options.links = SafeFile::Links::follow;
    options.maxBytes = maxFileBytes;
    const SafeFile::Opened file = SafeFile::open(path, options);
    const SafeFile::Status& status = file.status();
    if (status.failure == SafeFile::Failure::missing) return QStringLiteral("no file at ") + shownPath;
    const QString unreadable = shownPath + QStringLiteral(" is not an image this computer can read");
    if (!file.isOpen() || !status.ok()) {
        if (status.failure == SafeFile::Failure::tooLarge)
            return shownPath + QStringLiteral(" is larger than 32 MiB, too large for an icon");
        return unreadable;
    }
    const SafeFile::Read read = SafeFile::readRest(file, maxFileBytes);
    if (!read.ok()) return unreadable;
    QByteArray bytes = read.bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // A small file may declare a huge picture: the decoder refuses it instead of allocating.
    reader.setAllocationLimit(allocationLimitMiB);
    const QImage image = reader.read();
    if (image.isNull() || image.width() <= 0) return unreadable;
    return image;
}

std::optional<QByteArray> pngIcon(const QImage& image, int side) {
    if (image.isNull() || side <= 0) return std::nullopt;
    QImage canvas(side, side, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull()) return std::nullopt;
    canvas.fill(Qt::transparent);
    const qreal width = std::max(image.width(), 1);
    const qreal height = std::max(image.height(), 1);
    const qreal scale = std::min(side / width, side / height);
    // Scaled first and placed on whole pixels, so an opaque picture keeps opaque edges.
    const int w = std::clamp(qRound(scale * width), 1, side);
    const int h = std::clamp(qRound(scale * height), 1, side);
    const QImage scaled = image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    {
        QPainter painter(&canvas);
        painter.drawImage(QPoint((side - w) / 2, (side - h) / 2), scaled);
    }
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    if (!canvas.save(&out, "PNG") || png.isEmpty()) return std::nullopt;
    return png;
}

}  // namespace PngIcon
