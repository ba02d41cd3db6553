// Closing the connection editor while its test still runs, against a loopback server that
// accepts and never answers: the late result is dropped without touching the freed sheet, and
// the test's connection attempt still ends (its own time-out) and is still reported.

#include "EditorTestSupport.h"
#include "common/prefs/OrvelPreferences.h"
#include "connect/forms/ConnectionForm.h"
#include "database/session/SQLConnectorEngine.h"
#include "library/OrvelStore.h"
#include "library/store/ModelContainer.h"
#include "library/store/ModelContext.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

namespace editor_close_test {

using namespace editortest;

TEST(EditorClose, ClosingWhileATestRunsDropsTheResultAndTheAttemptStillEnds) {
    SQLConnectorEngine::registerEngines();
    auto analytics = std::make_shared<RecordingAnalytics>();
    AnalyticsSeam::install(analytics);
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QList<QPointer<QTcpSocket>> held;
    QObject::connect(&silent, &QTcpServer::newConnection, &silent, [&] {
        while (QTcpSocket* s = silent.nextPendingConnection()) held.append(s);
    });
    const ShortTestTimeout shortTimeout(2);
    auto container = storetest::open();
    ASSERT_FALSE(OrvelStore::ensureDefaultWorkspace(container->mainContext()));

    auto* sheet = new ConnectionEditorSheet(container->mainContext(), nullptr, ConnectionKind::postgres,
                                            ConnectionForm::HandOver{});
    sheet->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet, waitMs));
    typeInto(field(sheet, "host"), QStringLiteral("127.0.0.1"));
    typeInto(field(sheet, "port"), QString::number(silent.serverPort()));
    QTest::mouseClick(sheet->footer()->testButton(), Qt::LeftButton);
    ASSERT_TRUE(sheet->form()->isTesting());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !held.isEmpty(); }, waitMs));

    QPointer<ConnectionForm> form(sheet->form());
    sheet->reject();
    delete sheet;
    ASSERT_TRUE(form.isNull());

    // Not cancelled: the attempt runs to its time-out, closes its socket and is reported once.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto& s : held)
                if (s && s->state() != QAbstractSocket::UnconnectedState) return false;
            return true;
        },
        waitMs));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return analytics->named(QStringLiteral("ConnectionTested")).size() == 1; }, waitMs));
    // Time for a stray delivery to land where the sheet was.
    QTest::qWait(300);
    EXPECT_EQ(analytics->named(QStringLiteral("ConnectionTested")).size(), 1);
    AnalyticsSeam::install(nullptr);
}

}  // namespace editor_close_test
