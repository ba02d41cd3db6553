/*
 * Checks what a file row says and where it is drawn: the texts from FileListDelegate, the roles
 * and flags from FileListModel, and the pixels and geometry that the delegate, the columns header
 * and the path bar produce. Rows are built by hand and set on a model, so no real folder is read.
 * The painting tests grab widgets into images and compare single pixels with palette colours, and
 * the geometry tests tie the header to the delegate's column constants.
 */
#include "common/text/ByteCount.h"
#include "files/ui/FileColumnsHeader.h"
#include "files/ui/FileListDelegate.h"
#include "files/ui/PathBreadcrumb.h"
#include "widgets/ui/UiStyle.h"

#include <QImage>
#include <QListView>
#include <QLocale>
#include <QTimeZone>
#include <QToolButton>

#include <gtest/gtest.h>

namespace file_list_rows_test {

// Sizes, dates and grouped numbers are formatted by locale, so the tests run under US English. The
// default locale is shared by the whole process and has to be put back afterwards.
class FileListRows : public ::testing::Test {
protected:
    void SetUp() override {
        // A default-constructed QLocale is the current default, so it must be taken before
        // setDefault replaces it.
        saved = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override { QLocale::setDefault(saved); }
    QLocale saved;
};

// Builds an ordinary row whose tag is its name, so two rows of one model need different names to
// be told apart by tag.
FileListRow entry(const QString& name, bool isDirectory, qint64 size,
                  std::optional<QDateTime> modified = std::nullopt) {
    FileListRow row;
    row.name = name;
    row.isDirectory = isDirectory;
    row.size = size;
    row.modified = modified;
    row.tag = name;
    return row;
}

TEST_F(FileListRows, SizeAndDateTexts) {
    const QDateTime now(QDate(2025, 3, 7), QTime(18, 0));
    FileListDelegate delegate;
    // A fixed clock keeps the relative days stable: against 7 March 2025 18:00, the 7th at 14:05
    // reads "Today" and the 6th "Yesterday".
    delegate.setNow(now);
    const struct {
        FileListRow row;
        const char* size;
        const char* date;
    } cases[] = {
        // A folder's size reads "--" whatever the record holds.
        {entry("d", true, 123456), "--", "--"},
        {entry("d", true, 0, QDateTime(QDate(2025, 3, 7), QTime(14, 5))), "--", "Today at 2:05\u202fPM"},
        {entry("f.txt", false, 740), "740 bytes", "--"},
        {entry("f.txt", false, 12000, QDateTime(QDate(2025, 3, 6), QTime(14, 5))), "12.0 kB",
         "Yesterday at 2:05\u202fPM"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileListDelegate::sizeText(c.row), QString::fromUtf8(c.size)) << c.row.name.toStdString();
        // The locale's time may use a narrow space before PM; compare with spaces unified.
        QString date = delegate.dateText(c.row);
        date.replace(QChar(0x202f), QChar(' '));
        QString expected = QString::fromUtf8(c.date);
        expected.replace(QChar(0x202f), QChar(' '));
        EXPECT_EQ(date, expected) << c.row.name.toStdString();
    }
    // Ties the size column to the shared formatter, so both give the same text for 12000 bytes.
    EXPECT_EQ(FileListDelegate::sizeText(entry("f", false, 12000)), formatByteCount(12000));
}

TEST_F(FileListRows, LongNamesElideInTheMiddleWithTheFullNameAsTooltip) {
    FileListDelegate delegate;
    const QString longName = QStringLiteral("start-") + QString(200, QChar('x')) + QStringLiteral("-end.txt");
    // The name has 6 + 200 + 8 = 214 characters, too long for its column in a row 700 wide, while
    // both ends must survive the cut.
    const QString shown = delegate.shownName(entry(longName, false, 1), 700);
    EXPECT_TRUE(shown.startsWith("start-")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("-end.txt")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    EXPECT_EQ(delegate.shownName(entry("short.txt", false, 1), 700), "short.txt");
    // Without the date column the name gets its room.
    delegate.setShowsDate(false);
    // Compares character counts at the same row width: hiding the date must leave room for more of
    // the name.
    EXPECT_GT(delegate.shownName(entry(longName, false, 1), 700).size(), shown.size());

    FileListModel model;
    model.setRows({entry(longName, false, 1), entry("<b>bold</b>", false, 1)});
    EXPECT_EQ(model.data(model.index(0), Qt::ToolTipRole).toString(), longName);
    // A name that looks like markup reads as written.
    EXPECT_EQ(model.data(model.index(1), Qt::ToolTipRole).toString(), UiStyle::plainToolTip("<b>bold</b>"));
    // Guards the check above: were plainToolTip to return its input unchanged, that comparison
    // would pass with raw markup.
    EXPECT_NE(model.data(model.index(1), Qt::ToolTipRole).toString(), "<b>bold</b>");
}

TEST_F(FileListRows, ParentAndEmptyRows) {
    FileListModel model;
    const QVariant marker = QUrl("orvel-parent:up");
    // The marker is the parent row's tag. It is how the row is found again by indexOfTag, as it
    // stands for no entry of the folder.
    model.setRows({FileListRow::parentRow(marker), FileListRow::emptyRow(0)});
    const QModelIndex parent = model.index(0);
    EXPECT_EQ(model.data(parent, Qt::ToolTipRole).toString(), "Go up one folder");
    EXPECT_EQ(model.data(parent, Qt::AccessibleTextRole).toString(), "Parent folder");
    EXPECT_TRUE(model.flags(parent) & Qt::ItemIsSelectable);
    // The parent row can be selected, so keys and clicks reach it, but it must not start a drag.
    // The empty row below cannot even be selected.
    EXPECT_FALSE(model.flags(parent) & Qt::ItemIsDragEnabled);
    EXPECT_EQ(model.indexOfTag(marker), parent);

    const QModelIndex empty = model.index(1);
    EXPECT_EQ(model.data(empty, Qt::DisplayRole).toString(), "Empty folder");
    EXPECT_FALSE(model.flags(empty) & Qt::ItemIsSelectable);

    const struct {
        int hidden;
        std::optional<QString> text;
    } cases[] = {
        {0, std::nullopt},
        {1, QStringLiteral("1 hidden item. View > Show Hidden Files (Ctrl+Shift+.)")},
        {3, QStringLiteral("3 hidden items. View > Show Hidden Files (Ctrl+Shift+.)")},
        {1200, QStringLiteral("1,200 hidden items. View > Show Hidden Files (Ctrl+Shift+.)")},
    };
    // Zero gives no text at all rather than "0 hidden items", one takes the singular, and 1200
    // gets the thousands comma of the US locale set in SetUp.
    for (const auto& c : cases) EXPECT_EQ(FileListDelegate::hiddenItemsText(c.hidden), c.text) << c.hidden;

    // The hidden line makes the placeholder taller.
    FileListDelegate delegate;
    QStyleOptionViewItem option;
    model.setRows({FileListRow::emptyRow(0), FileListRow::emptyRow(2)});
    EXPECT_GT(delegate.sizeHint(option, model.index(1)).height(), delegate.sizeHint(option, model.index(0)).height());
}

// The date column is painted only while shown: its strip stays blank without it.
TEST_F(FileListRows, TheDateColumnPaintsOnlyWhileShown) {
    // Renders one row and counts the pixels in the date column that differ from the background.
    // The view is declared after the model and the delegate it points to, so it is destroyed
    // before them.
    const auto paintedDateStrip = [](bool showsDate) {
        FileListModel model;
        model.setRows({entry("a.txt", false, 5, QDateTime(QDate(2024, 1, 2), QTime(3, 4)))});
        FileListDelegate delegate;
        delegate.setShowsDate(showsDate);
        QListView view;
        view.setModel(&model);
        view.setItemDelegate(&delegate);
        view.setFrameShape(QFrame::NoFrame);
        view.resize(700, 60);
        view.show();
        const QImage image = view.viewport()->grab().toImage();
        // The bottom right corner serves as the background sample, so nothing may be painted
        // there.
        const QColor background = image.pixelColor(image.width() - 1, image.height() - 1);
        // Right edge of the date column, counted back from the row's right: side margin, size
        // column, then a gap of 10. It must follow the delegate's own layout, or the strip misses
        // the text.
        const int right = 700 - FileListDelegate::sideMargin - FileListDelegate::sizeWidth - 10;
        int inked = 0;
        const int rowHeight = view.visualRect(model.index(0)).height();
        for (int x = right - FileListDelegate::dateWidth; x < right; ++x)
            for (int y = 0; y < rowHeight; ++y)
                if (image.pixelColor(x, y) != background) ++inked;
        return inked;
    };
    // More than 20 pixels, so that a few stray ones do not pass for text.
    EXPECT_GT(paintedDateStrip(true), 20);
    EXPECT_EQ(paintedDateStrip(false), 0);
}

// The titles start where the rows' columns start: the name after the icon, the date 150 wide
// before the size.
TEST_F(FileListRows, HeaderTitlesLineUpWithTheRowColumns) {
    FileColumnsHeader header;
    header.resize(800, 30);
    header.show();
    const QToolButton* name = header.titleButton(FileSortKey::name);
    const QToolButton* date = header.titleButton(FileSortKey::modified);
    const QToolButton* size = header.titleButton(FileSortKey::size);
    EXPECT_EQ(name->geometry().left(), FileListDelegate::sideMargin + 30);
    // QRect::right() is left + width - 1, hence the extra 1.
    EXPECT_EQ(size->geometry().right(), 800 - FileListDelegate::sideMargin - 1);
    EXPECT_EQ(date->geometry().left(),
              800 - FileListDelegate::sideMargin - FileListDelegate::sizeWidth - 10 - FileListDelegate::dateWidth);
}

TEST_F(FileListRows, HeaderDividerAndPathBarColours) {
    FileColumnsHeader header;
    header.resize(600, 30);
    // grab() renders the header without showing it. The column at x = 300 is the middle of the
    // bar; its last pixel row holds the divider and the one above must be plain.
    const QImage image = header.grab().toImage();
    const QColor separator = UiStyle::separator(header.palette());
    const QColor background = header.palette().color(QPalette::Window);
    // The divider blends the separator over the bar: darker than the bar along the bottom only.
    EXPECT_NE(image.pixelColor(300, image.height() - 1), background);
    EXPECT_EQ(image.pixelColor(300, image.height() - 2), background);
    EXPECT_GT(separator.alpha(), 0);

    PathBreadcrumb bar;
    bar.show();
    bar.setSegments({"home", "projects", "orvel"});
    bar.resize(2000, 24);
    // At 2000 wide no segment is folded. The rest relies on that: a folded segment would be
    // skipped below and the count of two would fail.
    ASSERT_EQ(bar.shownLayout(), (QList<int>{0, 1, 2}));
    const QColor accent = UiStyle::accent(bar.palette());
    EXPECT_EQ(bar.currentButton()->palette().color(QPalette::ButtonText), accent);
    EXPECT_FALSE(bar.currentButton()->icon().isNull());
    int plain = 0;
    for (QToolButton* button : bar.findChildren<QToolButton*>()) {
        // Skips the current segment, which has the accent colour, and buttons not on view, such as
        // the fold button while nothing is folded.
        if (!button->isVisibleTo(&bar) || button == bar.currentButton()) continue;
        EXPECT_EQ(button->palette().color(QPalette::ButtonText), UiStyle::secondary(bar.palette()))
            << button->text().toStdString();
        ++plain;
    }
    EXPECT_EQ(plain, 2);
    // One pixel leaves no room for the segments, so the bar has to fold.
    bar.resize(1, 24);
    EXPECT_EQ(bar.foldButton()->palette().color(QPalette::ButtonText), UiStyle::secondary(bar.palette()));
}

}  // namespace file_list_rows_test
