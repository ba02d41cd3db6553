/*
 * Turns a geometry into line shapes and pins held in degrees, frames them in a region, and paints
 * them through one linear projection. Setting the content fills the shapes and, when the geometry
 * has bounds, the region; painting only reads them, while the wheel and drag handlers change the
 * region and ask for a repaint. Drawing and dragging take their scale from the same method, where
 * 0 stands for a region or widget that gives no usable scale.
 */
#include "database/ui/geometry/GeometryMap.h"

#include "widgets/ui/UiStyle.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// A zoom never goes below this span, so projected coordinates stay within what QPainter draws.
constexpr double mapSmallestSpan = 1e-7;

// A round step (1, 2 or 5 times a power of ten) giving a handful of lines over the span.
double graticuleStep(double span) {
    // The step is the first round number not below a sixth of the span. A span of 14 gives rough
    // 2.33 and power 1, so 1 and 2 are too small and the step is 5.
    const double rough = span / 6;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (double f : {1.0, 2.0, 5.0})
        if (f * power >= rough) return f * power;
    // Reached when rough lies above 5 times the power: a span of 360 gives rough 60 and power 10,
    // 50 is too small, and the step is 100.
    return 10 * power;
}

void drawPin(QPainter& painter, QPointF tip, const QColor& color) {
    // A head 14 px across standing on its point.
    const QPointF head = tip - QPointF(0, 18);
    QPainterPath pin;
    pin.moveTo(tip);
    pin.lineTo(head + QPointF(-6, 4));
    // Clockwise from the lower left of the head over its top to the lower right; closing the path
    // then draws the right edge back to the tip.
    pin.arcTo(QRectF(head - QPointF(7, 7), QSizeF(14, 14)), 210, -240);
    pin.closeSubpath();
    painter.setPen(QPen(color.darker(130), 1));
    painter.setBrush(color);
    painter.drawPath(pin);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(head, 2.5, 2.5);
}

}  // namespace

GeometryMap::GeometryMap(const Geometry& geometry, QWidget* parent) : QWidget(parent) { setContent(geometry); }

void GeometryMap::setContent(const Geometry& geometry) {
    overlays_.clear();
    annotations_.clear();
    for (const auto& ring : geometry.rings) {
        // paintEvent takes the first coordinate of an overlay without a check, so shorter rings
        // must be dropped here.
        if (ring.points.size() < 2) continue;
        Overlay overlay{{}, ring.isClosed};
        overlay.coordinates.reserve(qsizetype(ring.points.size()));
        for (const auto& c : ring.points) overlay.coordinates.append(QPointF(c.x, c.y));
        overlays_.append(std::move(overlay));
    }
    for (const auto& p : geometry.points) annotations_.append(QPointF(p.x, p.y));
    // The factor 1.4 leaves a fifth of the extent free on each side: longitudes 10 to 20 give
    // centre 15 and span 14. The 0.01 floor gives a single point a span of 0.014 degrees instead
    // of 0, which could not be divided by.
    if (const auto b = geometry.bounds()) {
        // Halves keep the centre finite for coordinates near the largest doubles.
        region_ = Region{b->minY / 2 + b->maxY / 2, b->minX / 2 + b->maxX / 2, 1.4 * std::max(b->maxY - b->minY, 0.01),
                         1.4 * std::max(b->maxX - b->minX, 0.01)};
    }
    update();
}

double GeometryMap::pixelsPerDegree() const {
    // The smaller ratio lets both spans fit: 400 by 360 pixels over 360 by 180 degrees gives
    // min(1.11, 2), so 1.11. Callers that divide by the result must first turn away 0.
    const double k = std::min(width() / region_.longitudeSpan, height() / region_.latitudeSpan);
    return std::isfinite(k) && k > 0 ? k : 0;
}

QPointF GeometryMap::project(double longitude, double latitude) const {
    const double k = pixelsPerDegree();
    // Widget y grows downwards and latitude upwards, hence the subtraction.
    return QPointF(width() / 2.0 + (longitude - region_.centerLongitude) * k,
                   height() / 2.0 - (latitude - region_.centerLatitude) * k);
}

void GeometryMap::drawGraticule(QPainter& painter) const {
    const double k = pixelsPerDegree();
    if (k <= 0) return;
    const double halfLon = width() / 2.0 / k, halfLat = height() / 2.0 / k;
    // Lines only over the world, so a huge span still draws a bounded number of them.
    const double west = std::max(-180.0, region_.centerLongitude - halfLon);
    const double east = std::min(180.0, region_.centerLongitude + halfLon);
    const double south = std::max(-90.0, region_.centerLatitude - halfLat);
    const double north = std::min(90.0, region_.centerLatitude + halfLat);
    // A region panned off the world leaves nothing between the limits: centre 400 with a half
    // width of 20 gives west 380 and east 180.
    if (!(west < east) || !(south < north)) return;
    const double step = graticuleStep(std::max(east - west, north - south));
    if (!std::isfinite(step) || step <= 0) return;
    painter.setPen(QPen(UiStyle::quaternary(palette()), 1));
    // Starts at the first multiple of the step inside the view, so lines stay on round degrees
    // while panning: west -170 with step 50 starts at -150.
    for (double lon = std::ceil(west / step) * step; lon <= east; lon += step)
        painter.drawLine(project(lon, south), project(lon, north));
    for (double lat = std::ceil(south / step) * step; lat <= north; lat += step)
        painter.drawLine(project(west, lat), project(east, lat));
}

void GeometryMap::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    drawGraticule(painter);

    const QColor blue = UiStyle::blue();
    for (const auto& overlay : overlays_) {
        QPainterPath path;
        path.moveTo(project(overlay.coordinates.front().x(), overlay.coordinates.front().y()));
        for (qsizetype i = 1; i < overlay.coordinates.size(); ++i)
            path.lineTo(project(overlay.coordinates[i].x(), overlay.coordinates[i].y()));
        if (overlay.polygon) {
            path.closeSubpath();
            painter.fillPath(path, UiStyle::withOpacity(blue, 0.22));
            painter.strokePath(path, QPen(blue, 2));
        } else {
            painter.strokePath(path, QPen(blue, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        }
    }
    for (const auto& a : annotations_) drawPin(painter, project(a.x(), a.y()), blue);

    QFont caption = UiStyle::font(10);
    painter.setFont(caption);
    painter.setPen(UiStyle::tertiary(palette()));
    painter.drawText(QRectF(rect()).adjusted(6, 4, -6, -4), Qt::AlignRight | Qt::AlignBottom, tr("No base map"));
}

void GeometryMap::wheelEvent(QWheelEvent* event) {
    // One wheel notch of 120 gives a factor of about 0.89, and one of -120 about 1.13. The centre
    // stays put, so the zoom is about the middle of the widget, not the pointer.
    const double factor = std::pow(0.999, event->angleDelta().y());
    const double lonSpan = std::max(region_.longitudeSpan * factor, mapSmallestSpan);
    const double latSpan = std::max(region_.latitudeSpan * factor, mapSmallestSpan);
    if (std::isfinite(lonSpan) && std::isfinite(latSpan)) {
        region_.longitudeSpan = lonSpan;
        region_.latitudeSpan = latSpan;
        update();
    }
    event->accept();
}

void GeometryMap::mousePressEvent(QMouseEvent* event) {
    dragFrom_ = event->position();
    event->accept();
}

void GeometryMap::mouseMoveEvent(QMouseEvent* event) {
    const double k = pixelsPerDegree();
    if (k <= 0 || !(event->buttons() & Qt::LeftButton)) return;
    const QPointF delta = event->position() - dragFrom_;
    // Moved along with each event, so the next delta holds only the new movement; otherwise
    // earlier movement would be added again.
    dragFrom_ = event->position();
    // The centre moves against the pointer so the drawing follows it: 50 pixels to the right at 2
    // pixels per degree lowers the centre longitude by 25.
    region_.centerLongitude -= delta.x() / k;
    region_.centerLatitude += delta.y() / k;
    update();
}

#include "moc_GeometryMap.cpp"
