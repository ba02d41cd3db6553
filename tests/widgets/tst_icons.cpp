// The symbol catalogue, the icon tiles and the file-type icons, painted offscreen.

#include "widget_support.h"

#include "editor/ui/FileTypeLanguage.h"
#include "library/records/ColorText.h"
#include "widgets/ui/pickers/FileTypeIcon.h"
#include "widgets/ui/pickers/IconViews.h"
#include "widgets/ui/SymbolCatalog.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QSet>
#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <QTest>
#include "support/QtestEntry.h"

namespace tst_icons {

using namespace widgettest;

namespace {

// Reads the names from the source tree, skipping blank lines and lines that start with #, and
// keeps the file's order because the catalogue's list is compared with it in order. An unreadable
// file gives an empty list, which the caller's minimum size catches.
QStringList listedSymbolNames() {
    QFile file(qEnvironmentVariable("ORVEL_SOURCE_DIR") + QStringLiteral("/resources/symbols/symbols.txt"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList names;
    for (const QString& raw : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('#'))) names.append(line);
    }
    return names;
}

// Counts every pixel that isn't fully transparent, so the faint ones along smoothed edges count
// too.
int paintedPixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0) ++n;
    return n;
}

// Paints through the catalogue onto a clear square. The painter works in the premultiplied format,
// but there pixel() returns colours already scaled by their alpha; the conversion gives back the
// plain colours that the tint checks and comparisons read.
QImage symbolImage(const QString& name, int size, const QColor& tint) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    SymbolCatalog::paint(&p, QRectF(0, 0, size, size), name, tint);
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// The symbol's drawing rendered here straight from its resource into its square, then tinted: what
// a drawing of it is, whatever the catalogue kept from earlier drawings.
QImage referenceSymbol(const QString& name, int size, const QColor& tint) {
    // Dereferences the path without a check, so the name must be one the catalogue has a drawing
    // for.
    QSvgRenderer renderer(*SymbolCatalog::resourcePath(name));
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);
    renderer.render(&p, QRectF(0, 0, size, size));
    // SourceIn keeps the coverage already painted and takes the colour from the fill, so the tint
    // lands only where the symbol is. A translucent tint lowers that coverage as well: a fully
    // covered pixel under alpha 128 ends at 128.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), tint);
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// A tile painted at the painter's origin into a transparent image of side x ratio pixels:
// with the image at that pixel ratio, or scaled by the painter to it.
QImage tileImage(const QString& symbol, const QColor& color, TileGlyph glyph, int side, int ratio, bool scaled) {
    QImage image(side * ratio, side * ratio, QImage::Format_ARGB32_Premultiplied);
    // Set before the painter opens, because the painter takes its scale from the image when it
    // begins.
    if (!scaled) image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter p(&image);
    // Here the image keeps a ratio of 1 and the painter enlarges instead. A side of 26 at ratio 2
    // covers 52 pixels by either way.
    if (scaled) p.scale(ratio, ratio);
    paintGlyphTile(&p, QRectF(0, 0, side, side), symbol, color, glyph);
    p.end();
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    // Takes the ratio off again, so both ways return a plain image of side x ratio pixels.
    out.setDevicePixelRatio(1);
    return out;
}

// Connections hold their picture as an encoded file, not as an image, so a test picture has to be
// encoded first.
QByteArray pngOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Kept outside any object because Qt's message handler is a plain function and can carry no state
// of its own.
QtMessageHandler previousHandler = nullptr;
QStringList capturedWarnings;
void captureWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg) capturedWarnings.append(message);
    // Passes every message on to the handler that was there before, so the test's log still shows
    // what is captured here.
    if (previousHandler) previousHandler(type, context, message);
}

// Stands in for the editor's language detection: it gives the same answer for any name and notes
// each name it was asked about, so a test can tell which names needed a language at all.
class LanguageProbe : public LanguageDetector {
public:
    QString answer;
    // Mutable because detect() is const in the interface and yet has to record the call.
    mutable QStringList asked;
    QString detect(const QString& fileName) const override {
        asked.append(fileName);
        return answer;
    }
};

}  // namespace

class TestIcons : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // First, so that nothing has asked for the icon before: start-up draws it on a worker, and
    // the icon it then gets is the drawing at every size, as drawn here.
    void theApplicationIconDrawnAheadIsTheDrawingAtEverySize() {
        SymbolCatalog::drawApplicationIconAhead();
        // Asked for right after the worker is started, when the drawing may still be under way.
        // The icon returned has to be complete all the same.
        const QIcon icon = SymbolCatalog::applicationIcon();
        const QList<int> sides{16, 24, 32, 48, 64, 128, 256, 512};
        QList<QSize> expected;
        for (const int side : sides) expected.append(QSize(side, side));
        // The sizes are compared as a list, so they must come smallest first and with none added.
        QCOMPARE(icon.availableSizes(), expected);
        QSvgRenderer renderer(QStringLiteral(":/orvel/app/orvel.svg"));
        QVERIFY(renderer.isValid());
        for (const int side : sides) {
            QImage drawn(side, side, QImage::Format_ARGB32_Premultiplied);
            drawn.fill(Qt::transparent);
            QPainter painter(&drawn);
            painter.setRenderHint(QPainter::Antialiasing);
            renderer.render(&painter, QRectF(0, 0, side, side));
            painter.end();
            // Brought to the reference's format, since images of different formats don't compare
            // equal.
            const QImage got = icon.pixmap(QSize(side, side)).toImage().convertToFormat(drawn.format());
            QCOMPARE(got, drawn);
        }
        // The windows carry the same drawings up to 256 pixels; the desktop scales from those.
        const QIcon window = SymbolCatalog::windowIcon();
        // 256 is at index 6 of the sides, so the first seven sizes are expected here and 512 is
        // left out.
        QCOMPARE(window.availableSizes(), expected.mid(0, sides.indexOf(256) + 1));
        for (const QSize& size : window.availableSizes())
            QCOMPARE(window.pixmap(size).toImage(), icon.pixmap(size).toImage());
        // Asked again (the about window, a later window), it is the same icon, not drawn anew.
        QCOMPARE(SymbolCatalog::applicationIcon().cacheKey(), icon.cacheKey());
        // Drawing ahead a second time must leave the icon already handed out in place. A new one
        // would have another cache key.
        SymbolCatalog::drawApplicationIconAhead();
        QCOMPARE(SymbolCatalog::applicationIcon().cacheKey(), icon.cacheKey());
    }

    void everyListedSymbolResolvesFromTheBuiltResources() {
        const QStringList listed = listedSymbolNames();
        // The list comes back empty when the environment variable is unset or the file can't be
        // read. The minimum turns that into a plain message instead of a puzzling mismatch on the
        // next line.
        QVERIFY2(listed.size() >= 80, "the symbol list could not be read from the source tree");
        // Equal in both directions and in order: a drawing missing from the list fails here just
        // as a listed name missing from the catalogue does.
        QCOMPARE(SymbolCatalog::names(), listed);
        for (const QString& name : listed) {
            const auto path = SymbolCatalog::resourcePath(name);
            QVERIFY2(path.has_value(), qPrintable(name + QStringLiteral(" falls back")));
            QVERIFY2(QSvgRenderer(*path).isValid(), qPrintable(name));
            const QImage image = symbolImage(name, 24, Qt::red);
            // At least 13 of the 576 pixels must be painted. That is low enough for a thin symbol
            // and still tells it from a drawing that comes out empty.
            QVERIFY2(paintedPixels(image) > 12, qPrintable(name + QStringLiteral(" paints nothing")));
            // Tinted: whatever is painted is red.
            for (int y = 0; y < 24; ++y)
                for (int x = 0; x < 24; ++x) {
                    const QRgb px = image.pixel(x, y);
                    // Fainter pixels are left out: with little alpha, dividing the colour back out
                    // of the premultiplied value is too coarse to judge the tint by.
                    if (qAlpha(px) > 128)
                        QVERIFY2(qRed(px) > 200 && qGreen(px) < 60 && qBlue(px) < 60, qPrintable(name));
                }
        }
    }

    void theSymbolsTheAppNamesAreInTheCatalogue() {
        QStringList used;
        // Walks all the kinds rather than naming them, so a kind added later is checked without a
        // change here.
        for (ConnectionKind kind : allCases<ConnectionKind>()) used << symbolName(kind);
        used << QStringLiteral("square.grid.2x2.fill") << QStringLiteral("square.on.square.fill")
             << QStringLiteral("magnifyingglass") << QStringLiteral("xmark.circle.fill") << QStringLiteral("eye")
             << QStringLiteral("eye.slash") << QStringLiteral("lock.fill") << QStringLiteral("square.on.square")
             << QStringLiteral("diamond.fill") << QStringLiteral("exclamationmark.triangle.fill");
        // Every extension and language row of the file-type tables.
        for (const char* name : {"a.png",  "a.svg",  "a.mp4", "a.mp3", "a.zip",  "a.iso", "a.pdf",  "a.docx", "a.csv",
                                 "a.pptx", "a.db",   "a.ttf", "a.pem", "a.so",   "a.log", "a.lock", "a.md",   "a.html",
                                 "a.css",  "a.json", "a.sh",  "a.sql", "a.diff", "a.go",  "LICENSE"})
            used << FileTypeIcon::icon(QString::fromLatin1(name), false).symbol;
        used << FileTypeIcon::folder().symbol;
        for (const QString& name : std::as_const(used))
            QVERIFY2(SymbolCatalog::resourcePath(name).has_value(), qPrintable(name));
    }

    // Every text literal of the app's sources shaped like a symbol name ("tray.full") has a
    // drawing, unless its shape says it is something else: a file or host name, a verb, a
    // preference key or an identifier of the platform. The automation area's models are left
    // out: their verbs and audit names have this shape (its views are read).
    void everySymbolNameInTheSourcesHasADrawing() {
        const QString appDir = qEnvironmentVariable("ORVEL_SOURCE_DIR") + QStringLiteral("/app");
        QVERIFY(QDir(appDir).exists());
        // The last piece of a file or host name.
        const QSet<QString> nameEnds = {"conf", "cnf",  "db",      "com",   "h",    "http",       "ini",   "invalid",
                                        "json", "lock", "sock",    "store", "toml", "txt",        "types", "app",
                                        "12",   "md",   "csv",     "gz",    "php",  "config",     "yml",   "yaml",
                                        "py",   "js",   "private", "0",     "1",    "localdomain"};
        // The first piece of a verb, a key (git's configuration keys and svn's sign-in files too) or a
        // platform identifier.
        const QSet<QString> namespaces = {
            "a",       "b",        "com",      "connection", "credential", "delete",    "fs",       "grant",
            "host",    "keyboard", "mcp",      "note",       "org",        "rail",      "request",  "schema",
            "secret",  "ssh",      "tunnel",   "ui",         "web",        "workspace", "varnholt", "support",
            "s3",      "sigv4",    "qx",       "symbols",    "orvel",      "bastion",   "dav",      "ftp",
            "compare", "diff",     "difftool", "merge",      "mergetool",  "sdk",       "svn"};
        // Takes a whole quoted literal of lower-case letters and digits with at least one dot.
        // "tray.full" matches; "ellipsis" has no dot, and "Tray.full" or "tray-full" don't fit the
        // shape.
        const QRegularExpression literal(QStringLiteral(R"re("([a-z][a-z0-9]*(?:\.[a-z0-9]+)+)")re"));
        // Finds names given as the first argument of the catalogue's icon or pixmap call. The
        // space allowed after the bracket includes line breaks, so a wrapped call is found too.
        const QRegularExpression drawn(
            QStringLiteral(R"re(SymbolCatalog::(?:icon|pixmap)\(\s*QStringLiteral\("([a-z][a-z0-9.]*)"\))re"));
        QStringList missing;
        int checked = 0;
        QDirIterator files(appDir, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                           QDirIterator::Subdirectories);
        const QString automationModels = appDir + QStringLiteral("/automation/");
        while (files.hasNext()) {
            const QString path = files.next();
            // Skips the automation area except for its ui folder.
            if (path.startsWith(automationModels) && !path.startsWith(automationModels + QStringLiteral("ui/")))
                continue;
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(file.readAll());
            for (auto it = literal.globalMatch(text); it.hasNext();) {
                const QString name = it.next().captured(1);
                const QStringList pieces = name.split(QLatin1Char('.'));
                // "tray.full" has neither a listed end nor a listed start, so it is checked;
                // "notes.md" is passed over for its last piece and "ssh.connect" for its first. A
                // symbol that began with a listed piece, as "note.text" would, is passed over too
                // and is checked only by the second scan, where a catalogue call names it.
                if (nameEnds.contains(pieces.last()) || namespaces.contains(pieces.first())) continue;
                ++checked;
                // Each miss is recorded with its file and the scan goes on, so one run reports
                // them all.
                if (!SymbolCatalog::resourcePath(name)) missing << name + QStringLiteral(" in ") + files.fileName();
            }
            // A name handed straight to the catalogue, with or without a dot ("ellipsis").
            for (auto it = drawn.globalMatch(text); it.hasNext();) {
                const QString name = it.next().captured(1);
                // No exceptions apply here, since a name in such a call can only be a symbol. A
                // dotted name may be counted by both scans, which does no harm to the minimum
                // below.
                ++checked;
                if (!SymbolCatalog::resourcePath(name)) missing << name + QStringLiteral(" in ") + files.fileName();
            }
        }
        // Without this minimum, a pattern that had stopped matching would leave the missing list
        // empty and the test would pass.
        QVERIFY2(checked > 50, "too few symbol names found: the scan no longer sees them");
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral(", "))));
    }

    void anUnknownNameDrawsADottedSquareAndIsLoggedOnce() {
        capturedWarnings.clear();
        // No check stands between installing the handler and putting the old one back: a failed
        // check returns from the test at once and would leave the capturing handler in place.
        previousHandler = qInstallMessageHandler(captureWarnings);
        // Has to be the first drawing of this name in the process. The warning comes only once, so
        // an earlier drawing would have used it up before the capture began.
        const QImage first = symbolImage(QStringLiteral("no.such.symbol"), 24, Qt::black);
        const QImage second = symbolImage(QStringLiteral("no.such.symbol"), 24, Qt::black);
        qInstallMessageHandler(previousHandler);
        // Filtered by name, so a warning about something else can't upset the count.
        QCOMPARE(capturedWarnings.filter(QStringLiteral("no.such.symbol")).size(), 1);
        QCOMPARE(first, second);
        QVERIFY(!SymbolCatalog::resourcePath(QStringLiteral("no.such.symbol")));
        // Painted along the edge, empty inside, with gaps: dotted.
        int edge = 0;
        // Row 1 runs along the top edge of the square. Few painted pixels would mean no edge, and
        // all 24 an unbroken line.
        for (int x = 0; x < 24; ++x) edge += qAlpha(first.pixel(x, 1)) > 0 ? 1 : 0;
        QVERIFY(edge > 4);
        QVERIFY(edge < 24);
        QCOMPARE(qAlpha(first.pixel(12, 12)), 0);
    }

    void eachDrawingOfASymbolHasItsOwnSizeAndTint() {
        // Lists draw a symbol many times, so drawings are kept: each case, drawn after the others
        // and again at the end, must be its own drawing and never one kept for another case.
        struct Case {
            const char* name;
            int size;
            QColor tint;
        };
        // Most cases share all but one property with the first: only the tint, the size, the name
        // or the tint's alpha differs. A kept drawing found without regard to one of these would
        // be returned for the wrong case. The sizes 20 and 21, and 13 and 14, are neighbours so
        // that rounding a size would show.
        const Case cases[] = {
            {"star.fill", 20, Qt::red},       {"star.fill", 20, Qt::blue},
            {"star.fill", 32, Qt::red},       {"star.fill", 21, Qt::red},
            {"diamond.fill", 20, Qt::red},    {"star.fill", 20, QColor(255, 0, 0, 128)},
            {"terminal.fill", 13, Qt::white}, {"terminal.fill", 14, Qt::white},
        };
        // The first round draws the eight cases in turn; the second asks for each again when the
        // other seven have been drawn since.
        for (int round = 0; round < 2; ++round)
            for (const Case& c : cases) {
                const QString name = QString::fromLatin1(c.name);
                const QImage drawn = symbolImage(name, c.size, c.tint);
                QVERIFY2(drawn == referenceSymbol(name, c.size, c.tint),
                         qPrintable(QStringLiteral("%1 at %2 in %3 (round %4)")
                                        .arg(name)
                                        .arg(c.size)
                                        .arg(c.tint.name(QColor::HexArgb))
                                        .arg(round)));
            }
    }

    void aTileAtWholePixelsIsTheTileDrawnWhereItLands() {
        // A tile at whole device pixels is copied from a kept image; scaled by the painter it is
        // drawn where it lands. Both must give the same pixels, for every case after the others.
        struct Case {
            const char* symbol;
            QColor color;
            TileGlyph glyph;
            int side;
            int ratio;
        };
        // Each row changes one thing from the row above: colour, glyph, side, symbol, alpha, then
        // ratio. If the kept images were told apart without one of these, that row would get the
        // image of the row before.
        const Case cases[] = {
            {"diamond.fill", QColor(0, 0, 200), TileGlyph::plain, 26, 2},
            {"diamond.fill", QColor(0, 200, 0), TileGlyph::plain, 26, 2},
            {"diamond.fill", QColor(0, 200, 0), TileGlyph::kind, 26, 2},
            {"diamond.fill", QColor(0, 200, 0), TileGlyph::kind, 40, 2},
            {"terminal.fill", QColor(0, 200, 0), TileGlyph::kind, 40, 2},
            {"terminal.fill", QColor(0, 200, 0, 100), TileGlyph::kind, 40, 2},
            {"terminal.fill", QColor(0, 200, 0, 100), TileGlyph::kind, 40, 3},
        };
        for (const Case& c : cases) {
            const QString symbol = QString::fromLatin1(c.symbol);
            // The last argument picks the way: false gives the image its pixel ratio, which allows
            // a kept copy, and true scales the painter, which has the tile drawn in place.
            const QImage kept = tileImage(symbol, c.color, c.glyph, c.side, c.ratio, false);
            const QImage drawn = tileImage(symbol, c.color, c.glyph, c.side, c.ratio, true);
            QVERIFY2(kept == drawn, qPrintable(QStringLiteral("%1 %2 glyph %3 side %4 ratio %5")
                                                   .arg(symbol, c.color.name(QColor::HexArgb))
                                                   .arg(int(c.glyph))
                                                   .arg(c.side)
                                                   .arg(c.ratio)));
        }
        // The kept image of a tile at one ratio is not the one at another.
        const QImage once = tileImage(QStringLiteral("diamond.fill"), Qt::red, TileGlyph::plain, 20, 1, false);
        const QImage twice = tileImage(QStringLiteral("diamond.fill"), Qt::red, TileGlyph::plain, 20, 2, false);
        QCOMPARE(twice, tileImage(QStringLiteral("diamond.fill"), Qt::red, TileGlyph::plain, 20, 2, true));
        QCOMPARE(once.size(), QSize(20, 20));

        // Off the whole pixels (a half-pixel place, a painter at some opacity) the tile is drawn
        // where it lands, not snapped to a kept image.
        QImage half(60, 60, QImage::Format_ARGB32_Premultiplied);
        half.fill(Qt::transparent);
        {
            QPainter p(&half);
            // The tile reaches from x = 10.5 to 36.5. Column 10 is therefore half covered and
            // column 37 lies wholly outside; moved right to a whole pixel, the tile would leave
            // column 10 clear. Row 24 is near the middle of its height, away from the rounded
            // corners.
            paintGlyphTile(&p, QRectF(10.5, 10, 26, 26), QStringLiteral("diamond.fill"), Qt::red, TileGlyph::plain);
        }
        QVERIFY(qAlpha(half.pixel(10, 24)) > 0 && qAlpha(half.pixel(10, 24)) < 255);  // half covered
        QCOMPARE(qAlpha(half.pixel(37, 24)), 0);
    }

    void tileGeometryFollowsTheSize() {
        const IconTileGeometry kind = iconTileGeometry(28, TileGlyph::kind);
        const IconTileGeometry plain = iconTileGeometry(28, TileGlyph::plain);
        // A quarter of the side: 28 / 4 = 7, whichever glyph the tile carries.
        QCOMPARE(kind.cornerRadius, 7.0);
        QCOMPARE(plain.cornerRadius, 7.0);
        // The glyph is 0.48 of the side on a kind's tile and 0.46 on a plain one: 28 x 0.48 =
        // 13.44 and 28 x 0.46 = 12.88. These fractions have no exact binary form, hence the fuzzy
        // comparison.
        QVERIFY(qFuzzyCompare(kind.glyphSize, 13.44));
        QVERIFY(qFuzzyCompare(plain.glyphSize, 12.88));
    }

    void aTileIsARoundedGradientWithAWhiteGlyph() {
        GlyphIconView view(QStringLiteral("diamond.fill"), QColor(0, 0, 200), 40);
        QCOMPARE(view.size(), QSize(40, 40));
        const QImage image = rendered(view);
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);  // rounded corner
        // The diamond covers the middle of the tile, so this pixel shows the glyph and not the
        // blue behind it.
        const QRgb centre = image.pixel(20, 20);
        QVERIFY(qRed(centre) > 230 && qGreen(centre) > 230 && qBlue(centre) > 230);
        // 93 % opacity at the top, full at the bottom.
        const int top = qAlpha(image.pixel(20, 2));
        const int bottom = qAlpha(image.pixel(20, 37));
        QVERIFY2(top < bottom, qPrintable(QStringLiteral("%1 %2").arg(top).arg(bottom)));
        QVERIFY(top >= 235);
        QVERIFY(bottom >= 250);
    }

    void aPictureFillsTheTileAndLosesItsLongerEnds() {
        // Three times as wide as high. To cover a square of 60 it is scaled by 0.6 to 180 x 60,
        // and the middle 60 columns are kept. Those are the green third, with red and blue cut off
        // on either side.
        QImage thirds(300, 100, QImage::Format_RGB32);
        QPainter p(&thirds);
        p.fillRect(0, 0, 100, 100, Qt::red);
        p.fillRect(100, 0, 100, 100, Qt::green);
        p.fillRect(200, 0, 100, 100, Qt::blue);
        // Ends the painting before pngOf() encodes the image.
        p.end();
        Library lib;
        Connection* c = lib.connection(QStringLiteral("pic"));
        c->setIconImageData(pngOf(thirds));
        ConnectionIconView view(c, 60);
        const QImage image = rendered(view);
        // Starts and stops short of the edges: the corners are rounded away, and the outermost
        // columns may blend with the neighbouring third.
        for (int y = 10; y < 50; y += 3)
            for (int x = 2; x < 58; ++x) {
                const QRgb px = image.pixel(x, y);
                QVERIFY2(qGreen(px) > 200 && qRed(px) < 40 && qBlue(px) < 40,
                         qPrintable(QStringLiteral("(%1,%2) = %3").arg(x).arg(y).arg(px, 8, 16)));
            }
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);  // clipped to the rounded square

        // Removing the picture brings the symbol tile back on the next paint.
        c->setIconImageData(std::nullopt);
        // Built from the connection's own symbol and colour, so the comparison holds whatever
        // defaults the connection has. The view is the one that just showed the picture, so it
        // must not hold on to it.
        GlyphIconView tile(c->iconSymbolName(), c->iconColor(), 60);
        QCOMPARE(rendered(view), rendered(tile));
    }

    void bytesThatAreNoImageShowTheSymbolTile() {
        Library lib;
        Connection* c = lib.connection(QStringLiteral("x"), ConnectionKind::webdav);
        // Symbol and colour are set away from the defaults. A match then shows that the fallback
        // uses the connection's own choices and not simply its kind's tile.
        c->setIconSymbol(QStringLiteral("star.fill"));
        c->setIconColorIndex(2);
        GlyphIconView tile(QStringLiteral("star.fill"), sharedPalette().at(2), 28);
        const QImage expected = rendered(tile);
        // Three ways of not being a picture: text, no bytes at all though a value is set, and the
        // eight bytes a PNG opens with and nothing more. The last would pass a look at the header
        // and fails only when decoded.
        for (const QByteArray& bytes :
             {QByteArray("not an image at all"), QByteArray(), QByteArray("\x89PNG\r\n\x1a\n", 8)}) {
            c->setIconImageData(bytes);
            ConnectionIconView view(c, 28);
            QCOMPARE(rendered(view), expected);
        }
    }

    void aConnectionWithoutChoicesDrawsItsKindAtThePlainGlyphSize() {
        Library lib;
        Connection* c = lib.connection(QStringLiteral("box"), ConnectionKind::ssh);
        ConnectionIconView view(c, 48);
        GlyphIconView plain(QStringLiteral("terminal.fill"), kindColor(ConnectionKind::ssh), 48);
        KindIconView kind(ConnectionKind::ssh, 48);
        const QImage drawn = rendered(view);
        QCOMPARE(drawn, rendered(plain));
        // Guards the comparison above: if both glyph sizes drew alike, it would prove nothing. At
        // 48 the glyph is 22.08 on the plain tile and 23.04 on the kind's.
        QVERIFY(drawn != rendered(kind));

        Workspace* w = lib.workspace(QStringLiteral("W"));
        WorkspaceIconView workspaceView(w, 30);
        // A workspace with nothing chosen takes this symbol and the palette's first colour, index
        // 0.
        GlyphIconView workspaceTile(QStringLiteral("square.on.square.fill"), workspacePaletteColor(0), 30);
        QCOMPARE(rendered(workspaceView), rendered(workspaceTile));
    }

    void fileTypeIconsByExtensionThenLanguage() {
        // The detector is shared by the whole process, so it is set here rather than left to
        // whatever ran before. The rows that go by language depend on it.
        installFileTypeLanguageDetection();
        struct Case {
            const char* name;
            bool folder;
            const char* symbol;
            FileTypeTint tint;
        };
        using T = FileTypeTint;
        // The rows are picked for the order of the rules. Case doesn't matter ("slides.KEY" is a
        // key like "server.key"), only the last suffix counts ("archive.tar.gz" goes by gz), and
        // being a folder beats the suffix ("photos.png"). "LICENSE" has neither a known suffix nor
        // a language and ends as the plain document.
        const Case cases[] = {
            {"Photo.JPG", false, "photo", T::purple},
            {"server.key", false, "lock.fill", T::gold},
            {"slides.KEY", false, "lock.fill", T::gold},
            {"archive.tar.gz", false, "archivebox.fill", T::gold},
            {"Cargo.lock", false, "lock.doc", T::green},
            {"poetry.lock", false, "lock.doc", T::green},
            {"notes.log", false, "text.alignleft", T::secondary},
            {"README.md", false, "text.book.closed.fill", T::orange},
            {"main.go", false, "curlybraces", T::codeBlue},
            {"Dockerfile", false, "terminal.fill", T::teal},
            {"query.sql", false, "cylinder.split.1x2.fill", T::green},
            {"data.sqlite", false, "cylinder.split.1x2.fill", T::green},
            {"photos.png", true, "folder.fill", T::folderBlue},
            {"LICENSE", false, "doc", T::secondary},
            {".bashrc", false, "terminal.fill", T::teal},
            // Names only the editor's detection knows.
            {"CMakeLists.txt", false, "terminal.fill", T::teal},
            {"Gemfile", false, "curlybraces", T::codeBlue},
            {".env.staging", false, "list.bullet.rectangle.fill", T::green},
            {"report.pdf", false, "doc.richtext", T::orange},
        };
        for (const Case& c : cases) {
            const FileTypeIcon icon = FileTypeIcon::icon(QString::fromUtf8(c.name), c.folder);
            // Compares symbol and tint together, so the right drawing in the wrong colour fails
            // too.
            QCOMPARE(icon, (FileTypeIcon{QString::fromLatin1(c.symbol), c.tint}));
        }
        const QPalette palette = QApplication::palette();
        QCOMPARE(FileTypeIcon::folder().color(palette), QColor::fromRgbF(0.35f, 0.62f, 0.95f));
        // Only its translucency is checked here, not a particular colour.
        QCOMPARE(FileTypeIcon::fallback().color(palette).alphaF() < 1.0f, true);
    }

    void detectionGetsTheNameAsGivenAndCanBeSwapped() {
        // Shared ownership lets the test keep its own hold on the probe, to change the answer and
        // read the recorded names after handing it over.
        auto probe = std::make_shared<LanguageProbe>();
        probe->answer = QStringLiteral("rust");
        FileTypeIcon::setLanguageDetector(probe);
        QCOMPARE(FileTypeIcon::icon(QStringLiteral("LICENSE"), false).symbol, QStringLiteral("curlybraces"));
        QCOMPARE(FileTypeIcon::icon(QStringLiteral("Cargo.lock"), false).symbol, QStringLiteral("lock.doc"));
        QCOMPARE(FileTypeIcon::icon(QStringLiteral("dir"), true), FileTypeIcon::folder());
        // One question for three icons: "Cargo.lock" was settled by its suffix and "dir" by being
        // a folder, so the detector is asked only when neither decides.
        QCOMPARE(probe->asked, QStringList{QStringLiteral("LICENSE")});
        probe->answer = QStringLiteral("no such language");
        // A language without a row in the table is treated like no language at all and gives the
        // fallback.
        QCOMPARE(FileTypeIcon::icon(QStringLiteral("Makefile"), false), FileTypeIcon::fallback());
        // Without the editor's detection no name has a language.
        FileTypeIcon::setLanguageDetector(nullptr);
        QCOMPARE(FileTypeIcon::icon(QStringLiteral("Makefile"), false), FileTypeIcon::fallback());
        // Puts the editor's detection back, because the detector is static and the next tests
        // would otherwise run without one. The last check shows that it works again.
        installFileTypeLanguageDetection();
        QCOMPARE(FileTypeIcon::icon(QStringLiteral("Makefile"), false).symbol, QStringLiteral("terminal.fill"));
    }

    void theFileTypeViewPaintsTheSymbolInItsTint() {
        FileTypeIconView view(QStringLiteral("photos"), true);
        // No layout holds this view, so it is given its preferred size by hand before being
        // painted.
        view.resize(view.sizeHint());
        QCOMPARE(view.width(), 20);
        const QImage image = rendered(view);
        QVERIFY(paintedPixels(image) > 20);
        const QColor blue = QColor::fromRgbF(0.35f, 0.62f, 0.95f);
        bool sawTint = false;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb px = image.pixel(x, y);
                // Looks only at fully opaque pixels, since those on the edges mix the tint with
                // what lies behind. The small tolerance allows for rounding between the colour's
                // fractions and whole channel values.
                if (qAlpha(px) == 255 && qAbs(qRed(px) - blue.red()) < 3 && qAbs(qBlue(px) - blue.blue()) < 3)
                    sawTint = true;
            }
        QVERIFY(sawTint);
    }
};

ORVEL_QTEST_ENTRY(widgets_icons) {
    TestIcons test;
    return runWidgetTest(&test, argc, argv);
}

}  // namespace tst_icons

#include "tst_icons.moc"
