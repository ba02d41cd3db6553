// The image view over files made by ImageMagick: the eight formats decode (HEIC through libheif),
// the toolbar's texts, zoom steps and their limits, the failure notice, the long location, the
// checkerboard, and hostile pictures: decoded once per buffer, off the GUI thread, and refused
// above 100 megapixels before anything large is allocated.
#include "common/text/ByteCount.h"
#include "common/text/ImageFormat.h"
#include "editor/ImageDecoding.h"
#include "editor/ImageDecodingTesting.h"
#include "editor/EditorPalette.h"
#include "widgets/ui/text/EditorMessageView.h"
#include "editor/ui/binary/ImageDocumentView.h"
#include "editor/ui/binary/TransparencyCheckerboard.h"
#include "support/TestEnv.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageWriter>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace image_document_view_test {

// Makes test pictures, opens them in the image view and reads back what the toolbar or the failure
// notice shows. Pictures come from the convert tool and are kept in one folder for reuse, while
// the oversized ones are built in memory, either chunk by chunk or with Qt's writer. Decoding ends
// through the event loop, so open() returns a view only after waiting for that. Tests that depend
// on convert skip themselves when it cannot deliver. The checkerboard is tested apart from the
// view, by reading single pixels.
QString fixtureFolder() {
    static const QString dir = [] {
        const QString d = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/images");
        QDir().mkpath(d);
        return d;
    }();
    return dir;
}

// A picture made by ImageMagick's convert; empty when convert is missing or fails.
QByteArray made(const QString& name, const QStringList& arguments) {
    const QString path = fixtureFolder() + u'/' + name;
    // The file name is the cache key: an existing file is read back whatever the arguments are, so
    // two different pictures need two different names.
    if (!QFile::exists(path)) {
        if (QStandardPaths::findExecutable("convert").isEmpty()) return {};
        QProcess convert;
        // The output path comes last, and its extension tells convert which format to write.
        convert.start("convert", arguments + QStringList{path});
        if (!convert.waitForFinished(60000) || convert.exitCode() != 0) return {};
    }
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The same 64 × 48 gradient in whatever format the name's extension asks for.
QByteArray picture(const QString& name) { return made(name, {"-size", "64x48", "gradient:red-blue"}); }

// The CRC that PNG chunks carry, worked out bit by bit without a table. It starts from all ones
// and is inverted at the end, as the format requires.
quint32 crc32(const QByteArray& bytes) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is mixed in only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Builds one PNG chunk. The length counts the body alone, while the CRC covers the type and the
// body; with either wrong, a decoder could reject the file for that and not for its size.
QByteArray chunk(const QByteArray& type, const QByteArray& body) {
    QByteArray out;
    const quint32 length = quint32(body.size());
    // PNG numbers have the high byte first: a 13-byte header gives 00 00 00 0D.
    out.append(char(length >> 24)).append(char(length >> 16)).append(char(length >> 8)).append(char(length));
    const quint32 crc = crc32(type + body);
    out += type + body;
    out.append(char(crc >> 24)).append(char(crc >> 16)).append(char(crc >> 8)).append(char(crc));
    return out;
}

// A PNG whose header declares width × height and whose data is a few bytes.
QByteArray declaredPng(quint32 width, quint32 height) {
    QByteArray header;
    // Width, then height, high byte first: 100,000 becomes 00 01 86 A0.
    for (const quint32 v : {width, height})
        header.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
    // 8 bits per channel and colour type 6, which is RGBA, then the standard compression and
    // filter methods and no interlacing.
    header.append(char(8)).append(char(6)).append(char(0)).append(char(0)).append(char(0));
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", QByteArray(8, '\0')) +
           chunk("IEND", {});
}

class ImageView : public ::testing::Test {
protected:
    // Shows a view and waits until its decoding is over, whether it succeeded or not, so a test
    // can look at the image or the notice straight away.
    std::unique_ptr<ImageDocumentView> open(const QByteArray& data, const QString& filename = "x.png",
                                            const QString& location = "/tmp/x.png") {
        // Bytes with no known signature are passed on as PNG, so data that cannot be recognised
        // still reaches the view.
        const ImageFormat format = ImageFormat::sniff(data).value_or(ImageFormat::png);
        auto view = std::make_unique<ImageDocumentView>(data, format, filename, data.size(), location);
        view->resize(800, 600);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !view->isDecoding(); }, 20000));
        return view;
    }
    // Asks whether the widget itself was hidden, not whether it is on screen, so the answer
    // doesn't depend on its parents. A null widget counts as not shown.
    static bool shown(QWidget* w) { return w && !w->isHidden(); }
};

TEST_F(ImageView, ThePngToolbarShowsPixelsNotPoints) {
    // 144 pixels per inch is twice the 72 of a point, so a size in points would read 320 × 240.
    const QByteArray png =
        made("dpi.png", {"-size", "640x480", "xc:green", "-units", "PixelsPerInch", "-density", "144"});
    if (png.isEmpty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    auto view = open(png);
    ASSERT_TRUE(view->image());
    EXPECT_EQ(view->formatText(), "PNG");
    EXPECT_EQ(view->pixelSizeText(), "640 \u00D7 480");
    EXPECT_EQ(view->fileSizeText(), formatByteCount(png.size()));
    EXPECT_TRUE(shown(view->actualSizeButton()));
    // A new view fits the picture to the window and offers Actual Size alone; the other three
    // buttons belong to the zoomed state.
    EXPECT_FALSE(shown(view->zoomOutButton()));
    EXPECT_FALSE(shown(view->zoomInButton()));
    EXPECT_FALSE(shown(view->fitButton()));
    EXPECT_EQ(view->failureView(), nullptr);
}

TEST_F(ImageView, EveryFormatDecodes) {
    struct Case {
        QString file;
        QString shown;
    };
    for (const Case& c : {Case{"x.jpg", "JPEG"}, Case{"x.gif", "GIF"}, Case{"x.bmp", "BMP"}, Case{"x.tiff", "TIFF"},
                          Case{"x.webp", "WebP"}, Case{"x.ico", "ICO"}, Case{"x.heic", "HEIC"}}) {
        const QByteArray data = picture(c.file);
        // A skip returns from the whole test, so formats later in the list are not tried after one
        // that convert could not make.
        if (data.isEmpty()) GTEST_SKIP() << "ImageMagick could not make " << c.file.toStdString();
        // Checks the signature before the view is involved. The PNG fallback cannot hide a miss,
        // since no case in the list expects PNG.
        ASSERT_EQ(ImageFormat::sniff(data).value_or(ImageFormat::png).rawValue(), c.shown) << c.file.toStdString();
        auto view = open(data, c.file);
        ASSERT_TRUE(view->image()) << c.file.toStdString();
        EXPECT_EQ(view->formatText(), c.shown);
        EXPECT_EQ(view->pixelSizeText(), "64 \u00D7 48") << c.file.toStdString();
    }
}

TEST_F(ImageView, ZoomStepsAndTheirLimitsNeverDecodeAgain) {
    const QByteArray png = picture("zoom.png");
    if (png.isEmpty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    // The counter covers the whole process, so the test compares a difference and reads the start
    // value before the view begins to decode.
    const quint64 before = imageDecodeCount();
    auto view = open(png);
    view->actualSizeButton()->click();
    EXPECT_FALSE(shown(view->actualSizeButton()));
    EXPECT_TRUE(shown(view->zoomOutButton()));
    EXPECT_TRUE(shown(view->zoomInButton()));
    EXPECT_TRUE(shown(view->fitButton()));
    EXPECT_EQ(view->zoomText(), "100%");
    // Three steps from 100% go through 50% and 25% to 12.5%, shown as 12%. That is the lower
    // limit, and the button turns itself off there.
    for (int i = 0; i < 3; ++i) view->zoomOutButton()->click();
    EXPECT_EQ(view->zoomText(), "12%");
    EXPECT_FALSE(view->zoomOutButton()->isEnabled());
    view->fitButton()->click();
    view->actualSizeButton()->click();
    EXPECT_EQ(view->zoomText(), "100%");
    // Four doublings: 200, 400, 800 and 1600%, the upper limit.
    for (int i = 0; i < 4; ++i) view->zoomInButton()->click();
    EXPECT_EQ(view->zoomText(), "1600%");
    EXPECT_FALSE(view->zoomInButton()->isEnabled());
    view->zoomInButton()->click();  // disabled: nothing happens
    EXPECT_EQ(view->zoomText(), "1600%");
    view->fitButton()->click();
    EXPECT_TRUE(view->fitsWindow());
    view->actualSizeButton()->click();
    EXPECT_EQ(view->zoomText(), "100%");
    QCoreApplication::processEvents();
    // Opening accounts for the one decode; zooming and fitting work on the picture already in
    // memory.
    EXPECT_EQ(imageDecodeCount() - before, 1u);

    // Shown again, it starts fitted at zoom 1.
    view->zoomInButton()->click();
    // The view is zoomed in at this point, so the fitted state found after showing it again must
    // come from a reset.
    view->hide();
    view->show();
    EXPECT_TRUE(view->fitsWindow());
    EXPECT_EQ(view->zoom(), 1);
}

TEST_F(ImageView, BytesThatDoNotDecodeShowTheNotice) {
    const QByteArray png = picture("whole.png");
    if (png.isEmpty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    // The first half keeps the PNG signature, so the format is still recognised while the picture
    // data breaks off.
    auto view = open(png.left(png.size() / 2), "x.png");
    ASSERT_FALSE(view->image());
    ASSERT_TRUE(view->failureView());
    EXPECT_EQ(view->toolbar(), nullptr);
    EXPECT_EQ(view->failureView()->titleLabel()->text(), "\u201Cx.png\u201D couldn\u2019t be displayed");
    EXPECT_EQ(view->failureView()->messageLabel()->text(),
              "It starts like a PNG file but the image data wouldn\u2019t decode. It may have been truncated in "
              "transfer, or use a variant this computer has no decoder for.\n\nIt is " +
                  formatByteCount(png.size() / 2) + ".");

    // Empty data with a negative size: the notice has to come out with a size of zero, not -5.
    auto empty = std::make_unique<ImageDocumentView>(QByteArray(), ImageFormat::png, "e.png", -5, "/e.png");
    // Even with nothing to decode the constructor reports no result yet, so callers meet the same
    // order of events as for a real picture.
    EXPECT_TRUE(empty->isDecoding());  // the result comes back through the event loop
    EXPECT_EQ(empty->failureView(), nullptr);
    empty->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !empty->isDecoding(); }, 20000));
    ASSERT_TRUE(empty->failureView());
    EXPECT_TRUE(empty->failureView()->messageLabel()->text().endsWith("It is " + formatByteCount(0) + "."));
}

TEST_F(ImageView, HugePicturesAreRefusedBeforeDecoding) {
    // The header declares 100,000 × 100,000 pixels.
    QElapsedTimer clock;
    clock.start();
    // Ten thousand million pixels at 4 bytes each would take about 40 GB, so the refusal has to
    // come from the header's numbers.
    auto view = open(declaredPng(100000, 100000), "bomb.png");
    EXPECT_FALSE(view->image());
    EXPECT_TRUE(view->failureView());
    // Includes opening the window and waiting for the result, hence the wide margin.
    EXPECT_LT(clock.elapsed(), 10000);

    // 105 megapixels in a 52 MB file: refused.
    QImage indexed(10500, 10000, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    indexed.fill(0);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(QImageWriter(&buffer, "bmp").write(indexed));
    // Lets go of the roughly 105 MB source picture before the decoder is asked.
    indexed = QImage();
    // Makes sure that the refusal below is not due to an unrecognised file.
    ASSERT_EQ(ImageFormat::sniff(bytes), ImageFormat::bmp);
    EXPECT_FALSE(ImageDecoding::decode(bytes, ImageFormat::bmp));
    // Within the limit it decodes.
    if (const QByteArray small = picture("small.png"); !small.isEmpty()) {
        EXPECT_TRUE(ImageDecoding::decode(small, ImageFormat::png));
    }
}

TEST_F(ImageView, ALongLocationKeepsItsEnd) {
    const QByteArray png = picture("where.png");
    if (png.isEmpty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    // Close to 500 characters, far more than fit in an 800 pixel wide window.
    const QString location = "/very" + QString("/long/folder").repeated(40) + "/the-end.png";
    auto view = open(png, "where.png", location);
    // How much fits is known only after layout, so the test waits until the shown text differs
    // from the full one.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->shownLocation() != location; }, 5000));
    const QString shownLocation = view->shownLocation();
    EXPECT_TRUE(shownLocation.endsWith("/the-end.png")) << shownLocation.toStdString();
    // The cut is at the front, marked by an ellipsis, because the file name at the end tells the
    // reader most.
    EXPECT_TRUE(shownLocation.startsWith(QChar(0x2026))) << shownLocation.toStdString();
}

TEST(Checkerboard, TheTopLeftSquareIsDark) {
    TransparencyCheckerboard board(8);
    board.resize(20, 20);
    const QImage image = board.grab().toImage();
    const auto appearance = EditorPalette::currentAppearance();
    const QColor dark = EditorPalette::color(EditorPalette::Colour::checkerboardDark, appearance);
    const QColor light = EditorPalette::color(EditorPalette::Colour::checkerboardLight, appearance);
    // Squares are 8 pixels wide, so x = 1, 9 and 17 fall in columns 0, 1 and 2. A square is dark
    // when its column and row add up to an even number.
    EXPECT_EQ(image.pixelColor(1, 1).rgb(), dark.rgb());
    EXPECT_EQ(image.pixelColor(9, 1).rgb(), light.rgb());
    EXPECT_EQ(image.pixelColor(17, 1).rgb(), dark.rgb());
    EXPECT_EQ(image.pixelColor(9, 9).rgb(), dark.rgb());
    EXPECT_EQ(image.pixelColor(1, 9).rgb(), light.rgb());

    // A repaint of part of a large frame fills only that part, with the same pattern.
    QImage part(40, 40, QImage::Format_ARGB32);
    // Starts out transparent, so a pixel that was not painted can be told by its alpha of 0.
    part.fill(Qt::transparent);
    QPainter painter(&part);
    // The frame is 4000 pixels square, but only 9 to 21 in both directions needs repainting.
    TransparencyCheckerboard::paint(&painter, QRectF(0, 0, 4000, 4000), 8, QRectF(9, 9, 12, 12));
    painter.end();
    EXPECT_EQ(part.pixelColor(1, 1).alpha(), 0);
    // The pattern counts from the frame's corner, not from the repainted part: (10, 10) is in
    // column 1, row 1 and dark, (17, 10) in column 2, row 1 and light. Counting from the part
    // would show seams between repaints.
    EXPECT_EQ(part.pixelColor(10, 10).rgb(), dark.rgb());
    EXPECT_EQ(part.pixelColor(17, 10).rgb(), light.rgb());
    EXPECT_EQ(part.pixelColor(17, 17).rgb(), dark.rgb());
    EXPECT_EQ(part.pixelColor(25, 25).alpha(), 0);
}

}  // namespace image_document_view_test
