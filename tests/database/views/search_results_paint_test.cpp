// How the rail's search results draw a row-data hit, offscreen: its "#1 · column" line stays
// readable on the selection.

#include "database/tab/DatabaseTabModel.h"
#include "database/ui/DatabaseSearchResults.h"
#include "library/records/Connection.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QListWidget>
#include <QTest>

#include <cstdlib>

namespace search_results_paint_test {

// Pixels of the rectangle whose colour is far from the given one.
int pixelsApartFrom(const QImage& image, const QRect& rect, const QColor& colour) {
    int n = 0;
    // QRect's bottom() and right() name the last row and column inside the rectangle, so both
    // loops run with <= to cover all of it.
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The distance is the sum of the three channel differences, 0 to 765. White against
            // (0, 120, 215) gives 255 + 135 + 40 = 430 and counts; a faint blend within 120 of the
            // colour doesn't.
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                    std::abs(c.blue() - colour.blue()) >
                120)
                ++n;
        }
    return n;
}

TEST(SearchResultsPaint, ASelectedRowHitKeepsItsFirstLineReadable) {
    Connection connection(QUuid::createUuid(), QStringLiteral("db"), QString(), ConnectionKind::sqlite, false,
                          QString(), nullptr, nullptr);
    DatabaseTabModel model(connection);
    DatabaseSearchResults results(&model);
    results.resize(320, 400);
    QListWidget* list = results.rowList();
    // Without a parent the list is a window of its own, which can be exposed and activated while
    // results stays hidden. It also has no owner until the last line hands it back.
    list->setParent(nullptr);
    list->resize(320, 200);
    auto* hit = new QListWidgetItem(QStringLiteral("#1 · customer_name"), list);
    hit->setData(DatabaseSearchResults::kindRole, int(DatabaseSearchResults::RowKind::rowHit));
    hit->setData(DatabaseSearchResults::detailRole, QStringLiteral("Ada Lovelace"));
    hit->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    list->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
    list->activateWindow();
    list->setFocus();
    list->setCurrentItem(hit);
    ASSERT_TRUE(hit->isSelected());

    // visualItemRect() answers in viewport coordinates, so the viewport is grabbed rather than the
    // list, whose frame would shift the pixels.
    const QImage shot = list->viewport()->grab().toImage();
    const QRect row = list->visualItemRect(hit);
    // The selection's own colour, beside the text, and the first line's band.
    const QColor selection = shot.pixelColor(row.right() - 3, row.center().y());
    const int firstLine = QFontMetrics(list->font()).height();
    const QRect band(row.left() + 8, row.top() + 4, 120, firstLine);
    // Text painted in nearly the selection's colour would leave the count close to zero.
    EXPECT_GT(pixelsApartFrom(shot, band, selection), 20)
        << "the hit's first line is drawn in a colour close to the selection's";
    // Owned by results again, the list is destroyed along with it.
    list->setParent(&results);
}

}  // namespace search_results_paint_test
