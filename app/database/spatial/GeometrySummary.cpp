/*
 * Words a geometry's coordinate count for display, with the singular for exactly one.
 */
#include "database/spatial/GeometrySummary.h"

#include <QLocale>

QString pointSummary(const Geometry& geometry) {
    const auto count = geometry.coordinateCount();
    return QLocale().toString(qint64(count)) + (count == 1 ? QStringLiteral(" point") : QStringLiteral(" points"));
}
