#include "database/tab/ConnectRace.h"
#include "common/threads/QueuedCall.h"

#include <QCoreApplication>

ConnectRace::ConnectRace(QObject* context, Continuation continuation)
    : continuation_(std::move(continuation)), context_(context) {}

bool ConnectRace::resume(const DatabaseTab::RaceOutcome& outcome) {
    std::optional<Continuation> taken;
    {
        std::lock_guard hold(mutex_);
        taken.swap(continuation_);
    }
    if (!taken) return false;
    // Resumed outside the lock, on the GUI thread. The application object outlives every tab, so
    // the call is posted there and the tab is looked up when it runs.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        if (outcome.kind == DatabaseTab::RaceOutcome::Kind::finished) closeLoser(outcome.outcome);
        return true;
    }
    queueCall(app, [context = context_, continuation = std::move(*taken), outcome] {
        if (context) {
            continuation(outcome);
        } else if (outcome.kind == DatabaseTab::RaceOutcome::Kind::finished) {
            closeLoser(outcome.outcome);
        }
    });
    return true;
}

void ConnectRace::closeLoser(const SQLSession::ConnectOutcome& outcome) {
    if (outcome.kind == SQLSession::ConnectOutcome::Kind::success && outcome.session) outcome.session->close();
}
