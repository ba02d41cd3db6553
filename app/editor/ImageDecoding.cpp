#include "editor/ImageDecoding.h"

#include "editor/ImageDecodingTesting.h"

#include <QBuffer>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>

#include <libheif/heif.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace {

std::atomic<quint64> decodes{0};

// The largest side libheif accepts at all; the area check below is the real bound.
constexpr int heifMaximumSide = 32768;

bool withinLimits(qint64 width, qint64 height) {
    if (width <= 0 || height <= 0) return false;
    if (width > ImageDecoding::maximumPixels / height) return false;
    return width * height * 4 <= ImageDecoding::maximumBytes;
}

const char* qtFormatName(ImageFormat format) {
    switch (format.value()) {
    case ImageFormat::png:
        return "png";
    case ImageFormat::jpeg:
        return "jpeg";
    case ImageFormat::gif:
        return "gif";
    case ImageFormat::bmp:
        return "bmp";
    case ImageFormat::tiff:
        return "tiff";
    case ImageFormat::webp:
        return "webp";
    case ImageFormat::ico:
        return "ico";
    case ImageFormat::heic:
        break;
    }
    return "";
}

std::optional<QImage> decodeWithQt(const QByteArray& data, ImageFormat format) {
    // The readers' own allocation limit (a process-wide setting), set once.
    static std::once_flag limitSet;
    std::call_once(limitSet,
                   [] { QImageReader::setAllocationLimit(int(ImageDecoding::maximumBytes / (1024 * 1024))); });
    QByteArray bytes = data;  // shared, not copied
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
    QImageReader reader(&buffer, qtFormatName(format));
    reader.setDecideFormatFromContent(false);
    // The header's size first: a picture too large is refused before anything is allocated.
    const QSize declared = reader.size();
    if (declared.isValid() && !withinLimits(declared.width(), declared.height())) return std::nullopt;
    QImage image;
    if (!reader.read(&image) || image.isNull()) return std::nullopt;
    if (!withinLimits(image.width(), image.height())) return std::nullopt;
    return image;
}

struct HeifContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifHandleRelease {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct HeifImageRelease {
    void operator()(heif_image* i) const { heif_image_release(i); }
};

std::optional<QImage> decodeHeic(const QByteArray& data) {
    std::unique_ptr<heif_context, HeifContextFree> context(heif_context_alloc());
    if (!context) return std::nullopt;
    heif_context_set_maximum_image_size_limit(context.get(), heifMaximumSide);
    if (heif_context_read_from_memory_without_copy(context.get(), data.constData(), size_t(data.size()), nullptr)
            .code != heif_error_Ok)
        return std::nullopt;
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok || !rawHandle)
        return std::nullopt;
    std::unique_ptr<heif_image_handle, HeifHandleRelease> handle(rawHandle);
    if (!withinLimits(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get())))
        return std::nullopt;
    heif_image* rawImage = nullptr;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code !=
            heif_error_Ok ||
        !rawImage)
        return std::nullopt;
    std::unique_ptr<heif_image, HeifImageRelease> image(rawImage);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!plane || !withinLimits(width, height) || stride < width * 4) return std::nullopt;
    // A deep copy: the plane goes with the libheif image.
    return QImage(plane, width, height, stride, QImage::Format_RGBA8888).copy();
}

}  // namespace

quint64 imageDecodeCount() { return decodes.load(); }

std::optional<QImage> ImageDecoding::decode(const QByteArray& data, ImageFormat format) {
    ++decodes;
    if (data.isEmpty()) return std::nullopt;
    if (format == ImageFormat::heic) return decodeHeic(data);
    return decodeWithQt(data, format);
}

QFuture<std::optional<QImage>> ImageDecoding::decodeInBackground(QByteArray data, ImageFormat format) {
    return QtConcurrent::run([data = std::move(data), format] { return decode(data, format); });
}
