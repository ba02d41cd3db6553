/*
 * Paints rounded icon tiles and the widgets that show them. paintCustomizableIcon draws the
 * model's decoded picture or falls back to paintGlyphTile, which puts a symbol on a gradient,
 * either directly or through a kept image. The widgets store their inputs and a size and call
 * these functions from paintEvent, so a changed input needs just update(). Decoded pictures and
 * finished tiles sit in function-local static caches shared by all callers, which makes the cache
 * key part of what must stay right when the drawing changes.
 */
#include "widgets/ui/pickers/IconViews.h"

#include "library/records/Connection.h"
#include "library/records/IconCustomizable.h"
#include "library/records/Workspace.h"
#include "widgets/ui/KeptImages.h"
#include "widgets/ui/SymbolCatalog.h"

#include <QIcon>
#include <QGuiApplication>
#include <QCryptographicHash>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace {

// Rounds up so a fractional tile is not cut off: 20.5 gives a 21 × 21 widget. A negative size
// counts as 0.
QSize iconViewSize(qreal size) {
    const int side = qCeil(qMax<qreal>(0, size));
    return QSize(side, side);
}

QPainterPath tileShape(const QRectF& square) {
    QPainterPath path;
    const qreal r = iconTileGeometry(square.width(), TileGlyph::plain).cornerRadius;
    path.addRoundedRect(square, r, r);
    return path;
}

// The thin dark edge every tile and picture gets, lying wholly inside the square.
void paintTileBorder(QPainter* painter, const QRectF& square) {
    // A pen is centred on its path, so moving the path in by half the pen width keeps the whole
    // stroke inside. The radius shrinks by the same 0.25 to stay parallel to the tile's corner: a
    // 20 wide tile has radius 5 and a border radius of 4.75.
    const qreal width = 0.5;
    const QRectF inner = square.adjusted(width / 2, width / 2, -width / 2, -width / 2);
    const qreal r = qMax<qreal>(0, iconTileGeometry(square.width(), TileGlyph::plain).cornerRadius - width / 2);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(QColor(0, 0, 0, 31), width));
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(inner, r, r);
    painter->restore();
}

// Decoded pictures by a hash of their bytes; bytes that do not decode are remembered too.
QImage decodedIconPicture(const QByteArray& bytes) {
    static KeptImages<QByteArray> pictures(32 * 1024);
    // The digest stands in for the bytes as key, so equal pictures on different models share an
    // entry. It is computed on every call, also when the picture is already kept.
    return pictures.get(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256),
                        [&] { return QImage::fromData(bytes); });
}

// The height of rect is ignored: a 20 × 30 rect gives the 20 × 20 square at its top, not a centred
// one.
QRectF squareIn(const QRectF& rect) { return QRectF(rect.topLeft(), QSizeF(rect.width(), rect.width())); }

}  // namespace

// Fill, clip and border all take their radius from here, so they agree. For size 50 the radius is
// 12.5 and the glyph is 24 for a kind, 23 otherwise.
IconTileGeometry iconTileGeometry(qreal size, TileGlyph glyph) {
    return IconTileGeometry{0.25 * size, (glyph == TileGlyph::kind ? 0.48 : 0.46) * size};
}

namespace {

void drawGlyphTile(QPainter* painter, const QRectF& square, const QString& symbol, const QColor& color,
                   TileGlyph glyph) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QColor top = color;
    // The top gets 93 % of the colour's own alpha, so a half-transparent colour runs from 0.465 at
    // the top to 0.5 at the bottom.
    top.setAlphaF(float(color.alphaF() * 0.93));
    QLinearGradient gradient(square.topLeft(), square.bottomLeft());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, color);
    painter->fillPath(tileShape(square), gradient);
    const qreal glyphSide = iconTileGeometry(square.width(), glyph).glyphSize;
    QRectF glyphRect(0, 0, glyphSide, glyphSide);
    glyphRect.moveCenter(square.center());
    SymbolCatalog::paint(painter, glyphRect, symbol, Qt::white);
    painter->restore();
    // The border comes last so that the gradient does not cover it.
    paintTileBorder(painter, square);
}

// The tolerance absorbs rounding in the products with the pixel ratio: 33.0000001 counts as whole,
// 33.01 does not.
bool isWhole(qreal v) { return qAbs(v - qRound(v)) < 1e-6; }

// A tile of one symbol, colour and size, drawn once at one pixel ratio.
QImage keptGlyphTile(const QString& symbol, const QColor& color, TileGlyph glyph, qreal side, qreal ratio) {
    static KeptImages<QString> tiles(4 * 1024);
    // Every input that changes the pixels must be in the key, or one tile would be shown for
    // another. The colour goes in with 16 bits per channel including alpha, and 17 significant
    // digits keep any two different doubles apart.
    const QString key = symbol + QLatin1Char('|') + QString::number(color.rgba64(), 16) + QLatin1Char('|') +
                        QString::number(int(glyph)) + QLatin1Char('|') + QString::number(side, 'g', 17) +
                        QLatin1Char('|') + QString::number(ratio, 'g', 17);
    return tiles.get(key, [&] {
        // The image is sized in device pixels but painted in logical units: side 20 at ratio 1.5
        // gives 30 pixels, and the device pixel ratio set on the image lets drawGlyphTile still
        // work with 20.
        const int pixels = qRound(side * ratio);
        QImage tile(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        tile.setDevicePixelRatio(ratio);
        // A new QImage holds undefined pixels; without this the corners outside the rounded shape
        // would show them.
        tile.fill(Qt::transparent);
        QPainter p(&tile);
        drawGlyphTile(&p, QRectF(0, 0, side, side), symbol, color, glyph);
        p.end();
        return tile;
    });
}

}  // namespace

void paintGlyphTile(QPainter* painter, const QRectF& rect, const QString& symbol, const QColor& color,
                    TileGlyph glyph) {
    const QRectF square = squareIn(rect);
    if (square.isEmpty()) return;
    // A list draws the same few tiles in every row. A tile that lands on whole device pixels, drawn
    // plainly over what is there, is the kept image of it; any other is drawn where it lands.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QTransform& world = painter->worldTransform();
    // The tile's corner in device pixels. At ratio 1.5 a 20 wide tile at 4 lands on 6 and is 30
    // pixels wide, so the kept image fits; at 5 it lands on 7.5 and is drawn directly.
    const QPointF at = world.map(square.topLeft()) * ratio;
    // Scaling or rotation would resample the kept image and blur it. Opacity and other composition
    // modes would also look different, since direct drawing blends fill, glyph and border one
    // after another while an image blends once.
    if (world.type() <= QTransform::TxTranslate && painter->opacity() == 1.0 &&
        painter->compositionMode() == QPainter::CompositionMode_SourceOver && isWhole(at.x()) && isWhole(at.y()) &&
        isWhole(square.width() * ratio)) {
        painter->drawImage(square.topLeft(), keptGlyphTile(symbol, color, glyph, square.width(), ratio));
        return;
    }
    drawGlyphTile(painter, square, symbol, color, glyph);
}

void paintCustomizableIcon(QPainter* painter, const QRectF& rect, const IconCustomizable& model) {
    const QRectF square = squareIn(rect);
    if (square.isEmpty()) return;
    const std::optional<QByteArray> bytes = model.iconImageData();
    // No bytes, empty bytes and bytes that do not decode all end as a null image, and so as the
    // symbol tile below.
    const QImage picture = bytes && !bytes->isEmpty() ? decodedIconPicture(*bytes) : QImage();
    if (picture.isNull()) {
        paintGlyphTile(painter, square, model.iconSymbolName(), model.iconColor(), TileGlyph::plain);
        return;
    }
    // Fill the square keeping the proportions; the longer side loses equal parts at both ends.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // Scaling straight to device pixels keeps the picture sharp on dense screens. The minimum of 1
    // × 1 covers squares so small that their size rounds to 0.
    const QSize pixels = (square.size() * ratio).toSize().expandedTo(QSize(1, 1));
    const QImage scaled = picture.scaled(pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // The scaled picture covers the target in both directions, so the offsets are not negative. A
    // 400 × 200 picture for 40 × 40 pixels becomes 80 × 40 and is cut from x = 20.
    const QRect crop((scaled.width() - pixels.width()) / 2, (scaled.height() - pixels.height()) / 2, pixels.width(),
                     pixels.height());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // Intersecting keeps the caller's clip in force; replacing it could paint outside the area
    // being redrawn.
    painter->setClipPath(tileShape(square), Qt::IntersectClip);
    painter->drawImage(square, scaled, crop);
    painter->restore();
    paintTileBorder(painter, square);
}

GlyphIconView::GlyphIconView(const QString& symbol, const QColor& color, qreal size, QWidget* parent)
    : QWidget(parent), symbol_(symbol), color_(color), size_(size) {
    setFixedSize(iconViewSize(size));
}

// The size is fixed at construction, so a new symbol needs a repaint but no new layout.
void GlyphIconView::setSymbol(const QString& symbol) {
    symbol_ = symbol;
    update();
}

void GlyphIconView::setColor(const QColor& color) {
    color_ = color;
    update();
}

QSize GlyphIconView::sizeHint() const { return iconViewSize(size_); }

void GlyphIconView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Paints with size_ rather than the widget's rounded-up width, so a 20.5 tile keeps its true
    // size and leaves the spare half unit at the right and bottom.
    paintGlyphTile(&p, QRectF(0, 0, size_, size_), symbol_, color_, TileGlyph::plain);
}

KindIconView::KindIconView(ConnectionKind kind, qreal size, QWidget* parent)
    : QWidget(parent), kind_(kind), size_(size) {
    setFixedSize(iconViewSize(size));
}

// Symbol and colour are not stored; each paint looks them up from kind_.
void KindIconView::setKind(ConnectionKind kind) {
    kind_ = kind;
    update();
}

QSize KindIconView::sizeHint() const { return iconViewSize(size_); }

void KindIconView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintGlyphTile(&p, QRectF(0, 0, size_, size_), symbolName(kind_), kindColor(kind_), TileGlyph::kind);
}

CustomizableIconView::CustomizableIconView(const IconCustomizable* model, qreal size, QWidget* parent)
    : QWidget(parent), model_(model), size_(size) {
    // guard_ is null both for a model that is no QObject and for a QObject that has been deleted;
    // guarded_ tells the two apart. A model that is no QObject cannot be followed and must outlive
    // the view's last paint.
    if (const auto* object = dynamic_cast<const QObject*>(model)) {
        guard_ = object;
        guarded_ = true;
    }
    setFixedSize(iconViewSize(size));
}

QSize CustomizableIconView::sizeHint() const { return iconViewSize(size_); }

void CustomizableIconView::paintEvent(QPaintEvent*) {
    // This has to come before model_ is used, because the plain pointer keeps its old address
    // after the object is gone.
    if (!model_ || (guarded_ && !guard_)) return;
    QPainter p(this);
    paintCustomizableIcon(&p, QRectF(0, 0, size_, size_), *model_);
}

ConnectionIconView::ConnectionIconView(Connection* connection, qreal size, QWidget* parent)
    : CustomizableIconView(connection, size, parent) {
    // A null connection is allowed: there is nothing to listen to, and paintEvent draws nothing.
    if (!connection) return;
    // One slot serves all the signals since the paint reads the model afresh. Several changes in a
    // row usually merge into one repaint, and the connections end when either object is destroyed.
    const auto redraw = [this] { update(); };
    connect(connection, &Connection::iconSymbolChanged, this, redraw);
    connect(connection, &Connection::iconColorIndexChanged, this, redraw);
    connect(connection, &Connection::iconColorHexChanged, this, redraw);
    connect(connection, &Connection::iconImageDataChanged, this, redraw);
    connect(connection, &Connection::kindRawChanged, this, redraw);
}

WorkspaceIconView::WorkspaceIconView(Workspace* workspace, qreal size, QWidget* parent)
    : CustomizableIconView(workspace, size, parent) {
    // Works like ConnectionIconView, including for null, with the workspace's own signals.
    if (!workspace) return;
    const auto redraw = [this] { update(); };
    connect(workspace, &Workspace::iconSymbolChanged, this, redraw);
    connect(workspace, &Workspace::colorIndexChanged, this, redraw);
    connect(workspace, &Workspace::colorHexChanged, this, redraw);
    connect(workspace, &Workspace::iconImageDataChanged, this, redraw);
    connect(workspace, &Workspace::isDefaultChanged, this, redraw);
}

#include "moc_IconViews.cpp"

QPixmap applicationIconPixmap(int side, const QColor& standIn) {
    const QIcon icon = SymbolCatalog::applicationIcon();
    if (!icon.isNull()) {
        const QPixmap p = icon.pixmap(QSize(side, side));
        if (!p.isNull()) return p;
    }
    QPixmap p(side, side);
    // Clears the undefined pixels of a new pixmap, so the corners outside the rounded square stay
    // transparent.
    p.fill(Qt::transparent);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(standIn);
    painter.drawRoundedRect(QRectF(0, 0, side, side), side * 0.22, side * 0.22);
    return p;
}
