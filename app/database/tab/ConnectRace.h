#pragma once

#include "database/tab/DatabaseTabTypes.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <mutex>
#include <optional>

// One database connect raced against its deadline and the person's Cancel. The first of the
// three to call resume() decides the attempt; later calls change nothing. resume() may be called
// from any thread; the outcome reaches the waiting tab on the GUI thread through a queued call,
// and only while the tab's context object still exists. A session that opened for a tab that is
// gone by then is closed.
class ConnectRace {
public:
    using Continuation = std::function<void(const DatabaseTab::RaceOutcome&)>;

    // Made on the GUI thread; `context` lives there.
    ConnectRace(QObject* context, Continuation continuation);

    ConnectRace(const ConnectRace&) = delete;
    ConnectRace& operator=(const ConnectRace&) = delete;

    // True when this call delivered the outcome, false when the race had already been decided.
    bool resume(const DatabaseTab::RaceOutcome& outcome);

    // A successful connect's session that nobody will own: closed at once, off the GUI thread.
    static void closeLoser(const SQLSession::ConnectOutcome& outcome);

private:
    std::mutex mutex_;
    std::optional<Continuation> continuation_;
    // Copied on the GUI thread only (in the constructor); read there in the queued call.
    const QPointer<QObject> context_;
};
