// The views of the library lists: status indicator, connection badges, list header and search
// field, driven offscreen.

#include "widget_support.h"

#include "common/prefs/OrvelPreferences.h"
#include "common/prefs/PreferencesHub.h"
#include "library/records/ColorText.h"
#include "widgets/ui/ConnectionBadges.h"
#include "widgets/ui/LibraryHeader.h"
#include "widgets/ui/ListSearchField.h"
#include "widgets/ui/StatusIndicator.h"
#include "widgets/ui/UiStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>
#include "support/QtestEntry.h"

namespace tst_lists {

using namespace widgettest;

namespace {

// Reads the labels off the chips now on show, in the strip's own order. The "+N" counter is itself
// a chip in that list, so one comparison checks which badges stayed, their order and how many were
// folded away.
QStringList chipTexts(const ConnectionBadges& badges) {
    QStringList out;
    for (ConnectionBadgeChip* chip : badges.shownChips()) out.append(chip->text());
    return out;
}

// Counts pixels close to a colour.
int pixelsNear(const QImage& image, const QColor& color) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb px = image.pixel(x, y);
            // Pixels with an alpha of 200 or less don't count, which leaves out the soft blended
            // rim of a shape. Each channel must differ by less than 20, so a channel of 100
            // accepts 81 to 119.
            if (qAlpha(px) > 200 && qAbs(qRed(px) - color.red()) < 20 && qAbs(qGreen(px) - color.green()) < 20 &&
                qAbs(qBlue(px) - color.blue()) < 20)
                ++n;
        }
    return n;
}

// Stores the setting first and posts the change after, so a listener that reads the preference on
// the notice finds the new value. A failed write records a test failure and returns from here
// before the notice goes out.
void setTagDots(bool on) {
    QVERIFY(OrvelPreferences::shared().defaults().setBool(QStringLiteral("showTagDots"), on));
    PreferencesHub::instance().postDidChange();
}

}  // namespace

class TestLists : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before each test function. The preference is shared by the whole process,
    // so without it the test that turns the dots off would change the chip widths and colours seen
    // by the tests after it.
    void init() { setTagDots(true); }

    void aGlyphPerStatus() {
        StatusGlyph connected(ConnectionStatus::connected);
        const QImage dot = rendered(connected);
        QCOMPARE(connected.size(), QSize(9, 9));
        // A filled circle 9 pixels across covers about 64 pixels; asking for more than 20 of them
        // proves the colour and leaves room for the rim, which pixelsNear may reject.
        QVERIFY(pixelsNear(dot, UiStyle::green()) > 20);

        StatusGlyph error(ConnectionStatus::error);
        QVERIFY(pixelsNear(rendered(error), UiStyle::red()) > 5);
        StatusGlyph warning(ConnectionStatus::warning);
        QVERIFY(pixelsNear(rendered(warning), UiStyle::orange()) > 5);

        StatusGlyph idle(ConnectionStatus::idle);
        const QImage ring = rendered(idle);
        QCOMPARE(qAlpha(ring.pixel(4, 4)), 0);  // a ring, hollow
        // In a box of 9 the indices run from 0 to 8, so column 4 is the middle one and (4, 0) lies
        // at the top of the ring.
        QVERIFY(qAlpha(ring.pixel(4, 0)) > 0);

        StatusGlyph connecting(ConnectionStatus::connecting);
        const QImage spinner = rendered(connecting);
        QCOMPARE(spinner.width(), 9);
        QCOMPARE(qAlpha(spinner.pixel(4, 4)), 0);
        QVERIFY(qAlpha(spinner.pixel(4, 1)) > 0);
        // The absence of green matters as much as the hollow centre: a connection still being made
        // must not look like one that is up.
        QCOMPARE(pixelsNear(spinner, UiStyle::green()), 0);
    }

    void theLabelIsRedForErrorsOrangeForWarningsElseSecondary() {
        const QPalette palette = QApplication::palette();
        struct Case {
            ConnectionStatus status;
            QColor color;
        };
        const Case cases[] = {
            {ConnectionStatus::error, UiStyle::red()},
            {ConnectionStatus::warning, UiStyle::orange()},
            {ConnectionStatus::connected, UiStyle::secondary(palette)},
            {ConnectionStatus::connecting, UiStyle::secondary(palette)},
            {ConnectionStatus::idle, UiStyle::secondary(palette)},
        };
        for (const Case& c : cases) {
            StatusIndicator indicator(c.status, QStringLiteral("Connecting…"));
            QCOMPARE(indicator.label()->color(), c.color);
            QVERIFY(!indicator.label()->isHidden());
            // The product is 8.625 points, and it holds for every status: the status changes the
            // colour and leaves the text size alone.
            QCOMPARE(indicator.label()->font().pointSizeF(), 11.5 * 0.75);
        }
        // Without a text there is nothing to show, so the label stays hidden. It still takes the
        // colour of a new status while hidden.
        StatusIndicator bare(ConnectionStatus::error);
        QVERIFY(bare.label()->isHidden());
        bare.setStatus(ConnectionStatus::warning);
        QCOMPARE(bare.label()->color(), UiStyle::orange());

        // One line, cut at its end.
        StatusIndicator longOne(ConnectionStatus::idle, QStringLiteral("a very long status text ").repeated(8));
        // The text is 24 characters repeated 8 times, 192 in all, far more than 120 pixels can
        // hold, so the label has to cut it.
        longOne.resize(120, longOne.sizeHint().height());
        longOne.show();
        QTRY_VERIFY(longOne.label()->width() > 0);
        const QStringList lines = longOne.label()->displayedLines();
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().endsWith(QStringLiteral("…")));
    }

    void badgesDropFromTheEndBehindACountingChip() {
        Library lib;
        Workspace* w = lib.workspace(QStringLiteral("W"));
        Tag* prod = lib.tag(QStringLiteral("prod"), 4);
        Tag* db = lib.tag(QStringLiteral("db"), 1);
        Tag* team = lib.tag(QStringLiteral("team-x"), 2);
        Connection* c = lib.connection(QStringLiteral("orders"), ConnectionKind::postgres, w);
        c->setAccessModeRaw(QStringLiteral("readOnly"));
        c->setTags({prod, db});
        // "prod" is on both the connection and its workspace and must count once, as the
        // connection's own. The total is then one access badge, two own tags and one inherited
        // tag, which makes 4.
        w->setTags({prod, team});

        auto owned = std::make_unique<ConnectionBadges>(c);
        ConnectionBadges* badges = owned.get();
        badges->show();
        QCOMPARE(badges->total(), 4);

        badges->resize(badges->sizeHint().width(), badges->sizeHint().height());
        // The access badge leads, then the connection's own tags in sorted order ("db" before
        // "prod", though set the other way round), then the inherited ones. The chips may be
        // rebuilt later from the event loop, so the check retries.
        QTRY_COMPARE(chipTexts(*badges), (QStringList{"READ-ONLY", "DB", "PROD", "TEAM-X"}));
        const auto chips = badges->shownChips();
        QCOMPARE(chips[0]->kind(), ConnectionBadgeChip::Kind::access);
        QCOMPARE(chips[1]->toolTip(), QStringLiteral("db"));
        QCOMPARE(chips[1]->accessibleName(), QStringLiteral("Tag db"));
        QCOMPARE(chips[3]->kind(), ConnectionBadgeChip::Kind::inheritedTag);
        QCOMPARE(chips[3]->toolTip(), QStringLiteral("Inherited from W"));
        QCOMPARE(chips[3]->accessibleName(), QStringLiteral("Tag team-x, from workspace W"));

        // rowWidth(3) is the narrowest width that holds three badges and the counter for the rest:
        // 4 - 3 gives "+1". The counter's tooltip names every badge, those still visible included,
        // and marks the inherited one with its workspace.
        badges->resize(badges->rowWidth(3), badges->height());
        QTRY_COMPARE(chipTexts(*badges), (QStringList{"READ-ONLY", "DB", "PROD", "+1"}));
        QCOMPARE(badges->shownChips().last()->toolTip(), QStringLiteral("Read-Only, db, prod, team-x (from W)"));

        // One pixel less than that and the third badge has to go too, leaving two and 4 - 2 =
        // "+2". Together the two widths pin the exact point at which a badge drops.
        badges->resize(badges->rowWidth(3) - 1, badges->height());
        QTRY_COMPARE(chipTexts(*badges), (QStringList{"READ-ONLY", "DB", "+2"}));

        // When no badge fits, the counter stays and stands for all four. The minimum width is
        // therefore that of a row with zero badges, the counter alone.
        badges->resize(3, badges->height());
        QTRY_COMPARE(chipTexts(*badges), QStringList{"+4"});
        QCOMPARE(badges->minimumSizeHint().width(), badges->rowWidth(0));

        // A change of the model redraws the strip.
        c->setAccessModeRaw(QStringLiteral("agentsReadOnly"));
        // The size hint is read straight after the setter, so it must already allow for the longer
        // access text; the old width would be too narrow for the four chips.
        badges->resize(badges->sizeHint());
        QTRY_COMPARE(chipTexts(*badges), (QStringList{"AGENTS READ-ONLY", "DB", "PROD", "TEAM-X"}));
        QVERIFY(badges->shownChips().first()->toolTip().startsWith(QStringLiteral("Automation (the orvel CLI")));
    }

    void noBadgesTakeNoRoom() {
        Library lib;
        Connection* c = lib.connection(QStringLiteral("plain"));
        QWidget host;
        auto* row = new QHBoxLayout(&host);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        auto* name = new QLabel(QStringLiteral("plain"));
        name->setFixedWidth(50);
        // Adding the strip to the layout makes host its parent. As host is declared after lib, it
        // is destroyed first, and the strip goes before the library whose connection it was given.
        auto* badges = new ConnectionBadges(c);
        auto* after = new QLabel(QStringLiteral("after"));
        after->setFixedWidth(40);
        row->addWidget(name);
        row->addWidget(badges);
        row->addWidget(after);
        row->addStretch(1);
        host.resize(400, 30);
        host.show();
        QTRY_VERIFY(host.isVisible());
        QVERIFY(badges->isHidden());
        QCOMPARE(badges->sizeHint(), QSize(0, 0));
        // 50 for the name plus one gap of 6. A strip that was visible but zero wide would still
        // cost a second gap and push this label to 62, which is why it has to be hidden.
        QCOMPARE(after->x(), 56);

        // A tag brings the strip back.
        c->setTags({lib.tag(QStringLiteral("new"))});
        QTRY_VERIFY(!badges->isHidden());
        QTRY_VERIFY(after->x() > 56);
    }

    void tagsSortByCodePointAndTheAccessBadgeNeedsAnExactMode() {
        Library lib;
        struct Sort {
            QStringList names;
            QStringList shown;
        };
        // The first pair rules out the order the tags were set in. The second rules out a sort
        // that ignores case: "Z" (U+005A) comes before "a" (U+0061). Chips show capitals, but the
        // names as written decide the order.
        const Sort sorts[] = {
            {{"beta", "Alpha"}, {"ALPHA", "BETA"}},
            {{"alpha", "Zeta"}, {"ZETA", "ALPHA"}},
        };
        for (const Sort& s : sorts) {
            Connection* c = lib.connection(QStringLiteral("c"));
            QList<Tag*> tags;
            for (const QString& n : s.names) tags.append(lib.tag(n));
            c->setTags(tags);
            ConnectionBadges badges(c);
            badges.resize(badges.sizeHint());
            badges.show();
            QTRY_COMPARE(chipTexts(badges), s.shown);
        }
        // Names are shown as written, also in tooltips, which would read markup.
        {
            Workspace* w = lib.workspace(QStringLiteral("<i>W</i>"));
            Connection* c = lib.connection(QStringLiteral("c"), ConnectionKind::postgres, w);
            c->setTags({lib.tag(QStringLiteral("<b>x</b>"))});
            w->setTags({lib.tag(QStringLiteral("<img src=\"y\">"))});
            ConnectionBadges badges(c);
            badges.resize(badges.sizeHint());
            badges.show();
            QTRY_COMPARE(badges.shownChips().size(), 2);
            // Reads a tooltip the way a rich text tooltip is drawn. An escaped name comes back as
            // typed, while a raw "<b>x</b>" would come back as "x" and fail the comparison.
            const auto shownAs = [](const QString& toolTip) {
                QTextDocument doc;
                doc.setHtml(toolTip);
                return doc.toPlainText();
            };
            QCOMPARE(shownAs(badges.shownChips()[0]->toolTip()), QStringLiteral("<b>x</b>"));
            QCOMPARE(shownAs(badges.shownChips()[1]->toolTip()), QStringLiteral("Inherited from <i>W</i>"));
            // Too narrow for either tag, so the counter is left alone. Its tooltip is joined from
            // several names, and tag and workspace names must be escaped there as well.
            badges.resize(1, badges.height());
            QTRY_COMPARE(badges.shownChips().size(), 1);
            QCOMPARE(shownAs(badges.shownChips()[0]->toolTip()),
                     QStringLiteral("<b>x</b>, <img src=\"y\"> (from <i>W</i>)"));
        }
        // The raw mode is matched exactly: other letter case, a leading space, an empty text or
        // another mode gives no badge.
        const struct {
            const char* raw;
            const char* badge;
        } modes[] = {{"readOnly", "READ-ONLY"}, {"agentsReadOnly", "AGENTS READ-ONLY"},
                     {"readonly", nullptr},     {"", nullptr},
                     {"readWrite", nullptr},    {" readOnly", nullptr}};
        for (const auto& m : modes) {
            Connection* c = lib.connection(QStringLiteral("m"));
            c->setAccessModeRaw(QString::fromLatin1(m.raw));
            ConnectionBadges badges(c);
            badges.resize(badges.sizeHint());
            if (m.badge) {
                badges.show();
                QTRY_COMPARE(chipTexts(badges), QStringList{QString::fromLatin1(m.badge)});
            } else {
                QCOMPARE(badges.total(), 0);
                QVERIFY(badges.isHidden());
            }
        }
    }

    void theDotsFollowThePreference() {
        Library lib;
        Workspace* w = lib.workspace(QStringLiteral("W"));
        Connection* c = lib.connection(QStringLiteral("c"), ConnectionKind::postgres, w);
        Tag* red = lib.tag(QStringLiteral("hot"), 4);
        c->setTags({red});
        w->setTags({lib.tag(QStringLiteral("team"), 1)});
        ConnectionBadges badges(c);
        badges.resize(badges.sizeHint());
        badges.show();
        QVERIFY(badges.showsDots());
        QTRY_COMPARE(badges.shownChips().size(), 2);
        for (ConnectionBadgeChip* chip : badges.shownChips()) QVERIFY(chip->showsDot());
        // Taken while the dots are on, to compare with the width after they go.
        const int wide = badges.sizeHint().width();
        const QColor tagRed = sharedPalette().at(4);
        QVERIFY(pixelsNear(rendered(badges), tagRed) > 4);

        // The strip is alive and on screen here, so it has to react to the posted change, dropping
        // the dots and narrowing its size hint.
        setTagDots(false);
        QTRY_VERIFY(!badges.showsDots());
        for (ConnectionBadgeChip* chip : badges.shownChips()) QVERIFY(!chip->showsDot());
        QVERIFY(badges.sizeHint().width() < wide);
        badges.resize(badges.sizeHint());
        // With the dots gone no pixel near the tag's colour is left, so the colour counted earlier
        // came from them.
        QCOMPARE(pixelsNear(rendered(badges), tagRed), 0);

        // A strip made while the preference is off starts without dots.
        ConnectionBadges later(c);
        // Checked without a retry: the constructor itself has to read the preference, as no change
        // is posted after it.
        QVERIFY(!later.showsDots());
    }

    void theHeaderKeepsItsHeightAndCutsALongTitle() {
        auto* button = new QToolButton;
        button->setText(QStringLiteral("New"));
        LibraryHeader header(QStringLiteral("Jump Hosts"), QString(), button);
        header.resize(400, header.sizeHint().height());
        header.show();
        QTRY_VERIFY(header.isVisible());
        QVERIFY(header.subtitleLabel()->isHidden());
        QCOMPARE(header.titleLabel()->displayedLines().size(), 1);
        // The column keeps at least 34 pixels even with the subtitle hidden, so a header with a
        // subtitle and one without can line up.
        QVERIFY(header.textColumn()->height() >= 34);
        QVERIFY(header.sizeHint().height() >= 34 + 20);
        QCOMPARE(header.titleLabel()->font().pointSizeF(), 15 * 0.75);
        // QRect::right() is the last pixel inside the rectangle, one less than left plus width.
        // With a margin of 16 in a header 400 wide, that is 383.
        QCOMPARE(button->geometry().right(), 400 - 16 - 1);

        header.setSubtitle(QStringLiteral("3 hosts"));
        QVERIFY(!header.subtitleLabel()->isHidden());

        const QString title = QStringLiteral("A title far too long for two lines of a narrow header ").repeated(4);
        LibraryHeader longHeader(title, QStringLiteral("sub"));
        // heightForWidth gives -1 for a widget whose height doesn't depend on its width; 80 is
        // then used instead.
        longHeader.resize(260, longHeader.heightForWidth(260) > 0 ? longHeader.heightForWidth(260) : 80);
        longHeader.show();
        QTRY_VERIFY(longHeader.titleLabel()->width() > 0);
        const QStringList lines = longHeader.titleLabel()->displayedLines();
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.last().endsWith(QStringLiteral("…")));
        // The first line is an untouched start of the title, so the cut falls on the second line
        // alone.
        QVERIFY(title.startsWith(lines.first()));
    }

    void theSearchFieldLooksAsTheListsExpect() {
        ListSearchField field(QStringLiteral("Search"), 220);
        QCOMPARE(field.width(), 220);
        QCOMPARE(field.lineEdit()->font().pointSizeF(), 9.0);
        QCOMPARE(field.layout()->contentsMargins(), QMargins(7, 4, 7, 4));
        QCOMPARE(field.layout()->spacing(), 5);
        QCOMPARE(field.clearButton()->iconSize(), QSize(11, 11));
        auto* glass = field.findChild<QLabel*>();
        QVERIFY(glass);
        // The size is taken in device independent pixels, so the check also holds on a screen with
        // a scale factor, where the pixmap has more real pixels.
        QCOMPARE(glass->pixmap().deviceIndependentSize().toSize(), QSize(11, 11));
        field.resize(220, field.sizeHint().height());
        const QImage image = rendered(field);
        // The rounded box: its corner is empty, its edge is stroked, its inside faintly filled.
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        // Half of the 220 width, well away from the rounded corners, so this pixel belongs to the
        // straight top edge.
        QVERIFY(qAlpha(image.pixel(110, 0)) > 0);
        QVERIFY(qAlpha(image.pixel(200, image.height() / 2)) > 0);
        // A no-break space and an ideographic space: blanks beyond the plain ASCII space must also
        // count as an empty search, with nothing to clear.
        field.setText(QStringLiteral("\u00A0\u3000"));
        QVERIFY(field.clearButton()->isHidden());
    }
};

ORVEL_QTEST_ENTRY(widgets_lists) {
    TestLists test;
    return runWidgetTest(&test, argc, argv);
}

}  // namespace tst_lists

#include "tst_lists.moc"
