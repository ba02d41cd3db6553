#pragma once

// Qt Test files of one folder share an executable: each file's body sits in a namespace named
// after the file and its main is written as
//   ORVEL_QTEST_ENTRY(<test name>) { ...the body of main, with argc and argv... }
// or, for a main that only runs one test object under a QApplication,
//   ORVEL_QTEST_OBJECT(<test name>, <test class>)
// or, for a main that runs one test object in a home of its own, offscreen unless a platform is
// named, with `return orveltest::runQtestInHome<Class>(argc, argv);`.
// The executable's main runs the entry its first argument names (an executable of one entry
// runs that one), so a CTest test still runs exactly its own file's tests in a process of its own.

#include "support/TestEnv.h"

#include <QApplication>
#include <QTest>

namespace orveltest {

using QtestEntry = int (*)(int argc, char** argv);

// Called from static initialisers only; returns true so it can initialise a constant.
bool registerQtestEntry(const char* name, QtestEntry entry);

// The entry named by argv[1] (removed from argv), or the only one; the process's exit code.
int runQtestEntry(int argc, char** argv);

// The name of the entry running: a test that starts its own executable again passes it first.
const char* currentQtestEntry();

template <typename TestObject>
int runQtestInHome(int argc, char** argv) {
    isolateHome();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestObject test;
    const int rc = QTest::qExec(&test, argc, argv);
    cleanupHome();
    return rc;
}

}  // namespace orveltest

#define ORVEL_QTEST_ENTRY(name)                                                                                        \
    int orvelQtestEntry_##name(int argc, char** argv);                                                                 \
    [[maybe_unused]] const bool orvelQtestRegistered_##name =                                                          \
        ::orveltest::registerQtestEntry(#name, &orvelQtestEntry_##name);                                               \
    int orvelQtestEntry_##name(int argc, char** argv)

// What QTEST_MAIN does for a widgets test.
#define ORVEL_QTEST_OBJECT(name, TestObject)                                                                           \
    ORVEL_QTEST_ENTRY(name) {                                                                                          \
        QApplication app(argc, argv);                                                                                  \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
