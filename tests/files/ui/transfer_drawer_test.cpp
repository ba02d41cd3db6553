/*
 * Drives a TransferDrawer on top of a TransferCenter and checks what the widgets show: texts,
 * visibility, enabled state and geometry. Jobs are added through the fixture, the drawer is shown,
 * and a job then moves on when its HandWork is completed, a setter is called on it or a button is
 * clicked. The effect of a completed work is awaited with settle(), while setters and cancelling
 * are checked straight away. Rows are found by index in the order their jobs were added, so
 * indexes shift once an earlier job leaves the list.
 */
#include "../transfers/transfer_support.h"

#include "files/transfers/TransferCenter.h"
#include "files/ui/Sparkline.h"
#include "files/ui/TransferDrawer.h"
#include "widgets/ui/text/MiddleElidedLabel.h"
#include "widgets/ui/UiStyle.h"

#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace transfer_drawer_test {

using namespace transfertest;
using State = TransferJob::State;

// Each test gets a fresh center and builds its drawer on demand. The center is a member with an
// initializer, so it exists before SetUp runs, and jobs can be added before or after show().
class TransferDrawerTest : public ::testing::Test {
protected:
    // The expected strings, such as "1,002" and "12.0 kB", hold for US English, so the default
    // locale is pinned whatever the machine uses.
    void SetUp() override {
        saved = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override {
        // The drawer was given a raw pointer to the center, so it has to go first.
        drawer.reset();
        center.reset();
        // The default locale is shared by the whole process; without this the next test would
        // inherit it.
        QLocale::setDefault(saved);
    }

    // Handles to one queued job: `job` to read or set its state directly, `work` to end it. The
    // pointer does not own the job, and the tests never delete it.
    struct Added {
        TransferJob* job;
        HandWork work;
    };
    // A job whose work the test completes; `blocked` queues one without work, which stays queued.
    Added add(const QString& name, qint64 total = 0, bool isDirectory = false, bool blocked = false,
              TransferDirection direction = TransferDirection::download) {
        TransferJob::Setup setup;
        setup.name = name;
        // A total of 0 means the size is not known: the row then gives no size and a running job
        // gets the indeterminate bar.
        setup.total = total;
        setup.isDirectory = isDirectory;
        setup.direction = direction;
        setup.destinationUrl = QUrl::fromLocalFile(QStringLiteral("/nonexistent/orvel-test/") + name);
        // Each job has its own collector, which tests reach again through job->failureCollector()
        // to record failures and renames.
        setup.failureCollector = std::make_shared<TransferFailures>();
        auto* job = new TransferJob(std::move(setup));
        Added added{job, HandWork()};
        // The work handed over comes from the same HandWork that is returned, so completing
        // added.work ends exactly this job.
        center->queue(job, blocked ? TransferCenter::Work() : added.work.work(), std::make_shared<TransferInterrupt>());
        return added;
    }
    // Builds the drawer on the current center and shows it, since isVisible() is false for
    // children of a hidden window. The height comes from sizeHint(), which the scrolling test
    // relies on.
    TransferDrawer& show() {
        drawer = std::make_unique<TransferDrawer>(center.get());
        drawer->resize(800, drawer->sizeHint().height());
        drawer->show();
        return *drawer;
    }
    // QList::at() does not tolerate an index out of range, so tests assert the row count first
    // where it has just changed.
    TransferRow* row(int i) const { return drawer->rows().at(i); }

    QLocale saved;
    // The tick never fires by itself: rates and samples stay as the test leaves them.
    std::unique_ptr<TransferCenter> center =
        std::make_unique<TransferCenter>(nullptr, TransferCenter::Clock(), std::chrono::hours(1));
    // Null until show() runs. It is declared after the center, so it is also destroyed before it.
    std::unique_ptr<TransferDrawer> drawer;
};

// Takes four jobs through failure, cancelling, completion and clearing. The badge counts the jobs
// in the list, finished ones included, while the summary splits the same number by state and
// leaves out states with no job.
TEST_F(TransferDrawerTest, HeaderCountsStatesAndEnablesClearOnceSomethingFinished) {
    Added running = add("running");
    Added failing = add("failing");
    add("q1", 0, false, true);
    add("q2", 0, false, true);
    TransferDrawer& d = show();
    EXPECT_EQ(d.badge()->text(), "4");
    EXPECT_EQ(d.summary()->text(), "2 active \u00b7 2 queued");
    // Only queued or running jobs: nothing to clear.
    EXPECT_FALSE(d.clearButton()->isEnabled());
    // A running job before any sample: the chart and "—".
    EXPECT_TRUE(d.sparkline()->isVisible());
    EXPECT_TRUE(d.rateLabel()->isVisible());
    EXPECT_EQ(d.rateLabel()->text(), "\u2014");

    // Completing with a text ends the job as failed with that text; std::nullopt ends it as done.
    failing.work.complete(QStringLiteral("Permission denied"));
    ASSERT_TRUE(settle([&] { return failing.job->state() == State::failed; }));
    // The queued jobs have no work yet, so they stay queued.
    EXPECT_EQ(d.badge()->text(), "4");
    // 1 active, 2 queued and 1 failed still add up to the badge's 4.
    EXPECT_EQ(d.summary()->text(), "1 active \u00b7 2 queued \u00b7 1 failed");
    EXPECT_TRUE(d.clearButton()->isEnabled());
    // Index 2 is "q1", after "running" and "failing". Cancelling takes it out of the list instead
    // of counting it as finished, so the badge falls to 3.
    center->cancel(center->jobs().at(2)->id());
    EXPECT_EQ(d.badge()->text(), "3");
    EXPECT_EQ(d.summary()->text(), "1 active \u00b7 1 queued \u00b7 1 failed");

    running.work.complete(std::nullopt);
    // The two finished jobs are the failed one and the one just completed. Clearing removes both
    // and leaves "q2".
    ASSERT_TRUE(settle([&] { return center->finishedCount() == 2; }));
    d.clearButton()->click();
    ASSERT_EQ(center->jobs().size(), 1);
    EXPECT_EQ(d.rows().size(), 1);
    // Nothing runs: no chart and no rate.
    EXPECT_EQ(d.summary()->text(), "1 queued");
    EXPECT_FALSE(d.sparkline()->isVisible());
    EXPECT_FALSE(d.rateLabel()->isVisible());
    center->cancel(center->jobs().at(0)->id());
    EXPECT_EQ(d.badge()->text(), "0");
    EXPECT_EQ(d.summary()->text(), "");
    EXPECT_FALSE(d.sparkline()->isVisible());
    EXPECT_FALSE(d.rateLabel()->isVisible());
    EXPECT_FALSE(d.clearButton()->isEnabled());
}

// A job that ends done (not only a failed one) is something to clear.
TEST_F(TransferDrawerTest, ADoneJobEnablesClear) {
    Added running = add("running");
    add("queued", 0, false, true);
    TransferDrawer& d = show();
    EXPECT_FALSE(d.clearButton()->isEnabled());
    running.work.complete(std::nullopt);
    ASSERT_TRUE(settle([&] { return running.job->state() == State::done; }));
    EXPECT_TRUE(d.clearButton()->isEnabled());
    EXPECT_EQ(d.summary()->text(), "1 queued \u00b7 1 done");
}

// The badge groups its digits, 2 + 1000 giving "1,002", but the summary writes 1000 plainly.
TEST_F(TransferDrawerTest, SummaryOrderAndBadgeInTheLocalesFormat) {
    add("a");
    add("b");
    for (int i = 0; i < 1000; ++i) add(QStringLiteral("q%1").arg(i), 0, false, true);
    TransferDrawer& d = show();
    EXPECT_EQ(d.badge()->text(), "1,002");
    EXPECT_EQ(d.summary()->text(), "2 active \u00b7 1000 queued");
}

// Row 0 is a running file of known size, row 1 a running folder without a total, row 2 a queued
// file with a size and row 3 a queued one without.
TEST_F(TransferDrawerTest, RowStatusTextsBarsAndItemLines) {
    Added file = add("report.pdf", 1000);
    Added folder = add("photos", 0, true);
    add("big.iso", 12000, false, true);
    add("later", 0, false, true);
    show();

    // Sizes use decimal units: 12000 bytes read as 12.0 kB, not 11.7.
    EXPECT_EQ(row(2)->statusLabel()->text(), "Queued \u00b7 12.0 kB");
    EXPECT_EQ(row(3)->statusLabel()->text(), "Queued");
    EXPECT_FALSE(row(3)->progressBar()->isVisible());
    EXPECT_EQ(TransferRow::stateSymbol(*row(3)->job()), "arrow.down");

    // A running folder download without a total: the indeterminate bar.
    EXPECT_EQ(row(1)->statusLabel()->text(), "Downloading folder\u2026");
    EXPECT_TRUE(row(1)->progressBar()->isVisible());
    // QProgressBar turns into a busy indicator when its minimum and maximum are both 0.
    EXPECT_EQ(row(1)->progressBar()->maximum(), 0);

    file.job->setTransferred(740);
    EXPECT_EQ(row(0)->statusLabel()->text(), "74% \u00b7 740 bytes / 1.0 kB");
    EXPECT_EQ(row(0)->statusLabel()->toolTip(), row(0)->statusLabel()->text());
    EXPECT_GT(row(0)->progressBar()->maximum(), 0);
    // QProgressBar ignores a value outside its range, so reading 740 back also shows that the
    // maximum is at least 740.
    EXPECT_EQ(row(0)->progressBar()->value(), 740);
    // The percentage is truncated, never rounded up.
    file.job->setTransferred(999);
    EXPECT_EQ(row(0)->statusLabel()->text(), "99% \u00b7 999 bytes / 1.0 kB");
    EXPECT_FALSE(row(0)->itemLabel()->isVisible());

    // The item line: only a running folder with a current item; never N+1 of N.
    EXPECT_FALSE(row(1)->itemLabel()->isVisible());
    // The number shown is the file in progress, completed + 1, so 4 completed without a total
    // gives "file 5". With a total it is capped: 3 completed of 3 stays "3 of 3".
    const struct {
        qint64 completed, total;
        const char* line;
    } lines[] = {{0, 0, "file 1 \u00b7 x"},
                 {4, 0, "file 5 \u00b7 x"},
                 {0, 3, "1 of 3 files \u00b7 x"},
                 {3, 3, "3 of 3 files \u00b7 x"}};
    // The line was hidden until now because the running folder had no current item name.
    folder.job->setCurrentItemName(QStringLiteral("x"));
    for (const auto& c : lines) {
        folder.job->setFilesCompleted(c.completed);
        folder.job->setFilesTotal(c.total);
        // Checked after both setters, because between them the row still has the previous case's
        // total.
        EXPECT_TRUE(row(1)->itemLabel()->isVisible());
        EXPECT_EQ(row(1)->itemLabel()->fullText(), QString::fromUtf8(c.line)) << c.line;
    }

    file.work.complete(std::nullopt);
    ASSERT_TRUE(settle([&] { return file.job->state() == State::done; }));
    // The last reported count was 999 bytes, yet the done row gives the full size, 1.0 kB.
    EXPECT_EQ(row(0)->statusLabel()->text(), "Done \u00b7 1.0 kB");
    EXPECT_NE(row(0)->statusLabel()->palette().color(QPalette::WindowText), UiStyle::red());
    EXPECT_EQ(TransferRow::stateSymbol(*row(0)->job()), "checkmark");
    EXPECT_FALSE(row(0)->progressBar()->isVisible());
    EXPECT_FALSE(row(0)->cancelButton()->isVisible());
    // A done folder shows no item line even with a current item left over.
    folder.work.complete(std::nullopt);
    ASSERT_TRUE(settle([&] { return folder.job->state() == State::done; }));
    EXPECT_FALSE(row(1)->itemLabel()->isVisible());
    // This folder never had a total, so no size follows "Done".
    EXPECT_EQ(row(1)->statusLabel()->text(), "Done");
}

// One rename is spelled out in full. With several, the first recorded one is named and the others
// are counted: four renames on "many" give one name "and 3 more". Without renames the text stays
// "Done".
TEST_F(TransferDrawerTest, ADoneRowSaysWhichItemsWentUnderAnotherLocalName) {
    Added one = add("one", 0, true);
    Added many = add("many", 0, true);
    Added none = add("none", 0, true);
    show();
    one.job->failureCollector()->recordRenamed("r\u00e9sum\u00e9", "r\u00e9sum\u00e9 2");
    for (int i = 2; i <= 4; ++i)
        many.job->failureCollector()->recordRenamed("a.txt", QStringLiteral("a %1.txt").arg(i));
    // A name that holds a right-to-left override is shown without it.
    many.job->failureCollector()->recordRenamed("x\u202Ey", "x 2");
    for (Added* a : {&one, &many, &none}) a->work.complete(std::nullopt);
    ASSERT_TRUE(settle([&] { return none.job->state() == State::done && many.job->state() == State::done; }));
    EXPECT_EQ(row(0)->statusLabel()->text(), "Done \u00b7 r\u00e9sum\u00e9 saved as r\u00e9sum\u00e9 2");
    EXPECT_EQ(row(1)->statusLabel()->text(), "Done \u00b7 a.txt saved as a 2.txt and 3 more under other names");
    EXPECT_EQ(row(2)->statusLabel()->text(), "Done");
    // A job that failed as well says both.
    auto failures = std::make_shared<TransferFailures>();
    // One success and one failure make the "1 of 2 items"; the rename adds its own clause but does
    // not count as an item.
    failures->addSucceeded(1);
    failures->record("b", "No such file");
    failures->recordRenamed("c", "c 2");
    EXPECT_EQ(failures->summary(), "Copied 1 of 2 items; couldn't copy b: No such file; c saved as c 2");
}

TEST_F(TransferDrawerTest, FailedRowsShowTheErrorOrFailedAndOpenTheirDetails) {
    Added plain = add("plain");
    Added detailed = add("detailed", 0, true);
    show();
    // State and error are set on the job directly here, without completing its work. With no error
    // text, the row falls back to the bare word "Failed".
    plain.job->setError(std::nullopt);
    plain.job->setState(State::failed);
    EXPECT_EQ(row(0)->statusLabel()->text(), "Failed");
    // No stored details: no button, and a click on the status does nothing.
    EXPECT_FALSE(row(0)->detailsButton()->isVisible());
    EXPECT_FALSE(row(0)->cancelButton()->isVisible());
    QTest::mouseClick(row(0)->statusLabel(), Qt::LeftButton);
    EXPECT_FALSE(row(0)->isShowingDetails());
    EXPECT_EQ(TransferRow::stateSymbol(*row(0)->job()), "exclamationmark.triangle.fill");

    // A server's error shows without direction overrides or controls.
    Added spoofed = add("spoofed");
    // The override and the bell character are dropped while the space between them stays, giving
    // "Denied ok".
    spoofed.job->setError(QStringLiteral("Denied\u202E \u0007ok"));
    spoofed.job->setState(State::failed);
    EXPECT_EQ(drawer->rows().last()->statusLabel()->text(), "Denied ok");
    EXPECT_EQ(drawer->rows().last()->statusLabel()->toolTip(), "Denied ok");

    const auto collector = detailed.job->failureCollector();
    // 7 successes and the 2 failures recorded below give the popover's "7 of 9 items". They are
    // recorded before the work completes, so the details exist when the row turns to failed.
    collector->addSucceeded(7);
    collector->record("a.txt", "Permission denied\nAsk the owner");
    collector->record("b.txt", "No space left");
    detailed.work.complete(QStringLiteral("2 items failed"));
    ASSERT_TRUE(settle([&] { return detailed.job->state() == State::failed; }));
    QLabel* status = row(1)->statusLabel();
    // The status is the text passed to complete(), not the collector's summary.
    EXPECT_EQ(status->text(), "2 items failed");
    EXPECT_EQ(status->toolTip(), "2 items failed");
    EXPECT_EQ(status->palette().color(QPalette::WindowText), UiStyle::red());
    EXPECT_EQ(row(0)->statusLabel()->palette().color(QPalette::WindowText), UiStyle::red());
    QToolButton* details = row(1)->detailsButton();
    ASSERT_TRUE(details->isVisible());
    EXPECT_EQ(details->toolTip(), "Show what failed");
    EXPECT_EQ(details->accessibleName(), "Show failure details");

    // The status label and the details button both open the popover. It has to be seen closed in
    // between, or the second check would pass on the first opening.
    QTest::mouseClick(status, Qt::LeftButton);
    ASSERT_TRUE(row(1)->isShowingDetails());
    TransferFailurePopover* popover = row(1)->popover();
    EXPECT_EQ(popover->header(), "Copied 7 of 9 items; 2 failed");
    EXPECT_EQ(popover->entryCount(), 2);
    EXPECT_EQ(popover->moreText(), "");
    EXPECT_EQ(popover->width(), 380);
    EXPECT_TRUE(popover->windowFlags() & Qt::Popup);
    popover->close();
    ASSERT_TRUE(settle([&] { return !row(1)->isShowingDetails(); }));
    details->click();
    EXPECT_TRUE(row(1)->isShowingDetails());
}

TEST_F(TransferDrawerTest, TheFailurePopoverStaysOnA1280By800Screen) {
    // Hung under a details button near an edge, the popover ran off the screen.
    const QRect screen(0, 0, 1280, 800);
    const QSize size(TransferFailurePopover::popoverWidth, 330);
    // Anchors in the middle, at the right and left edges, near the bottom and in both lower
    // corners. At x 1260 a 380 wide popover must start at 900 or less to stay within 1280. At y
    // 760 the space below the button cannot hold 330, so the popover has to end above 760.
    for (const QRect& anchor : {QRect(600, 100, 20, 20), QRect(1260, 100, 20, 20), QRect(0, 100, 20, 20),
                                QRect(600, 760, 20, 20), QRect(1265, 780, 15, 20), QRect(5, 790, 10, 10)}) {
        // popoverPosition() takes the screen as an argument, so this part does not depend on the
        // display the test runs on.
        const QRect placed(TransferRow::popoverPosition(size, anchor, screen), size);
        EXPECT_TRUE(screen.contains(placed)) << anchor.x() << "," << anchor.y();
        // Below the button where it fits, above it where it does not: never over it.
        EXPECT_FALSE(placed.intersects(anchor)) << anchor.x() << "," << anchor.y();
    }
    // A row low on the real screen opens its popover inside the screen, its buttons and labels too.
    Added failed = add("failed");
    show();
    failed.job->failureCollector()->record("a.txt", "Permission denied");
    failed.work.complete(QStringLiteral("1 item failed"));
    ASSERT_TRUE(settle([&] { return failed.job->state() == State::failed; }));
    const QRect available = drawer->screen()->availableGeometry();
    // QRect::right() is left + width - 1, hence the + 1. On an area 1280 wide starting at 0, an
    // 800 wide drawer goes to 1279 - 800 + 1 = 480 and covers columns 480 to 1279.
    drawer->move(available.right() - drawer->width() + 1, available.bottom() - drawer->height() + 1);
    // Lets the move be processed before the popover is placed relative to the button.
    QCoreApplication::processEvents();
    row(0)->detailsButton()->click();
    ASSERT_TRUE(row(0)->isShowingDetails());
    TransferFailurePopover* popover = row(0)->popover();
    // Spells a rectangle as "x,y WxH" for the failure message.
    const auto text = [](const QRect& r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
    };
    EXPECT_TRUE(available.contains(popover->frameGeometry()))
        << text(popover->frameGeometry()) << " on " << text(available) << " drawer " << text(drawer->frameGeometry());
    // Child positions are relative to their parents, so they are mapped to the screen before the
    // comparison.
    for (const QWidget* child : popover->findChildren<QWidget*>())
        if (child->isVisible()) EXPECT_TRUE(available.contains(QRect(child->mapToGlobal(QPoint(0, 0)), child->size())));
    popover->close();
}

// With no successes the header just counts failures; otherwise it starts with "Copied" and the
// sum, 7 + 2 = 9. Of 150 failures 100 are listed, and the last line accounts for the other 50.
TEST_F(TransferDrawerTest, PopoverHeadersAndTheLineForDetailsNotKept) {
    const struct {
        int failures;
        qint64 succeeded;
        const char* header;
        int entries;
        const char* more;
    } cases[] = {
        {1, 0, "1 item failed", 1, ""},
        {2, 7, "Copied 7 of 9 items; 2 failed", 2, ""},
        {150, 0, "150 items failed", 100, "and 50 more not shown"},
    };
    for (const auto& c : cases) {
        TransferFailures collector;
        collector.addSucceeded(c.succeeded);
        // Each name ends in a direction override and each reason in a control character; the
        // labels must show "f0" and "Refused" without them.
        for (int i = 0; i < c.failures; ++i) collector.record(QStringLiteral("f%1\u202E").arg(i), "Refused\u0007");
        // The collector is declared first, so it outlives the popover built from it.
        TransferFailurePopover popover(collector);
        popover.show();
        EXPECT_EQ(popover.header(), c.header);
        EXPECT_EQ(popover.entryCount(), c.entries);
        EXPECT_EQ(popover.moreText(), c.more);
        QStringList shown;
        for (const QLabel* label : popover.findChildren<QLabel*>()) shown.append(label->text());
        EXPECT_TRUE(shown.contains("f0")) << shown.join('|').toStdString();
        EXPECT_TRUE(shown.contains("Refused"));
        // Gives the layout time to run, since the scroll range and the list's height are read
        // next.
        drain(20);
        // A short list shows whole; a long one scrolls inside the highest list.
        if (c.entries <= 2)
            EXPECT_EQ(popover.scrollArea()->verticalScrollBar()->maximum(), 0) << c.header;
        else
            EXPECT_EQ(popover.scrollArea()->height(), TransferFailurePopover::maxListHeight);
    }
}

TEST_F(TransferDrawerTest, CancelRemovesQueuedAndRunningRowsAndManyJobsScrollInAFixedHeight) {
    add("running");
    add("queued", 0, false, true);
    TransferDrawer& d = show();
    // Taken with two rows, to be compared with the height once 30 rows are in the list.
    const int height = d.height();
    ASSERT_TRUE(row(1)->cancelButton()->isVisible());
    // The queued row goes first, which leaves the running job at index 0. Both cancels take effect
    // within the click, so nothing is awaited, and the running job leaves although its work was
    // never completed.
    row(1)->cancelButton()->click();
    EXPECT_EQ(center->jobs().size(), 1);
    ASSERT_EQ(d.rows().size(), 1);
    row(0)->cancelButton()->click();
    EXPECT_TRUE(center->jobs().isEmpty());
    EXPECT_TRUE(d.rows().isEmpty());

    for (int i = 0; i < 30; ++i) add(QStringLiteral("job%1").arg(i), 0, false, true);
    drain(50);
    EXPECT_EQ(d.rows().size(), 30);
    EXPECT_EQ(d.rows().first()->job()->name(), "job0");
    EXPECT_EQ(d.rows().last()->job()->name(), "job29");
    // Thirty rows change neither the list's height nor the drawer's; the extra rows are reached by
    // scrolling.
    EXPECT_EQ(d.list()->height(), TransferDrawer::listHeight);
    EXPECT_EQ(d.sizeHint().height(), height);
    EXPECT_EQ(d.height(), height);
    // The scroll range follows the rows' layout, which the event loop runs when it gets to it.
    EXPECT_TRUE(settle([&] { return d.list()->verticalScrollBar()->maximum() > 0; }, 5000));
}

}  // namespace transfer_drawer_test
