#include "compare/diff/ImageDiff.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QPainter>

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr QImage::Format canvasFormat = QImage::Format_RGBA8888_Premultiplied;

// Qt refuses pictures above 128 MB by default; a compared canvas may hold 160 MB. The limit is
// the process's, shared with the editor's image view, which asks for the same 256 MB.
void allowCanvasSizedPictures() {
    static std::once_flag raised;
    std::call_once(raised, [] {
        if (QImageReader::allocationLimit() < 256) QImageReader::setAllocationLimit(256);
    });
}

// The largest size of the same shape that holds at most maximumPixels.
QSize fitted(QSize stored) {
    const double factor = std::sqrt(double(ImageDiff::maximumPixels) / (double(stored.width()) * stored.height()));
    int width = std::max(1, int(stored.width() * factor));
    int height = std::max(1, int(stored.height() * factor));
    while (qint64(width) * height > ImageDiff::maximumPixels) {
        if (width >= height)
            --width;
        else
            --height;
    }
    return {width, height};
}

bool tooLarge(QSize size) { return qint64(size.width()) * size.height() > ImageDiff::maximumPixels; }

void readFromDevice(png_structp png, png_bytep into, png_size_t length) {
    auto* device = static_cast<QIODevice*>(png_get_io_ptr(png));
    if (device->read(reinterpret_cast<char*>(into), qint64(length)) != qint64(length)) png_error(png, "short read");
}

// Qt's PNG reader allocates the whole stored picture even when asked for a smaller one, so a
// PNG that claims more pixels than a canvas may hold is read here a row at a time and sampled
// down to `size`. Interlaced pictures need the whole picture at once and are not read.
std::optional<QImage> readLargePng(QIODevice& device, QSize size) {
    if (!device.seek(0)) return std::nullopt;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return std::nullopt;
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by longjmp: what must be freed lives behind a pointer that is set
    // before the jump target and never changed after it.
    struct Work {
        QImage image;
        std::vector<png_byte> row;
        std::vector<int> columns;
    };
    const auto work = std::make_unique<Work>();
    QImage& image = work->image;
    std::vector<png_byte>& row = work->row;
    std::vector<int>& columns = work->columns;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        return std::nullopt;
    }
    png_set_read_fn(png, &device, readFromDevice);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE || width == 0 || height == 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::nullopt;
    }
    png_set_expand(png);
    png_set_strip_16(png);
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    row.resize(png_get_rowbytes(png, info));
    image = QImage(size, QImage::Format_RGBA8888);
    if (image.isNull()) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::nullopt;
    }
    columns.resize(size_t(size.width()));
    for (int x = 0; x < size.width(); ++x) columns[size_t(x)] = int((qint64(x) * width + width / 2) / size.width());
    int y = 0;
    for (png_uint_32 source = 0; source < height; ++source) {
        png_read_row(png, row.data(), nullptr);
        // Each picture row takes the source row nearest its centre.
        while (y < size.height() && png_uint_32((qint64(y) * height + height / 2) / size.height()) == source) {
            uchar* out = image.scanLine(y++);
            for (int x = 0; x < size.width(); ++x, out += 4) {
                const png_byte* in = row.data() + size_t(columns[size_t(x)]) * size_t(channels);
                const bool grey = channels < 3;
                out[0] = in[0];
                out[1] = grey ? in[0] : in[1];
                out[2] = grey ? in[0] : in[2];
                out[3] = channels == 2 ? in[1] : channels == 4 ? in[3] : 255;
            }
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return std::move(image);
}

}  // namespace

std::optional<ImageDiff::Decoded> ImageDiff::decode(QIODevice& device) {
    allowCanvasSizedPictures();
    QImageReader reader(&device);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead()) return std::nullopt;
    Decoded decoded;
    decoded.format = QString::fromLatin1(reader.format()).toUpper();
    if (decoded.format.isEmpty()) decoded.format = QStringLiteral("image");
    // The header's size first: a small file may claim a picture of many gigabytes.
    const QSize declared = reader.size();
    QImage image;
    if (declared.isValid() && tooLarge(declared) && reader.format() == "png") {
        auto sampled = readLargePng(device, fitted(declared));
        if (!sampled) return std::nullopt;
        image = std::move(*sampled);
    } else {
        if (declared.isValid() && tooLarge(declared)) reader.setScaledSize(fitted(declared));
        if (!reader.read(&image) || image.isNull()) return std::nullopt;
    }
    decoded.storedSize = declared.isValid() ? declared : image.size();
    if (tooLarge(image.size()))
        image = image.scaled(fitted(image.size()), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (image.colorSpace().isValid() && image.colorSpace() != QColorSpace(QColorSpace::SRgb)) {
        // Indexed pictures convert through their colour table only when they have full colour.
        if (image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB ||
            image.format() == QImage::Format_Indexed8)
            image.convertTo(QImage::Format_ARGB32);
        image.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    }
    image.convertTo(canvasFormat);
    if (image.isNull()) return std::nullopt;
    decoded.image = std::move(image);
    return decoded;
}

std::optional<ImageDiff::Decoded> ImageDiff::decode(const QByteArray& bytes) {
    if (bytes.isEmpty()) return std::nullopt;
    QByteArray shared = bytes;
    QBuffer buffer(&shared);
    if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
    return decode(buffer);
}

std::optional<QByteArray> ImageDiff::rasterize(const QImage& image, int width, int height) {
    if (width <= 0 || height <= 0 || tooLarge({width, height})) return std::nullopt;
    QByteArray buffer(qsizetype(width) * height * 4, '\0');
    {
        // Drawn straight into the buffer; the picture is sRGB already, so no conversion is asked.
        QImage canvas(reinterpret_cast<uchar*>(buffer.data()), width, height, qsizetype(width) * 4, canvasFormat);
        QPainter painter(&canvas);
        if (!painter.isActive()) return std::nullopt;
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.drawImage(QPoint(0, 0), image);
    }
    return buffer;
}

std::optional<QImage> ImageDiff::makeImage(QByteArray buffer, int width, int height) {
    if (width <= 0 || height <= 0 || buffer.size() != qsizetype(width) * height * 4) return std::nullopt;
    // The picture keeps the bytes alive; nothing is copied.
    auto* held = new QByteArray(std::move(buffer));
    QImage image(
        reinterpret_cast<uchar*>(held->data()), width, height, qsizetype(width) * 4, canvasFormat,
        [](void* bytes) { delete static_cast<QByteArray*>(bytes); }, held);
    if (image.isNull()) {
        delete held;
        return std::nullopt;
    }
    return image;
}

std::optional<ImageDiff::Result> ImageDiff::compare(const QImage& left, const QImage& right) {
    const int width = std::max(left.width(), right.width());
    const int height = std::max(left.height(), right.height());
    if (width <= 0 || height <= 0 || tooLarge({width, height})) return std::nullopt;
    auto leftCanvas = rasterize(left, width, height);
    if (!leftCanvas) return std::nullopt;
    auto rightCanvas = rasterize(right, width, height);
    if (!rightCanvas) return std::nullopt;
    QByteArray difference(leftCanvas->size(), '\0');
    const auto* a = reinterpret_cast<const uchar*>(leftCanvas->constData());
    const auto* b = reinterpret_cast<const uchar*>(rightCanvas->constData());
    auto* out = reinterpret_cast<uchar*>(difference.data());
    qint64 differing = 0;
    const qint64 bytes = difference.size();
    for (qint64 at = 0; at < bytes; at += 4) {
        if (a[at] == b[at] && a[at + 1] == b[at + 1] && a[at + 2] == b[at + 2] && a[at + 3] == b[at + 3]) {
            // Over white, as luma, faded towards white: 192 (black) to 255 (white, transparent).
            const int cover = 255 - a[at + 3];
            const int luma = (30 * (a[at] + cover) + 59 * (a[at + 1] + cover) + 11 * (a[at + 2] + cover)) / 100;
            const auto faded = uchar(255 - (255 - luma) / 4);
            out[at] = faded;
            out[at + 1] = faded;
            out[at + 2] = faded;
            out[at + 3] = 255;
        } else {
            out[at] = 230;
            out[at + 1] = 20;
            out[at + 2] = 40;
            out[at + 3] = 255;
            ++differing;
        }
    }
    Result result;
    result.canvasWidth = width;
    result.canvasHeight = height;
    result.differingPixels = differing;
    result.left = makeImage(std::move(*leftCanvas), width, height).value_or(QImage());
    result.right = makeImage(std::move(*rightCanvas), width, height).value_or(QImage());
    result.difference = makeImage(std::move(difference), width, height).value_or(QImage());
    return result;
}

std::optional<ImageDiff::Result> ImageDiff::compare(const Decoded& left, const Decoded& right) {
    if (left.scaledDown() || right.scaledDown()) return std::nullopt;
    return compare(left.image, right.image);
}
