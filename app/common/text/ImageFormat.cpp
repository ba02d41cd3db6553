/*
 * Recognises an image by comparing its first bytes with fixed signatures, and maps each format to
 * its shown name and its analytics name. The sniff tries the signatures in turn and returns at the
 * first match.
 */
#include "common/text/ImageFormat.h"

#include <QStringList>

#include <array>
#include <initializer_list>

namespace {

// fromRawValue searches just this list, so a new format must be added here as well as to the enum
// and both name switches.
constexpr std::array<ImageFormat::Value, 8> allImageFormats = {ImageFormat::png,  ImageFormat::jpeg, ImageFormat::gif,
                                                               ImageFormat::bmp,  ImageFormat::tiff, ImageFormat::webp,
                                                               ImageFormat::heic, ImageFormat::ico};

// The bytes at `offset` of the head equal `pattern`; a head too short never matches.
bool headHas(QByteArrayView head, qsizetype offset, std::initializer_list<unsigned char> pattern) {
    // This check keeps the at() calls below in range for any offset and pattern.
    if (head.size() < offset + qsizetype(pattern.size())) return false;
    qsizetype i = offset;
    for (unsigned char byte : pattern)
        if (static_cast<unsigned char>(head.at(i++)) != byte) return false;
    return true;
}

}  // namespace

// fromRawValue compares against these texts, so changing one also changes which text is accepted.
QString ImageFormat::rawValue() const {
    switch (m_value) {
    case png:
        return QStringLiteral("PNG");
    case jpeg:
        return QStringLiteral("JPEG");
    case gif:
        return QStringLiteral("GIF");
    case bmp:
        return QStringLiteral("BMP");
    case tiff:
        return QStringLiteral("TIFF");
    case webp:
        return QStringLiteral("WebP");
    case heic:
        return QStringLiteral("HEIC");
    case ico:
        return QStringLiteral("ICO");
    }
    return QString();
}

std::optional<ImageFormat> ImageFormat::fromRawValue(const QString& text) {
    for (Value v : allImageFormats)
        if (ImageFormat(v).rawValue() == text) return ImageFormat(v);
    return std::nullopt;
}

// Not simply the raw value in lower case: JPEG becomes "jpg".
QString ImageFormat::analyticsName() const {
    switch (m_value) {
    case png:
        return QStringLiteral("png");
    case jpeg:
        return QStringLiteral("jpg");
    case gif:
        return QStringLiteral("gif");
    case bmp:
        return QStringLiteral("bmp");
    case tiff:
        return QStringLiteral("tiff");
    case webp:
        return QStringLiteral("webp");
    case heic:
        return QStringLiteral("heic");
    case ico:
        return QStringLiteral("ico");
    }
    return QString();
}

std::optional<ImageFormat> ImageFormat::sniff(QByteArrayView bytes) {
    if (bytes.size() < 4) return std::nullopt;
    // Cutting at 12 bytes leaves at most four after offset 8, just the length of the brand
    // compared below.
    const QByteArrayView head = bytes.first(qMin<qsizetype>(bytes.size(), 12));
    if (headHas(head, 0, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A})) return ImageFormat(png);
    if (headHas(head, 0, {0xFF, 0xD8, 0xFF})) return ImageFormat(jpeg);
    if (headHas(head, 0, {0x47, 0x49, 0x46, 0x38})) return ImageFormat(gif);
    if (headHas(head, 0, {0x42, 0x4D})) return ImageFormat(bmp);
    // TIFF comes in two byte orders: "II" with 42 stored low byte first, and "MM" with it stored
    // high byte first.
    if (headHas(head, 0, {0x49, 0x49, 0x2A, 0x00}) || headHas(head, 0, {0x4D, 0x4D, 0x00, 0x2A}))
        return ImageFormat(tiff);
    // RIFF also holds other kinds of file, such as WAV sound, so the form type at offset 8 must
    // say WEBP.
    if (headHas(head, 0, {0x52, 0x49, 0x46, 0x46}) && headHas(head, 8, {0x57, 0x45, 0x42, 0x50}))
        return ImageFormat(webp);
    // The box type "ftyp" follows a four-byte size, hence offset 4. The size test makes sure at
    // least one brand byte is there.
    if (headHas(head, 4, {0x66, 0x74, 0x79, 0x70}) && head.size() > 8) {
        static const QStringList brands = {QStringLiteral("heic"), QStringLiteral("heix"), QStringLiteral("hevc"),
                                           QStringLiteral("heim"), QStringLiteral("heis"), QStringLiteral("hevm"),
                                           QStringLiteral("mif1"), QStringLiteral("msf1")};
        // The whole brand must match: an 11-byte input yields three letters and finds nothing.
        if (brands.contains(QString::fromUtf8(head.sliced(8)))) return ImageFormat(heic);
    }
    // A brand that is not HEIF does not end the sniff: the icon test still runs.
    if (headHas(head, 0, {0x00, 0x00, 0x01, 0x00}) && head.size() >= 6 && (head.at(4) != 0 || head.at(5) != 0))
        return ImageFormat(ico);
    return std::nullopt;
}
