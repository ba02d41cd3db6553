/*
 * Announces settled drafts through one process-wide object, whose signal is sent on the
 * application's thread.
 */
#include "editor/document/DraftSettlement.h"

#include "common/threads/QueuedCall.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <mutex>

DraftSettlement& DraftSettlement::shared() {
    static DraftSettlement* instance = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        instance = new DraftSettlement;
        // The first caller may be a worker, whose thread would otherwise own the object.
        if (QCoreApplication* app = QCoreApplication::instance()) instance->moveToThread(app->thread());
    });
    return *instance;
}

void DraftSettlement::announce(const QString& draftKey) {
    DraftSettlement& notices = shared();
    // On that thread, directly connected receivers have run before announce returns; elsewhere the
    // queued call keeps its own copy of the key.
    if (QThread::currentThread() == notices.thread()) {
        Q_EMIT notices.settled(draftKey);
        return;
    }
    queueCall(&notices, [draftKey, &notices] { Q_EMIT notices.settled(draftKey); });
}

#include "moc_DraftSettlement.cpp"
