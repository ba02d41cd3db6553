/*
 * Shows one geometry value as a header line above a drawing, which is a map for longitude and
 * latitude and a plot otherwise. The constructor builds the header and divider, then hands over to
 * setValue(), which also serves later values. setValue() rewrites the header and keeps the current
 * drawing if it is of the right kind, replacing it only when the value moves between map and plot.
 */
#include "database/ui/geometry/GeometryDocumentView.h"

#include "common/text/ByteCount.h"
#include "database/spatial/GeometrySummary.h"
#include "database/ui/geometry/GeometryMap.h"
#include "database/ui/geometry/GeometryPlot.h"
#include "common/MonospaceFont.h"
#include "widgets/ui/UiStyle.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

QLabel* geometryHeaderLabel(const char* name, const QFont& font, const QColor* color, QWidget* parent) {
    QLabel* label = UiStyle::plainLabel(QString());
    label->setParent(parent);
    label->setObjectName(QLatin1String(name));
    label->setFont(font);
    // A null colour leaves the label in its default text colour, as for the type name.
    if (color) {
        UiStyle::setTextColor(label, *color);
    }
    return label;
}

}  // namespace

GeometryDocumentView::GeometryDocumentView(const Geometry& geometry, qint64 bytes, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("geometryHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(10, 5, 10, 5);
    row->setSpacing(10);
    const QColor secondary = UiStyle::secondary(palette());
    const QColor tertiary = UiStyle::tertiary(palette());
    QFont mono = monospaceFont();
    // Gives 8.25 points, which is 11 pixels at 96 dots per inch.
    mono.setPointSizeF(11 * 0.75);
    typeName_ = geometryHeaderLabel("typeName", UiStyle::font(11, QFont::Medium), nullptr, header);
    summary_ = geometryHeaderLabel("pointSummary", UiStyle::font(11), &secondary, header);
    srid_ = geometryHeaderLabel("srid", mono, &secondary, header);
    note_ = geometryHeaderLabel("note", UiStyle::font(10.5), &tertiary, header);
    size_ = geometryHeaderLabel("size", UiStyle::font(11), &tertiary, header);
    row->addWidget(typeName_);
    row->addWidget(summary_);
    row->addWidget(srid_);
    // The stretch pushes the note and the size to the right edge.
    row->addStretch(1);
    row->addWidget(note_);
    row->addWidget(size_);
    column->addWidget(header);

    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, UiStyle::separator(palette()));
    divider->setPalette(dividerPalette);
    column->addWidget(divider);

    // Has to follow the layout work: it writes to the five labels and adds the drawing below the
    // divider.
    setValue(geometry, bytes);
}

// Explains why there is no map, and is empty when there is one. If isLonLat() is false, SRID 3857
// gives "SRID 3857 is not longitude and latitude, so this is a plot", while SRID 0 gives the
// general sentence.
QString GeometryDocumentView::plotNote(const Geometry& geometry) {
    if (geometry.isLonLat()) return QString();
    if (geometry.srid != 0)
        return QStringLiteral("SRID ") + QString::number(geometry.srid) +
               QStringLiteral(" is not longitude and latitude, so this is a plot");
    return QStringLiteral("Projected or unknown coordinates, drawn to scale rather than on a map");
}

void GeometryDocumentView::setValue(const Geometry& geometry, qint64 bytes) {
    geometry_ = geometry;
    bytes_ = bytes;
    typeName_->setText(QString::fromStdString(geometry.typeName));
    summary_->setText(pointSummary(geometry));
    srid_->setText(QStringLiteral("SRID ") + QString::number(geometry.srid));
    // An SRID of 0 counts as none given, so "SRID 0" is never shown.
    srid_->setVisible(geometry.srid != 0);
    note_->setText(plotNote(geometry));
    note_->setVisible(!note_->text().isEmpty());
    size_->setText(formatByteCount(bytes));

    const bool onMap = geometry.isLonLat();
    // The cast gives null when there is no drawing yet or it is a plot, so both cases fall through
    // to the rebuild below.
    if (auto* map = qobject_cast<GeometryMap*>(drawing_); map && onMap) {
        map->setContent(geometry);
        return;
    }
    if (auto* plot = qobject_cast<GeometryPlot*>(drawing_); plot && !onMap) {
        plot->setContent(geometry);
        return;
    }
    // Deleting the widget also takes it out of the layout, and deleting a null pointer does
    // nothing.
    delete drawing_;
    if (onMap)
        drawing_ = new GeometryMap(geometry, this);
    else
        drawing_ = new GeometryPlot(geometry, this);
    // The cast reaches QVBoxLayout's addWidget() with a stretch; the layout is the column set in
    // the constructor. A stretch of 1 gives the drawing the height the header and divider leave.
    static_cast<QVBoxLayout*>(layout())->addWidget(drawing_, 1);
}

#include "moc_GeometryDocumentView.cpp"
