// Calls handed to another thread's event loop: they run there, in order, and never once their
// receiver is gone; the blocking form waits for its call.

#include "common/threads/MainThread.h"
#include "common/threads/QueuedCall.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <memory>
#include <vector>

namespace queued_call_test {

class Counter : public QObject {
public:
    void bump() { ++bumps; }
    int bumps = 0;
};

// Runs the posted events of this thread until none is left.
void drain() {
    for (int round = 0; round < 3; ++round) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

TEST(QueuedCallTest, RunsLaterInOrderAndNotOnceTheReceiverIsGone) {
    std::vector<int> ran;
    QObject kept;
    auto* doomed = new QObject;
    Counter counter;
    struct Case {
        QObject* receiver;
        int mark;
    };
    for (const Case& c : {Case{&kept, 1}, Case{doomed, 2}, Case{&kept, 3}})
        EXPECT_TRUE(queueCall(c.receiver, [&ran, mark = c.mark] { ran.push_back(mark); }));
    EXPECT_TRUE(queueCall(&counter, &Counter::bump));
    EXPECT_FALSE(queueCall(static_cast<QObject*>(nullptr), [&ran] { ran.push_back(4); }));
    const QPointer<QObject> weak(doomed);
    EXPECT_TRUE(queueCall(weak, [&ran] { ran.push_back(5); }));
    delete doomed;
    EXPECT_FALSE(queueCall(weak, [&ran] { ran.push_back(6); }));
    // Queued, not run in place.
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(counter.bumps, 0);
    drain();
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));
    EXPECT_EQ(counter.bumps, 1);
}

TEST(QueuedCallTest, AWorkersHandBackRunsOnTheReceiversThread) {
    QObject receiver;
    std::vector<bool> onMain;
    QThread* worker = QThread::create([&receiver, &onMain] {
        queueCall(&receiver, [&onMain] { onMain.push_back(MainThread::isCurrent()); });
        // The worker's own notices go through the application object.
        MainThread::post([&onMain] { onMain.push_back(MainThread::isCurrent()); });
    });
    worker->start();
    worker->wait();
    delete worker;
    drain();
    EXPECT_EQ(onMain, (std::vector<bool>{true, true}));
}

TEST(QueuedCallTest, BlockingCallWaitsForItsCallOnTheReceiversThread) {
    QThread thread;
    thread.start();
    auto receiver = std::make_unique<QObject>();
    receiver->moveToThread(&thread);
    QThread* ranOn = nullptr;
    EXPECT_TRUE(blockingCall(receiver.get(), [&ranOn] { ranOn = QThread::currentThread(); }));
    EXPECT_EQ(ranOn, &thread);
    EXPECT_FALSE(blockingCall(static_cast<QObject*>(nullptr), [] {}));
    thread.quit();
    thread.wait();
}

}  // namespace queued_call_test
