#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

// The eight image formats recognised by their leading bytes. Pure over bytes, any thread.
class ImageFormat {
public:
    enum Value { png, jpeg, gif, bmp, tiff, webp, heic, ico };

    constexpr ImageFormat(Value value) : m_value(value) {}
    constexpr Value value() const { return m_value; }

    // "PNG", "JPEG", "GIF", "BMP", "TIFF", "WebP", "HEIC", "ICO": also the name shown.
    QString rawValue() const;
    // Exactly one of the raw values, letter case included; none for any other text.
    static std::optional<ImageFormat> fromRawValue(const QString& text);

    // The Format parameter of analytics: png, jpg, gif, bmp, tiff, webp, heic, ico.
    QString analyticsName() const;

    // The format the bytes start with; reads at most the first 12 bytes. Fewer than 4 bytes
    // never have a format.
    static std::optional<ImageFormat> sniff(QByteArrayView bytes);

    constexpr bool operator==(const ImageFormat&) const = default;

private:
    Value m_value;
};
