// The welcome window's building blocks as they are drawn and clicked: the palette by appearance,
// the banner's sizes, the bottom bar's dots and buttons, the rows' whole-row clicks and the
// corner controls.

#include "common/prefs/OrvelPreferences.h"
#include "shell/ui/OrvelBanner.h"
#include "shell/ui/WelcomeComponents.h"
#include "shell/ui/WelcomePalette.h"
#include "shell/welcome/WelcomeState.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>
#include "support/QtestEntry.h"

namespace tst_welcome_components {

// Builds the welcome widgets one at a time, sets a light or dark appearance through the Window
// colour of a palette, and checks what they paint by grabbing one pixel and comparing it within a
// tolerance. Widgets that follow the welcome flow share a fresh state object with their test,
// which drives it from both sides: a step change has to reach the widget, and a click has to reach
// the state. Tests that click show the widget first and wait until it is exposed, so that its
// layout has settled.
QPalette paletteWithWindow(const QColor& window) {
    QPalette p = QApplication::palette();
    p.setColor(QPalette::Window, window);
    return p;
}

// Grabbing renders the widget into a pixmap, so this also works on one that was never shown. The
// position counts image pixels, which equal widget coordinates at a device pixel ratio of 1.
QColor pixel(QWidget* w, QPoint at) { return w->grab().toImage().pixelColor(at); }

// Up to 6 apart in each channel still counts as equal, and alpha is not compared. The margin is
// small enough to tell a window colour from the palette's own: 20, 20, 20 against 0A 0A 0C differs
// by 10, 10 and 8, so it does not match.
bool near(const QColor& a, const QColor& b) {
    return qAbs(a.red() - b.red()) <= 6 && qAbs(a.green() - b.green()) <= 6 && qAbs(a.blue() - b.blue()) <= 6;
}

class WelcomeComponentsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<WelcomeState> state() {
        // Default start values over the process-wide preferences, with no object for the last
        // argument.
        return std::make_unique<WelcomeState>(WelcomeState::Start{}, OrvelPreferences::shared(), nullptr);
    }

private Q_SLOTS:
    void thePaletteFollowsTheAppearance() {
        auto* content = new QLabel(QStringLiteral("x"));
        WelcomeScreenLayout screen(QStringLiteral("Title"), QStringLiteral("Subtitle"), std::nullopt, content);
        screen.resize(600, 400);
        screen.setPalette(paletteWithWindow(QColor(20, 20, 20)));
        // The point is 10 pixels above the bottom edge of the 600 by 400 screen, away from the
        // title, so it shows bare background.
        QVERIFY(near(pixel(&screen, {300, 390}), QColor(0x0A, 0x0A, 0x0C)));
        screen.setPalette(paletteWithWindow(QColor(240, 240, 240)));
        QVERIFY(near(pixel(&screen, {300, 390}), QColor(0xFF, 0xFF, 0xFF)));
        // The application's palette switching recolours a widget that keeps none of its own.
        WelcomeScreenLayout plain(QStringLiteral("Title"), QStringLiteral("Subtitle"), std::nullopt, nullptr);
        plain.resize(600, 400);
        plain.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plain));
        const QPalette before = QApplication::palette();
        // This reaches `plain` because it has no palette of its own; `screen` above had its Window
        // colour set directly and would keep it.
        QApplication::setPalette(paletteWithWindow(QColor(10, 10, 10)));
        QCoreApplication::processEvents();
        QVERIFY2(plain.palette().color(QPalette::Window).lightness() < 128,
                 qPrintable(plain.palette().color(QPalette::Window).name()));
        QVERIFY(near(pixel(&plain, {300, 390}), QColor(0x0A, 0x0A, 0x0C)));
        QApplication::setPalette(paletteWithWindow(QColor(250, 250, 250)));
        QCoreApplication::processEvents();
        QVERIFY(near(pixel(&plain, {300, 390}), QColor(0xFF, 0xFF, 0xFF)));
        // The application palette is process-wide and paletteWithWindow() starts from it, so a
        // changed one would carry over into the tests that follow.
        QApplication::setPalette(before);
        // The table's values and the light fall-back.
        QCOMPARE(WelcomePalette::accent().of(false), QColor(0x00, 0x7A, 0xFF));
        // The tolerance leaves room for a rounded alpha: stored in eight bits, 0.12 becomes
        // 31/255, about 0.1216, and still passes.
        QVERIFY(qAbs(WelcomePalette::accentSoft().of(true).alphaF() - 0.12f) < 0.002f);
        QCOMPARE(WelcomePalette::background().of(static_cast<QWidget*>(nullptr)), QColor(0xFF, 0xFF, 0xFF));
    }

    void theBannerBySizeAndFullBleed() {
        QWidget root;
        // The mark sits on the ancestor and the banners find it from inside the layout. The
        // parentless `regular` further down is the opposite case.
        setWelcomeFullBleed(&root, true);
        auto* layout = new QVBoxLayout(&root);
        auto* shortOne =
            new OrvelBanner(QStringLiteral("Hi"), QStringLiteral("x"), std::nullopt, OrvelBanner::Size::compact);
        // A title of 216 characters and a subtitle of 300 cannot fit on single lines at a width of
        // 640, yet the compact banner has to stay exactly as high as the one with two short words.
        auto* longOne = new OrvelBanner(QString(QStringLiteral("A very long title ")).repeated(12),
                                        QString(QStringLiteral("and a subtitle ")).repeated(20),
                                        QStringLiteral("1.2.0"), OrvelBanner::Size::compact);
        layout->addWidget(shortOne);
        layout->addWidget(longOne);
        root.resize(640, 500);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        QVERIFY(shortOne->isFullBleed());
        QCOMPARE(shortOne->height(), 126);
        QCOMPARE(longOne->height(), 126);
        // The capitals come from the font, so the stored text may be in any case and is
        // upper-cased before comparing.
        QCOMPARE(shortOne->productLabel()->text().toUpper(), QStringLiteral("ORVEL"));
        QCOMPARE(shortOne->productLabel()->font().capitalization(), QFont::AllUppercase);
        QVERIFY(!shortOne->badgeLabel());
        QVERIFY(longOne->badgeLabel());
        QCOMPARE(longOne->badgeLabel()->text(), QStringLiteral("1.2.0"));
        QCOMPARE(longOne->iconLabel()->width(), 54);

        // Out of full bleed: regular keeps 118 at least, inset has the narrow sides and the small title.
        OrvelBanner regular(QStringLiteral("Hi"), QStringLiteral("x"), std::nullopt, OrvelBanner::Size::regular);
        regular.resize(600, regular.sizeHint().height());
        QVERIFY(!regular.isFullBleed());
        QVERIFY(regular.minimumHeight() >= 118);
        OrvelBanner inset(QStringLiteral("Hi"), QStringLiteral("x"), std::nullopt, OrvelBanner::Size::inset);
        // A font sized in points reports a pixel size of -1, so the size is then worked out from
        // the points at 0.75 point per pixel: 12.75 points give 17.
        QCOMPARE(inset.titleLabel()->font().pixelSize() > 0 ? inset.titleLabel()->font().pixelSize()
                                                            : qRound(inset.titleLabel()->font().pointSizeF() / 0.75),
                 17);
        QCOMPARE(inset.iconLabel()->width(), 46);
        // Light: the mint background; dark: the gradient's first colour at the top-left.
        regular.setPalette(paletteWithWindow(QColor(245, 245, 245)));
        QVERIFY(near(pixel(&regular, {1, 1}), Brand::brandMint()));
        regular.setPalette(paletteWithWindow(QColor(15, 15, 15)));
        QVERIFY(near(pixel(&regular, {0, 0}), Brand::brandInk()));
    }

    void theBottomBarsButtonsAndDots() {
        auto s = state();
        WelcomeBottomBar bar(s.get(), QStringLiteral("Continue"), true);
        bar.resize(700, bar.sizeHint().height());
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        QVERIFY(!bar.backButton()->isVisible());
        QCOMPARE(bar.captionLabel()->text(), QStringLiteral("Step 01 / 05"));
        // The primary button stays at the right edge.
        QCOMPARE(bar.primaryButton()->geometry().right(), bar.width() - 18 - 1);
        s->moveStep(1);
        QTRY_VERIFY(bar.backButton()->isVisible());
        QCOMPARE(bar.captionLabel()->text(), QStringLiteral("Step 02 / 05"));
        bar.setPalette(paletteWithWindow(QColor(245, 245, 245)));
        const QImage shot = bar.grab().toImage();
        int accent = 0, muted = 0;
        // Dots are numbered from 1, and their centres are mapped into the bar because the picture
        // is of the whole bar. On step 2 the first two are in the accent colour and the other
        // three in the border colour, so a step already passed stays filled.
        for (int k = 1; k <= 5; ++k) {
            const QPoint c = bar.dots()->mapTo(&bar, bar.dots()->dotRect(k).center());
            const QColor got = shot.pixelColor(c);
            if (near(got, WelcomePalette::accent().of(false))) ++accent;
            if (near(got, WelcomePalette::border().of(false))) ++muted;
        }
        QCOMPARE(accent, 2);
        QCOMPARE(muted, 3);
        // Watching starts before the Back click, so the count of 1 also shows that Back does not
        // emit this signal. Back moves the state by itself, while the primary button only reports
        // and leaves the move to its owner.
        QSignalSpy primary(&bar, &WelcomeBottomBar::primaryClicked);
        QTest::mouseClick(bar.backButton(), Qt::LeftButton);
        QCOMPARE(s->step(), 1);
        QTest::mouseClick(bar.primaryButton(), Qt::LeftButton);
        QCOMPARE(primary.size(), 1);
    }

    void buttonWidthsAndTheDisabledPrimary() {
        WelcomePrimaryButton go(QStringLiteral("Go"));
        WelcomeSecondaryButton back(QStringLiteral("Go"));
        // The same two letters in both buttons: the primary one has a least width of 136, the
        // secondary one is just its text plus 28.
        QVERIFY(go.sizeHint().width() >= 136);
        QCOMPARE(back.sizeHint().width(), QFontMetrics(back.font()).horizontalAdvance(QStringLiteral("Go")) + 28);
        go.resize(go.sizeHint());
        go.setEnabled(false);
        QSignalSpy clicks(&go, &QAbstractButton::clicked);
        go.show();
        QVERIFY(QTest::qWaitForWindowExposed(&go));
        QTest::mouseClick(&go, Qt::LeftButton);
        QCOMPARE(clicks.size(), 0);
        go.setPalette(paletteWithWindow(QColor(245, 245, 245)));
        // Sampled 3 pixels from the top, above the label. Accent 00 7A FF at 40 % over 245 gives
        // red 0.6 × 245 = 147 and blue 102 + 147 = 249, so both limits hold; the full accent has
        // red 0 and would fail.
        const QColor fill = pixel(&go, {go.width() / 2, 3});
        // The accent at 40 % over the window: lighter than the accent itself.
        QVERIFY(fill.blue() > 200 && fill.red() > 80);
    }

    void rowsClickWhereverTheyAreClicked() {
        auto s = state();
        QWidget host;
        auto* layout = new QVBoxLayout(&host);
        auto* check =
            new WelcomeCheckRow(QStringLiteral("Send usage analytics"),
                                QStringLiteral("A long detail that wraps onto further lines when it has to."), true);
        // Getter, setter and change signal tie the row to the state, so a click is checked on
        // both: the value in the state and the On or Off that assistive tools read.
        check->bind(s.get(), &WelcomeState::sendAnalytics, &WelcomeState::setSendAnalytics,
                    &WelcomeState::sendAnalyticsChanged);
        auto* radio = new WelcomeRadioRow(QStringLiteral("While Orvel is Open"), QStringLiteral("d"), false);
        layout->addWidget(check);
        layout->addWidget(radio);
        host.resize(600, 300);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(check);
        QVERIFY(a);
        QCOMPARE(a->text(QAccessible::Value), QStringLiteral("On"));
        // Far right of the texts, in the row's empty space.
        const QPoint empty(check->width() - 5, check->height() / 2);
        QTest::mouseClick(check, Qt::LeftButton, {}, empty);
        QCOMPARE(s->sendAnalytics(), false);
        QCOMPARE(a->text(QAccessible::Value), QStringLiteral("Off"));
        QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(30, 8));
        QCOMPARE(s->sendAnalytics(), true);
        // A radio row reports the click and nothing more, which leaves it to the screen to select
        // one row and clear the others.
        QSignalSpy chosen(radio, &QAbstractButton::clicked);
        QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(radio->width() - 5, radio->height() / 2));
        QCOMPARE(chosen.size(), 1);
        // The row never selects itself; the screen does.
        QVERIFY(!radio->isSelected());
        radio->setSelected(true);
        QVERIFY(QAccessible::queryAccessibleInterface(radio)->state().selected);
    }

    void cornerControls() {
        auto s = state();
        WelcomeSkipButton skip(s.get());
        QVERIFY(!skip.isHidden());
        QCOMPARE(skip.toolTip(), QStringLiteral("Skip to the end of the introduction"));
        s->goToStep(5);
        // Asks isHidden() because the button is never shown here; isVisible() would be false on
        // each step and prove nothing.
        QVERIFY(skip.isHidden());

        // Only a welcome window is closed by it.
        QWidget other;
        auto* inOther = new WelcomeCloseButton(&other);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        QCOMPARE(inOther->focusPolicy(), Qt::NoFocus);
        QCOMPARE(inOther->toolTip(), QStringLiteral("Close"));
        // The same click is made in both windows, so the mark on the window is the one thing that
        // decides whether it closes.
        QTest::mouseClick(inOther, Qt::LeftButton, {}, inOther->circleRect().center());
        QVERIFY(other.isVisible());
        QWidget welcome;
        WelcomeCloseButton::markWelcomeWindow(&welcome);
        auto* inWelcome = new WelcomeCloseButton(&welcome);
        welcome.show();
        QVERIFY(QTest::qWaitForWindowExposed(&welcome));
        QTest::mouseClick(inWelcome, Qt::LeftButton, {}, inWelcome->circleRect().center());
        QVERIFY(!welcome.isVisible());
    }
};

ORVEL_QTEST_OBJECT(shell_welcome_components, WelcomeComponentsTest)

}  // namespace tst_welcome_components

#include "tst_welcome_components.moc"
