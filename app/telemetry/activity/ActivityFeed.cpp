#include "telemetry/activity/ActivityFeed.h"

#include "common/DebugLog.h"
#include "common/threads/QueuedCall.h"
#include "library/store/ModelContainer.h"
#include "library/store/ModelContext.h"
#include "library/store/Trim.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QUuid>

namespace {

// Main thread only, like the context they work on.
QPointer<ModelContainer> g_sharedContainer;
int g_insertsSincePrune = 0;

}  // namespace

ModelContainer* ActivityEvent::sharedContainer() { return g_sharedContainer.data(); }

void ActivityEvent::setSharedContainer(ModelContainer* container) { g_sharedContainer = container; }

void ActivityEvent::startRecording(ModelContainer* container) {
    setSharedContainer(container);
    if (container) prune(container->mainContext());
}

int ActivityEvent::insertsSincePrune() { return g_insertsSincePrune; }

void ActivityEvent::record(ActivityCategory category, const QString& action, const QString& detail,
                           const QString& connectionName, qint64 count, qint64 bytes, bool succeeded,
                           const std::optional<QString>& failureReason) {
    // The shared context belongs to the main thread: a call from anywhere else is carried
    // there, in every build, and recorded when the main thread gets to it.
    if (QCoreApplication* app = QCoreApplication::instance(); app && QThread::currentThread() != app->thread()) {
        debugLog(LogCategory::app, [&]() -> QString {
            return QStringLiteral("activity recorded off the main thread, moved there: ") + action;
        });
        queueCall(app,
                  [=] { record(category, action, detail, connectionName, count, bytes, succeeded, failureReason); });
        return;
    }
    ModelContainer* container = g_sharedContainer.data();
    if (!container) return;
    ModelContext* context = container->mainContext();

    auto* event = new ActivityEvent();
    event->setId(QUuid::createUuid());
    event->setAt(QDateTime::currentDateTimeUtc());
    event->setCategoryRaw(storedForm(category));
    event->setAction(action);
    event->setDetail(detail);
    event->setConnectionName(connectionName);
    event->setCount(count);
    event->setBytes(bytes);
    event->setSucceeded(succeeded);
    event->setFailureReason(failureReason.value_or(QStringLiteral("")));
    context->insert(event);
    if (const auto error = context->save()) {
        const QString description = error->description();
        debugLog(LogCategory::app,
                 [&]() -> QString { return QStringLiteral("activity log write failed: ") + description; });
        // Left in the shared context, the row would go into every later save of the library and
        // fail each one along with it.
        context->discardInsert(event);
    }

    if (++g_insertsSincePrune >= ActivityFeed::pruneInterval) {
        g_insertsSincePrune = 0;
        prune(context);
    }
}

void ActivityEvent::prune(ModelContext* context) { prune(context, QDateTime::currentDateTime()); }

void ActivityEvent::prune(ModelContext* context, const QDateTime& now) {
    // Calendar days in local time, so a DST change in between does not move the cut-off by an
    // hour. An invalid result keeps every row on age.
    const QDateTime cutoff = now.toLocalTime().addDays(-ActivityFeed::retentionDays);
    if (const auto error = trimByAgeAndCount<ActivityEvent>(context, cutoff, ActivityFeed::maximumRows)) {
        const QString description = error->description();
        debugLog(LogCategory::app,
                 [&]() -> QString { return QStringLiteral("activity prune failed: ") + description; });
    }
}
