#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include <optional>

// The ten-colour palette shared by workspaces, connections and tags (sRGB, opaque), built
// once on first use.
const QList<QColor>& sharedPalette();

// Reads colour text: six hexadecimal digits (either case) for red, green and blue, with
// horizontal white space around it and any number of "#" anywhere allowed. None otherwise.
std::optional<QColor> colorFromHex(const QString& text);

// Writes a colour as six upper-case hexadecimal digits; components beyond 0...1 are clamped,
// opacity is ignored and an invalid colour counts as middle grey.
QString hexFromColor(const QColor& color);

// A workspace's palette colour: every index names one (its magnitude modulo 10).
QColor workspacePaletteColor(qint64 colorIndex);
// A connection's palette colour: only 0 to 9 name one.
std::optional<QColor> connectionPaletteColor(qint64 iconColorIndex);
