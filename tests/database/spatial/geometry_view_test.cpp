// The spatial value view as a person sees it, rendered offscreen: which drawing a value gets,
// what its header says, the map's region and shapes, the plot's placement and corner labels.
#include "database/ui/geometry/GeometryDocumentView.h"
#include "database/ui/geometry/GeometryMap.h"
#include "database/ui/geometry/GeometryPlot.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QTest>
#include <QWheelEvent>

#include <cmath>

namespace geometry_view_test {

namespace {

using Coordinate = Geometry::Coordinate;

Geometry pointsAt(std::uint32_t srid, std::vector<Coordinate> points, const char* kind = "MultiPoint") {
    Geometry g;
    g.srid = srid;
    g.points = std::move(points);
    g.typeName = kind;
    return g;
}

Geometry line(std::uint32_t srid, std::vector<Coordinate> coords) {
    Geometry g;
    g.srid = srid;
    g.rings.push_back({std::move(coords), false});
    g.typeName = "LineString";
    return g;
}

// A missing label and a hidden one both give a null string, which compares equal to "". An
// expected empty note therefore means that the user sees none.
QString labelText(const QWidget& view, const char* name) {
    const auto* label = view.findChild<QLabel*>(QLatin1String(name));
    return label && !label->isHidden() ? label->text() : QString();
}

// White and grey have equal red and blue, so the required gap of more than 90 rejects them: 255 -
// 255 is 0. Pure blue, 255 against 0, passes.
bool isBlue(QRgb p) { return qBlue(p) > 150 && qBlue(p) - qRed(p) > 90 && qAlpha(p) > 0; }

// The bounding box of the blue pixels of a widget's rendering, empty when there are none.
QRect blueArea(QWidget& w) {
    const QImage image = w.grab().toImage();
    QRect area;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (isBlue(image.pixel(x, y))) area |= QRect(x, y, 1, 1);
    return area;
}

// The expected texts hold formatted numbers such as "1.2 kB", so these tests pin the process-wide
// default locale. before_ is constructed with the fixture, ahead of SetUp, and so holds the
// earlier default that TearDown puts back.
class Locale : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(before_); }
    QLocale before_;
};

TEST_F(Locale, ValueIsDrawnOnTheMapOnlyInLongitudeAndLatitude) {
    // The SRID decides first: 4326 gets a map even for the impossible point 500, -300, and 3857 a
    // plot even for small numbers. With SRID 0 the coordinates decide: the extremes -180, -90 and
    // 180, 90 still count as longitude and latitude, while 200 is out of range.
    const struct {
        Geometry geometry;
        bool map;
        QString srid;
        QString note;
    } cases[] = {
        {pointsAt(3857, {{1, 2}, {3, 4}}), false, "SRID 3857",
         "SRID 3857 is not longitude and latitude, so this is a plot"},
        {pointsAt(0, {{-180, -90}, {180, 90}}), true, "", ""},
        {pointsAt(0, {{200, 10}, {3, 4}}), false, "",
         "Projected or unknown coordinates, drawn to scale rather than on a map"},
        {pointsAt(4326, {{500, -300}, {3, 4}}), true, "SRID 4326", ""},
        {pointsAt(123456, {{1, 2}, {1, 2}}), false, "SRID 123456",
         "SRID 123456 is not longitude and latitude, so this is a plot"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note.toStdString() + " / " + c.srid.toStdString());
        GeometryDocumentView view(c.geometry, 1234);
        view.resize(640, 400);
        view.show();
        QApplication::processEvents();
        EXPECT_EQ(qobject_cast<GeometryMap*>(view.drawing()) != nullptr, c.map);
        EXPECT_EQ(qobject_cast<GeometryPlot*>(view.drawing()) != nullptr, !c.map);
        EXPECT_EQ(labelText(view, "typeName"), "MultiPoint");
        EXPECT_EQ(labelText(view, "pointSummary"), "2 points");
        EXPECT_EQ(labelText(view, "srid"), c.srid);
        EXPECT_EQ(labelText(view, "note"), c.note);
        EXPECT_EQ(labelText(view, "size"), "1.2 kB");
        // Something blue is drawn below the header.
        const QRect drawn = blueArea(*view.drawing());
        EXPECT_FALSE(drawn.isEmpty());
    }
}

TEST_F(Locale, UpdateSwitchesTheDrawingAndResetsTheRegion) {
    GeometryDocumentView view(pointsAt(0, {{10, 20}}, "Point"), 21);
    view.resize(500, 300);
    view.show();
    auto* map = qobject_cast<GeometryMap*>(view.drawing());
    ASSERT_TRUE(map);
    const GeometryMap::Region fitted = map->region();
    // An angle delta of 240 is two notches of a usual wheel at 120 each; the positive sign zooms
    // in, which narrows the span.
    QWheelEvent wheel(QPointF(100, 100), map->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, 240), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(map, &wheel);
    EXPECT_LT(map->region().longitudeSpan, fitted.longitudeSpan);
    // Dragging east moves the view west.
    const QPointF before = map->project(10, 20);
    // The point was projected after the zoom, so both projections share one scale and the drag
    // from x 100 to 160 moves it by 60 pixels.
    QTest::mousePress(map, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    QTest::mouseMove(map, QPoint(160, 100));
    QTest::mouseRelease(map, Qt::LeftButton, Qt::NoModifier, QPoint(160, 100));
    EXPECT_NEAR(map->project(10, 20).x() - before.x(), 60, 1e-6);
    EXPECT_LT(map->region().centerLongitude, 10);
    // The value is the same as at the start, so the region goes back because setValue was called,
    // not because the bounds differ. The map widget is reused, which keeps the old pointer good
    // for these checks.
    view.setValue(pointsAt(0, {{10, 20}}, "Point"), 21);
    EXPECT_EQ(view.drawing(), map);
    EXPECT_EQ(map->region(), fitted);

    view.setValue(pointsAt(3857, {{1e6, 2e6}}, "Point"), 25);
    EXPECT_TRUE(qobject_cast<GeometryPlot*>(view.drawing()));
    EXPECT_EQ(labelText(view, "srid"), "SRID 3857");
    EXPECT_EQ(labelText(view, "size"), "25 bytes");
    view.setValue(pointsAt(4269, {{1e6, 2e6}}, "Point"), 25);
    EXPECT_TRUE(qobject_cast<GeometryMap*>(view.drawing()));
    EXPECT_EQ(labelText(view, "note"), "");
}

TEST(GeometryMapView, RegionShapesAndPins) {
    // A lone point has no extent, and 1.4 times zero would leave no span to scale by, so the
    // region falls back to 0.014 degrees both ways.
    GeometryMap single(pointsAt(4326, {{13.4, 52.5}}, "Point"));
    single.resize(400, 400);
    EXPECT_DOUBLE_EQ(single.region().latitudeSpan, 0.014);
    EXPECT_DOUBLE_EQ(single.region().longitudeSpan, 0.014);
    EXPECT_DOUBLE_EQ(single.region().centerLongitude, 13.4);
    EXPECT_DOUBLE_EQ(single.region().centerLatitude, 52.5);
    EXPECT_EQ(single.annotations().size(), 1);
    const QPointF at = single.project(13.4, 52.5);
    EXPECT_NEAR(at.x(), 200, 1e-6);
    EXPECT_NEAR(at.y(), 200, 1e-6);
    // The pin stands on its point.
    const QRect pin = blueArea(single);
    ASSERT_FALSE(pin.isEmpty());
    EXPECT_NEAR(pin.center().x(), 200, 2);
    EXPECT_LE(pin.bottom(), 201);
    EXPECT_GE(pin.bottom(), 195);

    // Coordinates near the largest doubles: an infinite span draws everything at the centre.
    GeometryMap far(pointsAt(4326, {{-1e308, -1e308}, {1e308, 1e308}}));
    far.resize(300, 200);
    EXPECT_EQ(far.project(1e308, 1e308), QPointF(150, 100));
    EXPECT_FALSE(blueArea(far).isEmpty());

    // Region: centre of the bounds, 1.4 × the extent, fitted keeping the aspect.
    Geometry polygon;
    polygon.typeName = "Polygon";
    polygon.rings.push_back({{{0, 0}, {10, 0}, {10, 5}}, true});
    polygon.rings.push_back({{{5, 2}}, true});  // too short to draw
    GeometryMap shape(polygon);
    // 700 / 14 offers 50 pixels a degree and 200 / 7 about 28.6. The smaller scale serves both
    // axes, so 3.5 degrees east of the centre is 100 pixels.
    shape.resize(700, 200);
    // Region lists latitude first. Longitude runs from 0 to 10 and latitude from 0 to 5, so the
    // centre is 2.5, 5 and the spans are 5 × 1.4 = 7 and 10 × 1.4 = 14.
    EXPECT_EQ(shape.region(), (GeometryMap::Region{2.5, 5, 7, 14}));
    ASSERT_EQ(shape.overlays().size(), 1);
    EXPECT_TRUE(shape.overlays()[0].polygon);
    EXPECT_EQ(shape.overlays()[0].coordinates.size(), 3);
    // 200 px for 7 degrees of latitude is the tighter fit.
    EXPECT_NEAR(shape.project(5 + 3.5, 2.5).x() - 350, 100, 1e-6);
}

// One coordinate makes no segment to draw, yet it still gives the plot its bounds and so its
// corner label.
TEST_F(Locale, OneCoordinateLineDrawsNothingButCounts) {
    const Geometry g = line(0, {{5, 6}});
    GeometryDocumentView mapView(g, 25);
    mapView.resize(400, 300);
    auto* map = qobject_cast<GeometryMap*>(mapView.drawing());
    ASSERT_TRUE(map);
    EXPECT_TRUE(map->overlays().isEmpty());
    EXPECT_TRUE(blueArea(*map).isEmpty());
    EXPECT_EQ(labelText(mapView, "pointSummary"), "1 point");

    GeometryPlot plot(line(3857, {{5, 6}}));
    plot.resize(300, 200);
    EXPECT_TRUE(blueArea(plot).isEmpty());
    EXPECT_EQ(plot.cornerLabels().first, "5.0000, 6.0000");
}

TEST(GeometryPlotView, CornerLabelsAndPlacement) {
    // The corners come from the bounds, not from single points: the lowest x is the second point's
    // and the lowest y the first's. Magnitudes below 1000 get four decimals and larger ones none,
    // so 12.34567 becomes 12.3457 and 1234.4 becomes 1234.
    GeometryPlot labels(pointsAt(3857, {{1234.4, 12.34567}, {-1000.5, 999.5}}));
    EXPECT_EQ(labels.cornerLabels().first, "-1000, 12.3457");
    EXPECT_EQ(labels.cornerLabels().second, "1234, 999.5000");
    EXPECT_EQ(GeometryPlot::formatNumber(-999.5), "-999.5000");
    EXPECT_EQ(GeometryPlot::formatNumber(1000), "1000");
    EXPECT_EQ(GeometryPlot::formatNumber(-1e308).size(), 310);  // every digit, no exponent

    // A horizontal line is scaled by its x extent alone and sits on the lower margin.
    GeometryPlot flat(line(0, {{0, 7}, {100, 7}}));
    // Margins of 24 leave 348 - 48 = 300 pixels for 100 units, or 3 a unit. The y extent is zero
    // and cannot be divided by, so it has no say in the scale. The lower margin is at 300 - 24 =
    // 276.
    flat.resize(348, 300);
    EXPECT_EQ(flat.place({0, 7}, flat.size()), QPointF(24, 276));
    EXPECT_EQ(flat.place({100, 7}, flat.size()), QPointF(324, 276));
    const QRect drawn = blueArea(flat);
    EXPECT_NEAR(drawn.left(), 24, 2);
    EXPECT_NEAR(drawn.right(), 324, 2);

    // y grows upwards; the tighter axis sets the scale.
    GeometryPlot square(line(0, {{0, 0}, {10, 10}}));
    // The width offers 400 / 10 = 40 pixels a unit and the height 200 / 10 = 20, so 20 is used: x
    // is 24 + 200 = 224 and y is 248 - 24 - 200 = 24. The spare width stays on the right.
    EXPECT_EQ(square.place({10, 10}, QSizeF(448, 248)), QPointF(224, 24));
    EXPECT_EQ(square.place({0, 0}, QSizeF(448, 248)), QPointF(24, 224));

    // Coinciding points are centred at a scale of 1.
    GeometryPlot same(pointsAt(0, {{5, 5}, {5, 5}}));
    same.resize(300, 200);
    EXPECT_EQ(same.place({5, 5}, same.size()), QPointF(150, 100));
    const QRect dot = blueArea(same);
    ASSERT_FALSE(dot.isEmpty());
    EXPECT_NEAR(dot.center().x(), 150, 1);
    EXPECT_NEAR(dot.center().y(), 100, 1);
    EXPECT_NEAR(dot.width(), 8, 2);

    // Coordinates near the largest doubles still land on the canvas.
    GeometryPlot huge(line(0, {{-1e308, -1e308}, {1e308, 1e308}}));
    // A plain subtraction of these bounds overflows to infinity, yet the line has to fill the 248
    // - 48 = 200 pixels between the margins, so its upper end is expected at 224, 24.
    const auto far = huge.place({1e308, 1e308}, QSizeF(248, 248));
    ASSERT_TRUE(far);
    EXPECT_NEAR(far->x(), 224, 1e-6);
    EXPECT_NEAR(far->y(), 24, 1e-6);

    // Without coordinates there are no bounds, so place returns an empty optional, which callers
    // have to test before reading, and the label is blank.
    GeometryPlot empty(Geometry{});
    EXPECT_FALSE(empty.place({0, 0}, QSizeF(100, 100)));
    EXPECT_EQ(empty.cornerLabels().first, "");
}

}  // namespace

}  // namespace geometry_view_test
