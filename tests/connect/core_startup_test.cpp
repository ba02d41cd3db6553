// Start-up's core settings through a spy table of the core's setters: the keepalive as the core
// takes it and the order of the calls.

#include "common/prefs/DefaultsSuite.h"
#include "common/prefs/OrvelPreferences.h"
#include "connect/CoreStartup.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QStringList>

namespace core_startup_test {

namespace {
// The setters are plain function pointers with no context argument, so the spies record into these
// two namespace variables. Names pile up until cleared, so the test empties the list before each
// run.
QStringList coreCalls;
// This is not reset between cases. The call list is what proves that the setter ran again.
int keepaliveSeen = -1;

void spyAgentSocket(const char*) { coreCalls << QStringLiteral("agentSocket"); }
void spyKeepalive(int seconds) {
    coreCalls << QStringLiteral("keepalive");
    keepaliveSeen = seconds;
}
// A null handler is logged under another name, so the comparison of the list also fails when a
// handler is missing.
void spyEntra(orvel_entra_fn handler) {
    coreCalls << (handler ? QStringLiteral("entra") : QStringLiteral("entra(null)"));
}
void spyInteractive(orvel_interactive_fn handler) {
    coreCalls << (handler ? QStringLiteral("interactive") : QStringLiteral("interactive(null)"));
}
}  // namespace

TEST(CoreStartup, KeepaliveIsBoundedAndHandlersGoEntraFirst) {
    const QString dir = QString::fromStdString(orveltest::testHome()) + "/core-startup";
    QDir().mkpath(dir);
    DefaultsSuite suite(dir + "/defaults.json");
    OrvelPreferences prefs(suite, nullptr);
    const CoreStartup::CoreSetters spies{&spyAgentSocket, &spyKeepalive, &spyEntra, &spyInteractive};
    // The stored value is 64 bits wide and the core takes an int: -5 is raised to 0, and
    // 3000000000 is cut to 2147483647 instead of wrapping.
    const struct {
        qint64 stored;
        int core;
    } cases[] = {{-5, 0}, {0, 0}, {45, 45}, {2147483647LL, 2147483647}, {3000000000LL, 2147483647}};
    for (const auto& c : cases) {
        ASSERT_TRUE(suite.setInteger(QStringLiteral("sshKeepaliveSeconds"), c.stored));
        coreCalls.clear();
        CoreStartup::configureCore(prefs, spies);
        EXPECT_EQ(keepaliveSeen, c.core) << c.stored;
        EXPECT_EQ(coreCalls, (QStringList{"agentSocket", "keepalive", "entra", "interactive"}));
    }
}

}  // namespace core_startup_test
