/*
 * Drives a FileColumnsHeader through its title buttons and checks the sort it holds, the sort it
 * announces and the texts that describe it. The second field of a FileSort is true for ascending.
 * The header is never shown on screen; click() acts on the buttons directly, so results are
 * checked right after it.
 */
#include "files/ui/FileColumnsHeader.h"

#include <QSignalSpy>
#include <QToolButton>

#include <gtest/gtest.h>

namespace file_columns_header_test {

// A press on the current key flips its direction. A press on another key starts that key its own
// way: name ascending, date and size descending. So size pressed twice from name gives descending,
// then ascending.
TEST(FileColumnsHeader, PressesWriteTheSortOnce) {
    const struct {
        FileSort from;
        QList<FileSortKey> presses;
        FileSort to;
    } cases[] = {
        {{FileSortKey::size, false}, {FileSortKey::name}, {FileSortKey::name, true}},
        {{FileSortKey::name, true}, {FileSortKey::modified}, {FileSortKey::modified, false}},
        {{FileSortKey::name, true}, {FileSortKey::size}, {FileSortKey::size, false}},
        {{FileSortKey::name, true}, {FileSortKey::size, FileSortKey::size}, {FileSortKey::size, true}},
        {{FileSortKey::name, true}, {FileSortKey::name}, {FileSortKey::name, false}},
    };
    for (const auto& c : cases) {
        FileColumnsHeader header;
        header.setSort(c.from);
        // Attached after setSort, so the count covers the presses alone.
        QSignalSpy chosen(&header, &FileColumnsHeader::sortChosen);
        for (FileSortKey key : c.presses) header.titleButton(key)->click();
        EXPECT_EQ(chosen.count(), c.presses.size());
        EXPECT_EQ(header.sort(), c.to) << int(c.to.key);
        EXPECT_EQ(chosen.last().at(0).value<FileSort>(), c.to);
    }
}

TEST(FileColumnsHeader, TitlesAndTheDirectionOnTheCurrentKeyOnly) {
    FileColumnsHeader header;
    header.setSort({FileSortKey::size, false});
    const struct {
        FileSortKey key;
        const char* title;
        const char* value;
    } columns[] = {{FileSortKey::name, "Name", ""},
                   {FileSortKey::modified, "Date Modified", ""},
                   {FileSortKey::size, "Size", "descending"}};
    for (const auto& c : columns) {
        const QToolButton* button = header.titleButton(c.key);
        EXPECT_EQ(button->toolTip(), QStringLiteral("Sort by ") + c.title);
        EXPECT_EQ(button->accessibleName(), QStringLiteral("Sort by ") + c.title);
        EXPECT_EQ(button->accessibleDescription(), c.value) << c.title;
    }
    header.titleButton(FileSortKey::size)->click();
    EXPECT_EQ(header.titleButton(FileSortKey::size)->accessibleDescription(), "ascending");

    EXPECT_FALSE(FileColumnsHeader::showsDateAt(539.9));
    EXPECT_TRUE(FileColumnsHeader::showsDateAt(540));
    EXPECT_TRUE(FileColumnsHeader::showsDateAt(0));
    header.setShowsDate(false);
    // isHidden, since isVisible is false for any button of a header never shown.
    EXPECT_TRUE(header.titleButton(FileSortKey::modified)->isHidden());
}

}  // namespace file_columns_header_test
