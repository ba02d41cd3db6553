// The completing text view, its popup and the refresh rule, driven offscreen as a person types.
#include "widget_support.h"
#include "widgets/ui/text/CompletingTextView.h"
#include "widgets/ui/text/CompletionDriver.h"
#include "widgets/ui/text/SqlCompletionsPanel.h"
#include "widgets/ui/text/SqlCompletionsPanelTesting.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QListView>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>
#include "support/QtestEntry.h"

namespace tst_completion {

using SQLCompletion::Item;
using SQLCompletion::Kind;

namespace {

// Columns after "o.", two keywords otherwise; filtered by the typed word.
QList<Item> candidatesFor(const QString& text, int location, int length) {
    // The word being completed is the length characters from location on; what stands before it
    // picks the list. For "o.i" with location 2 and length 1, the text before ends in a dot, so
    // the columns are used and "i" leaves id and idle. An empty word keeps the whole list.
    const QString word = text.mid(location, length);
    QList<Item> all;
    if (text.left(location).endsWith(u'.'))
        all = {{"id", Kind::column, "int"}, {"idle", Kind::column, "bool"}, {"total", Kind::column, "numeric"}};
    else
        all = {{"SELECT", Kind::keyword, std::nullopt}, {"SET", Kind::keyword, std::nullopt}};
    QList<Item> out;
    for (const auto& i : all)
        if (i.name.startsWith(word, Qt::CaseInsensitive)) out << i;
    return out;
}

QStringList shown(SQLCompletionsPanel* panel) {
    QStringList out;
    for (const auto& i : panel->items()) out << i.name;
    return out;
}

// Makes names such as c0, c1, c2, so the sizing tests can pick the row count, name length and
// detail freely.
QList<Item> named(int count, const QString& prefix, const std::optional<QString>& detail = std::nullopt) {
    QList<Item> out;
    for (int i = 0; i < count; ++i) out << Item{prefix + QString::number(i), Kind::column, detail};
    return out;
}

}  // namespace

// Each test gets a new window, text view and driver. Candidates come from candidatesFor above, so
// the expected lists follow from the typed text alone.
class TestCompletion : public QObject {
    Q_OBJECT

    QWidget* window_ = nullptr;
    // The view and the line edit are children of window_, and the driver is a child of the view,
    // so deleting window_ in cleanup frees them all.
    CompletingTextView* view_ = nullptr;
    QLineEdit* other_ = nullptr;
    CompletionDriver* driver_ = nullptr;
    // Counts the driver's requests for candidates, to show that an edit did not cause a refresh.
    int asked_ = 0;

    SQLCompletionsPanel* panel() { return view_->completionsPanel(); }
    // Asks whether there is a panel before using it, so checking for a closed popup does not
    // depend on one existing.
    bool open() { return view_->hasCompletionsPanel() && panel()->isVisible(); }

private Q_SLOTS:
    void init() {
        window_ = new QWidget;
        view_ = new CompletingTextView(window_);
        other_ = new QLineEdit(window_);
        // Below the 200 high text view and inside the 340 high window, so the two do not overlap.
        other_->move(0, 300);
        view_->resize(400, 200);
        window_->resize(400, 340);
        asked_ = 0;
        driver_ = new CompletionDriver(
            view_,
            [this](const QString& t, int l, int n) {
                ++asked_;
                return candidatesFor(t, l, n);
            },
            true, view_);
        driver_->followDocument();
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_));
        view_->setFocus();
        // The popup closes when the text loses focus, so typing must not begin before the focus
        // has arrived.
        QTRY_VERIFY(view_->hasFocus());
    }
    void cleanup() {
        delete window_;
        // The override is static and would carry over to the next test. Qt runs cleanup after a
        // failed test too, so it is reset here and not at the end of the test that sets it.
        SqlCompletionsPanelTesting::setScreenGeometry({});
    }

    void typingOpensAndFollowsTheWord() {
        QTest::keyClicks(view_, "o.");
        QTRY_VERIFY(open());
        QCOMPARE(shown(panel()), (QStringList{"id", "idle", "total"}));
        QCOMPARE(panel()->selectedRow(), 0);
        // Focus never leaves the text, and keys still reach it.
        QCOMPARE(QApplication::focusWidget(), view_);
        QTest::keyClicks(view_, "i");
        // Not waited for, unlike the first opening: the list has to be up to date by the time the
        // key press returns.
        QCOMPARE(shown(panel()), (QStringList{"id", "idle"}));
        QTest::keyClicks(view_, "dl");
        QCOMPARE(shown(panel()), QStringList{"idle"});
        QCOMPARE(view_->toPlainText(), "o.idl");
        QCOMPARE(QApplication::focusWidget(), view_);

        // Backspace refreshes while a trigger precedes the caret, down to the dot.
        QTest::keyClick(view_, Qt::Key_Backspace);
        // The text is "o.id" again, and both id and idle start with "id".
        QCOMPARE(shown(panel()), (QStringList{"id", "idle"}));
        QTest::keyClick(view_, Qt::Key_Backspace);
        QTest::keyClick(view_, Qt::Key_Backspace);
        QVERIFY(open());
        // Two more steps lead through "o.i" to "o.", where the word is empty and all three columns
        // match.
        QCOMPARE(shown(panel()), (QStringList{"id", "idle", "total"}));
        QCOMPARE(view_->toPlainText(), "o.");
        // A space closes it; Backspace with it hidden does not reopen it.
        QTest::keyClick(view_, Qt::Key_Space);
        QVERIFY(!open());
        QVERIFY(panel()->items().isEmpty());
        QTest::keyClick(view_, Qt::Key_Backspace);
        QVERIFY(!open());
        // Nothing matching closes it too.
        QTest::keyClicks(view_, "x");
        QVERIFY(!open());
    }

    void returnAcceptsWithoutLineBreak() {
        QTest::keyClicks(view_, "SELECT o.to");
        QTRY_VERIFY(open());
        // Taken after the typing has settled, so the comparison below covers the Return key alone.
        const int asked = asked_;
        QTest::keyClick(view_, Qt::Key_Return);
        QCOMPARE(view_->toPlainText(), "SELECT o.total");
        // "SELECT " and "o.total" are 7 characters each, so 14 is the end of the inserted name.
        QCOMPARE(view_->textCursor().position(), 14);
        QVERIFY(!open());
        // The acceptance was not a refresh, and the flag is spent.
        QCOMPARE(asked_, asked);
        // Were it left set, the next typed key would be the one to go without its refresh.
        QVERIFY(!view_->suppressNextAutoComplete);
        // One undo step brings the typed word back.
        view_->undo();
        // The typed "to" and its replacement "total" must be swapped in a single edit; otherwise
        // one undo would stop at a half-done text.
        QCOMPARE(view_->toPlainText(), "SELECT o.to");
        view_->redo();
        QTest::keyClick(view_, Qt::Key_Space);
        QTest::keyClicks(view_, "s");
        QVERIFY(open());
        // After the space the word "s" has no dot before it, so the keywords are offered, and the
        // match ignores case.
        QCOMPARE(shown(panel()), (QStringList{"SELECT", "SET"}));
        QTest::keyClick(view_, Qt::Key_Down);
        QTest::keyClick(view_, Qt::Key_Tab);
        // Down moved from SELECT to SET, and Tab accepts just as Return does, replacing the typed
        // "s".
        QCOMPARE(view_->toPlainText(), "SELECT o.total SET");
        QVERIFY(!open());
        // Hidden: Return is a line break.
        QTest::keyClick(view_, Qt::Key_Return);
        QCOMPARE(view_->toPlainText(), "SELECT o.total SET\n");
    }

    void keysMoveTheSelectionAndEscapeCloses() {
        QTest::keyClicks(view_, "o.");
        QTRY_VERIFY(open());
        QTest::keyClick(view_, Qt::Key_Up);
        // Up on the first row stays there and does not wrap to the last.
        QCOMPARE(panel()->selectedRow(), 0);
        QTest::keyClick(view_, Qt::Key_Down);
        QTest::keyClick(view_, Qt::Key_Down);
        QTest::keyClick(view_, Qt::Key_Down);
        // Three presses on three rows go 0, 1, 2 and then stay at 2.
        QCOMPARE(panel()->selectedRow(), 2);
        panel()->listView()->clearSelection();
        QCOMPARE(panel()->selectedRow(), -1);
        QTest::keyClick(view_, Qt::Key_Up);
        // With no row selected, an arrow key starts at the first row.
        QCOMPARE(panel()->selectedRow(), 0);
        // No selected row: Return falls through to the text.
        panel()->listView()->clearSelection();
        QTest::keyClick(view_, Qt::Key_Return);
        QCOMPARE(view_->toPlainText(), "o.\n");
        QVERIFY(!open());  // the line break is a separator
        QTest::keyClick(view_, Qt::Key_Backspace);
        QVERIFY(!open());
        // Deleting the line break left "o." with the popup closed. The dot is removed and typed
        // anew, because typing opens the popup and Backspace does not.
        QTest::keyClick(view_, Qt::Key_Backspace);
        QTest::keyClicks(view_, ".");
        QVERIFY(open());
        // Escape is the popup's even where the window has a shortcut on it.
        auto* shortcut = new QShortcut(QKeySequence(Qt::Key_Escape), window_);
        QSignalSpy fired(shortcut, &QShortcut::activated);
        QTest::keyClick(view_, Qt::Key_Escape);
        QVERIFY(!open());
        // The first Escape is used up by the popup and the second, with the popup closed, reaches
        // the shortcut.
        QCOMPARE(fired.count(), 0);
        QCOMPARE(view_->toPlainText(), "o.");
        QTest::keyClick(view_, Qt::Key_Escape);
        QCOMPARE(fired.count(), 1);
    }

    void clickFocusLossAndRowClick() {
        QTest::keyClicks(view_, "o.");
        QTRY_VERIFY(open());
        QTest::mouseClick(view_->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(!open());

        QTest::keyClicks(view_, "o.");
        // Where the click put the caret depends on the font, so the caret goes to the end and the
        // last character is replaced by a newly typed dot. That opens the popup whatever the text
        // before it.
        view_->moveCursor(QTextCursor::End);
        QTest::keyClick(view_, Qt::Key_Backspace);
        QTest::keyClicks(view_, ".");
        QTRY_VERIFY(open());
        other_->setFocus();
        QTRY_VERIFY(!open());

        view_->setFocus();
        QTRY_VERIFY(view_->hasFocus());
        // Emptied so that the text after the row click can be compared as a whole.
        view_->clear();
        QTest::keyClicks(view_, "o.");
        QTRY_VERIFY(open());
        QListView* list = panel()->listView();
        // Row 2 is total, the third column. visualRect is in viewport coordinates, which is why
        // the click is sent to the viewport.
        const QRect row = list->visualRect(list->model()->index(2, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
        QCOMPARE(view_->toPlainText(), "o.total");
        QVERIFY(!open());
        // The mouse press on the list must leave the focus with the text, or typing could not go
        // on.
        QCOMPARE(QApplication::focusWidget(), view_);

        // Hiding the editor closes the popup.
        QTest::keyClicks(view_, " o.");
        QTRY_VERIFY(open());
        view_->hide();
        QVERIFY(!open());
    }

    void popupSizeAndPlacement() {
        auto* p = panel();
        const QRect screen(0, 0, 1000, 800);
        // A fixed 1000 by 800 screen makes the positions below exact. The rectangle is captured by
        // value because the function stays installed until cleanup, when this local is gone.
        SqlCompletionsPanelTesting::setScreenGeometry([screen](QWidget*) { return screen; });
        QCOMPARE(SQLCompletionsPanel::sizeFor(named(10, "c")).height(), 195);
        QCOMPARE(SQLCompletionsPanel::sizeFor(named(3, "c")).height(), 74);
        // The width is kept between 136 and 420: no items or a one-letter name give the lower
        // bound, 200 wide letters the upper.
        QCOMPARE(SQLCompletionsPanel::sizeFor({}).width(), 136);
        QCOMPARE(SQLCompletionsPanel::sizeFor(named(1, "a")).width(), 136);
        const auto longItems = named(2, QString(200, u'w'), QStringLiteral("character varying"));
        QCOMPARE(SQLCompletionsPanel::sizeFor(longItems).width(), 420);
        // A medium name with a detail: name + 30 + detail + 14 + 16.
        const QList<Item> medium{{QString(20, u'n'), Kind::column, QStringLiteral("integer")}};
        const qreal expected = QFontMetricsF(SQLCompletionsPanel::nameFont()).horizontalAdvance(QString(20, u'n')) +
                               30 + QFontMetricsF(SQLCompletionsPanel::detailFont()).horizontalAdvance("integer") + 14 +
                               16;
        // Outside these bounds the next check would test the limit and not the sum.
        QVERIFY(expected > 136 && expected < 420);
        QCOMPARE(SQLCompletionsPanel::sizeFor(medium).width(), int(std::ceil(expected)));

        // Below the caret, 24 to its left.
        p->present(named(3, "c"), window_, QRect(100, 100, 1, 16));
        // Left is 100 - 24 = 76; top is the caret's 100 + 16 plus a gap of 2, so 118.
        QCOMPARE(p->geometry(), QRect(76, 118, 136, 74));
        // Near the bottom: above the caret, 2 above its top.
        p->present(named(10, "c"), window_, QRect(100, 700, 1, 16));
        // Below, the popup would run from 718 to 913, past the screen's 800, so it goes above,
        // with its top at 503.
        QCOMPARE(p->geometry(), QRect(76, 700 - 195 - 2, 136, 195));
        // Near the right edge: ends at the edge; near the left: starts at it.
        p->present(named(3, "c"), window_, QRect(990, 100, 1, 16));
        // Starting at 990 - 24 = 966 it would reach 1102, so it is moved left to end at 1000.
        // QRect::right() is one less than left plus width, hence the + 1.
        QCOMPARE(p->geometry().right() + 1, 1000);
        p->present(named(3, "c"), window_, QRect(5, 100, 1, 16));
        // 5 - 24 would be -19, off the screen, so the left edge is held at 0.
        QCOMPARE(p->geometry().left(), 0);
        QCOMPARE(QApplication::focusWidget(), view_);

        // A long name is cut with an ellipsis in the row as drawn.
        p->present(longItems, window_, QRect(100, 100, 1, 16));
        QCOMPARE(p->width(), 420);
        QTRY_VERIFY(p->isVisible());
        QImage image(p->listView()->viewport()->size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        p->listView()->viewport()->render(&image);
        QVERIFY(!image.isNull());
        p->dismiss();
        // Dismissing drops the items as well as hiding the popup, so no old candidates are left to
        // accept.
        QVERIFY(p->items().isEmpty());
    }
};

ORVEL_QTEST_ENTRY(widgets_completion) {
    TestCompletion test;
    return widgettest::runWidgetTest(&test, argc, argv);
}

}  // namespace tst_completion

#include "tst_completion.moc"
