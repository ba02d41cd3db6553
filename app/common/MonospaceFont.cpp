/*
 * Picks a font whose glyphs share one width by measuring candidates instead of relying on what the
 * font system claims. The system's fixed font is tried first, then a short list of known families,
 * then every installed family marked as fixed pitch.
 */
#include "common/MonospaceFont.h"

#include <QFontDatabase>
#include <QFontMetrics>

bool hasEvenAdvances(const QFont& font) {
    const QFontMetrics metrics(font);
    const int narrow = metrics.horizontalAdvance(QLatin1Char('i'));
    // A width of zero is refused, so a font that yields no measurements does not pass as even.
    return narrow > 0 && narrow == metrics.horizontalAdvance(QLatin1Char('W'));
}

namespace {

QFont chooseMonospaceFont() {
    const QFont system = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (hasEvenAdvances(system)) return system;
    // Copies the system font, so size and weight carry over and only the family changes.
    auto withFamily = [&](const QString& family) {
        QFont font = system;
        font.setFamilies({family});
        font.setStyleHint(QFont::Monospace);
        return font;
    };
    // The families Debian's font packages bring, best first; fonts-dejavu-core is always there.
    static const char* const preferred[] = {"DejaVu Sans Mono", "Liberation Mono", "Noto Mono", "Noto Sans Mono",
                                            "FreeMono"};
    for (const char* family : preferred) {
        const QString name = QString::fromLatin1(family);
        // A missing family would be replaced by a substitute, and the measurement would then
        // describe another font.
        if (!QFontDatabase::hasFamily(name)) continue;
        const QFont font = withFamily(name);
        if (hasEvenAdvances(font)) return font;
    }
    for (const QString& family : QFontDatabase::families()) {
        if (!QFontDatabase::isFixedPitch(family)) continue;
        const QFont font = withFamily(family);
        if (hasEvenAdvances(font)) return font;
    }
    // With no candidate passing, the uneven system font is still returned, so callers always get a
    // font.
    return system;
}

}  // namespace

QFont monospaceFont() {
    static const QFont chosen = chooseMonospaceFont();
    return chosen;
}
