#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>
#include <variant>

// Workspace icons made from image files: the file read safely, the picture fitted into a square.
namespace PngIcon {

// Largest file read, and the decoder's allocation limit in MiB.
constexpr qint64 maxFileBytes = qint64(32) << 20;
constexpr int allocationLimitMiB = 64;

// The image of a regular file of at most maxFileBytes, decoded within the allocation limit;
// else the refusal text for `shownPath`.
std::variant<QImage, QString> readImage(const QString& path, const QString& shownPath);

// A transparent side × side PNG with the image scaled to fit (aspect kept, smaller images
// scaled up) and centred; none when it cannot be encoded.
std::optional<QByteArray> pngIcon(const QImage& image, int side = 256);

}  // namespace PngIcon
