// The about window as a person meets it: what it shows from the build's facts, its button bar,
// one window kept across closes, and the keys that close it and no other window.

#include "common/UrlOpener.h"
#include "window/AboutWindow.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>
#include "support/QtestEntry.h"

namespace tst_about_window {

// Records each address and reports success without opening anything, so a click on the website
// button can be checked by reading urls.
struct Opened : UrlOpener {
    QList<QUrl> urls;
    bool open(const QUrl& url) override {
        urls.append(url);
        return true;
    }
};

// Sees the keys that reach it.
class KeyCounter : public QWidget {
public:
    int escapes = 0;
    int closeKeys = 0;

protected:
    // Counts by key alone, whatever the modifiers, so Ctrl+W and a bare W both raise closeKeys.
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Escape) ++escapes;
        if (e->key() == Qt::Key_W) ++closeKeys;
        e->accept();
    }
};

// The test functions run in the order they are declared and share the one texts directory, so
// files written by one are still there for the next unless it removes them.
class AboutWindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir texts;

    AboutBundle bundle(const QString& version, const QString& build) const {
        return AboutBundle{QStringLiteral("Orvel"),
                           QStringLiteral("orvel"),
                           version,
                           build,
                           QStringLiteral("© 2026 <b>Maker</b>"),
                           texts.path()};
    }
    // Truncate replaces an earlier file of the same name. A failed open marks the running test as
    // failed but returns only from this helper.
    void put(const QString& name, const QByteArray& bytes) {
        QFile f(texts.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

private Q_SLOTS:
    void showsTheBuildsFactsVerbatim() {
        put(QStringLiteral("Acknowledgments.md"), "Thanks to **them**.");
        put(QStringLiteral("Credits.md"), "Made by us.");
        AboutWindowController controller(QUrl(QStringLiteral("https://maker.example.test/")),
                                         bundle(QStringLiteral("1.2.0"), QStringLiteral("42")));
        AboutWindow* w = controller.showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QCOMPARE(w->windowTitle(), QStringLiteral("About Orvel"));
        QCOMPARE(w->versionLabel()->text(), QStringLiteral("Version 1.2.0 (Build 42)"));
        QVERIFY(w->versionLabel()->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
        QCOMPARE(w->copyrightLabel()->textFormat(), Qt::PlainText);
        QCOMPARE(w->copyrightLabel()->text(), QStringLiteral("© 2026 <b>Maker</b>"));
        QVERIFY(w->creditsArea());
        QTextDocument shown;
        // The label holds HTML, so it is rendered first and the comparison sees what a person
        // reads: the asterisks are gone and a blank line separates the two files, acknowledgments
        // first.
        shown.setHtml(w->creditsLabel()->text());
        QCOMPARE(shown.toPlainText(), QStringLiteral("Thanks to them.\n\nMade by us."));
        QCOMPARE(w->size(), QSize(600, 320));
        // The app's own icon, not a blank stand-in: a white core on a green tile.
        const auto* icon = w->findChild<QLabel*>(QStringLiteral("aboutIcon"));
        QVERIFY(icon);
        const QImage drawn = icon->pixmap().toImage();
        QVERIFY(!drawn.isNull());
        // Samples the centre pixel; lightness runs from 0 to 255, so above 230 means nearly white.
        const QColor core = drawn.pixelColor(drawn.width() / 2, drawn.height() / 2);
        QVERIFY2(core.lightness() > 230, qPrintable(core.name()));
        // Samples left of the core, an eighth of the way in at mid height: x 8, y 32 in a 64 pixel
        // image. With red at 40, green must be at least 61, and the pixel fully opaque.
        const QColor tile = drawn.pixelColor(drawn.width() / 8, drawn.height() / 2);
        QVERIFY2(tile.green() > tile.red() + 20 && tile.alpha() == 255, qPrintable(tile.name(QColor::HexArgb)));
        // Not resizable, and it fits a 1280 × 800 screen.
        QCOMPARE(w->minimumSize(), w->maximumSize());
        // frameGeometry includes the window manager's frame, which the 600 × 320 checked above
        // leaves out.
        QVERIFY(w->frameGeometry().width() <= 1280 && w->frameGeometry().height() <= 800);

        auto opened = std::make_shared<Opened>();
        // The recorder has to be in place before the click. The test keeps its own shared pointer
        // to read the addresses afterwards.
        UrlOpener::install(opened);
        QVERIFY(w->websiteButton());
        QCOMPARE(w->websiteButton()->text(), QStringLiteral("Visit the Orvel Website"));
        QTest::mouseClick(w->websiteButton(), Qt::LeftButton);
        QCOMPARE(opened->urls, QList<QUrl>{QUrl(QStringLiteral("https://maker.example.test/"))});
        // Takes the recorder out again so it does not stay installed for the tests that follow.
        UrlOpener::install(nullptr);
        delete w;
    }

    void withoutTextsOrAddressTheBarStaysEmpty() {
        // Removing a file that does not exist only returns false, so this test also works when run
        // alone.
        QFile::remove(texts.filePath(QStringLiteral("Acknowledgments.md")));
        QFile::remove(texts.filePath(QStringLiteral("Credits.md")));
        // No address at all and an address with a javascript scheme must end the same way, without
        // a button.
        for (const auto& url :
             {std::optional<QUrl>(), std::optional<QUrl>(QUrl(QStringLiteral("javascript:alert(1)")))}) {
            AboutWindowController controller(url, bundle(QString(), QString()));
            AboutWindow* w = controller.showWindow();
            QVERIFY(QTest::qWaitForWindowExposed(w));
            // Empty facts leave the fixed wording as it is, hence the two spaces after Version.
            QCOMPARE(w->versionLabel()->text(), QStringLiteral("Version  (Build )"));
            QVERIFY(!w->creditsArea());
            QVERIFY(!w->websiteButton());
            QVERIFY(w->buttonBar()->isVisible());
            QCOMPARE(w->buttonBar()->height(), 44);
            // The copyright follows the version directly.
            QVERIFY(w->copyrightLabel()->y() > w->versionLabel()->y());
            QVERIFY(w->copyrightLabel()->y() - (w->versionLabel()->y() + w->versionLabel()->height()) <= 8);
            delete w;
        }
    }

    void oneWindowKeptWhereThePersonLeftIt() {
        AboutWindowController controller(std::nullopt, bundle(QStringLiteral("1"), QStringLiteral("2")));
        AboutWindow* first = controller.showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(first));
        first->move(first->pos() + QPoint(37, 23));
        // Reads the position back after the move instead of computing it, so the later comparison
        // uses what the window reported.
        const QPoint left = first->pos();
        // Renames the app while the window already exists; the title check below expects the kept
        // window to hold its old title.
        controller.setAppName(QStringLiteral("Renamed"));
        first->close();
        QTRY_VERIFY(!first->isVisible());
        // The same pointer shows that closing only hid the window and the controller reused it.
        QCOMPARE(controller.showWindow(), first);
        QVERIFY(first->isVisible());
        QCOMPARE(first->pos(), left);
        QCOMPARE(first->windowTitle(), QStringLiteral("About Orvel"));
        delete first;
    }

    void closeKeysCloseItAndNoOtherWindow() {
        AboutWindowController controller(std::nullopt, bundle(QStringLiteral("1"), QStringLiteral("2")));
        KeyCounter other;
        other.setWindowTitle(QStringLiteral("About Something"));
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));

        struct Press {
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
            bool closes;
        };
        // Escape closes with or without modifiers and Ctrl+W also with Shift, while a bare W must
        // leave the window open.
        const Press presses[] = {
            {Qt::Key_Escape, Qt::NoModifier, true}, {Qt::Key_Escape, Qt::ShiftModifier | Qt::AltModifier, true},
            {Qt::Key_W, Qt::ControlModifier, true}, {Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier, true},
            {Qt::Key_W, Qt::NoModifier, false},
        };
        for (const Press& p : presses) {
            AboutWindow* w = controller.showWindow();
            QVERIFY(QTest::qWaitForWindowExposed(w));
            QTest::keyClick(w, p.key, p.modifiers);
            // keyClick delivers the event before it returns, so visibility can be read at once.
            QCOMPARE(!w->isVisible(), p.closes);
            // While it is shown, another window titled "About …" keeps its Escape and Ctrl+W.
            w = controller.showWindow();
            // The counters grow across rounds, so each round compares with its own starting
            // values: the fifth begins at 4 and expects 5.
            const int escapes = other.escapes, closeKeys = other.closeKeys;
            QTest::keyClick(&other, Qt::Key_Escape);
            QTest::keyClick(&other, Qt::Key_W, Qt::ControlModifier);
            QVERIFY(other.isVisible());
            QCOMPARE(other.escapes, escapes + 1);
            QCOMPARE(other.closeKeys, closeKeys + 1);
            QVERIFY(w->isVisible());
        }
        // Once it is hidden, Escape reaches the other window again.
        controller.window()->close();
        const int escapes = other.escapes;
        QTest::keyClick(&other, Qt::Key_Escape);
        QCOMPARE(other.escapes, escapes + 1);
        // The closed window is hidden but still held by the controller, so the test deletes it
        // here.
        delete controller.window();
    }
};

ORVEL_QTEST_OBJECT(shell_about_window, AboutWindowTest)

}  // namespace tst_about_window

#include "tst_about_window.moc"
