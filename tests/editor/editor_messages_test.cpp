// The notice, the banner and the find bar's buttons, offscreen: wrapping inside the notice's
// column, the gap kept for absent actions, plain texts, the banner's wash and accessible name, and
// the buttons' size and disabled look.
#include "editor/ui/EditorBanner.h"
#include "widgets/ui/text/EditorMessageView.h"
#include "editor/ui/FindBarButtonStyle.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace editor_messages_test {

template <typename W>
void showAt(W& widget, QSize size) {
    // Layout geometry and painted pixels are only settled once the window is up, so the tests call
    // this before measuring. ASSERT_TRUE needs a function returning void, and on failure it leaves
    // only this helper: the calling test carries on.
    widget.resize(size);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
}

// Compares channel by channel and ignores alpha. With the default tolerance, (220, 40, 40) matches
// (222, 38, 40) but not (223, 40, 40).
bool closeTo(QColor a, QColor b, int tolerance = 2) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

TEST(EditorMessages, ANoticeWrapsInsideItsColumn) {
    // Eight copies make about 450 characters, far too many for one line of the column, so the
    // height check below can only pass if the label wraps.
    const QString message = QString("This message is long enough to wrap onto several lines. ").repeated(8);
    EditorMessageView view("doc.badge.clock", "<b>Title</b>", message, UiStyle::orange());
    showAt(view, {1200, 800});
    EXPECT_LE(view.column()->width(), EditorMessageView::maximumWidth);
    EXPECT_LE(view.messageLabel()->width(), EditorMessageView::maximumWidth - 60);
    EXPECT_GT(view.messageLabel()->height(), 3 * view.messageLabel()->fontMetrics().height());
    // text() gives back the raw string in any format. It is the PlainText format that makes the
    // tags appear as typed instead of turning the title bold.
    EXPECT_EQ(view.titleLabel()->text(), "<b>Title</b>");
    EXPECT_EQ(view.titleLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(view.messageLabel()->textFormat(), Qt::PlainText);
    // Centred in the space offered.
    const QRect column = view.column()->geometry();
    // QRect::center() works in whole pixels, hence the slack of 2: in a 1200 px wide view the
    // column's centre may lie from 598 to 602.
    EXPECT_NEAR(column.center().x(), view.width() / 2, 2);
    EXPECT_NEAR(column.center().y(), view.height() / 2, 2);
    // No actions: the 4 px gap stays and nothing is drawn there.
    EXPECT_EQ(view.actionsArea()->height(), 4);
    EXPECT_TRUE(SymbolCatalog::contains("photo.badge.exclamationmark"));

    // Created without a parent. The view must place it two levels below its column, and Qt's
    // parent ownership then deletes it along with the column.
    auto* button = new QPushButton("Open Anyway");
    EditorMessageView withAction("doc", "Too large", "m", UiStyle::orange(), button);
    showAt(withAction, {600, 400});
    EXPECT_EQ(button->parentWidget()->parentWidget(), withAction.column());
    // The gap is still there above the button's own height, so an action adds to the 4 px and does
    // not replace them.
    EXPECT_GE(withAction.actionsArea()->height(), button->height() + 4);
}

TEST(EditorMessages, TheBannerWashesItsTintOverTheTextBackground) {
    const QColor tint(220, 40, 40);
    EditorBanner banner("exclamationmark.triangle.fill", tint, "Save failed", std::nullopt);
    showAt(banner, {500, 60});
    // The name is the title, a full stop, a space and then the detail. Without a detail the
    // separator stays, which is why the expected string ends in a space.
    EXPECT_EQ(banner.accessibleName(), "Save failed. ");
    EXPECT_EQ(banner.detailLabel(), nullptr);
    const QImage image = banner.grab().toImage();
    // Three pixels in from the bottom right corner, (497, 57) at 500 x 60, where neither icon nor
    // text should cover the wash.
    const QColor pixel = image.pixelColor(banner.width() - 3, banner.height() - 3);
    EXPECT_TRUE(closeTo(pixel, banner.washColour()))
        << pixel.name().toStdString() << " vs " << banner.washColour().name().toStdString();
    // The expected wash moves each channel 12 % of the way from the base to the tint. On a white
    // base, green goes from 255 to 255 - 215 * 0.12 = 229.2, so 229. The tolerance of 1 absorbs
    // rounding.
    const QColor base = UiStyle::textBackground(banner.palette());
    EXPECT_TRUE(closeTo(banner.washColour(),
                        QColor(qRound(base.red() + (tint.red() - base.red()) * 0.12),
                               qRound(base.green() + (tint.green() - base.green()) * 0.12),
                               qRound(base.blue() + (tint.blue() - base.blue()) * 0.12)),
                        1));

    // A long title wraps and the strip grows taller.
    EditorBanner shortTitle("exclamationmark.triangle", tint, "Saved", std::nullopt);
    EditorBanner longTitle("exclamationmark.triangle", tint,
                           QString("A title that does not fit on one line. ").repeated(6), std::nullopt);
    // heightForWidth() returns -1 for a widget whose height does not depend on its width, so 40
    // stands in for it.
    showAt(shortTitle, {300, shortTitle.heightForWidth(300) > 0 ? shortTitle.heightForWidth(300) : 40});
    // The long title is never shown; its layout is asked directly. If the short strip needs 30 px
    // at this width, the long one must need more than 52.
    EXPECT_GT(longTitle.layout()->heightForWidth(300), 2 * shortTitle.layout()->heightForWidth(300) - 8);

    EditorBanner withDetail("exclamationmark.triangle", tint, "Changed elsewhere", QString("<i>detail</i>"));
    EXPECT_EQ(withDetail.accessibleName(), "Changed elsewhere. <i>detail</i>");
    // Must stay an ASSERT: the next line dereferences the pointer, which is null for a banner
    // without a detail.
    ASSERT_TRUE(withDetail.detailLabel());
    EXPECT_EQ(withDetail.detailLabel()->textFormat(), Qt::PlainText);
}

TEST(EditorMessages, FindBarButtons) {
    FindBarButtonStyle icon(32);
    icon.setIcon(SymbolCatalog::icon("chevron.right", 12, Qt::black));
    // Asks for far more room than the button should take. The size expected below holds only if
    // the button's own limits override the resize.
    showAt(icon, {100, 100});
    EXPECT_EQ(icon.size(), QSize(32, 22));

    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* enabled = new FindBarButtonStyle();
    enabled->setText("Replace");
    auto* disabled = new FindBarButtonStyle();
    disabled->setText("Replace");
    disabled->setEnabled(false);
    // The layout already belongs to the host, so adding the buttons makes them its children, and
    // they are deleted when the host goes out of scope.
    layout->addWidget(enabled);
    layout->addWidget(disabled);
    showAt(host, {200, 100});
    EXPECT_EQ(enabled->height(), 22);
    EXPECT_GE(enabled->width(), enabled->fontMetrics().horizontalAdvance("Replace") + 20);
    // A pixel of the pill away from the label: the disabled fill is 40 % of the enabled one.
    const QColor background = host.palette().color(QPalette::Window);
    // Measures how far the fill's lightness stands from the window's, whether lighter or darker.
    // The sample at x 4, y 11 is left of the text and halfway down a button 22 px high.
    const auto fillStrength = [&](FindBarButtonStyle* b) {
        const QColor c = b->grab().toImage().pixelColor(4, 11);
        return std::abs(c.lightnessF() - background.lightnessF());
    };
    const qreal on = fillStrength(enabled);
    const qreal off = fillStrength(disabled);
    // Guards the division below, and stops a fill too faint to measure from giving a meaningless
    // ratio.
    ASSERT_GT(on, 0.01);
    // With 0.10 enabled and 0.04 disabled the ratio is 0.4. Anything from 0.28 to 0.52 passes,
    // since 8-bit channels make small lightness differences coarse.
    EXPECT_NEAR(off / on, 0.4, 0.12);
}

}  // namespace editor_messages_test
