/*
 * Converts colours to and from six-digit hexadecimal text and picks them by index from a fixed
 * palette. Unreadable text gives no colour, while writing gives six digits for any colour. An
 * index outside 0 to 9 wraps round for workspaces but gives none for connections.
 */
#include "library/records/ColorText.h"

#include "library/LibraryRules.h"

#include <cmath>

const QList<QColor>& sharedPalette() {
    // The index functions below count on exactly ten entries, and reordering them would change the
    // colour an index names.
    static const QList<QColor> palette{
        QColor::fromRgbF(0.85f, 0.51f, 0.17f), QColor::fromRgbF(0.25f, 0.60f, 0.96f),
        QColor::fromRgbF(0.48f, 0.36f, 0.84f), QColor::fromRgbF(0.11f, 0.60f, 0.42f),
        QColor::fromRgbF(0.88f, 0.32f, 0.32f), QColor::fromRgbF(0.88f, 0.66f, 0.00f),
        QColor::fromRgbF(0.05f, 0.46f, 0.56f), QColor::fromRgbF(0.33f, 0.38f, 0.44f),
        QColor::fromRgbF(0.62f, 0.36f, 0.55f), QColor::fromRgbF(0.23f, 0.23f, 0.24f),
    };
    return palette;
}

std::optional<QColor> colorFromHex(const QString& text) {
    QString digits = trimHorizontalWhitespace(text);
    // Removed before the length test, so "#12#3456" reads as 123456.
    digits.remove(QLatin1Char('#'));
    if (digits.size() != 6) return std::nullopt;
    quint32 value = 0;
    for (const QChar ch : digits) {
        const char16_t c = ch.unicode();
        int v;
        if (c >= u'0' && c <= u'9')
            v = c - u'0';
        else if (c >= u'a' && c <= u'f')
            v = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            v = c - u'A' + 10;
        else
            return std::nullopt;
        // Each digit moves the earlier ones up four bits: "FF8000" ends with red 255, green 128
        // and blue 0.
        value = (value << 4) | quint32(v);
    }
    return QColor::fromRgbF(float((value >> 16) & 0xFF) / 255.0f, float((value >> 8) & 0xFF) / 255.0f,
                            float(value & 0xFF) / 255.0f, 1.0f);
}

QString hexFromColor(const QColor& color) {
    // The substitute grey is written as "808080", since 0.5 of 255 rounds to 128.
    const QColor c = color.isValid() ? color.toExtendedRgb() : QColor::fromRgbF(0.5f, 0.5f, 0.5f);
    auto component = [](double v) {
        // NaN is caught first because converting it to int is undefined; it is written as FF.
        if (std::isnan(v) || v >= 1.0) return 255;
        if (v < 0) v = 0;
        return int(std::round(v * 255.0));
    };
    return QStringLiteral("%1%2%3")
        .arg(component(c.redF()), 2, 16, QLatin1Char('0'))
        .arg(component(c.greenF()), 2, 16, QLatin1Char('0'))
        .arg(component(c.blueF()), 2, 16, QLatin1Char('0'))
        .toUpper();
}

QColor workspacePaletteColor(qint64 colorIndex) {
    // The magnitude in unsigned arithmetic: negating INT64_MIN would overflow.
    const quint64 magnitude = colorIndex < 0 ? quint64(0) - quint64(colorIndex) : quint64(colorIndex);
    // Index -13 has magnitude 13 and takes entry 3.
    return sharedPalette().at(qsizetype(magnitude % 10));
}

std::optional<QColor> connectionPaletteColor(qint64 iconColorIndex) {
    if (iconColorIndex < 0 || iconColorIndex >= 10) return std::nullopt;
    return sharedPalette().at(qsizetype(iconColorIndex));
}
