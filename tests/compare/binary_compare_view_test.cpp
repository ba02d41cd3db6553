// The binary comparison as the text comparison embeds it, offscreen: the loader's choice
// between pictures and hex over real files, the hex view with its summary, listing and notice,
// and a view whose pair changes while loads are running.
#include "compare/ui/BinaryCompareView.h"
#include "compare/ui/diff/DiffTextView.h"
#include "compare/ui/ImageCompareView.h"
#include "widgets/ui/text/EditorMessageView.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/stat.h>
#include "support/QtestEntry.h"

namespace binary_compare_view_test {

namespace {

using Loaded = BinaryComparisonView::Loaded;

// Each test makes its own, declared before the view, so the temporary folder is removed only after
// the view reading from it is gone.
class Fixture {
public:
    // Returns the full path. Empty bytes still create a file of length zero, which the tests treat
    // differently from a missing one.
    QString write(const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return file.fileName();
    }
    // Writes one solid colour, always encoded as PNG whatever the name says. The default size
    // gives 20 × 10 = 200 pixels, the count the loader test relies on.
    QString picture(const QString& name, QRgb colour, int width = 20, int height = 10) {
        QImage image(width, height, QImage::Format_ARGB32);
        image.fill(colour);
        const QString path = dir.filePath(name);
        image.save(path, "PNG");
        return path;
    }
    // Creates nothing, so a test can name a file that does not exist or put something other than a
    // regular file there.
    QString path(const QString& name) const { return dir.filePath(name); }

private:
    QTemporaryDir dir;
};

// Reads the file apart from the loader, to work out the expected result.
QByteArray bytesOf(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// The load on a worker, waited for with a bound, so a side that blocks fails the test instead
// of hanging it.
std::optional<Loaded> loadWithin(const std::optional<QString>& left, const std::optional<QString>& right) {
    // The paths are captured by copy, because after a timeout the load may still be running when
    // this function's arguments are gone.
    QFuture<Loaded> future = QtConcurrent::run([=] { return BinaryComparisonView::load(left, right); });
    // An empty return means only that the load did not finish within ten seconds. Events are still
    // handled during the wait.
    if (!QTest::qWaitFor([&] { return future.isFinished(); }, 10000)) return std::nullopt;
    return future.result();
}

}  // namespace

// The home folder is a member, so it lasts for all the tests of the run, while each Fixture lasts
// for one.
class TestBinaryCompareView : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

private Q_SLOTS:
    // Qt Test calls this once before the first test, so the variables are set before any view is
    // made.
    void initTestCase() {
        // The image comparison reads its mode from the app-group suite: keep it out of the real home.
        qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", m_home.filePath(QStringLiteral("data")).toUtf8());
    }

    // Runs before each test. The summaries are compared as literal text, so their numbers must not
    // follow the machine's locale.
    void init() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void theLoaderChoosesPicturesOnlyWhenEverySideWithBytesIsOne() {
        Fixture files;
        const QString red = files.picture(QStringLiteral("red.png"), qRgb(255, 0, 0));
        const QString blue = files.picture(QStringLiteral("blue.png"), qRgb(0, 0, 255), 10, 10);
        const QString text = files.write(QStringLiteral("notes.txt"), "plain text, not a picture\n");
        const QString empty = files.write(QStringLiteral("empty.bin"), {});
        const QString missing = files.path(QStringLiteral("missing.png"));

        // Two pictures: both decoded and compared on a 20 × 10 canvas.
        auto both = loadWithin(red, blue);
        QVERIFY(both);
        // get_if gives null for the other alternative, so a wrong choice by the loader fails the
        // next check instead of throwing.
        auto* sides = std::get_if<ImageCompareSides>(&*both);
        QVERIFY(sides);
        QVERIFY(sides->left && sides->right);
        QCOMPARE(sides->left->format, QStringLiteral("PNG"));
        QCOMPARE(sides->leftBytes, QFileInfo(red).size());
        QCOMPARE(sides->rightBytes, QFileInfo(blue).size());
        QVERIFY(sides->comparison);
        // The pictures are 20 × 10 and 10 × 10, so the canvas takes the larger extent. The 100
        // shared pixels differ in colour and the 100 that only the red picture covers count too,
        // which makes 200.
        QCOMPARE(sides->comparison->canvasWidth, 20);
        QCOMPARE(sides->comparison->differingPixels, 200);

        // A picture and no file, or a file that is not there: pictures with one side.
        for (const std::optional<QString>& other : {std::optional<QString>(), std::optional<QString>(missing)}) {
            // The absent side is passed as the left one here, so the picture must stay on the
            // right and there is nothing to compare it with.
            auto one = loadWithin(other, red);
            QVERIFY(one);
            sides = std::get_if<ImageCompareSides>(&*one);
            QVERIFY(sides);
            QVERIFY(!sides->left);
            QVERIFY(sides->right);
            QCOMPARE(sides->leftBytes, 0);
            QVERIFY(!sides->comparison);
        }

        // A picture and a text file, or an empty file: hex over the real bytes.
        for (const QString& other : {text, empty}) {
            auto mixed = loadWithin(red, other);
            QVERIFY(mixed);
            auto* hex = std::get_if<HexDiff::Result>(&*mixed);
            QVERIFY(hex);
            // The loader must give exactly what a direct comparison of the same bytes gives with
            // these arguments.
            QCOMPARE(*hex, HexDiff::compare(bytesOf(red), bytesOf(other), 2, 20'000));
        }

        // Every descriptor a load opens is closed again, whichever way it went.
        const auto openDescriptors = [] {
            // Linux lists the process's open descriptors in this folder. The one used for the
            // listing itself is there in both counts, so it cancels out.
            return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size();
        };
        const auto before = openDescriptors();
        for (int round = 0; round < 10; ++round) {
            // Called directly on this thread, so each load has returned before the descriptors are
            // counted. The three pairs cover two pictures, a picture with text, and a missing file
            // with an empty one. Ten rounds make even one leak per load stand out.
            BinaryComparisonView::load(red, blue);
            BinaryComparisonView::load(red, text);
            BinaryComparisonView::load(missing, empty);
        }
        QCOMPARE(openDescriptors(), before);

        // No files: hex of two empty sides.
        auto none = loadWithin(std::nullopt, std::nullopt);
        QVERIFY(none);
        auto* nothing = std::get_if<HexDiff::Result>(&*none);
        QVERIFY(nothing);
        QCOMPARE(*nothing, HexDiff::Result{});
    }

    // Opening a FIFO for reading normally waits until someone opens it for writing, and nobody
    // does so here, so a plain open would hang the load.
    void aFifoIsASideWithoutBytesAndNeverBlocks() {
        Fixture files;
        const QString fifo = files.path(QStringLiteral("pipe"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QString text = files.write(QStringLiteral("data.bin"), QByteArray("\x01\x02\x03", 3));
        const QString red = files.picture(QStringLiteral("red.png"), qRgb(255, 0, 0));

        auto withText = loadWithin(fifo, text);
        QVERIFY2(withText, "the load waited on the FIFO");
        auto* hex = std::get_if<HexDiff::Result>(&*withText);
        QVERIFY(hex);
        // The FIFO counts as zero bytes, so all three bytes of the other side have no counterpart
        // and count as differing.
        QCOMPARE(hex->leftSize, 0);
        QCOMPARE(hex->rightSize, 3);
        QCOMPARE(hex->differingBytes, 3);

        // The FIFO is now on the right, so both positions are covered, and the picture alone
        // decides for the picture comparison.
        auto withPicture = loadWithin(red, fifo);
        QVERIFY2(withPicture, "the load waited on the FIFO");
        auto* sides = std::get_if<ImageCompareSides>(&*withPicture);
        QVERIFY(sides);
        QVERIFY(sides->left && !sides->right);
        QCOMPARE(sides->rightBytes, 0);
    }

    // The right file is the left one plus five bytes, so the first difference is at offset 100,
    // which is 0x64.
    void theHexViewShowsTheSummaryAndTheListing() {
        Fixture files;
        const QByteArray a = QByteArray(100, 'a');
        const QString left = files.write(QStringLiteral("a.bin"), a);
        const QString right = files.write(QStringLiteral("b.bin"), a + "12345");
        int accessories = 0;
        // The callback supplies an extra widget for the hex view. Counting its calls shows below
        // that it was asked for once.
        BinaryComparisonView view(left, right, false, [&] {
            ++accessories;
            return new QPushButton(QStringLiteral("Export"));
        });
        view.resize(900, 500);
        view.show();
        // The event loop has not been run yet, so the result of the load cannot have been put in
        // place.
        QVERIFY2(!qobject_cast<HexCompareView*>(view.content()), "a progress indicator until the load is done");
        // Attaching the spy this late works because the answer is delivered through the event
        // loop, which wait() runs.
        QSignalSpy shown(&view, &BinaryComparisonView::loadShown);
        QVERIFY(shown.wait(10000));

        auto* hex = qobject_cast<HexCompareView*>(view.content());
        QVERIFY(hex);
        QCOMPARE(hex->summaryLabel()->text(),
                 QStringLiteral("Hex \u00B7 A 100 bytes, B 105 bytes \u00B7 5 bytes differ, first at 0x00000064"));
        QVERIFY(hex->summaryLabel()->toolTip().startsWith(QStringLiteral("Compared byte by byte at the same offset")));
        QVERIFY(!hex->identicalNotice());
        QVERIFY(hex->listing());
        DiffTextView* text = hex->listing()->textView();
        QVERIFY(text->isReadOnly());
        QVERIFY(!text->foldClicks() && !text->lineDoubleClicks());
        const QString listed = text->toPlainText();
        // The text view holds the listing without its final line feed, so one is added back before
        // comparing.
        QCOMPARE(listed + QLatin1Char('\n'), HexDiff::listing(std::get<HexDiff::Result>(*view.loaded())).text);
        // With 16 bytes a row, the 100 equal bytes fill six rows and four bytes of a seventh. Four
        // of the six are folded, 4 × 16 = 64 bytes, and the two nearest the difference stay
        // visible.
        QVERIFY(listed.contains(QStringLiteral("4 identical rows (64 bytes)")));
        // The seventh row starts at offset 96, 0x60, and opens with the last four equal bytes.
        QVERIFY(listed.contains(QStringLiteral("\n00000060  61 61 61 61 ")));
        QCOMPARE(accessories, 1);
        QVERIFY(hex->findChild<QPushButton*>());
    }

    // The verdict is passed in by the caller as the third argument; the view then shows the notice
    // in place of the listing, never both.
    void identicalFilesShowTheNoticeInsteadOfTheListing() {
        Fixture files;
        const QString left = files.write(QStringLiteral("a.bin"), QByteArray(100, '\0'));
        const QString right = files.write(QStringLiteral("b.bin"), QByteArray(100, '\0'));
        BinaryComparisonView view(left, right, true);
        view.show();
        QSignalSpy shown(&view, &BinaryComparisonView::loadShown);
        QVERIFY(shown.wait(10000));
        auto* hex = qobject_cast<HexCompareView*>(view.content());
        QVERIFY(hex);
        QVERIFY(!hex->listing());
        auto* notice = qobject_cast<EditorMessageView*>(hex->identicalNotice());
        QVERIFY(notice);
        QCOMPARE(notice->titleLabel()->text(), QStringLiteral("The files are identical"));
        QCOMPARE(notice->messageLabel()->text(), QStringLiteral("Both sides hold the same 100 bytes."));
        QCOMPARE(hex->summaryLabel()->text(), QStringLiteral("Hex \u00B7 A 100 bytes, B 100 bytes"));

        // The verdict changing shows the listing without loading again.
        view.setIdentical(false);
        // The content is fetched again because the old pointer may no longer be the widget shown.
        // No wait is needed, as the change takes effect within the call.
        hex = qobject_cast<HexCompareView*>(view.content());
        QVERIFY(hex && hex->listing());
        // Still the one signal from the first load, which proves that the bytes already loaded
        // were used again.
        QCOMPARE(shown.size(), 1);
    }

    void swappingTheSidesLoadsThemInTheirNewPlaces() {
        Fixture files;
        const QString small = files.write(QStringLiteral("small.bin"), QByteArray(10, 'x'));
        const QString large = files.write(QStringLiteral("large.bin"), QByteArray(50, 'y'));
        BinaryComparisonView view(small, large, false);
        QSignalSpy shown(&view, &BinaryComparisonView::loadShown);
        QVERIFY(shown.wait(10000));
        QCOMPARE(std::get<HexDiff::Result>(*view.loaded()).leftSize, 10);
        // setPair starts a new load, so the sizes may be read only after the next loadShown.
        view.setPair(large, small);
        QVERIFY(shown.wait(10000));
        const auto& swapped = std::get<HexDiff::Result>(*view.loaded());
        QCOMPARE(swapped.leftSize, 50);
        QCOMPARE(swapped.rightSize, 10);
        QVERIFY(qobject_cast<HexCompareView*>(view.content())
                    ->summaryLabel()
                    ->text()
                    .startsWith(QStringLiteral("Hex \u00B7 A 50 bytes, B 10 bytes")));

        // Pictures take the place of the listing when the pair becomes two pictures.
        view.setPair(files.picture(QStringLiteral("a.png"), qRgb(1, 2, 3)),
                     files.picture(QStringLiteral("b.png"), qRgb(1, 2, 3)));
        QVERIFY(shown.wait(10000));
        // The type of content follows from what was loaded, so the same view can go from hex to
        // pictures.
        QVERIFY(std::holds_alternative<ImageCompareSides>(*view.loaded()));
        QVERIFY(qobject_cast<ImageCompareView*>(view.content()));
    }

    void aSlowLoadSupersededByAFastOneNeverReplacesIt() {
        Fixture files;
        // Two sparse files of 2 GB take a while to read; two small ones do not.
        const QString slowLeft = files.write(QStringLiteral("slow-a"), {});
        const QString slowRight = files.write(QStringLiteral("slow-b"), {});
        for (const QString& path : {slowLeft, slowRight}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // Growing a file this way writes no data, so it takes hardly any disk space. The LL
            // suffix matters, since 2 × 1024³ = 2147483648 does not fit in a 32-bit int.
            QVERIFY(file.resize(2LL * 1024 * 1024 * 1024));
        }
        const QString fastLeft = files.write(QStringLiteral("fast-a"), "abc");
        const QString fastRight = files.write(QStringLiteral("fast-b"), "abd");

        BinaryComparisonView view(slowLeft, slowRight, false);
        QSignalSpy shown(&view, &BinaryComparisonView::loadShown);
        QSignalSpy dropped(&view, &BinaryComparisonView::loadDropped);
        // Called before the event loop has run, so the first load cannot have been shown yet and
        // is superseded whichever load finishes first.
        view.setPair(fastLeft, fastRight);
        // Both loads answer; only the one for the pair the view holds is shown.
        QVERIFY(QTest::qWaitFor([&] { return shown.size() + dropped.size() == 2; }, 60000));
        QCOMPARE(std::get<HexDiff::Result>(*view.loaded()).leftSize, 3);
        QCOMPARE(dropped.size(), 1);
        // "abc" and "abd" differ only in their last byte, at offset 2.
        QCOMPARE(qobject_cast<HexCompareView*>(view.content())->summaryLabel()->text(),
                 QStringLiteral("Hex \u00B7 A 3 bytes, B 3 bytes \u00B7 1 byte differ, first at 0x00000002"));
    }
};

ORVEL_QTEST_OBJECT(compare_binary_compare_view, TestBinaryCompareView)

}  // namespace binary_compare_view_test

#include "binary_compare_view_test.moc"
