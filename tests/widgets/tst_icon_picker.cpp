// The icon and colour picker and the no-results view, driven offscreen.

#include "widget_support.h"

#include "library/records/ColorText.h"
#include "widgets/ui/pickers/ColorPanelBridge.h"
#include "widgets/ui/pickers/ColorSwatch.h"
#include "widgets/ui/pickers/IconPickerPopover.h"
#include "widgets/ui/SearchEmptyView.h"

#include <QBuffer>
#include <QColorDialog>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <limits>
#include <sys/stat.h>
#include "support/QtestEntry.h"

namespace tst_icon_picker {

using namespace widgettest;

namespace {

// Handed to each picker as its automatic colour, and expected back from displayColor() when
// automatic is allowed and the index names no palette colour.
const QColor automaticGrey(120, 120, 120);

// Leaves the symbol and the picture at their defaults, so the choice has neither of its own. An
// index of -1 is how these tests ask for the automatic colour.
IconChoice choiceWith(qint64 colorIndex, bool usesCustomColor = false, const QColor& custom = QColor(10, 20, 30)) {
    IconChoice c;
    c.colorIndex = colorIndex;
    c.usesCustomColor = usesCustomColor;
    c.customColor = custom;
    return c;
}

// Counts the swatches on each visual line by walking them in order (automatic if there is one,
// palette, custom) and opening a new count when y changes. Twelve swatches with eight to a line
// give {8, 4}. The picker must have been shown, since positions mean nothing before its layout has
// run.
QList<int> swatchLines(const IconPickerPopover& picker) {
    QList<ColorSwatch*> all;
    if (picker.automaticSwatch()) all.append(picker.automaticSwatch());
    all += picker.paletteSwatches();
    all.append(picker.customSwatch());
    QList<int> lines;
    // No laid-out swatch sits at -1, so the first one opens a line and lines.last() below has an
    // entry to count in.
    int lastY = -1;
    for (ColorSwatch* s : all) {
        if (s->y() != lastY) {
            lines.append(0);
            lastY = s->y();
        }
        ++lines.last();
    }
    return lines;
}

// Gathers every selected swatch instead of stopping at the first, so comparing with a list of one
// name also proves that no second swatch is selected.
QStringList selectedSwatchNames(const IconPickerPopover& picker) {
    QStringList out;
    if (picker.automaticSwatch() && picker.automaticSwatch()->isSelected()) out.append(QStringLiteral("Automatic"));
    for (ColorSwatch* s : picker.paletteSwatches())
        if (s->isSelected()) out.append(s->accessibleName());
    if (picker.customSwatch()->isSelected()) out.append(QStringLiteral("Custom"));
    return out;
}

// Random pixels, so the encoded file stays large.
QImage noise(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    auto* rng = QRandomGenerator::global();
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        // Each draw fills a whole pixel, alpha included. The pixels differ from run to run, so
        // tests can rely on sizes and on bytes they hold themselves, not on particular colours.
        for (int x = 0; x < width; ++x) line[x] = rng->generate();
    }
    return image;
}

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The file closes as f leaves scope, so its content is complete when the caller gets the path. A
// failure ends the run with qFatal because QVERIFY, which returns without a value, can't be used
// in a function that returns one.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
    f.write(bytes);
    return path;
}

// Tells the format from the bytes, as no file name is involved, and asks for it while the buffer
// is still at its start. Bytes that don't decode give an empty size, which matches none of the
// sizes expected.
QSize decodedSize(const QByteArray& bytes, QByteArray* format) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    *format = reader.format();
    return reader.read().size();
}

}  // namespace

class TestIconPicker : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tilesDropTheDefaultSymbolAndTheGeometryIsFixed() {
        // The tile counts fit a list of 18 symbols that holds the first default but not the
        // second. The default goes in front and is dropped from the rest: 1 + 17 = 18 tiles,
        // against 1 + 18 = 19. The swatch lines lose one entry, the automatic swatch, where that
        // isn't allowed.
        const struct {
            QString defaultSymbol;
            bool allowsAutomatic;
            int tiles;
            QList<int> lines;
        } cases[] = {
            {QStringLiteral("terminal.fill"), true, 18, {8, 4}},
            {QStringLiteral("square.on.square.fill"), false, 19, {8, 3}},
        };
        for (const auto& c : cases) {
            IconPickerPopover picker(choiceWith(c.allowsAutomatic ? -1 : 0), true, c.defaultSymbol, automaticGrey,
                                     c.allowsAutomatic);
            // Shown first because the widths and positions below exist only once the layout has
            // run.
            picker.show();
            QVERIFY(picker.windowFlags().testFlag(Qt::Popup));
            QCOMPARE(picker.tiles().size(), c.tiles);
            QCOMPARE(picker.tileSymbols().first(), c.defaultSymbol);
            QCOMPARE(picker.tileSymbols().count(c.defaultSymbol), 1);
            // Six tiles of 34 and the five gaps of 7 between them: 204 + 35 = 239. The popover is
            // 28 wider than that, 267.
            QCOMPARE(picker.symbolGrid()->width(), 239);
            QCOMPARE(picker.colorRow()->width(), 239);
            QCOMPARE(picker.width(), 267);
            QCOMPARE(picker.customSwatch()->width(), 20);
            QCOMPARE(swatchLines(picker), c.lines);
            // The first line of tiles: six, 34 wide, 7 apart.
            QCOMPARE(picker.tiles().at(1)->x() - picker.tiles().at(0)->x(), 41);
            // The seventh tile is the first of the second line, one tile and one gap further down:
            // 34 + 7 = 41.
            QCOMPARE(picker.tiles().at(6)->y() - picker.tiles().at(0)->y(), 41);
        }
    }

    void defaultsSelectTheDefaultTileAndColourAndDisableReset() {
        for (bool allowsAutomatic : {false, true}) {
            // The default colour depends on the flag: -1 is automatic where that is allowed, and
            // otherwise index 0, the palette's Orange, is the default.
            IconPickerPopover picker(choiceWith(allowsAutomatic ? -1 : 0), true,
                                     QStringLiteral("square.on.square.fill"), automaticGrey, allowsAutomatic);
            // Comparing the whole list shows that the default tile is selected and that no other
            // tile is.
            QList<bool> expected(picker.tiles().size(), false);
            expected[0] = true;
            QCOMPARE(picker.selectedTiles(), expected);
            QCOMPARE(selectedSwatchNames(picker),
                     QStringList{allowsAutomatic ? QStringLiteral("Automatic") : QStringLiteral("Orange")});
            QVERIFY(picker.isAtDefaults());
            QVERIFY(!picker.resetButton()->isEnabled());
            QVERIFY(picker.imageButton() != nullptr);
            QCOMPARE(picker.imageButton()->text(), QStringLiteral("Custom Image\u2026"));
        }
        // The second argument says whether pictures are offered. Without them the button isn't
        // built at all, so callers of imageButton() must expect null.
        IconPickerPopover noPicture(choiceWith(-1), false, QStringLiteral("globe"), automaticGrey, true);
        QCOMPARE(noPicture.imageButton(), nullptr);
    }

    void anIndexOutsideThePaletteSelectsNoPaletteSwatch() {
        // One index past the end of the palette and one below zero. With automatic allowed both
        // show the automatic colour, but only the negative one selects the Automatic swatch; 25
        // leaves every swatch unselected.
        for (qint64 index : {qint64(25), qint64(-7)}) {
            IconPickerPopover picker(choiceWith(index), true, QStringLiteral("globe"), automaticGrey, true);
            QCOMPARE(selectedSwatchNames(picker), index < 0 ? QStringList{QStringLiteral("Automatic")} : QStringList{});
            QCOMPARE(picker.displayColor(), automaticGrey);
        }
        // A workspace's index is shown as the sidebar draws it: its magnitude modulo 10.
        const std::pair<qint64, int> wrapped[] = {
            {25, 5}, {-7, 7}, {qint64(1) << 62, 4}, {std::numeric_limits<qint64>::min(), 8}};
        // The last two values test the arithmetic. 2^62 is 4611686018427387904, which ends in 4.
        // The smallest qint64 is -9223372036854775808, whose magnitude doesn't fit in a qint64, so
        // it can't simply be negated; its last digit gives 8.
        for (const auto& [index, shown] : wrapped) {
            IconPickerPopover picker(choiceWith(index), true, QStringLiteral("globe"), automaticGrey, false);
            QCOMPARE(picker.displayColor(), sharedPalette().at(shown));
        }
    }

    void symbolsAndResetEditTheChoice() {
        IconChoice start = choiceWith(-1);
        // These bytes are no real image. For the tiles and the reset button, a picture is in force
        // as soon as bytes are set.
        start.imageData = QByteArray("picture");
        IconPickerPopover picker(start, true, QStringLiteral("globe"), automaticGrey, true);
        QSignalSpy changes(&picker, &IconPickerPopover::changed);
        // A picture in force selects no tile.
        QVERIFY(!picker.selectedTiles().contains(true));
        QVERIFY(picker.resetButton()->isEnabled());

        // Picking a symbol also drops the picture, otherwise the picture would go on covering the
        // symbol. Both edits arrive as a single changed signal.
        QTest::mouseClick(picker.tiles().at(3), Qt::LeftButton);
        QCOMPARE(picker.choice().symbol, picker.tileSymbols().at(3));
        QCOMPARE(picker.choice().imageData, std::nullopt);
        QVERIFY(picker.selectedTiles().at(3));
        QCOMPARE(changes.size(), 1);

        QTest::mouseClick(picker.paletteSwatches().at(4), Qt::LeftButton);
        QCOMPARE(picker.choice().colorIndex, 4);
        QCOMPARE(picker.displayColor(), sharedPalette().at(4));

        // The default tile means "no symbol of its own".
        QTest::mouseClick(picker.tiles().at(0), Qt::LeftButton);
        QCOMPARE(picker.choice().symbol, QString());
        QVERIFY(picker.selectedTiles().at(0));

        QTest::mouseClick(picker.resetButton(), Qt::LeftButton);
        // One reset undoes both edits: the palette index goes from 4 back to -1, and the symbol
        // stays empty.
        QCOMPARE(picker.choice(), choiceWith(-1));
        QVERIFY(!picker.resetButton()->isEnabled());
    }

    void customColourComesFromThePanelUntilThePickerCloses() {
        // Begins on palette colour 2 with a custom colour stored but not in use. That stored
        // colour is the one the panel has to open with.
        IconPickerPopover picker(choiceWith(2, false, QColor(10, 20, 30)), true, QStringLiteral("globe"), automaticGrey,
                                 true);
        picker.show();
        QTest::mouseClick(picker.customSwatch(), Qt::LeftButton, {}, picker.customSwatch()->rect().center());
        // In force at once, before the panel reports anything.
        QVERIFY(picker.choice().usesCustomColor);
        QCOMPARE(selectedSwatchNames(picker), QStringList{QStringLiteral("Custom")});
        // The panel is shared and not owned by this picker, which is why it outlives the picker's
        // closing further down.
        QColorDialog* panel = ColorPanelBridge::shared().panel();
        QVERIFY(panel->isVisible());
        // The panel is a tool window beside the popup, which stays open.
        QVERIFY(picker.isVisible());
        QVERIFY(panel->windowFlags().testFlag(Qt::Tool));
        QCOMPARE(panel->currentColor(), QColor(10, 20, 30));

        panel->setCurrentColor(QColor(200, 40, 40));
        QCOMPARE(picker.choice().customColor, QColor(200, 40, 40));
        QCOMPARE(picker.displayColor(), QColor(200, 40, 40));

        // The popup holds the mouse: a press on the panel's colour field picks there and
        // leaves the popup open.
        picker.move(0, 0);
        // Leaves a gap of 50 between the two windows, so that a point on the panel is sure to lie
        // outside the popup.
        panel->move(picker.width() + 50, 0);
        // The colour field is a private class of Qt's dialog, so it is found by its class name.
        // Matching only the end of the name allows for a namespace in front.
        QWidget* field = nullptr;
        for (QWidget* w : panel->findChildren<QWidget*>())
            if (QByteArray(w->metaObject()->className()).endsWith("QColorPicker")) field = w;
        QVERIFY(field);
        // The press is sent to the popup, in the popup's coordinates, because an open popup gets
        // the mouse events even for points outside itself. Such a press would normally close it.
        const QPoint onField = picker.mapFromGlobal(field->mapToGlobal(QPoint(5, 5)));
        QVERIFY(!picker.rect().contains(onField));
        QTest::mousePress(&picker, Qt::LeftButton, {}, onField);
        QTest::mouseRelease(&picker, Qt::LeftButton, {}, onField);
        QVERIFY(picker.isVisible());
        // Which colour lies at (5, 5) isn't fixed here. It is enough that the colour changed and
        // that the picker holds the panel's colour as opaque() returns it.
        QVERIFY(picker.choice().customColor != QColor(200, 40, 40));
        QCOMPARE(picker.choice().customColor, ColorPanelBridge::opaque(panel->currentColor()));
        // Back to a known colour, which the steps below expect to find kept.
        panel->setCurrentColor(QColor(200, 40, 40));

        // A palette colour turns the custom one off but keeps it.
        QTest::mouseClick(picker.paletteSwatches().at(1), Qt::LeftButton);
        QVERIFY(!picker.choice().usesCustomColor);
        QCOMPARE(picker.choice().customColor, QColor(200, 40, 40));
        QTest::mouseClick(picker.customSwatch(), Qt::LeftButton, {}, picker.customSwatch()->rect().center());
        QVERIFY(picker.choice().usesCustomColor);
        QCOMPARE(panel->currentColor(), QColor(200, 40, 40));

        // Closed, the picker hears the panel no more; the panel stays.
        picker.hide();
        // Taken after hiding, so the comparison below covers only what the panel does once the
        // picker is closed.
        const IconChoice closed = picker.choice();
        panel->setCurrentColor(QColor(0, 0, 255));
        QVERIFY(panel->isVisible());
        QCOMPARE(picker.choice(), closed);
        // The shared panel would otherwise stay on screen into the tests that follow.
        panel->hide();
    }

    void picturesAreCheckedBoundedAndShrunk() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        IconPickerPopover picker(choiceWith(-1), true, QStringLiteral("globe"), automaticGrey, true);
        QSignalSpy changes(&picker, &IconPickerPopover::changed);

        // Not pictures, or too big to read: nothing changes.
        const QString text = writeFile(dir, QStringLiteral("notes.png"), "just some text\n");
        QVERIFY(!picker.takeImageFile(text));
        QVERIFY(!picker.takeImageFile(dir.filePath(QStringLiteral("missing.png"))));
        const QByteArray small = encoded(noise(64, 64), "PNG");
        QByteArray padded = small;
        padded.append(QByteArray(10 * 1024 * 1024, '\0'));  // still decodes; only the size refuses it
        // Shows that the padded bytes decode when handed over directly, so the refusal of the same
        // bytes as a file comes from the file's size.
        QVERIFY(IconPickerPopover::storedImage(padded).has_value());
        QVERIFY(!picker.takeImageFile(writeFile(dir, QStringLiteral("huge.png"), padded)));
        // Opening a pipe for reading waits for a writer, and here there is none. The picker has to
        // turn the pipe down without such an open, or the test would hang.
        const QString fifo = dir.filePath(QStringLiteral("pipe.png"));
        QCOMPARE(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
        QVERIFY(!picker.takeImageFile(fifo));
        QCOMPARE(changes.size(), 0);
        QCOMPARE(picker.choice().imageData, std::nullopt);

        // A small picture is kept byte for byte; the symbol stays.
        picker.chooseSymbol(QStringLiteral("globe"));
        // Choosing the symbol may have signalled as well; cleared, the count of 1 belongs to the
        // picture alone.
        changes.clear();
        QVERIFY(picker.takeImageFile(writeFile(dir, QStringLiteral("small.png"), small)));
        QCOMPARE(picker.choice().imageData, small);
        QCOMPARE(picker.choice().symbol, QStringLiteral("globe"));
        QCOMPARE(changes.size(), 1);
        QVERIFY(!picker.selectedTiles().contains(true));

        // A large photo is stored as a PNG at most 256 long.
        const QByteArray photo = encoded(noise(4000, 3000), "JPEG");
        QVERIFY(picker.takeImageFile(writeFile(dir, QStringLiteral("photo.jpg"), photo)));
        QByteArray format;
        // The longer side comes down to 256 and the other follows: 3000 x 256 / 4000 = 192.
        QCOMPARE(decodedSize(*picker.choice().imageData, &format), QSize(256, 192));
        QCOMPARE(format, QByteArray("png"));

        // Small in pixels but over 1 MiB: shrunk too.
        const QByteArray heavy = encoded(noise(512, 512), "PNG");
        // 512 x 512 pixels of four bytes are exactly 1 MiB, and noise hardly compresses, so the
        // PNG's own overhead takes the file over the limit. The check makes sure of it.
        QVERIFY(heavy.size() > 1024 * 1024);
        QVERIFY(picker.takeImageFile(writeFile(dir, QStringLiteral("heavy.png"), heavy)));
        QCOMPARE(decodedSize(*picker.choice().imageData, &format), QSize(256, 256));

        // Tall and narrow keeps its shape.
        QVERIFY(picker.takeImageFile(writeFile(dir, QStringLiteral("tall.png"), encoded(noise(100, 1000), "PNG"))));
        // 100 x 256 / 1000 is 25.6; the fraction is dropped, not rounded up.
        QCOMPARE(decodedSize(*picker.choice().imageData, &format), QSize(25, 256));

        // Reset removes the picture.
        picker.reset();
        QCOMPARE(picker.choice().imageData, std::nullopt);

        // Without a picture binding no file is taken.
        IconPickerPopover noPicture(choiceWith(-1), false, QStringLiteral("globe"), automaticGrey, true);
        // The same file was accepted above by a picker that offers pictures, so only the flag can
        // be the reason for this refusal.
        QVERIFY(!noPicture.takeImageFile(dir.filePath(QStringLiteral("small.png"))));
    }

    void searchEmptyViewNamesTheSearch() {
        SearchEmptyView view(QStringLiteral("a\u201Cb"), QStringLiteral("Try a different name."));
        // A quotation mark inside the search stays as typed, between the pair the view puts around
        // it.
        QCOMPARE(view.titleLabel()->text(), QStringLiteral("No Results for \u201Ca\u201Cb\u201D"));
        QCOMPARE(view.hintLabel()->text(), QStringLiteral("Try a different name."));
        QCOMPARE(view.titleLabel()->textFormat(), Qt::PlainText);
        // As plain text the tags appear as characters; read as rich text they would vanish and
        // turn the x bold.
        view.setSearchText(QStringLiteral("<b>x</b>"));
        QCOMPARE(view.titleLabel()->text(), QStringLiteral("No Results for \u201C<b>x</b>\u201D"));
    }
};

ORVEL_QTEST_ENTRY(widgets_icon_picker) {
    TestIconPicker test;
    return runWidgetTest(&test, argc, argv);
}

}  // namespace tst_icon_picker

#include "tst_icon_picker.moc"
