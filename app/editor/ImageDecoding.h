#pragma once

#include "common/text/ImageFormat.h"

#include <QByteArray>
#include <QFuture>
#include <QImage>

#include <optional>

// Decodes an image document's bytes, off the GUI thread, under limits: the bytes may come from a
// server or a database cell, and a small file can declare an enormous picture. The size the
// header declares is read first; more than 100 megapixels, or a picture that needs more than
// 256 MiB, is refused without decoding. HEIC goes through libheif, every other format through
// Qt's image readers. No widgets.
namespace ImageDecoding {

constexpr qint64 maximumPixels = 100'000'000;
constexpr qint64 maximumBytes = 256LL * 1024 * 1024;

// None when refused or when the bytes do not decode. Any thread.
std::optional<QImage> decode(const QByteArray& data, ImageFormat format);
// decode() on a worker thread.
QFuture<std::optional<QImage>> decodeInBackground(QByteArray data, ImageFormat format);

}  // namespace ImageDecoding
