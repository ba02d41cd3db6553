#include "widgets/ui/SymbolCatalog.h"

#include "widgets/ui/KeptImages.h"

#include <QFile>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QSet>
#include <QSvgRenderer>
#include <QtGlobal>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>
#include <utility>

// Resources compiled into a static library are only registered when asked for by name.
static void initSymbolCatalogResources() { Q_INIT_RESOURCE(symbols); }

namespace {

const QString symbolResourceFolder = QStringLiteral(":/orvel/symbols/");

struct SymbolTable {
    QStringList names;
    QSet<QString> known;
    QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
    QSet<QString> loggedUnknown;
};

SymbolTable& symbolTable() {
    static SymbolTable* table = [] {
        initSymbolCatalogResources();
        auto* t = new SymbolTable;
        QFile file(symbolResourceFolder + QStringLiteral("symbols.txt"));
        if (file.open(QIODevice::ReadOnly)) {
            const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
            for (const QString& raw : lines) {
                const QString line = raw.trimmed();
                if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || t->known.contains(line)) continue;
                t->names.append(line);
                t->known.insert(line);
            }
        } else {
            qWarning("symbol catalogue: the list of symbols is missing from the resources");
        }
        return t;
    }();
    return *table;
}

QSvgRenderer* symbolRenderer(const QString& name) {
    SymbolTable& t = symbolTable();
    if (!t.known.contains(name)) return nullptr;
    auto it = t.renderers.find(name);
    if (it == t.renderers.end()) {
        auto renderer = std::make_shared<QSvgRenderer>(symbolResourceFolder + name + QStringLiteral(".svg"));
        it = t.renderers.insert(name, renderer->isValid() ? renderer : nullptr);
    }
    return it->get();
}

// The tinted layer of a symbol at one pixel size. Lists draw the same few symbols in every row,
// and each drawing is an SVG render; the layers are kept, a few MiB at most.
QImage tintedLayer(QSvgRenderer& renderer, const QString& name, const QSize& pixels, const QColor& tint) {
    static KeptImages<QString> layers(4 * 1024);
    const QString key = name + QLatin1Char('|') + QString::number(pixels.width()) + QLatin1Char('x') +
                        QString::number(pixels.height()) + QLatin1Char('|') + QString::number(tint.rgba64(), 16);
    return layers.get(key, [&] {
        QImage layer(pixels, QImage::Format_ARGB32_Premultiplied);
        layer.fill(Qt::transparent);
        QPainter lp(&layer);
        lp.setRenderHint(QPainter::Antialiasing);
        renderer.render(&lp, QRectF(QPointF(), QSizeF(layer.size())));
        lp.setCompositionMode(QPainter::CompositionMode_SourceIn);
        lp.fillRect(layer.rect(), tint);
        lp.end();
        return layer;
    });
}

void paintUnknownSymbol(QPainter* painter, const QRectF& rect, const QString& name, const QColor& tint) {
    SymbolTable& t = symbolTable();
    if (!t.loggedUnknown.contains(name)) {
        t.loggedUnknown.insert(name);
        qWarning("symbol catalogue: no drawing for the symbol \"%s\"", qUtf8Printable(name));
    }
    const qreal side = qMin(rect.width(), rect.height());
    QRectF square(0, 0, side, side);
    square.moveCenter(rect.center());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPen pen(tint, qMax<qreal>(1.0, side / 12.0), Qt::DotLine);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    const qreal inset = pen.widthF() / 2;
    painter->drawRect(square.adjusted(inset, inset, -inset, -inset));
    painter->restore();
}

// The application icon at each size a desktop or the about window asks for. Images, not pixmaps,
// so that a worker may draw them.
QList<QImage> drawApplicationIconImages() {
    initSymbolCatalogResources();
    QSvgRenderer renderer(QStringLiteral(":/orvel/app/orvel.svg"));
    QList<QImage> images;
    if (!renderer.isValid()) return images;
    for (const int side : {16, 24, 32, 48, 64, 128, 256, 512}) {
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, side, side));
        painter.end();
        images.append(std::move(image));
    }
    return images;
}

// The largest size a window's icon is handed to the desktop at: the X window gets every size of
// it, and the 512 drawing alone would be three times all the others.
constexpr int windowIconSide = 256;

// The drawing started ahead, until applicationIcon() takes it; once taken, none is started.
struct IconAhead {
    std::optional<QFuture<QList<QImage>>> drawing;
    bool taken = false;
};

IconAhead& applicationIconAhead() {
    static IconAhead ahead;
    return ahead;
}

}  // namespace

namespace SymbolCatalog {

const QStringList& names() { return symbolTable().names; }

bool contains(const QString& name) { return symbolTable().known.contains(name); }

std::optional<QString> resourcePath(const QString& name) {
    if (!symbolRenderer(name)) return std::nullopt;
    return symbolResourceFolder + name + QStringLiteral(".svg");
}

void paint(QPainter* painter, const QRectF& rect, const QString& name, const QColor& tint) {
    if (rect.isEmpty()) return;
    QSvgRenderer* renderer = symbolRenderer(name);
    if (!renderer) {
        paintUnknownSymbol(painter, rect, name, tint);
        return;
    }
    // Fit the drawing's own box into rect, keeping its proportions.
    QSizeF box = renderer->viewBoxF().size();
    if (box.isEmpty()) box = QSizeF(1, 1);
    const QSizeF fitted = box.scaled(rect.size(), Qt::KeepAspectRatio);
    QRectF target(QPointF(), fitted);
    target.moveCenter(rect.center());

    // Drawn black into a layer at device resolution, then coloured with the tint.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const qreal scale = ratio * qMax<qreal>(1.0, painter->worldTransform().m11());
    const QImage layer = tintedLayer(*renderer, name, (target.size() * scale).toSize().expandedTo(QSize(1, 1)), tint);
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, layer);
    painter->restore();
}

QPixmap pixmap(const QString& name, qreal size, const QColor& tint, qreal devicePixelRatio) {
    const int px = qMax(1, qRound(size * devicePixelRatio));
    QPixmap out(px, px);
    out.setDevicePixelRatio(devicePixelRatio);
    out.fill(Qt::transparent);
    QPainter p(&out);
    paint(&p, QRectF(0, 0, size, size), name, tint);
    return out;
}

QIcon icon(const QString& name, qreal size, const QColor& tint) {
    QIcon result;
    for (const qreal ratio : {1.0, 2.0}) result.addPixmap(pixmap(name, size, tint, ratio));
    return result;
}

void drawApplicationIconAhead() {
    IconAhead& ahead = applicationIconAhead();
    if (!ahead.taken && !ahead.drawing) ahead.drawing = QtConcurrent::run(&drawApplicationIconImages);
}

namespace {
// Both icons, made once from one drawing.
struct ApplicationIcons {
    QIcon full;
    QIcon window;
};

const ApplicationIcons& applicationIcons() {
    static const ApplicationIcons icons = [] {
        IconAhead& ahead = applicationIconAhead();
        ahead.taken = true;
        const std::optional<QFuture<QList<QImage>>> drawing = std::exchange(ahead.drawing, std::nullopt);
        ApplicationIcons made;
        for (const QImage& image : drawing ? drawing->result() : drawApplicationIconImages()) {
            const QPixmap pixmap = QPixmap::fromImage(image);
            made.full.addPixmap(pixmap);
            if (image.width() <= windowIconSide) made.window.addPixmap(pixmap);
        }
        return made;
    }();
    return icons;
}
}  // namespace

QIcon applicationIcon() { return applicationIcons().full; }

QIcon windowIcon() { return applicationIcons().window; }

}  // namespace SymbolCatalog
