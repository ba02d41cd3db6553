#pragma once

#include "editor/document/EditorDraftStore.h"

#include <QCoreApplication>
#include <QThreadPool>

// Ends a test only once the documents it opened are done with the disk: their loads on the
// thread pool, then the recovery-draft checks those loads queue on the draft store. What ran on
// after the test would answer once the application object is gone.
struct SettledDocuments {
    SettledDocuments() = default;
    SettledDocuments(const SettledDocuments&) = delete;
    SettledDocuments& operator=(const SettledDocuments&) = delete;
    ~SettledDocuments() {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
        // The store runs its jobs in order: this one ends after every check queued before it.
        EditorDraftStore::shared().totalSize().waitForFinished();
        QCoreApplication::sendPostedEvents();
    }
};
