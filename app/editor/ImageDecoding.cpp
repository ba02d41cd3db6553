/*
 * Turns encoded picture bytes into a QImage, or nothing on failure. decode counts the call, turns
 * away empty data, then sends HEIC to libheif and other formats to QImageReader. Both paths test
 * the declared size with withinLimits before decoding, though QImageReader may not know it, and
 * test the decoded size again afterwards. The libheif calls are looked up at run time, so a system
 * without that library still decodes the formats that go through Qt.
 */
#include "editor/ImageDecoding.h"

#include "editor/ImageDecodingTesting.h"

#include "common/LoadedLibrary.h"

#include <QBuffer>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>

#include <libheif/heif.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace {

// Atomic because decodes may run on several worker threads at once.
std::atomic<quint64> decodes{0};

// The largest side libheif accepts at all; the area check below is the real bound.
constexpr int heifMaximumSide = 32768;

bool withinLimits(qint64 width, qint64 height) {
    if (width <= 0 || height <= 0) return false;
    // Dividing keeps the product below from overflowing. The byte check is the tighter one: 10000
    // x 10000 passes here, but at 4 bytes a pixel it needs 400,000,000 bytes, over the 268,435,456
    // allowed, while 8192 x 8192 just fits.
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
        // decode sends HEIC to decodeHeic, so no Qt name is needed here.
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
    // The buffer points at bytes and the reader at the buffer, so the declaration order lets each
    // outlive its user.
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
    QImageReader reader(&buffer, qtFormatName(format));
    reader.setDecideFormatFromContent(false);
    // The header's size first: a picture too large is refused before anything is allocated.
    const QSize declared = reader.size();
    // An unknown size is let through here; the check after reading covers it.
    if (declared.isValid() && !withinLimits(declared.width(), declared.height())) return std::nullopt;
    QImage image;
    if (!reader.read(&image) || image.isNull()) return std::nullopt;
    if (!withinLimits(image.width(), image.height())) return std::nullopt;
    return image;
}

// libheif's calls, resolved when the first HEIC picture is decoded.
struct Heif {
    // decltype takes each signature from the header without referring to the function itself, so
    // these fields create no link-time need for libheif.
    decltype(&heif_context_alloc) contextAlloc = nullptr;
    decltype(&heif_context_free) contextFree = nullptr;
    decltype(&heif_context_set_maximum_image_size_limit) setMaximumImageSizeLimit = nullptr;
    decltype(&heif_context_read_from_memory_without_copy) readFromMemoryWithoutCopy = nullptr;
    decltype(&heif_context_get_primary_image_handle) primaryImageHandle = nullptr;
    decltype(&heif_image_handle_release) handleRelease = nullptr;
    decltype(&heif_image_handle_get_width) handleWidth = nullptr;
    decltype(&heif_image_handle_get_height) handleHeight = nullptr;
    decltype(&heif_decode_image) decodeImage = nullptr;
    decltype(&heif_image_release) imageRelease = nullptr;
    decltype(&heif_image_get_width) imageWidth = nullptr;
    decltype(&heif_image_get_height) imageHeight = nullptr;
    decltype(&heif_image_get_plane_readonly) planeReadonly = nullptr;
};

// Null when the library or one of its calls is missing: HEIC pictures then do not decode.
const Heif* heif() {
    return loadLibraryOnce<Heif>(
               "libheif.so.1",
               [](LibraryCalls& library, Heif& h) {
                   library.resolve(h.contextAlloc, "heif_context_alloc");
                   library.resolve(h.contextFree, "heif_context_free");
                   library.resolve(h.setMaximumImageSizeLimit, "heif_context_set_maximum_image_size_limit");
                   library.resolve(h.readFromMemoryWithoutCopy, "heif_context_read_from_memory_without_copy");
                   library.resolve(h.primaryImageHandle, "heif_context_get_primary_image_handle");
                   library.resolve(h.handleRelease, "heif_image_handle_release");
                   library.resolve(h.handleWidth, "heif_image_handle_get_width");
                   library.resolve(h.handleHeight, "heif_image_handle_get_height");
                   library.resolve(h.decodeImage, "heif_decode_image");
                   library.resolve(h.imageRelease, "heif_image_release");
                   library.resolve(h.imageWidth, "heif_image_get_width");
                   library.resolve(h.imageHeight, "heif_image_get_height");
                   library.resolve(h.planeReadonly, "heif_image_get_plane_readonly");
               })
        .calls;
}

// These deleters use heif() unchecked: decodeHeic wraps a pointer only after it got a call table.
struct HeifContextFree {
    void operator()(heif_context* c) const { heif()->contextFree(c); }
};
struct HeifHandleRelease {
    void operator()(heif_image_handle* h) const { heif()->handleRelease(h); }
};
struct HeifImageRelease {
    void operator()(heif_image* i) const { heif()->imageRelease(i); }
};

std::optional<QImage> decodeHeic(const QByteArray& data) {
    const Heif* h = heif();
    if (!h) return std::nullopt;
    std::unique_ptr<heif_context, HeifContextFree> context(h->contextAlloc());
    if (!context) return std::nullopt;
    h->setMaximumImageSizeLimit(context.get(), heifMaximumSide);
    // The context reads straight from data, so data must stay alive and unchanged until the
    // context is freed, which happens when this function returns.
    if (h->readFromMemoryWithoutCopy(context.get(), data.constData(), size_t(data.size()), nullptr).code !=
        heif_error_Ok)
        return std::nullopt;
    heif_image_handle* rawHandle = nullptr;
    if (h->primaryImageHandle(context.get(), &rawHandle).code != heif_error_Ok || !rawHandle) return std::nullopt;
    std::unique_ptr<heif_image_handle, HeifHandleRelease> handle(rawHandle);
    // The side limit alone would admit 32768 x 32768, so the area is checked before any pixels are
    // decoded.
    if (!withinLimits(h->handleWidth(handle.get()), h->handleHeight(handle.get()))) return std::nullopt;
    heif_image* rawImage = nullptr;
    // Interleaved RGBA gives one plane of 4 bytes a pixel, matching the stride check and
    // Format_RGBA8888 below.
    if (h->decodeImage(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code !=
            heif_error_Ok ||
        !rawImage)
        return std::nullopt;
    std::unique_ptr<heif_image, HeifImageRelease> image(rawImage);
    const int width = h->imageWidth(image.get(), heif_channel_interleaved);
    const int height = h->imageHeight(image.get(), heif_channel_interleaved);
    int stride = 0;
    const uint8_t* plane = h->planeReadonly(image.get(), heif_channel_interleaved, &stride);
    // The stride is in bytes and may include row padding: a width of 100 needs at least 400. The
    // size check comes first, so width * 4 cannot overflow.
    if (!plane || !withinLimits(width, height) || stride < width * 4) return std::nullopt;
    // A deep copy: the plane goes with the libheif image.
    return QImage(plane, width, height, stride, QImage::Format_RGBA8888).copy();
}

}  // namespace

quint64 imageDecodeCount() { return decodes.load(); }

std::optional<QImage> ImageDecoding::decode(const QByteArray& data, ImageFormat format) {
    // Counted before the empty check, so refused input counts too.
    ++decodes;
    if (data.isEmpty()) return std::nullopt;
    if (format == ImageFormat::heic) return decodeHeic(data);
    return decodeWithQt(data, format);
}

QFuture<std::optional<QImage>> ImageDecoding::decodeInBackground(QByteArray data, ImageFormat format) {
    // The task holds its own QByteArray, so the caller's may go away before the worker runs.
    return QtConcurrent::run([data = std::move(data), format] { return decode(data, format); });
}
