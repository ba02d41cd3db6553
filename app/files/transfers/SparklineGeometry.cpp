/*
 * Scales samples to the given box and closes the line along the bottom into an area.
 */
#include "files/transfers/SparklineGeometry.h"

#include <algorithm>

std::optional<SparklineGeometry> sparklineGeometry(const QList<double>& samples, double width, double height) {
    const qsizetype n = samples.size();
    if (n < 2) return std::nullopt;
    const double largest = *std::max_element(samples.begin(), samples.end());
    const double scale = largest > 1 ? largest : 1;
    SparklineGeometry g;
    g.line.reserve(n);
    // Samples 0, 5, 10 in a 100 by 20 box give (0, 20), (50, 10), (100, 0).
    for (qsizetype i = 0; i < n; ++i)
        g.line.append(QPointF(width / double(n - 1) * double(i), height * (1 - samples.at(i) / scale)));
    g.area.reserve(n + 3);
    g.area.append(QPointF(g.line.first().x(), height));
    g.area.append(g.line);
    g.area.append(QPointF(g.line.last().x(), height));
    g.area.append(g.area.first());
    return g;
}
