// The image comparison offscreen, over pictures the test makes: the header's picker, slider and
// summary, the four displays as grabbed, the swipe line dragged with the mouse, the mode shared
// by every open comparison, and two files opened through the binary loader as a person opens them.
#include "compare/ui/BinaryCompareView.h"
#include "compare/ui/ImageCompareView.h"

#include "common/text/ByteCount.h"
#include "common/prefs/DefaultsSuite.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QLabel>
#include <QLocale>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include "support/QtestEntry.h"

namespace image_compare_view_test {

namespace {

QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QImage filled(int width, int height, QRgb colour) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

const QRgb red = qRgb(255, 0, 0);
const QRgb blue = qRgb(0, 0, 255);
const QColor changed(230, 20, 40);

// A is 40 × 30 red; B is 20 × 30, red in its first 10 columns and blue after, so the canvas is
// 40 × 30 with columns 0–9 equal, 10–19 changed, and 20–39 covered by A alone.
QImage pictureB() {
    QImage b = filled(20, 30, blue);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 10; ++x) b.setPixel(x, y, red);
    return b;
}

ImageCompareSides sidesOf(const std::optional<QImage>& left, const std::optional<QImage>& right) {
    ImageCompareSides sides;
    if (left) {
        const QByteArray bytes = png(*left);
        sides.left = ImageDiff::decode(bytes);
        sides.leftBytes = bytes.size();
    }
    if (right) {
        const QByteArray bytes = png(*right);
        sides.right = ImageDiff::decode(bytes);
        sides.rightBytes = bytes.size();
    }
    if (sides.left && sides.right) sides.comparison = ImageDiff::compare(sides.left->image, sides.right->image);
    return sides;
}

class Suite {
public:
    Suite() : suite(dir.filePath(QStringLiteral("defaults.json"))) {}
    QTemporaryDir dir;
    DefaultsSuite suite;
};

bool isCheckerboard(const QColor& c) {
    const auto near = [](int v, int want) { return std::abs(v - want) <= 1; };
    return c.red() == c.green() && c.green() == c.blue() && (near(c.red(), 245) || near(c.red(), 219));
}

// The grabbed colour at a canvas pixel's centre.
QColor atCanvas(ImagePictureStack* stack, const QSize& canvas, int x, int y) {
    const QImage grab = stack->grab().toImage();
    const qreal sx = qreal(stack->width()) / canvas.width();
    const qreal sy = qreal(stack->height()) / canvas.height();
    return grab.pixelColor(int((x + 0.5) * sx), int((y + 0.5) * sy));
}

void show(QWidget& view) {
    view.resize(800, 600);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
}

void saveShot(QWidget& view, const QString& name) {
    const QString folder = qEnvironmentVariable("ORVEL_SCREENSHOT_DIR");
    if (!folder.isEmpty()) QVERIFY(view.grab().save(folder + QStringLiteral("/") + name));
}

}  // namespace

class TestImageCompareView : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_home;

private Q_SLOTS:
    void initTestCase() {
        // The binary loader's views read the app-group suite: keep it out of the real home.
        qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", m_home.filePath(QStringLiteral("data")).toUtf8());
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void withoutAComparisonOnlySideBySideShows() {
        Suite prefs;
        prefs.suite.setString(QString::fromLatin1(ImageCompareModel::modeKey), QStringLiteral("overlay"));
        for (const bool leftMissing : {true, false}) {
            const auto sides =
                leftMissing ? sidesOf(std::nullopt, filled(8, 8, red)) : sidesOf(filled(8, 8, red), std::nullopt);
            ImageCompareView view(sides, false, nullptr, &prefs.suite);
            show(view);
            QVERIFY(!view.picker()->isEnabled());
            QCOMPARE(view.picker()->toolTip(), QStringLiteral("Only one side has a picture"));
            // The picker keeps showing the stored mode; there is no slider.
            QVERIFY(view.modeButton(ImageCompareMode::overlay)->isChecked());
            QVERIFY(!view.opacityControls()->isVisible());
            QCOMPARE(view.shownMode(), ImageCompareMode::sideBySide);
            QVERIFY(view.pane(0) && view.pane(1) && !view.pictureStack());
            QCOMPARE(view.summaryLabel()->text(),
                     leftMissing ? QStringLiteral("Only in B") : QStringLiteral("Only in A"));

            // The side without a file says so and shows the photo symbol; the other shows its picture.
            ImagePicturePane* empty = view.pane(leftMissing ? 0 : 1);
            ImagePicturePane* full = view.pane(leftMissing ? 1 : 0);
            QCOMPARE(empty->caption()->textLabel()->text(), QStringLiteral("No file on this side"));
            QVERIFY(empty->symbol());
            QCOMPARE(empty->symbol()->pixmap().toImage(),
                     SymbolCatalog::pixmap(QStringLiteral("photo"), 28, UiStyle::tertiary(empty->palette()),
                                           empty->devicePixelRatioF())
                         .toImage());
            QVERIFY(empty->pictureRect().isEmpty());
            QVERIFY(!full->symbol());
            QVERIFY(!full->pictureRect().isEmpty());
        }

        // Pictures too large to compare: both shown side by side, the picker still disabled.
        auto tooLarge = sidesOf(filled(8, 8, red), filled(8, 8, blue));
        tooLarge.comparison.reset();
        ImageCompareView view(tooLarge, false, nullptr, &prefs.suite);
        QVERIFY(!view.picker()->isEnabled());
        QCOMPARE(view.shownMode(), ImageCompareMode::sideBySide);
        QCOMPARE(view.summaryLabel()->text(), QStringLiteral("Too large to compare pixel by pixel"));

        // Identical pictures still have a comparison, so the picker is enabled and the mode applies.
        ImageCompareView identical(sidesOf(filled(8, 8, red), filled(8, 8, red)), true, nullptr, &prefs.suite);
        show(identical);
        QVERIFY(identical.picker()->isEnabled());
        QCOMPARE(identical.picker()->toolTip(), QStringLiteral("How to show the two pictures"));
        QCOMPARE(identical.summaryLabel()->text(), QStringLiteral("The files are identical"));
        QCOMPARE(identical.shownMode(), ImageCompareMode::overlay);
        QVERIFY(identical.opacityControls()->isVisible());
    }

    void captionsAndPanesUseEachDecodedPicture() {
        Suite prefs;
        const auto sides = sidesOf(filled(640, 480, red), filled(200, 600, blue));
        ImageCompareView view(sides, false, nullptr, &prefs.suite);
        show(view);
        QCOMPARE(view.pane(0)->caption()->chip()->text(), QStringLiteral("A"));
        QCOMPARE(view.pane(1)->caption()->chip()->text(), QStringLiteral("B"));
        // The picture's own size, not the 640 × 600 canvas.
        QCOMPARE(view.pane(0)->caption()->textLabel()->text(),
                 QStringLiteral("PNG \u00B7 640 \u00D7 480 \u00B7 ") + formatByteCount(sides.leftBytes));
        QCOMPARE(view.pane(1)->caption()->textLabel()->text(),
                 QStringLiteral("PNG \u00B7 200 \u00D7 600 \u00B7 ") + formatByteCount(sides.rightBytes));
        // Each pane fits its own picture: B keeps its own 1 : 3 shape.
        const QRectF a = view.pane(0)->pictureRect();
        const QRectF b = view.pane(1)->pictureRect();
        QVERIFY(!a.isEmpty() && !b.isEmpty());
        QCOMPARE(qRound(a.width() * 480 / a.height()), 640);
        QCOMPARE(qRound(b.height() / b.width() * 200), 600);

        // The swipe footer's captions are the same, from the decoded pictures.
        prefs.suite.setString(QString::fromLatin1(ImageCompareModel::modeKey), QStringLiteral("swipe"));
        ImageCompareView swipe(sides, false, nullptr, &prefs.suite);
        QCOMPARE(swipe.footerCaption(0)->textLabel()->text(), view.pane(0)->caption()->textLabel()->text());
        QCOMPARE(swipe.footerCaption(1)->textLabel()->text(), view.pane(1)->caption()->textLabel()->text());
    }

    void swipeDragsTheLineAcrossThePicture() {
        Suite prefs;
        prefs.suite.setString(QString::fromLatin1(ImageCompareModel::modeKey), QStringLiteral("swipe"));
        ImageCompareView view(sidesOf(filled(40, 30, red), pictureB()), false, nullptr, &prefs.suite);
        show(view);
        ImagePictureStack* stack = view.pictureStack();
        QVERIFY(stack);
        QCOMPARE(view.swipe(), 0.5);
        QCOMPARE(stack->toolTip(), QStringLiteral("Drag: A is left of the line, B is right of it"));
        QVERIFY(stack->testAttribute(Qt::WA_SetCursor));
        QCOMPARE(stack->cursor().shape(), Qt::SplitHCursor);
        const QSize canvas(40, 30);
        const int w = stack->width();
        QVERIFY(w > 40);

        // Centred on the pointer: two pixels from x − 1.
        const int y = stack->height() / 2;
        QTest::mousePress(stack, Qt::LeftButton, {}, QPoint(w / 4, y));
        QCOMPARE(view.swipe(), qreal(w / 4) / w);
        QCOMPARE(stack->swipeLine(), QRectF(w / 4 - 1, 0, 2, stack->height()));
        const QImage grab = stack->grab().toImage();
        const QColor accent = UiStyle::accent(stack->palette());
        QCOMPARE(grab.pixelColor(w / 4 - 1, y), accent);
        QCOMPARE(grab.pixelColor(w / 4, y), accent);
        QVERIFY(grab.pixelColor(w / 4 + 1, y) != accent);
        // A left of the line (red), B right of it: blue in B's columns 10–19, its uncovered part
        // showing B's checkerboard.
        QCOMPARE(atCanvas(stack, canvas, 2, 15), QColor(red));
        QCOMPARE(atCanvas(stack, canvas, 15, 15), QColor(blue));
        QVERIFY(isCheckerboard(atCanvas(stack, canvas, 30, 15)));

        // Left of the picture: B covers all of it; beyond the right edge A does.
        QTest::mouseMove(stack, QPoint(-30, y));
        QCOMPARE(view.swipe(), 0.0);
        QCOMPARE(atCanvas(stack, canvas, 0, 15), QColor(red));  // B's own red
        // Enlarged by a whole factor with smoothing off: B's red and blue meet without a blend.
        const qreal factor = qreal(w) / canvas.width();
        QCOMPARE(factor, std::floor(factor));
        const QImage sharp = stack->grab().toImage();
        QCOMPARE(sharp.pixelColor(int(10 * factor) - 1, y), QColor(red));
        QCOMPARE(sharp.pixelColor(int(10 * factor), y), QColor(blue));
        QCOMPARE(atCanvas(stack, canvas, 15, 15), QColor(blue));
        QVERIFY(isCheckerboard(atCanvas(stack, canvas, 30, 15)));
        QTest::mouseMove(stack, QPoint(w + 50, y));
        QCOMPARE(view.swipe(), 1.0);
        QCOMPARE(atCanvas(stack, canvas, 15, 15), QColor(red));
        QCOMPARE(atCanvas(stack, canvas, 30, 15), QColor(red));
        QTest::mouseRelease(stack, Qt::LeftButton, {}, QPoint(w + 50, y));
        QCOMPARE(view.swipe(), 1.0);
        saveShot(view, QStringLiteral("image-compare-swipe.png"));

        // Moving without a button pressed leaves the line where the drag left it.
        QTest::mouseMove(stack, QPoint(w / 2, y));
        QCOMPARE(view.swipe(), 1.0);

        // The line lives as long as the view: another display and back keeps it, a new view
        // starts at the middle again, and nothing of it is stored.
        view.modeButton(ImageCompareMode::overlay)->click();
        view.modeButton(ImageCompareMode::swipe)->click();
        QCOMPARE(view.pictureStack()->swipe(), 1.0);
        ImageCompareView again(sidesOf(filled(40, 30, red), pictureB()), false, nullptr, &prefs.suite);
        QCOMPARE(again.swipe(), 0.5);
        QCOMPARE(again.pictureStack()->swipe(), 0.5);
        QCOMPARE(prefs.suite.storedKeys(), QStringList{QString::fromLatin1(ImageCompareModel::modeKey)});
    }

    void overlayShowsBOverAAtTheSlidersOpacity() {
        Suite prefs;
        prefs.suite.setString(QString::fromLatin1(ImageCompareModel::modeKey), QStringLiteral("overlay"));
        ImageCompareView view(sidesOf(filled(40, 30, red), pictureB()), false, nullptr, &prefs.suite);
        show(view);
        const QSize canvas(40, 30);
        QVERIFY(view.opacityControls()->isVisible());
        QSlider* slider = view.opacitySlider();
        QCOMPARE(slider->accessibleName(), QStringLiteral("B opacity"));
        QCOMPARE(slider->toolTip(), QStringLiteral("How much of B shows over A"));
        QCOMPARE(view.opacity(), 0.5);
        QCOMPARE(view.footerLabel()->text(), QStringLiteral("B over A at 50%"));

        // B's layer fades as one: where both are red it stays red, its checkerboard unseen.
        QCOMPARE(atCanvas(view.pictureStack(), canvas, 5, 15), QColor(red));
        const QColor half = atCanvas(view.pictureStack(), canvas, 15, 15);
        QVERIFY2(std::abs(half.red() - 128) <= 2 && half.green() == 0 && std::abs(half.blue() - 127) <= 2,
                 qPrintable(half.name()));

        slider->setValue(slider->minimum());
        QCOMPARE(view.footerLabel()->text(), QStringLiteral("B over A at 0%"));
        for (int x : {2, 15, 30}) QCOMPARE(atCanvas(view.pictureStack(), canvas, x, 15), QColor(red));

        // At full opacity B's layer, its checkerboard too, covers A.
        slider->setValue(slider->maximum());
        QCOMPARE(view.footerLabel()->text(), QStringLiteral("B over A at 100%"));
        QCOMPARE(atCanvas(view.pictureStack(), canvas, 15, 15), QColor(blue));
        QVERIFY(isCheckerboard(atCanvas(view.pictureStack(), canvas, 30, 15)));
        // B's checkerboard from the stack's corner: a dark square where B's picture ends at
        // canvas column 20 (an even square), a light one after it.
        const QImage board = view.pictureStack()->grab().toImage();
        const int edge = 20 * view.pictureStack()->width() / canvas.width();
        QCOMPARE(board.pixelColor(edge + 3, 3), QColor(219, 219, 219));
        QCOMPARE(board.pixelColor(edge + 11, 3), QColor(245, 245, 245));
        QCOMPARE(board.pixelColor(edge + 11, 11), QColor(219, 219, 219));
        saveShot(view, QStringLiteral("image-compare-overlay.png"));

        // Every whole percent reads as itself.
        for (int value = 0; value <= 100; ++value) {
            slider->setValue(value);
            QCOMPARE(view.footerLabel()->text(), QStringLiteral("B over A at %1%").arg(value));
        }
    }

    void differenceShowsChangedPixelsInRed() {
        Suite prefs;
        prefs.suite.setString(QString::fromLatin1(ImageCompareModel::modeKey), QStringLiteral("difference"));
        ImageCompareView view(sidesOf(filled(40, 30, red), pictureB()), false, nullptr, &prefs.suite);
        show(view);
        QVERIFY(!view.opacityControls()->isVisible());
        QCOMPARE(view.footerLabel()->text(), QStringLiteral("Changed pixels in red, over a faded copy of A"));
        QCOMPARE(view.summaryLabel()->text(), QStringLiteral("900 pixels differ (75.0%)"));
        const QSize canvas(40, 30);
        // Equal red fades to grey; B's blue differs; where only A has pixels is changed too.
        QCOMPARE(atCanvas(view.pictureStack(), canvas, 5, 15), QColor(211, 211, 211));
        QCOMPARE(atCanvas(view.pictureStack(), canvas, 15, 15), changed);
        QCOMPARE(atCanvas(view.pictureStack(), canvas, 30, 15), changed);
        // Both share the canvas's one scale: the stack is the canvas fitted, 40 : 30.
        QCOMPARE(view.pictureStack()->width() * 30, view.pictureStack()->height() * 40);
        saveShot(view, QStringLiteral("image-compare-difference.png"));
    }

    void thePickerSetsTheModeOfEveryOpenComparison() {
        Suite prefs;
        const auto sides = sidesOf(filled(40, 30, red), pictureB());
        QLabel* accessory = new QLabel(QStringLiteral("Export"));
        ImageCompareView first(sides, false, accessory, &prefs.suite);
        ImageCompareView second(sides, false, nullptr, &prefs.suite);
        QCOMPARE(accessory->parentWidget()->parentWidget(), &first);
        QCOMPARE(first.shownMode(), ImageCompareMode::sideBySide);
        QVERIFY(first.modeButton(ImageCompareMode::sideBySide)->isChecked());
        struct Step {
            ImageCompareMode mode;
            const char* raw;
        };
        for (const Step& step :
             {Step{ImageCompareMode::difference, "difference"}, Step{ImageCompareMode::swipe, "swipe"},
              Step{ImageCompareMode::overlay, "overlay"}, Step{ImageCompareMode::sideBySide, "sideBySide"}}) {
            first.modeButton(step.mode)->click();
            QCOMPARE(prefs.suite.string(QString::fromLatin1(ImageCompareModel::modeKey)),
                     QString::fromLatin1(step.raw));
            for (ImageCompareView* view : {&first, &second}) {
                QCOMPARE(view->shownMode(), step.mode);
                QVERIFY(view->modeButton(step.mode)->isChecked());
                QCOMPARE(view->pictureStack() == nullptr, step.mode == ImageCompareMode::sideBySide);
                QCOMPARE(view->opacityControls()->isVisibleTo(view), step.mode == ImageCompareMode::overlay);
            }
        }
        // A mode stored in another spelling reads as side by side.
        prefs.suite.setString(QString::fromLatin1(ImageCompareModel::modeKey), QStringLiteral("Overlay"));
        ImageCompareView third(sides, false, nullptr, &prefs.suite);
        QCOMPARE(third.shownMode(), ImageCompareMode::sideBySide);
        QVERIFY(third.modeButton(ImageCompareMode::sideBySide)->isChecked());
        QCOMPARE(third.opacity(), 0.5);
    }

    void twoPngFilesOpenedThroughTheBinaryLoader() {
        // As the text comparison hands two binary files over: real files of different sizes.
        QTemporaryDir dir;
        const QString a = dir.filePath(QStringLiteral("a.png"));
        const QString b = dir.filePath(QStringLiteral("b.png"));
        QVERIFY(filled(40, 30, red).save(a, "PNG"));
        QVERIFY(pictureB().save(b, "PNG"));
        BinaryComparisonView binary(a, b, false, [] { return new QLabel(QStringLiteral("Export")); });
        QSignalSpy shown(&binary, &BinaryComparisonView::loadShown);
        show(binary);
        // The load may already have been shown while the window was being exposed.
        QVERIFY(QTest::qWaitFor([&] { return shown.size() == 1; }, 10000));
        auto* view = qobject_cast<ImageCompareView*>(binary.content());
        QVERIFY(view);
        // A view that replaces the progress indicator is shown by its layout on the next turn.
        QVERIFY(QTest::qWaitFor([&] { return view->isVisible(); }));
        QVERIFY(view->picker()->isEnabled());
        QCOMPARE(view->summaryLabel()->text(), QStringLiteral("900 pixels differ (75.0%)"));
        QCOMPARE(view->pane(0)->caption()->textLabel()->text(),
                 QStringLiteral("PNG \u00B7 40 \u00D7 30 \u00B7 ") + formatByteCount(QFileInfo(a).size()));
        saveShot(binary, QStringLiteral("image-compare-side-by-side.png"));

        const QSize canvas(40, 30);
        QTest::mouseClick(view->modeButton(ImageCompareMode::swipe), Qt::LeftButton);
        QCOMPARE(view->shownMode(), ImageCompareMode::swipe);
        QCOMPARE(appGroupDefaults().string(QString::fromLatin1(ImageCompareModel::modeKey)), QStringLiteral("swipe"));
        ImagePictureStack* stack = view->pictureStack();
        QVERIFY(QTest::qWaitFor([&] { return stack->isVisible(); }));
        const int y = stack->height() / 2;
        QTest::mousePress(stack, Qt::LeftButton, {}, QPoint(stack->width() - 2, y));
        QTest::mouseMove(stack, QPoint(-5, y));
        QTest::mouseRelease(stack, Qt::LeftButton, {}, QPoint(-5, y));
        QCOMPARE(view->swipe(), 0.0);
        QCOMPARE(atCanvas(stack, canvas, 15, 15), QColor(blue));
        saveShot(binary, QStringLiteral("image-compare-swipe-loaded.png"));

        QTest::mouseClick(view->modeButton(ImageCompareMode::overlay), Qt::LeftButton);
        QCOMPARE(view->shownMode(), ImageCompareMode::overlay);
        QVERIFY(view->opacityControls()->isVisible());
        QCOMPARE(view->footerLabel()->text(), QStringLiteral("B over A at 50%"));
        QVERIFY(QTest::qWaitFor([&] { return view->pictureStack()->isVisible(); }));
        saveShot(binary, QStringLiteral("image-compare-overlay-loaded.png"));

        QTest::mouseClick(view->modeButton(ImageCompareMode::difference), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return view->pictureStack()->isVisible(); }));
        QCOMPARE(atCanvas(view->pictureStack(), canvas, 30, 15), changed);
        saveShot(binary, QStringLiteral("image-compare-difference-loaded.png"));

        QTest::mouseClick(view->modeButton(ImageCompareMode::sideBySide), Qt::LeftButton);
        QVERIFY(view->pane(0) && !view->pictureStack());
    }
};

ORVEL_QTEST_OBJECT(compare_image_compare_view, TestImageCompareView)

}  // namespace image_compare_view_test

#include "image_compare_view_test.moc"
