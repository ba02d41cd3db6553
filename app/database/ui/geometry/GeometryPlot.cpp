/*
 * Fits a geometry into the widget with one scale for both axes and paints its rings, its points
 * and two corner labels. The bounds are worked out once when the content is set; placement and
 * labels both read them, and without bounds nothing is painted. Placement takes the canvas size as
 * an argument, so it does not depend on the widget's current size.
 */
#include "database/ui/geometry/GeometryPlot.h"

#include "common/MonospaceFont.h"
#include "widgets/ui/UiStyle.h"

#include <QPainter>
#include <QPainterPath>

#include <charconv>
#include <cmath>
#include <limits>

namespace {

constexpr double plotMargin = 24;
constexpr double plotLabelInset = 4;

QFont plotLabelFont() {
    QFont font = monospaceFont();
    font.setPointSizeF(10 * 0.75);
    return font;
}

}  // namespace

GeometryPlot::GeometryPlot(const Geometry& geometry, QWidget* parent) : QWidget(parent) { setContent(geometry); }

void GeometryPlot::setContent(const Geometry& geometry) {
    geometry_ = geometry;
    // Must be renewed whenever geometry_ changes, since the scale and the labels come from here
    // and not from the coordinates.
    bounds_ = geometry_.bounds();
    update();
}

std::optional<QPointF> GeometryPlot::place(const Geometry::Coordinate& c, QSizeF canvas) const {
    if (!bounds_) return std::nullopt;
    const auto& b = *bounds_;
    const double w = canvas.width(), h = canvas.height();
    // With no extent there is nothing to scale by. The offsets from the minimum are 0 for the
    // geometry's own coordinates, so they land in the middle: 200, 150 on a canvas of 400 by 300.
    if (b.minX == b.maxX && b.minY == b.maxY) return QPointF(w / 2 + (c.x - b.minX), h / 2 - (c.y - b.minY));
    // Halved values keep the extent finite for coordinates near the largest doubles; an axis
    // without extent gets the smallest positive one, so only the other axis limits the scale.
    const auto halfExtent = [](double lo, double hi) {
        const double e = hi / 2 - lo / 2;
        return e > 0 ? e : std::numeric_limits<double>::denorm_min();
    };
    // For bounds 0 to 10 on both axes and a canvas of 448 by 248, the ratios are 400 / 5 and 200 /
    // 5, so the scale is 40. Coordinate 10, 10 then lands at 40 * 5 + 24 = 224 and 224 - 40 * 5 =
    // 24. The coordinates below are halved as well, so the halves cancel out.
    const double halfScale =
        std::min((w - 2 * plotMargin) / halfExtent(b.minX, b.maxX), (h - 2 * plotMargin) / halfExtent(b.minY, b.maxY));
    return QPointF(halfScale * (c.x / 2 - b.minX / 2) + plotMargin,
                   (h - plotMargin) - halfScale * (c.y / 2 - b.minY / 2));
}

QString GeometryPlot::formatNumber(double value) {
    // to_chars rounds the exact binary value half to even as printf does, and ignores the
    // process locale, so the decimal mark is always a point.
    char text[400];
    // The buffer holds the longest result: the largest double has 309 digits before the point, and
    // values that long get no decimals. 1234.5 becomes 1234, and 12.5 becomes 12.5000.
    const int decimals = std::fabs(value) >= 1000 ? 0 : 4;
    const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return r.ec == std::errc() ? QString::fromLatin1(text, r.ptr - text) : QString();
}

std::pair<QString, QString> GeometryPlot::cornerLabels() const {
    if (!bounds_) return {};
    const auto pair = [](double a, double b) -> QString {
        return formatNumber(a) + QStringLiteral(", ") + formatNumber(b);
    };
    // These are the corners of the bounds, which need not be coordinates of the geometry: points
    // 0, 5 and 5, 0 are labelled from 0, 0 to 5, 5.
    return {pair(bounds_->minX, bounds_->minY), pair(bounds_->maxX, bounds_->maxY)};
}

void GeometryPlot::paintEvent(QPaintEvent*) {
    if (!bounds_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QSizeF canvas = size();
    const QColor blue = UiStyle::blue();
    // place() returns a value whenever bounds_ is set, which the early return above ensures, so
    // the result is read unchecked.
    const auto at = [&](const Geometry::Coordinate& c) { return *place(c, canvas); };

    for (const auto& ring : geometry_.rings) {
        if (ring.points.size() < 2) continue;
        QPainterPath path;
        // Keeps areas that a ring winds round twice in the same direction filled; the default
        // odd-even rule would leave them open.
        path.setFillRule(Qt::WindingFill);
        path.moveTo(at(ring.points.front()));
        for (std::size_t i = 1; i < ring.points.size(); ++i) path.lineTo(at(ring.points[i]));
        if (ring.isClosed) {
            path.closeSubpath();
            painter.fillPath(path, UiStyle::withOpacity(blue, 0.22));
        }
        painter.strokePath(path, QPen(blue, 2));
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(blue);
    for (const auto& p : geometry_.points) painter.drawEllipse(at(p), 4.0, 4.0);

    const auto [lowerLeft, upperRight] = cornerLabels();
    painter.setFont(plotLabelFont());
    painter.setPen(UiStyle::secondary(palette()));
    const QRectF inset = QRectF(rect()).adjusted(plotLabelInset, plotLabelInset, -plotLabelInset, -plotLabelInset);
    painter.drawText(inset, Qt::AlignLeft | Qt::AlignBottom, lowerLeft);
    painter.drawText(inset, Qt::AlignRight | Qt::AlignTop, upperRight);
}

#include "moc_GeometryPlot.cpp"
