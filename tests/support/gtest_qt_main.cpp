#include "support/TestEnv.h"

#include <QApplication>
#include <QThreadPool>
#include <gtest/gtest.h>

// Qt model tests run with an application object (offscreen) so signals, timers and queued
// calls work; QCoreApplication::processEvents() and QSignalSpy drive them.
int main(int argc, char** argv) {
    orveltest::isolateHome();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    // Work a test left running on the pool answers while the application object still exists,
    // so its continuations run (or are dropped) here rather than after the object is gone.
    QThreadPool::globalInstance()->waitForDone(30000);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    orveltest::cleanupHome();
    return rc;
}
