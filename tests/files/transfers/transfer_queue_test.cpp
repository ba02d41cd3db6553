#include "transfer_support.h"

#include "files/transfers/TransferCenter.h"
#include "library/store/ModelContainer.h"
#include "library/store/ModelContext.h"
#include "telemetry/activity/ActivityEvent.h"
#include "../../library/store_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace transfer_queue_test {

using namespace transfertest;
using State = TransferJob::State;

class TransferQueue : public ::testing::Test {
protected:
    void SetUp() override {
        savedLocale = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        container = storetest::open();
        ASSERT_TRUE(container);
        ActivityEvent::setSharedContainer(container.get());
        AnalyticsSeam::install(seam);
    }
    void TearDown() override {
        center.reset();
        AnalyticsSeam::install(nullptr);
        ActivityEvent::setSharedContainer(nullptr);
        QLocale::setDefault(savedLocale);
    }

    TransferJob* add(const QString& name, const TransferCenter::Work& work, qint64 total = 0,
                     TransferDirection direction = TransferDirection::download,
                     std::shared_ptr<TransferInterrupt> interrupt = std::make_shared<TransferInterrupt>()) {
        TransferJob::Setup setup;
        setup.name = name;
        setup.total = total;
        setup.direction = direction;
        setup.destinationUrl = QUrl::fromLocalFile(QStringLiteral("/nonexistent/orvel-test/") + name);
        setup.failureCollector = std::make_shared<TransferFailures>();
        auto* job = new TransferJob(std::move(setup));
        center->queue(job, work, std::move(interrupt));
        return job;
    }
    QList<State> states() const {
        QList<State> out;
        for (const TransferJob* j : center->jobs()) out.append(j->state());
        return out;
    }
    QStringList names() const {
        QStringList out;
        for (const TransferJob* j : center->jobs()) out.append(j->name());
        return out;
    }
    QList<ActivityEvent*> activity() const { return container->mainContext()->fetch<ActivityEvent>(); }
    QList<ActivityEvent*> activityFor(const QString& detail) const {
        QList<ActivityEvent*> out;
        for (ActivityEvent* e : activity())
            if (e->detail() == detail) out.append(e);
        return out;
    }

    QLocale savedLocale;
    std::unique_ptr<ModelContainer> container;
    std::shared_ptr<RecordingSeam> seam = std::make_shared<RecordingSeam>();
    // Its timer never fires on its own here: the tick tests drive it by hand.
    std::unique_ptr<TransferCenter> center =
        std::make_unique<TransferCenter>(nullptr, TransferCenter::Clock(), std::chrono::hours(1));
};

TEST_F(TransferQueue, RunsTwoAtATimeInQueueOrder) {
    const HandWork a, b, c;
    add("a", a.work());
    add("b", b.work());
    add("c", c.work());
    EXPECT_EQ(states(), (QList<State>{State::running, State::running, State::queued}));
    EXPECT_EQ(*c.starts, 0);
    EXPECT_EQ(center->activeJobCount(), 3);

    b.complete(std::nullopt);
    ASSERT_TRUE(settle([&] { return *c.starts == 1; }));
    EXPECT_EQ(states(), (QList<State>{State::running, State::done, State::running}));
    EXPECT_EQ(center->finishedCount(), 1);
    EXPECT_EQ(*a.starts, 1);
}

TEST_F(TransferQueue, AQueuedJobWithoutWorkHoldsBackTheJobsBehindIt) {
    const HandWork later;
    TransferJob* blocker = add("blocker", {});
    add("later", later.work());
    drain(50);
    EXPECT_EQ(states(), (QList<State>{State::queued, State::queued}));
    EXPECT_EQ(*later.starts, 0);

    center->cancel(blocker->id());
    EXPECT_EQ(names(), QStringList{"later"});
    EXPECT_EQ(states(), QList<State>{State::running});
    EXPECT_EQ(*later.starts, 1);
}

TEST_F(TransferQueue, CancellingARunningJobFiresItsInterruptOnceAndForgetsItsResult) {
    const HandWork first, second, third;
    auto interrupt = std::make_shared<TransferInterrupt>();
    int aborts = 0;
    interrupt->install([&] { ++aborts; });
    TransferJob* running = add("first", first.work(), 100, TransferDirection::download, interrupt);
    add("second", second.work());
    add("third", third.work());
    ASSERT_EQ(*third.starts, 0);

    center->cancel(running->id());
    EXPECT_EQ(aborts, 1);
    EXPECT_TRUE(interrupt->fired());
    EXPECT_EQ(names(), (QStringList{"second", "third"}));
    EXPECT_EQ(states(), (QList<State>{State::running, State::running}));
    EXPECT_TRUE(center->isTicking());

    // The late result of the cancelled work changes nothing and records nothing.
    first.complete(QStringLiteral("aborted"));
    drain(100);
    EXPECT_EQ(names(), (QStringList{"second", "third"}));
    EXPECT_EQ(states(), (QList<State>{State::running, State::running}));
    EXPECT_TRUE(seam->sent().isEmpty());
    EXPECT_TRUE(activity().isEmpty());
    EXPECT_EQ(aborts, 1);

    // Cancelling the rest stops the idle timer at once.
    for (TransferJob* j : center->jobs()) center->cancel(j->id());
    EXPECT_TRUE(center->jobs().isEmpty());
    EXPECT_FALSE(center->isTicking());
    EXPECT_EQ(center->currentSpeed(), 0);
}

TEST_F(TransferQueue, CancellingAQueuedJobDropsItsWorkUnstarted) {
    const HandWork a, b, c;
    add("a", a.work());
    add("b", b.work());
    TransferJob* queued = add("c", c.work());
    center->cancel(queued->id());
    a.complete(std::nullopt);
    b.complete(std::nullopt);
    ASSERT_TRUE(settle([&] { return center->finishedCount() == 2; }));
    EXPECT_EQ(*c.starts, 0);
    EXPECT_EQ(names(), (QStringList{"a", "b"}));
}

TEST_F(TransferQueue, WorkThatEndsWithoutAResultFailsItsJobAndFreesItsSlot) {
    struct Case {
        const char* how;
        std::function<void(QPromise<std::optional<QString>>&)> end;
    };
    const Case cases[] = {
        {"threw",
         [](QPromise<std::optional<QString>>& p) {
             p.setException(std::make_exception_ptr(std::runtime_error("boom")));
             p.finish();
         }},
        {"dropped", [](QPromise<std::optional<QString>>& p) { QPromise<std::optional<QString>> gone(std::move(p)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        auto broken = std::make_shared<QPromise<std::optional<QString>>>();
        broken->start();
        const HandWork one, behind;
        TransferJob* job = add(QStringLiteral("broken-") + c.how, [broken] { return broken->future(); });
        add("one", one.work());
        add("behind", behind.work());
        ASSERT_EQ(*behind.starts, 0);
        c.end(*broken);
        ASSERT_TRUE(settle([&] { return job->state() == State::failed; }));
        EXPECT_EQ(job->error(), std::optional<QString>("The transfer ended without a result."));
        EXPECT_EQ(*behind.starts, 1);
        for (TransferJob* j : center->jobs()) center->cancel(j->id());
    }
}

TEST_F(TransferQueue, SuccessEndsWithTheTotalWhenOneIsKnown) {
    struct Case {
        qint64 total;
        qint64 measured;
        qint64 expected;
    };
    for (const Case& c : {Case{1000, 900, 1000}, Case{0, 900, 900}}) {
        SCOPED_TRACE(c.total);
        const HandWork w;
        const QString name = QStringLiteral("file-%1.bin").arg(c.total);
        TransferJob* job = add(name, w.work(), c.total);
        job->setTransferred(c.measured);
        w.complete(std::nullopt);
        ASSERT_TRUE(settle([&] { return job->state() == State::done; }));
        EXPECT_EQ(job->transferred(), c.expected);
        EXPECT_FALSE(job->error().has_value());
        ASSERT_EQ(activityFor(name).size(), 1);
        const ActivityEvent* row = activityFor(name)[0];
        EXPECT_EQ(row->bytes(), c.expected);
        EXPECT_TRUE(row->succeeded());
        EXPECT_EQ(seam->sent().last().second.value("Outcome"), "ok");
        center->clearFinished();
    }
}

TEST_F(TransferQueue, AFinishedDownloadCountsTheBytesItWrote) {
    // A last tick before the end, or a total the listing did not give, left the count partial or zero.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto writeFile = [](const QString& path, qint64 bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(bytes, 'x'));
    };
    struct Case {
        bool folder;
        qint64 total;
        qint64 measured;
    };
    int n = 0;
    for (const Case& c : {Case{false, 0, 0}, Case{false, 0, 400}, Case{true, 0, 0}, Case{true, 0, 300}}) {
        SCOPED_TRACE(n);
        const QString path = dir.filePath(QStringLiteral("item-%1").arg(++n));
        if (c.folder) {
            ASSERT_TRUE(QDir().mkpath(path + "/sub"));
            writeFile(path + "/a", 1000);
            writeFile(path + "/sub/b", 234);
        } else {
            writeFile(path, 1234);
        }
        TransferJob::Setup setup;
        setup.name = QFileInfo(path).fileName();
        setup.total = c.total;
        setup.isDirectory = c.folder;
        setup.destinationUrl = QUrl::fromLocalFile(path);
        setup.failureCollector = std::make_shared<TransferFailures>();
        auto* job = new TransferJob(std::move(setup));
        const HandWork w;
        center->queue(job, w.work(), std::make_shared<TransferInterrupt>());
        job->setTransferred(c.measured);
        w.complete(std::nullopt);
        ASSERT_TRUE(settle([&] { return job->state() == State::done && job->transferred() == 1234; }))
            << job->transferred();
        EXPECT_EQ(job->total(), 1234);
        center->clearFinished();
    }
}

TEST_F(TransferQueue, FailureRecordsTheBytesThatMovedNotTheExpectedTotal) {
    struct Case {
        TransferDirection direction;
        qint64 total;
        qint64 moved;
        QString action;
        QString directionParameter;
    };
    center->setContextLabel(QStringLiteral("NAS"));
    int round = 0;
    for (const Case& c : {Case{TransferDirection::download, 0, 0, "Downloaded", "download"},
                          Case{TransferDirection::download, 5000, 0, "Downloaded", "download"},
                          Case{TransferDirection::upload, 5000, 1200, "Uploaded", "upload"}}) {
        SCOPED_TRACE(c.action.toStdString() + " " + std::to_string(c.total));
        seam->events.clear();
        const HandWork w;
        const QString name = QStringLiteral("report-%1.pdf").arg(++round);
        TransferJob* job = add(name, w.work(), c.total, c.direction);
        job->setTransferred(c.moved);
        w.complete(QStringLiteral("x"));
        ASSERT_TRUE(settle([&] { return job->state() == State::failed; }));
        EXPECT_EQ(job->error(), std::optional<QString>("x"));
        EXPECT_EQ(job->transferred(), c.moved);

        const auto sent = seam->sent();
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent[0].first, "TransferFinished");
        EXPECT_EQ(sent[0].second, (AnalyticsParameters{{"Direction", c.directionParameter}, {"Outcome", "failed"}}));

        const QList<ActivityEvent*> rows = activityFor(name);
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0]->categoryRaw(), "transfer");
        EXPECT_EQ(rows[0]->action(), c.action);
        EXPECT_EQ(rows[0]->detail(), name);
        EXPECT_EQ(rows[0]->connectionName(), "NAS");
        EXPECT_EQ(rows[0]->count(), 0);
        EXPECT_EQ(rows[0]->bytes(), c.moved);
        EXPECT_FALSE(rows[0]->succeeded());
        EXPECT_EQ(rows[0]->failureReason(), "x");
        center->clearFinished();
    }
}

TEST_F(TransferQueue, AFailureTextKeepsNoLoginOfAUrl) {
    const HandWork w;
    TransferJob* job = add("share", w.work());
    w.complete(QStringLiteral("smb://bob:secret@nas/share: denied"));
    ASSERT_TRUE(settle([&] { return job->state() == State::failed; }));
    EXPECT_EQ(job->error(), std::optional<QString>("smb://nas/share: denied"));
    ASSERT_EQ(activity().size(), 1);
    EXPECT_EQ(activity()[0]->failureReason(), "smb://nas/share: denied");

    TransferFailures failures;
    failures.record(QStringLiteral("a"), QStringLiteral("smb://bob:secret@nas/share: denied"));
    const QString summary = failures.summary().value_or(QString());
    const QString kept = failures.snapshot().stored.value(0).message;
    for (const QString& text : {summary, kept, *job->error(), activity()[0]->failureReason()}) {
        EXPECT_FALSE(text.contains("secret")) << text.toStdString();
        EXPECT_FALSE(text.contains("bob")) << text.toStdString();
    }
}

TEST_F(TransferQueue, ClearFinishedRemovesOnlyFinishedJobsAndSignalsTheCount) {
    QSignalSpy finishedSpy(center.get(), &TransferCenter::finishedCountChanged);
    QSignalSpy jobsSpy(center.get(), &TransferCenter::jobsChanged);
    const HandWork a, b;
    add("a", a.work());
    add("b", b.work());
    jobsSpy.clear();
    center->clearFinished();
    EXPECT_EQ(names(), (QStringList{"a", "b"}));
    EXPECT_EQ(jobsSpy.count(), 0);
    EXPECT_EQ(finishedSpy.count(), 0);

    a.complete(std::nullopt);
    ASSERT_TRUE(settle([&] { return center->finishedCount() == 1; }));
    EXPECT_EQ(finishedSpy.count(), 1);
    b.complete(QStringLiteral("no"));
    ASSERT_TRUE(settle([&] { return center->finishedCount() == 2; }));
    EXPECT_EQ(finishedSpy.count(), 2);
    EXPECT_TRUE(center->isTicking());  // left to stop at the next tick

    center->clearFinished();
    EXPECT_TRUE(center->jobs().isEmpty());
    EXPECT_EQ(center->finishedCount(), 0);
    EXPECT_EQ(finishedSpy.count(), 3);
    EXPECT_FALSE(center->isTicking());
}

TEST_F(TransferQueue, DemonstrationJobsFillTheQueueAndHoldBackRealOnes) {
    center->loadDemoJobs();
    ASSERT_EQ(names(), (QStringList{"actors.csv", "2026.196.app.zip", "CHANGELOG.md"}));
    EXPECT_EQ(states(), (QList<State>{State::running, State::queued, State::done}));
    const QList<TransferJob*> demo = center->jobs();
    EXPECT_EQ(demo[0]->transferred(), 3'330'000);
    EXPECT_EQ(demo[0]->total(), 4'500'000);
    EXPECT_DOUBLE_EQ(demo[0]->fraction(), 0.74);
    EXPECT_EQ(demo[0]->destinationUrl(), QUrl::fromLocalFile("/tmp/actors.csv"));
    EXPECT_EQ(demo[1]->total(), 68'000'000);
    EXPECT_EQ(demo[1]->destinationUrl(), QUrl::fromLocalFile("/tmp/app.zip"));
    EXPECT_EQ(demo[2]->transferred(), 12'000);
    EXPECT_EQ(center->currentSpeed(), 8'400'000);
    EXPECT_EQ(TransferCenter::speedLabel(center->currentSpeed()), "8.4 MB/s");
    const QList<double> samples = center->speedSamples();
    ASSERT_EQ(samples.size(), 14);
    EXPECT_DOUBLE_EQ(samples.first(), 2'000'000);
    EXPECT_DOUBLE_EQ(samples.last(), 8'400'000);
    EXPECT_EQ(*std::max_element(samples.begin(), samples.end()), samples.last());
    EXPECT_FALSE(center->isTicking());
    EXPECT_EQ(center->activeJobCount(), 2);
    EXPECT_EQ(center->finishedCount(), 1);

    const HandWork real;
    add("real", real.work());
    EXPECT_EQ(*real.starts, 0);
    EXPECT_EQ(center->activeJobCount(), 3);

    center->cancel(demo[1]->id());
    EXPECT_EQ(*real.starts, 1);
    center->clearFinished();
    EXPECT_EQ(names(), (QStringList{"actors.csv", "real"}));
    EXPECT_TRUE(seam->sent().isEmpty());
    EXPECT_TRUE(activity().isEmpty());
}

TEST_F(TransferQueue, TheTimerTicksFourTimesASecondWhileAJobRuns) {
    TransferCenter live;
    const HandWork w;
    TransferJob::Setup setup;
    setup.name = QStringLiteral("live");
    live.queue(new TransferJob(setup), w.work(), std::make_shared<TransferInterrupt>());
    ASSERT_TRUE(live.isTicking());
    ASSERT_TRUE(settle([&] { return live.speedSamples().size() >= 2; }));
    w.complete(std::nullopt);
    EXPECT_TRUE(settle([&] { return !live.isTicking(); }));
}

}  // namespace transfer_queue_test
