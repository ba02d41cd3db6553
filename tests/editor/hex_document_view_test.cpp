// The hex view: row texts and counts, the footer's kind and count, shading, copying selected rows,
// and a 64 MiB buffer whose rows are formatted only while in view.
#include "editor/HexRows.h"
#include "editor/ui/binary/HexDocumentView.h"
#include "editor/ui/binary/HexDocumentViewTesting.h"
#include "widgets/ui/UiStyle.h"

#include <QMessageBox>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace hex_document_view_test {

// Checks the row formatting functions as plain text first, then the widget that shows their rows.
// The view tests build a view over a byte array and read its model, labels and clipboard output,
// which rest on the same 16-byte rows. The large-buffer tests take a process-wide count of
// formatted rows before and after an action and compare the difference, so layout work has to be
// finished before the first reading.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) out.append(char(v));
    return out;
}

TEST(HexRows, Texts) {
    QByteArray sixteen;
    for (int i = 0; i < 16; ++i) sixteen.append(char(i));
    // Sixteen bytes take 16 × 3 characters, plus one extra space after the eighth byte: 49 in all.
    EXPECT_EQ(HexRows::hexText(sixteen), "00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F ");
    EXPECT_EQ(HexRows::rowCount(0), 0);
    EXPECT_EQ(HexRows::rowCount(16), 1);
    EXPECT_EQ(HexRows::rowCount(17), 2);
    // 64 × 1024 × 1024 bytes divided by 16 give 4,194,304 rows.
    EXPECT_EQ(HexRows::rowCount(64LL * 1024 * 1024), 4194304);

    // The 17th byte stands alone in row 1, which makes it the case for a short row.
    const QByteArray seventeen = sixteen + bytes({0xAB});
    const QByteArrayView second = HexRows::rowBytes(seventeen, 1);
    EXPECT_EQ(HexRows::offsetText(16), "00000010");
    EXPECT_EQ(HexRows::offsetText(0), "00000000");
    // A short row is padded to the full 49 characters, here 2 digits and 47 spaces, so the
    // character column stays in line.
    EXPECT_EQ(HexRows::hexText(second), "AB" + QString(47, u' '));
    EXPECT_EQ(HexRows::hexText(second).size(), 49);
    EXPECT_EQ(HexRows::hexText({}).size(), 49);
    EXPECT_EQ(HexRows::characterText(second), ".");
    // A row past the end gives an empty view, not an error.
    EXPECT_TRUE(HexRows::rowBytes(seventeen, 2).isEmpty());

    // 0x20 to 0x7E are shown as themselves; the neighbours 0x1F and 0x7F, and bytes from 0x80 up,
    // become dots.
    EXPECT_EQ(HexRows::characterText(bytes({0x20, 0x7E, 0x41})), " ~A");
    EXPECT_EQ(HexRows::characterText(bytes({0x1F, 0x7F, 0x80, 0xFF, 0x00})), ".....");

    EXPECT_EQ(HexRows::byteCountText(1234, QLocale(QLocale::English, QLocale::UnitedStates)), "1,234 bytes");
    EXPECT_EQ(HexRows::byteCountText(0, QLocale(QLocale::English, QLocale::UnitedStates)), "0 bytes");

    EXPECT_FALSE(HexRows::isShaded(0));  // offset 0x00
    EXPECT_TRUE(HexRows::isShaded(1));   // 0x10
    EXPECT_FALSE(HexRows::isShaded(2));  // 0x20
    EXPECT_TRUE(HexRows::isShaded(3));   // 0x30
}

class HexView : public ::testing::Test {
protected:
    // The footer groups digits by the default locale, so "1,234" needs a fixed one. TearDown()
    // puts the system's back for later tests.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
    // Uses EXPECT because ASSERT cannot stand in a function that returns a value.
    std::unique_ptr<HexDocumentView> show(const QByteArray& data, std::optional<QString> verdict = std::nullopt) {
        auto view = std::make_unique<HexDocumentView>(data, verdict);
        view->resize(700, 400);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return view;
    }
};

TEST_F(HexView, FooterNamesTheKindAndCountsTheBytes) {
    struct Case {
        QByteArray data;
        std::optional<QString> kind;
        QString count;
    };
    // A kind needs its whole signature: 1F 8B is named gzip, while 1F alone gets no kind.
    const Case cases[] = {
        {{}, std::nullopt, "0 bytes"},
        {bytes({0xFF, 0xD8, 0xFF, 0x00}), "JPEG", "4 bytes"},
        {bytes({0x1F, 0x8B}), "gzip", "2 bytes"},
        {bytes({0x1F}), std::nullopt, "1 bytes"},
        {QByteArray(1234, 'x'), std::nullopt, "1,234 bytes"},
    };
    for (const Case& c : cases) {
        auto view = show(c.data);
        EXPECT_EQ(view->model()->rowCount(), HexRows::rowCount(c.data.size()));
        EXPECT_EQ(view->countLabel()->text(), c.count);
        // A missing label counts as no kind, so one comparison covers both the label's presence
        // and its text.
        EXPECT_EQ(view->kindLabel() ? std::optional<QString>(view->kindLabel()->text()) : std::nullopt, c.kind);
        if (view->kindLabel()) {
            EXPECT_EQ(view->kindLabel()->palette().color(QPalette::WindowText), UiStyle::orange());
        }
        EXPECT_EQ(view->verdictLabel(), nullptr);
    }
    // The verdict line is shown as written, cut at its end.
    const QString verdict = "<b>not</b> text " + QString(300, u'z');
    auto view = show(bytes({0x00}), verdict);
    ASSERT_TRUE(view->verdictLabel());
    const QStringList shown = view->verdictLabel()->displayedLines();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown.first().startsWith("<b>not</b> text "));
    EXPECT_TRUE(shown.first().endsWith(QChar(0x2026)));
}

TEST_F(HexView, CopiesTheSelectedRows) {
    QByteArray data;
    // 40 bytes make two full rows and a third of 8. The letters repeat after 26, so row 2 starts
    // at byte 32 with 32 % 26 = 6, the letter G.
    for (int i = 0; i < 40; ++i) data.append(char(0x41 + i % 26));
    auto view = show(data);
    HexRowList* rows = view->rows();
    rows->setFocus();
    // Row 2 is selected before row 0 to show that the copy follows row order, not selection order.
    // Row 1 is left out.
    rows->selectionModel()->select(view->model()->index(2), QItemSelectionModel::Select);
    rows->selectionModel()->select(view->model()->index(0), QItemSelectionModel::Select);
    QTest::keyClick(rows, Qt::Key_C, Qt::ControlModifier);
    // The short row's 8 bytes take 24 characters, and 25 spaces fill the column to 49. A newline
    // separates the rows but does not follow the last.
    const QString expected = "00000000  41 42 43 44 45 46 47 48  49 4A 4B 4C 4D 4E 4F 50  ABCDEFGHIJKLMNOP\n"
                             "00000020  47 48 49 4A 4B 4C 4D 4E " +
                             QString(25, u' ') + " GHIJKLMN";
    EXPECT_EQ(QApplication::clipboard()->text(), expected);
}

TEST_F(HexView, SelectAllAndCopyOfALargeBufferStopsAtTheLimitAndSaysSo) {
    // 2 MiB: twice the rows a copy takes.
    const QByteArray big(2 * 1024 * 1024, '\x5A');
    auto view = show(big);
    HexRowList* rows = view->rows();
    // A known text on the clipboard shows that a refused copy leaves it alone.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    rows->setFocus();
    rows->selectAll();
    QTest::keyClick(rows, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
    QMessageBox* box = nullptr;
    // The key click has already returned here, so the box must be open without blocking its
    // caller. It is found by object name among the view's children.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (box = view->findChild<QMessageBox*>("hexCopyLimit")) && box->isVisible(); }, 5000));
    EXPECT_EQ(box->text(), QStringLiteral("Copying is limited to 65,536 rows (1 MiB of bytes) at a time."));
    box->accept();

    // At the limit it copies.
    rows->clearSelection();
    // The range includes both ends, so 0 to limit - 1 selects exactly the limit. With newlines
    // between rows only, the copied text has one fewer than that.
    rows->selectionModel()->select(
        QItemSelection(view->model()->index(0), view->model()->index(int(HexRowList::copyRowLimit) - 1)),
        QItemSelectionModel::Select);
    QTest::keyClick(rows, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().count(u'\n'), HexRowList::copyRowLimit - 1);
}

TEST_F(HexView, ALargeBufferFormatsOnlyTheRowsInView) {
    const QByteArray big(64 * 1024 * 1024, '\x5A');
    auto view = show(big);
    EXPECT_EQ(view->model()->rowCount(), 4194304);
    // Finishes the first layout and painting, so the rows formatted for them are not counted
    // against the scroll.
    view->rows()->doItemsLayout();
    QCoreApplication::processEvents();
    const quint64 before = hexRowsFormatted();
    view->rows()->scrollToBottom();
    view->rows()->viewport()->repaint();
    QCoreApplication::processEvents();
    const quint64 formatted = hexRowsFormatted() - before;
    EXPECT_GT(formatted, 0u);
    // A 400 pixel high view holds a small number of rows; the bound of 200 leaves room for
    // repeated painting but not for a walk through the buffer.
    EXPECT_LT(formatted, 200u);
    EXPECT_GT(view->rows()->indexAt(QPoint(5, 5)).row(), 4194200);
    // Typing in the list searches nothing (a search would format every row).
    const quint64 beforeTyping = hexRowsFormatted();
    view->rows()->setFocus();
    QTest::keyClicks(view->rows(), "zq");
    EXPECT_LT(hexRowsFormatted() - beforeTyping, 200u);
    // The buffer is shared, not copied.
    EXPECT_EQ(view->model()->data().constData(), big.constData());
}

}  // namespace hex_document_view_test
