/*
 * Drives a TransferCenter by hand and checks the speed it works out and the progress it puts on
 * its jobs. The tests queue jobs through add(), move bytes or the fake clock, call tick() and read
 * the result. Speed comes from the change in the jobs' byte sum between two ticks, divided by the
 * time the clock moved. A download's progress is measured on disk, an upload's is asked from a
 * source function. Folder sizes and source answers can arrive after tick() returns, so those tests
 * wait with settle(), or with drain() when nothing should change.
 */
#include "transfer_support.h"

#include "files/transfers/TransferCenter.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

#include <unistd.h>

namespace transfer_tick_test {

using namespace transfertest;
using namespace std::chrono_literals;
using State = TransferJob::State;

// A center on a clock the test steps; nothing sleeps.
class TransferTick : public ::testing::Test {
protected:
    // Without a path the destination lies in a folder that should not exist, so a tick finds
    // nothing on disk and the byte count stays as the test set it.
    TransferJob* add(const QString& name, qint64 total, const TransferCenter::Work& work, bool folder = false,
                     const QString& path = QString(), TransferDirection direction = TransferDirection::download,
                     const TransferCenter::ProgressSource& source = {}) {
        TransferJob::Setup setup;
        setup.name = name;
        setup.total = total;
        setup.isDirectory = folder;
        setup.direction = direction;
        setup.destinationUrl =
            QUrl::fromLocalFile(path.isEmpty() ? QStringLiteral("/nonexistent/orvel-test/") + name : path);
        auto* job = new TransferJob(std::move(setup));
        center.queue(job, work, std::make_shared<TransferInterrupt>(), source);
        return job;
    }
    void step(std::chrono::milliseconds by = 500ms) { now += by; }
    // A folder of the test's own with one file of `size` bytes.
    QString folder() const {
        const QString dir = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/tick-") +
                            QUuid::createUuid().toString(QUuid::WithoutBraces);
        EXPECT_TRUE(QDir().mkpath(dir));
        return dir;
    }
    // Returns void because the ASSERT macros need it; a failed one leaves only this helper, not
    // the calling test. The file closes on return, so its full size is on disk before the next
    // tick.
    static void write(const QString& path, qint64 size) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(QByteArray(size, 'x')), size);
    }

    // Declared before center, whose clock function reads it: members are built in the order of
    // their declaration.
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point(1000s);
    TransferCenter center{nullptr, [this] { return now; }, std::chrono::hours(1)};
};

TEST_F(TransferTick, RateIsTheByteDeltaOverElapsedTimeAndNeverNegative) {
    const HandWork a, b;
    TransferJob* first = add("a", 0, a.work());
    TransferJob* second = add("b", 0, b.work());
    // 1000 bytes in 0.5 s give 2000 a second. The next tick sees 250 more in 0.25 s, which is 1000
    // a second over both jobs.
    first->setTransferred(1000);
    step(500ms);
    center.tick();
    EXPECT_DOUBLE_EQ(center.currentSpeed(), 2000);

    second->setTransferred(250);
    step(250ms);
    center.tick();
    EXPECT_DOUBLE_EQ(center.currentSpeed(), 1000);

    // Cancelling a job that moved bytes makes the sum fall: that tick's rate is 0.
    center.cancel(first->id());
    // The sum drops from 1250 to 250, so the raw change is -1000 bytes.
    step(500ms);
    center.tick();
    EXPECT_EQ(center.currentSpeed(), 0);
    // The tick with the fallen sum still adds a sample, a 0.
    EXPECT_EQ(center.speedSamples(), (QList<double>{2000, 1000, 0}));

    // The rate goes on from the lowered sum: 750 - 250 = 500 bytes in 0.5 s is 1000. Measured from
    // the old 1250 it would be 0 again.
    second->setTransferred(750);
    step(500ms);
    center.tick();
    EXPECT_DOUBLE_EQ(center.currentSpeed(), 1000);
    // No time passed: the rate stays as it was.
    center.tick();
    EXPECT_DOUBLE_EQ(center.currentSpeed(), 1000);
}

TEST_F(TransferTick, KeepsTheNewest44Samples) {
    const HandWork w;
    TransferJob* job = add("a", 0, w.work());
    // Round i moves 100 * i bytes in one second, so its rate is 100 * i. Of the 50 samples the
    // first six (100 to 600) fall out, which leaves 700 to 5000.
    for (int i = 1; i <= 50; ++i) {
        job->setTransferred(job->transferred() + 100 * i);
        step(1000ms);
        center.tick();
    }
    const QList<double> samples = center.speedSamples();
    ASSERT_EQ(samples.size(), TransferCenter::sampleWindow);
    EXPECT_DOUBLE_EQ(samples.first(), 700);
    EXPECT_DOUBLE_EQ(samples.last(), 5000);
}

TEST_F(TransferTick, StopsAfterTheLastJobEndsAndKeepsTheSamplesForTheNextTransfer) {
    const HandWork w;
    TransferJob* job = add("a", 0, w.work());
    EXPECT_TRUE(center.isTicking());
    job->setTransferred(400);
    step(1000ms);
    center.tick();
    w.complete(std::nullopt);
    ASSERT_TRUE(settle([&] { return job->state() == State::done; }));
    // The end of the job does not stop the ticking by itself. One more tick runs, records a rate
    // of 0 and then stops it.
    EXPECT_TRUE(center.isTicking());
    step(1000ms);
    center.tick();
    EXPECT_FALSE(center.isTicking());
    EXPECT_EQ(center.speedSamples(), (QList<double>{400, 0}));

    const HandWork next;
    TransferJob* again = add("b", 0, next.work());
    EXPECT_TRUE(center.isTicking());
    // The 400 bytes of the ended job must not disturb the new rate: 300 bytes in one second is
    // 300, added after the kept samples.
    again->setTransferred(300);
    step(1000ms);
    center.tick();
    EXPECT_EQ(center.speedSamples(), (QList<double>{400, 0, 300}));
}

TEST_F(TransferTick, MeasuresASingleFileOnDiskUpToItsTotal) {
    struct Case {
        qint64 total;
        qint64 onDisk;
        qint64 expected;
    };
    const QString dir = folder();
    int round = 0;
    // A total of 0 means the size is unknown, and the 500 bytes on disk are not shown. With a
    // total of 1000 they show as 500, and a total of 100 caps them at 100.
    for (const Case& c : {Case{0, 500, 0}, Case{1000, 500, 500}, Case{100, 500, 100}}) {
        SCOPED_TRACE(c.total);
        const QString path = dir + QStringLiteral("/file-%1").arg(++round);
        write(path, c.onDisk);
        const HandWork w;
        TransferJob* job = add("file", c.total, w.work(), false, path);
        center.tick();
        // Read straight after tick() with no wait: a single file is measured inside the tick,
        // unlike a folder.
        EXPECT_EQ(job->transferred(), c.expected);
        center.cancel(job->id());
    }
}

TEST_F(TransferTick, MeasuresAFolderOnEveryThirdTickWithoutFollowingLinks) {
    const QString root = folder();
    const QString outside = folder();
    // Following either link would add these 100000 bytes. The job's total of 1,000,000 is high
    // enough that the cap could not hide them.
    write(outside + "/big", 100000);
    ASSERT_TRUE(QDir().mkpath(root + "/sub/deeper"));
    write(root + "/one", 300);
    write(root + "/sub/two", 200);
    write(root + "/sub/deeper/three", 100);
    ASSERT_EQ(::symlink(QFile::encodeName(outside + "/big").constData(), QFile::encodeName(root + "/link").constData()),
              0);
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(root + "/sub/dirlink").constData()),
              0);

    // The count runs from the center's making: one tick before the job exists counts too.
    center.tick();
    const HandWork w;
    TransferJob* job = add("tree", 1'000'000, w.work(), true, root);
    // This is the second tick of the count, so nothing is measured; the third gives 300 + 200 +
    // 100 = 600.
    center.tick();
    drain(150);
    EXPECT_EQ(job->transferred(), 0);
    center.tick();
    ASSERT_TRUE(settle([&] { return job->transferred() == 600; }));

    // A total below the tree's size caps what is shown.
    job->setTotal(450);
    // Ticks four and five leave the old 600 in place although the total is now lower. The sixth
    // measures again and lowers it to 450.
    center.tick();
    center.tick();
    drain(150);
    EXPECT_EQ(job->transferred(), 600);
    center.tick();
    ASSERT_TRUE(settle([&] { return job->transferred() == 450; }));
}

TEST_F(TransferTick, AskASlowProgressSourceOnceAtATime) {
    const HandSource source;
    const HandWork w;
    TransferJob* job = add("up", 1000, w.work(), false, QString(), TransferDirection::upload, source.source());
    center.tick();
    // The first question is still open, so this tick must not ask a second one. Once it is
    // answered, the next tick may ask again.
    center.tick();
    ASSERT_EQ(source.asked->size(), 1);
    source.answer(0, 400);
    ASSERT_TRUE(settle([&] { return job->transferred() == 400; }));
    center.tick();
    ASSERT_EQ(source.asked->size(), 2);
    source.answer(1, 5000);  // more than the total shows the total
    ASSERT_TRUE(settle([&] { return job->transferred() == 1000; }));

    // A late answer for a cancelled job is dropped.
    const HandWork w2;
    const HandSource source2;
    TransferJob* other = add("up2", 0, w2.work(), false, QString(), TransferDirection::upload, source2.source());
    // Both sources are asked here; the one of the first job stays unanswered to the end.
    center.tick();
    ASSERT_EQ(source2.asked->size(), 1);
    center.cancel(other->id());
    source2.answer(0, 77);
    drain(100);
    for (const TransferJob* j : center.jobs()) EXPECT_NE(j->name(), "up2");
}

TEST_F(TransferTick, AFailedProgressReadIsAskedAgainOnTheNextTick) {
    // The counter is shared, so every copy of the source function counts into the same number.
    auto reads = std::make_shared<int>(0);
    const HandWork w;
    TransferJob* job = add("up", 1000, w.work(), false, QString(), TransferDirection::upload, [reads] {
        // The first read fails; the second answers.
        if (++*reads == 1)
            return QtFuture::makeExceptionalFuture<qint64>(std::make_exception_ptr(std::runtime_error("lost")));
        return QtFuture::makeReadyFuture<qint64>(300);
    });
    center.tick();
    // The failure has to arrive before the next tick, or the read would still count as open and
    // not be asked again.
    drain(50);
    EXPECT_EQ(job->transferred(), 0);
    center.tick();
    ASSERT_TRUE(settle([&] { return job->transferred() == 300; }));
    EXPECT_EQ(*reads, 2);
}

TEST_F(TransferTick, ALateProgressAnswerDoesNotUndoTheFinalCount) {
    const HandSource source;
    const HandWork w;
    TransferJob* job = add("up", 1000, w.work(), false, QString(), TransferDirection::upload, source.source());
    center.tick();
    ASSERT_EQ(source.asked->size(), 1);
    w.complete(std::nullopt);
    ASSERT_TRUE(settle([&] { return job->state() == State::done; }));
    // Success lifts the count to the total, here from 0 to 1000, although the source never
    // answered. The 400 that comes afterwards was asked for while the job still ran.
    EXPECT_EQ(job->transferred(), 1000);
    source.answer(0, 400);
    drain(100);
    EXPECT_EQ(job->transferred(), 1000);
}

}  // namespace transfer_tick_test
