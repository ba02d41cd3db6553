#include "common/text/ByteCount.h"
#include "common/text/Redaction.h"
#include "files/transfers/SparklineGeometry.h"
#include "files/transfers/TransferCenter.h"
#include "files/transfers/TransferShared.h"
#include "support/Futures.h"

#include <QLocale>
#include <QPromise>

#include <gtest/gtest.h>

namespace transfer_shared_test {

class TransferLabels : public ::testing::Test {
protected:
    void SetUp() override {
        saved = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override { QLocale::setDefault(saved); }
    QLocale saved;
};

TEST(TransferInterrupt, RunsTheHandlerInPlaceExactlyOnce) {
    int first = 0, second = 0;
    {
        TransferInterrupt fireFirst;
        fireFirst.fire();
        EXPECT_TRUE(fireFirst.fired());
        fireFirst.install([&] { ++first; });
        EXPECT_EQ(first, 1);
        fireFirst.fire();
        EXPECT_EQ(first, 1);
    }
    first = 0;
    {
        TransferInterrupt installFirst;
        installFirst.install([&] { ++first; });
        installFirst.install([&] { ++second; });  // replaces the first, which is never called
        EXPECT_EQ(second, 0);
        installFirst.fire();
        installFirst.fire();
        EXPECT_EQ(first, 0);
        EXPECT_EQ(second, 1);
    }
}

TEST(TransferFailures, SplitsMessageAndHintAtLineFeedsOnly) {
    struct Case {
        QString text;
        QString message;
        std::optional<QString> hint;
    };
    const Case cases[] = {
        {"Permission denied\nCheck the folder's permissions.", "Permission denied",
         QString("Check the folder's permissions.")},
        {"\n\nNo space left\nfree some\nand retry", "No space left", QString("free some\nand retry")},
        {"", "", std::nullopt},
        {"\n\n", "\n\n", std::nullopt},
        {"first\r\nsecond", "first\r\nsecond", std::nullopt},
        {"first\r\nsecond\nthird", "first\r\nsecond", QString("third")},
        {"only\n", "only", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        TransferFailures failures;
        failures.record("a", c.text);
        const auto stored = failures.snapshot().stored;
        ASSERT_EQ(stored.size(), 1);
        EXPECT_EQ(stored[0].name, "a");
        EXPECT_EQ(stored[0].message, c.message);
        EXPECT_EQ(stored[0].hint, c.hint);
    }
}

TEST(TransferFailures, SummaryLines) {
    struct Failure {
        const char* name;
        const char* text;
    };
    struct Case {
        QList<Failure> failures;
        qint64 succeeded;
        std::optional<QString> summary;
    };
    const Case cases[] = {
        {{}, 4, std::nullopt},
        {{{"a", "Permission denied"}}, 0, QString("couldn't copy a: Permission denied")},
        {{{"a", "Permission denied"}, {"b", "Permission denied"}},
         3,
         QString("Copied 3 of 5 items; couldn't copy a, b: Permission denied")},
        {{{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}},
         0,
         QString("5 items couldn't be copied (a, b, c and 2 more); causes differ, click for details")},
        {{{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}},
         0,
         QString("4 items couldn't be copied (a, b, c and 1 more); causes differ, click for details")},
        {{{"a", "Gone\nhint one"}, {"b", "Gone\nhint two"}, {"c", "Gone"}, {"d", "Gone"}},
         1,
         QString("Copied 1 of 5 items; couldn't copy a, b, c and 1 more: Gone")},
    };
    for (const Case& c : cases) {
        TransferFailures failures;
        for (const Failure& f : c.failures) failures.record(f.name, f.text);
        failures.addSucceeded(c.succeeded);
        EXPECT_EQ(failures.summary(), c.summary) << c.summary.value_or("(none)").toStdString();
    }
}

TEST(TransferFailures, KeepsTheFirstHundredAndCountsAll) {
    TransferFailures failures;
    for (int i = 0; i < 150; ++i) failures.record(QString::number(i), "same\nhint " + QString::number(i));
    const auto s = failures.snapshot();
    EXPECT_EQ(s.count, 150);
    ASSERT_EQ(s.stored.size(), 100);
    EXPECT_EQ(s.stored.first().name, "0");
    EXPECT_EQ(s.stored.last().name, "99");
    EXPECT_TRUE(s.messagesAllMatch);
    EXPECT_EQ(failures.summary(), QString("couldn't copy 0, 1, 2 and 147 more: same"));
    failures.record("x", "other");
    EXPECT_FALSE(failures.snapshot().messagesAllMatch);
}

TEST(UploadProgressTracker, CountsFinishedBytesPlusTheFileInFlight) {
    UploadProgressTracker tracker;
    tracker.addCompleted(300);
    tracker.addCompleted(200);
    EXPECT_EQ(orveltest::resultOf(tracker.bytes()), 500);
    tracker.setInFlight([] { return QtFuture::makeReadyFuture<qint64>(42); });
    EXPECT_EQ(orveltest::resultOf(tracker.bytes()), 542);
    tracker.clearInFlight();
    EXPECT_EQ(orveltest::resultOf(tracker.bytes()), 500);
}

TEST(Redaction, DropsTheLoginOfEveryUrl) {
    const std::pair<QString, QString> cases[] = {
        {"smb://bob:secret@nas/share: denied", "smb://nas/share: denied"},
        {"sftp://bob@host:22/x and ftp://a:b@c", "sftp://host:22/x and ftp://c"},
        {"https://u:p@ss@host?q=a@b", "https://host?q=a@b"},
        {"mail bob@example.com, no url", "mail bob@example.com, no url"},
        {"http://host/path@x", "http://host/path@x"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(redactUrlUserinfo(in), out) << in.toStdString();
}

TEST(TransferJob, FractionIsZeroWithoutATotalAndClamped) {
    struct Case {
        qint64 total;
        qint64 transferred;
        double fraction;
    };
    for (const Case& c : {Case{0, 50, 0}, Case{-1, 50, 0}, Case{200, 50, 0.25}, Case{100, 150, 1}, Case{100, -5, 0}}) {
        TransferJob::Setup setup;
        setup.total = c.total;
        TransferJob job(setup);
        job.setTransferred(c.transferred);
        EXPECT_DOUBLE_EQ(job.fraction(), c.fraction) << c.total << " " << c.transferred;
    }
}

TEST_F(TransferLabels, SpeedLabelsAndByteCounts) {
    const std::pair<double, QString> labels[] = {
        {1.0, "\u2014"},   {0, "\u2014"},           {-5, "\u2014"},
        {1.5, "1 byte/s"}, {8'400'000, "8.4 MB/s"}, {1e30, formatByteCount(std::numeric_limits<qint64>::max()) + "/s"},
    };
    for (const auto& [rate, label] : labels) EXPECT_EQ(TransferCenter::speedLabel(rate), label) << rate;
    const std::pair<qint64, QString> counts[] = {
        {0, "0 bytes"}, {1, "1 byte"}, {2, "2 bytes"}, {12'000, "12.0 kB"}, {67'100'000, "67.1 MB"}};
    for (const auto& [bytes, text] : counts) EXPECT_EQ(formatByteCount(bytes), text) << bytes;
}

TEST(SparklineGeometry, SpansTheSpaceWithTheLargestSampleOnTop) {
    EXPECT_FALSE(sparklineGeometry({}, 100, 50));
    EXPECT_FALSE(sparklineGeometry({5}, 100, 50));

    const auto g = sparklineGeometry({0, 10, 5}, 100, 50);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->line, (QList<QPointF>{{0, 50}, {50, 0}, {100, 25}}));
    EXPECT_EQ(g->area, (QList<QPointF>{{0, 50}, {0, 50}, {50, 0}, {100, 25}, {100, 50}, {0, 50}}));

    // Samples all at most 1 use the scale 1.
    const auto small = sparklineGeometry({0.5, 1}, 10, 20);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->line, (QList<QPointF>{{0, 10}, {10, 0}}));
    const auto tiny = sparklineGeometry({0, 0.25}, 10, 20);
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->line, (QList<QPointF>{{0, 20}, {10, 15}}));
}

}  // namespace transfer_shared_test
