#pragma once

#include <QByteArray>
#include <QColor>
#include <QString>

#include <optional>

// Everything with a customisable icon; icon views draw any object through it.
class IconCustomizable {
public:
    virtual ~IconCustomizable() = default;
    // Name of the system symbol to draw.
    virtual QString iconSymbolName() const = 0;
    // Colour to draw the symbol in.
    virtual QColor iconColor() const = 0;
    // Custom image that, when present, is drawn instead of the symbol.
    virtual std::optional<QByteArray> iconImageData() const = 0;
};
