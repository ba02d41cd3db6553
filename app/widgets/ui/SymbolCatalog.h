#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <optional>

class QPainter;

// The app's symbols: each name the views use maps to a drawing of our own (an SVG in the
// resources, listed in one data file), drawn in one colour, the tint, when painted. An unknown
// name draws a dotted square, so a missing drawing shows, and is logged once.
namespace SymbolCatalog {

// Every known name, in the data file's order.
const QStringList& names();
bool contains(const QString& name);
// The resource holding the name's drawing; none for an unknown name.
std::optional<QString> resourcePath(const QString& name);

// Paints the symbol fitted into rect, centred, in tint.
void paint(QPainter* painter, const QRectF& rect, const QString& name, const QColor& tint);
// The symbol in a square of size pixels.
QPixmap pixmap(const QString& name, qreal size, const QColor& tint, qreal devicePixelRatio = 1.0);
QIcon icon(const QString& name, qreal size, const QColor& tint);

// The application's own icon, in full colour, from its drawing in the resources. Main thread.
QIcon applicationIcon();
// The same icon as the windows carry it: its sizes up to 256 pixels, which the desktop scales
// from for a larger one. Main thread.
QIcon windowIcon();
// Starts drawing that icon on a worker (main thread, once the application object exists), so
// that applicationIcon() finds it drawn; without it, applicationIcon() draws it itself.
void drawApplicationIconAhead();

}  // namespace SymbolCatalog
