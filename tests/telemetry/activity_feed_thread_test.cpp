// Built with the recording code compiled as a release build compiles it (QT_NO_DEBUG: no
// Q_ASSERT), so what guards the main thread here is what guards it in the shipped app.
#include "feed_support.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <thread>

namespace activity_feed_thread_test {

using namespace feedtest;

TEST(ActivityFeedRecording, ACallOffTheMainThreadIsCarriedThereInAReleaseBuild) {
    const QString path = storePath();
    auto container = open(path);
    ASSERT_TRUE(container);
    ModelContext* context = container->mainContext();
    ActivityEvent::setSharedContainer(container.get());

    std::thread worker([] {
        ActivityEvent::record(ActivityCategory::transfer, QStringLiteral("Uploaded"), QStringLiteral("/srv/a.bin"),
                              QStringLiteral("prod"), 1, 4096, false, QStringLiteral("Permission denied"));
    });
    worker.join();
    // The worker never touched the context; the row comes when the main thread gets to it.
    EXPECT_EQ(context->count<ActivityEvent>(), 0);
    EXPECT_FALSE(context->hasChanges());
    ASSERT_TRUE(QTest::qWaitFor([&] { return context->count<ActivityEvent>() == 1; }, 30000));
    const QList<ActivityEvent*> saved = context->fetch<ActivityEvent>();
    EXPECT_EQ(saved[0]->action(), QStringLiteral("Uploaded"));
    EXPECT_EQ(saved[0]->detail(), QStringLiteral("/srv/a.bin"));
    EXPECT_EQ(saved[0]->connectionName(), QStringLiteral("prod"));
    EXPECT_EQ(saved[0]->bytes(), 4096);
    EXPECT_FALSE(saved[0]->succeeded());
    EXPECT_EQ(saved[0]->failureReason(), QStringLiteral("Permission denied"));
    EXPECT_FALSE(context->hasChanges()) << "saved on the main thread";
    EXPECT_EQ(storedIds(path).size(), 1);
    ActivityEvent::setSharedContainer(nullptr);
}

}  // namespace activity_feed_thread_test
