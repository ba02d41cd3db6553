// A connection's row: the two-column layout with worked numbers, the row's texts
// (subtitle, home folder, tag dots, tooltip, status), and the row widget following its
// connection and the "showLastUsed" preference, driven offscreen.

#include "sidebar_support.h"

#include "common/prefs/OrvelPreferences.h"
#include "common/prefs/PreferencesHub.h"
#include "sidebar/ui/ConnectionRow.h"
#include "widgets/ui/StatusIndicator.h"
#include "widgets/ui/UiStyle.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>

namespace row_test {

using namespace sidebartest;

namespace {

// A subview with fixed answers: its ideal width, its minimum (offered 0), and what it reports
// for any other offer (by default the offer itself, as a flexible view would).
RowLayoutSubview fixedSubview(qreal ideal, qreal minimum = 0, std::function<qreal(qreal)> reports = {},
                              qreal height = 20) {
    RowLayoutSubview s;
    s.width = [=](std::optional<qreal> offered) -> qreal {
        if (!offered) return ideal;
        if (*offered == 0) return minimum;
        return reports ? reports(*offered) : *offered;
    };
    s.height = [height](qreal, std::optional<qreal>) { return height; };
    return s;
}

void setShowLastUsed(bool on) {
    ASSERT_TRUE(OrvelPreferences::shared().defaults().setBool(QStringLiteral("showLastUsed"), on));
    PreferencesHub::instance().postDidChange();
}

}  // namespace

TEST(ConnectionRowLayoutTest, ColumnsFollowTheIdealsAndKeepTheTrailingColumnWhole) {
    const ConnectionRowLayout layout(12);
    // Unspecified width: the two ideals and the spacing.
    const QList<RowLayoutSubview> ideal{fixedSubview(200), fixedSubview(120)};
    EXPECT_EQ(layout.sizeThatFits(ideal, std::nullopt, std::nullopt), QSizeF(332, 20));

    // W 300: the trailing column is offered max(60, 300 - 250 - 12) = 60 and takes it.
    QList<qreal> offers;
    const QList<RowLayoutSubview> narrow{fixedSubview(250), fixedSubview(120, 60, [&offers](qreal w) {
                                             offers.append(w);
                                             return w;
                                         })};
    auto columns = layout.columns(narrow, 300.0);
    ASSERT_TRUE(columns);
    EXPECT_EQ(offers, QList<qreal>{60});
    EXPECT_EQ(columns->leading, 228);
    EXPECT_EQ(columns->trailing, 60);
    EXPECT_EQ(layout.sizeThatFits(narrow, 300.0, std::nullopt).width(), 300);

    // W 500: offered 238, reported 238, cut back to the ideal 120; the leading column gets 368.
    offers.clear();
    columns = layout.columns(narrow, 500.0);
    EXPECT_EQ(offers, QList<qreal>{238});
    EXPECT_EQ(columns->trailing, 120);
    EXPECT_EQ(columns->leading, 368);

    // Placed: leading at the left edge, trailing at the right, both centred vertically.
    const QList<QRectF> frames = layout.place(narrow, QRectF(10, 0, 500, 40));
    ASSERT_EQ(frames.size(), 2);
    EXPECT_EQ(frames.at(0), QRectF(10, 10, 368, 20));
    EXPECT_EQ(frames.at(1), QRectF(390, 10, 120, 20));

    // Too narrow for anything: the leading column is 0, never negative.
    columns = layout.columns(narrow, 30.0);
    EXPECT_EQ(columns->leading, 0);

    // One or three subviews: zero size, nothing placed.
    for (const auto& subviews : {QList<RowLayoutSubview>{fixedSubview(200)},
                                 QList<RowLayoutSubview>{fixedSubview(1), fixedSubview(2), fixedSubview(3)}}) {
        EXPECT_EQ(layout.sizeThatFits(subviews, std::nullopt, std::nullopt), QSizeF(0, 0));
        EXPECT_EQ(layout.sizeThatFits(subviews, 300.0, 40.0), QSizeF(0, 0));
        EXPECT_TRUE(layout.place(subviews, QRectF(0, 0, 300, 40)).isEmpty());
    }
}

TEST(ConnectionRowTextTest, HomeFolderShortening) {
    const struct {
        const char* home;
        const char* text;
        const char* expected;
    } cases[] = {
        {"/home/u1", "/home/u1/db/app.sqlite", "~/db/app.sqlite"},
        {"/home/u1", "/home/u10/x", "/home/u10/x"},
        {"/home/u1", "/home/u1", "/home/u1"},
        {"/home/u1", "cp /home/u1/a", "cp ~/a"},
        {"/home/u1", "x/home/u1/a", "x/home/u1/a"},
        {"/home/u1", "/home/u1/a\t/home/u1/b", "~/a\t~/b"},
        // Characters a pattern would read are taken as they stand.
        {"/home/a.b+c", "/home/a.b+c/x /home/aXb+c/y", "~/x /home/aXb+c/y"},
        {"", "/home/u1/a", "/home/u1/a"},
        {"/", "/a", "/a"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(ConnectionRowText::shorteningHome(QString::fromUtf8(k.text), QString::fromUtf8(k.home)),
                  QString::fromUtf8(k.expected))
            << k.home << " " << k.text;
}

TEST(ConnectionRowTextTest, SubtitleTagsTooltipAndStatus) {
    Library library;
    Workspace* prod = library.workspace(QStringLiteral("Prod"));
    Connection* c = library.connection(QStringLiteral("Orders"), QStringLiteral("postgres"), prod,
                                       QStringLiteral("db.internal:5432"));

    // Under a library group the workspace follows; under a workspace, a tag or nothing it does not.
    EXPECT_EQ(ConnectionRowText::subtitle(*c, SidebarItem::library(LibraryFilter::databases)),
              QStringLiteral("db.internal:5432 \u00B7 Prod"));
    for (const auto& selection :
         {std::optional<SidebarItem>(SidebarItem::workspace(prod->id())),
          std::optional<SidebarItem>(SidebarItem::tag(QUuid::createUuid())), std::optional<SidebarItem>()})
        EXPECT_EQ(ConnectionRowText::subtitle(*c, selection), QStringLiteral("db.internal:5432"));

    // Five tags: dots for the three oldest, whatever order they were attached in.
    QList<Tag*> tags;
    for (const char* name : {"t1", "t2", "t3", "t4", "t5"}) tags.append(library.tag(QString::fromUtf8(name)));
    c->setTags({tags[4], tags[2], tags[0], tags[3], tags[1]});
    EXPECT_EQ(ConnectionRowText::dotTags(*c), (QList<Tag*>{tags[0], tags[1], tags[2]}));

    // Tooltip: code-point order, the workspace's tags once, the subtitle unshortened.
    Tag* zeta = library.tag(QStringLiteral("Zeta"));
    Tag* alpha = library.tag(QStringLiteral("alpha"));
    Tag* beta = library.tag(QStringLiteral("beta"));
    c->setTags({zeta, alpha});
    prod->setTags({beta, alpha});
    EXPECT_EQ(ConnectionRowText::toolTip(*c, SidebarItem::workspace(prod->id())),
              QStringLiteral("Orders\ndb.internal:5432\nTags: Zeta, alpha, beta"));
    c->setTags({});
    prod->setTags({});
    EXPECT_EQ(ConnectionRowText::toolTip(*c, std::nullopt), QStringLiteral("Orders\ndb.internal:5432"));

    // A path is cut in the middle, anything else at the end.
    for (const char* kind : {"sqlite", "duckdb", "sftp", "localFolder", "gitRepository", "svnWorkingCopy"})
        EXPECT_TRUE(ConnectionRowText::elidesInMiddle(QString::fromUtf8(kind))) << kind;
    for (const char* kind : {"ssh", "postgres", "s3", "cassandra", ""})
        EXPECT_FALSE(ConnectionRowText::elidesInMiddle(QString::fromUtf8(kind))) << kind;
    // Every kind: the ones whose detail is a path, and no other.
    const QList<ConnectionKind> paths{ConnectionKind::sqlite,        ConnectionKind::duckdb,
                                      ConnectionKind::sftp,          ConnectionKind::localFolder,
                                      ConnectionKind::gitRepository, ConnectionKind::svnWorkingCopy};
    for (ConnectionKind kind : allCases<ConnectionKind>())
        EXPECT_EQ(ConnectionRowText::elidesInMiddle(storedForm(kind)), paths.contains(kind))
            << storedForm(kind).toStdString();
}

TEST(ConnectionRowWidget, ShowsTheConnectionAndFollowsIt) {
    Library library;
    Workspace* w = library.workspace(QStringLiteral("Prod"));
    Connection* c = library.connection(QStringLiteral("App"), QStringLiteral("sqlite"), w,
                                       QStringLiteral("/home/u1/db/app.sqlite"));
    c->setLastUsed(QStringLiteral("2 hours ago"));
    Tag* tag = library.tag(QStringLiteral("prod"), 4);
    c->addToTags(tag);
    setShowLastUsed(true);

    ConnectionRow row(c, SidebarItem::workspace(w->id()), QStringLiteral("/home/u1"));
    row.resize(520, row.sizeHint().height());
    row.show();
    EXPECT_EQ(row.nameLabel()->text(), QStringLiteral("App"));
    EXPECT_FALSE(row.star()->isVisibleTo(&row));
    EXPECT_EQ(row.dots()->colors(), QList<QColor>{tag->color()});
    EXPECT_EQ(row.detailLine()->text(), QStringLiteral("~/db/app.sqlite"));
    EXPECT_EQ(row.detailLine()->elideMode(), Qt::ElideMiddle);
    // The tooltip keeps the full path.
    EXPECT_EQ(row.textColumn()->toolTip(), QStringLiteral("App\n/home/u1/db/app.sqlite\nTags: prod"));
    EXPECT_TRUE(row.lastUsedLabel()->isVisibleTo(&row));
    EXPECT_EQ(row.lastUsedLabel()->text(), QStringLiteral("2 hours ago"));
    EXPECT_EQ(row.status()->status(), ConnectionStatus::idle);
    EXPECT_EQ(row.status()->label()->text(), QStringLiteral("Idle"));

    // A status that names no case: the idle ring and "Idle"; a detail replaces the wording.
    c->setStatusRaw(QStringLiteral("paused"));
    EXPECT_EQ(row.status()->status(), ConnectionStatus::idle);
    EXPECT_EQ(row.status()->label()->text(), QStringLiteral("Idle"));
    c->setStatusDetail(QStringLiteral("timed out"));
    EXPECT_EQ(row.status()->label()->text(), QStringLiteral("timed out"));
    EXPECT_EQ(row.status()->toolTip(), QStringLiteral("timed out"));
    c->setStatusDetail(QString());
    c->setStatusRaw(QStringLiteral("connected"));
    EXPECT_EQ(row.status()->status(), ConnectionStatus::connected);
    EXPECT_EQ(row.status()->label()->text(), QStringLiteral("Connected"));

    // Stored changes show at once.
    c->setIsFavorite(true);
    c->setName(QStringLiteral("App <b>2</b>"));
    EXPECT_TRUE(row.star()->isVisibleTo(&row));
    EXPECT_EQ(row.nameLabel()->text(), QStringLiteral("App <b>2</b>"));
    // A name that looks like markup is shown as written in the tooltip too.
    EXPECT_EQ(row.textColumn()->toolTip(),
              UiStyle::plainToolTip(QStringLiteral("App <b>2</b>\n/home/u1/db/app.sqlite\nTags: prod")));
    tag->setName(QStringLiteral("live"));
    EXPECT_TRUE(row.textColumn()->toolTip().contains(QStringLiteral("Tags: live")));

    // The preference hides the last use; an empty last use is never shown.
    setShowLastUsed(false);
    EXPECT_FALSE(row.showsLastUsed());
    EXPECT_FALSE(row.lastUsedLabel()->isVisibleTo(&row));
    setShowLastUsed(true);
    EXPECT_TRUE(row.lastUsedLabel()->isVisibleTo(&row));
    c->setLastUsed(QString());
    EXPECT_FALSE(row.lastUsedLabel()->isVisibleTo(&row));

    // A long SSH detail is cut at its end, a long path in its middle.
    c->setDetail(QStringLiteral("/home/u1/") + QString(200, QLatin1Char('a')) + QStringLiteral("/end.sqlite"));
    row.resize(420, row.height());
    EXPECT_TRUE(row.detailLine()->displayedText().startsWith(QStringLiteral("~/")));
    EXPECT_TRUE(row.detailLine()->displayedText().endsWith(QStringLiteral("end.sqlite")));
    c->setKindRaw(QStringLiteral("ssh"));
    EXPECT_EQ(row.detailLine()->elideMode(), Qt::ElideRight);
    EXPECT_TRUE(row.detailLine()->displayedText().startsWith(QStringLiteral("~/aaa")));
    EXPECT_FALSE(row.detailLine()->displayedText().endsWith(QStringLiteral("end.sqlite")));
}

TEST(ConnectionRowWidget, TrailingColumnStaysWholeWhileTheLeadingOneGivesWay) {
    Library library;
    Connection* c = library.connection(QStringLiteral("Orders"), QStringLiteral("ssh"), nullptr,
                                       QStringLiteral("me@") + QString(200, QLatin1Char('h')));
    c->setLastUsed(QStringLiteral("yesterday"));
    c->setStatusRaw(QStringLiteral("connected"));
    setShowLastUsed(true);
    ConnectionRow row(c, std::nullopt, QStringLiteral("/home/u1"));
    row.resize(360, row.sizeHint().height());
    row.show();
    QCoreApplication::processEvents();
    // The last use and the status keep their ideal widths and end at the row's right edge; the
    // long detail asks for nothing and is cut.
    EXPECT_EQ(row.status()->width(), row.status()->sizeHint().width());
    EXPECT_EQ(row.lastUsedLabel()->width(), row.lastUsedLabel()->sizeHint().width());
    const QPoint statusEnd = row.status()->mapTo(&row, QPoint(row.status()->width(), 0));
    EXPECT_LE(statusEnd.x(), row.width());
    EXPECT_GE(statusEnd.x(), row.width() - 2);
    EXPECT_EQ(row.nameLabel()->width(), row.nameLabel()->sizeHint().width());
    EXPECT_TRUE(row.detailLine()->displayedText().endsWith(QStringLiteral("\u2026")));

    // A name longer than the row gives way; the status still keeps its ideal width.
    c->setName(QString(120, QLatin1Char('N')));
    row.resize(361, row.height());
    QCoreApplication::processEvents();
    EXPECT_LT(row.nameLabel()->width(), row.nameLabel()->sizeHint().width());
    EXPECT_EQ(row.status()->width(), row.status()->sizeHint().width());
}

TEST(ConnectionRowWidget, DragPreviewShowsIconAndNameOnAPlate) {
    Library library;
    Connection* c = library.connection(QStringLiteral("Orders"));
    DragPreview preview(c);
    preview.adjustSize();
    const auto* name = preview.findChild<QLabel*>();
    ASSERT_TRUE(name);
    EXPECT_EQ(name->text(), QStringLiteral("Orders"));
    EXPECT_EQ(preview.layout()->contentsMargins(), QMargins(10, 6, 10, 6));
    EXPECT_EQ(preview.layout()->spacing(), 8);
    const QPixmap pixmap = DragPreview::pixmap(c);
    EXPECT_FALSE(pixmap.isNull());
    EXPECT_GE(pixmap.width(), 20 + 8 + 20);
}

}  // namespace row_test
