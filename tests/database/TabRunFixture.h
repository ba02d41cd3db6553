#pragma once

#include "SessionAwait.h"
#include "common/Paths.h"
#include "database/tab/DatabaseTabModel.h"
#include "database/tab/DatabaseTabTesting.h"
#include "database/QueryHistoryStore.h"
#include "library/records/Connection.h"
#include "library/store/ModelContainer.h"
#include "library/store/ModelContext.h"
#include "telemetry/activity/ActivityEvent.h"
#include "telemetry/analytics/AnalyticsSeam.h"
#include "../library/store_support.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

namespace orveltest {

// An active analytics seam that keeps every event it was sent.
class RunRecordingSeam : public AnalyticsSeam {
public:
    bool isActive() const override { return true; }
    void send(const QString& name, const AnalyticsParameters& parameters) override {
        std::lock_guard hold(mutex);
        events.append({name, parameters});
    }
    QList<AnalyticsParameters> sent(const QString& name) {
        std::lock_guard hold(mutex);
        QList<AnalyticsParameters> out;
        for (const auto& [n, p] : events)
            if (n == name) out.append(p);
        return out;
    }
    std::mutex mutex;
    QList<QPair<QString, AnalyticsParameters>> events;
};

// A tab's surroundings as the app has them: a history store in the test's data folder, the
// activity feed in a library file of its own, an active analytics seam, English numbers.
class TabRunFixture : public ::testing::Test {
protected:
    void SetUp() override {
        savedLocale = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        history = std::make_unique<QueryHistoryStore>(OrvelPaths::applicationSupport() + "/tab-run-" +
                                                      QUuid::createUuid().toString(QUuid::WithoutBraces));
        DatabaseTabTesting::setHistoryStore(history.get());
        container = storetest::open(storetest::tempStorePath(QStringLiteral("tab-run")));
        ASSERT_TRUE(container);
        ActivityEvent::setSharedContainer(container.get());
        AnalyticsSeam::install(seam);
    }
    void TearDown() override {
        AnalyticsSeam::install(nullptr);
        ActivityEvent::setSharedContainer(nullptr);
        DatabaseTabTesting::setHistoryStore(nullptr);
        DatabaseTabTesting::setOperations({});
        history.reset();
        QLocale::setDefault(savedLocale);
    }

    static std::unique_ptr<Connection> connection(const QString& kindRaw, const QString& access = "readWrite") {
        auto c = std::make_unique<Connection>(QUuid::createUuid(), QStringLiteral("Shop DB"), QString(),
                                              ConnectionKind::postgres, false, QString(), nullptr, nullptr);
        c->setKindRaw(kindRaw);
        c->setAccessModeRaw(access);
        return c;
    }
    // Runs the text and waits for the run to end (a refusal ends at once).
    static bool run(DatabaseTabModel& m, const QString& sql) {
        m.queryMode().setQuery(sql);
        m.queryMode().runQuery();
        return waitUntil([&] { return !m.running(); });
    }
    // The activity rows written so far, oldest first.
    QList<ActivityEvent*> activity() const {
        QList<ActivityEvent*> rows = container->mainContext()->fetch<ActivityEvent>();
        std::stable_sort(rows.begin(), rows.end(),
                         [](ActivityEvent* a, ActivityEvent* b) { return a->at() < b->at(); });
        return rows;
    }
    // What the history store holds for the connection (newest first).
    QList<QueryHistoryEntry> historyOf(const Connection& c) {
        std::optional<QList<QueryHistoryEntry>> got;
        QObject context;
        history->entries(c.id(), &context, [&](const QList<QueryHistoryEntry>& list) { got = list; });
        waitUntil([&] { return got.has_value(); });
        return got.value_or(QList<QueryHistoryEntry>{});
    }

    QLocale savedLocale;
    std::unique_ptr<QueryHistoryStore> history;
    std::unique_ptr<ModelContainer> container;
    std::shared_ptr<RunRecordingSeam> seam = std::make_shared<RunRecordingSeam>();
};

}  // namespace orveltest
