#include "support/TestEnv.h"

#include <QApplication>
#include <gtest/gtest.h>

// Qt model tests run with an application object (offscreen) so signals, timers and queued
// calls work; QCoreApplication::processEvents() and QSignalSpy drive them.
int main(int argc, char** argv) {
    orveltest::isolateHome();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    orveltest::cleanupHome();
    return rc;
}
