/*
 * Remembers the last seen folder, entry count and selection of the local panel and publishes a
 * snapshot when a signal brings a different value. The constructor records the starting values
 * before it connects; afterwards each handler stores its new value first and then publishes, so a
 * repeated signal with the same value stops at the comparison.
 */
#include "files/browser/LocalAutomationHooks.h"

#include "files/browser/BrowserAutomation.h"
#include "files/browser/FileBrowserModel.h"
#include "files/browser/LocalBrowserAutomation.h"
#include "files/browser/LocalFolderAccess.h"

LocalAutomationHooks::LocalAutomationHooks(const QUuid& connectionID, FileBrowserModel* model, QObject* parent)
    : QObject(parent), m_connectionID(connectionID), m_model(model) {
    LocalFolderAccess* local = model->local();
    m_currentURL = local->currentURL();
    m_entryCount = local->entries().size();
    m_selection = model->localSelection();
    connect(local, &LocalFolderAccess::currentURLChanged, this, &LocalAutomationHooks::currentURLMayHaveChanged);
    connect(local, &LocalFolderAccess::entriesChanged, this, &LocalAutomationHooks::entryCountMayHaveChanged);
    connect(model, &FileBrowserModel::localSelectionChanged, this, &LocalAutomationHooks::selectionMayHaveChanged);
    connect(&BrowserAutomation::shared(), &BrowserAutomation::localRequested, this, [this](const QUuid& id) {
        // The signal reaches the hooks of other connections as well, so the id is compared first.
        if (id == m_connectionID && m_model) LocalBrowserAutomation::consume(m_connectionID, *m_model);
    });
}

void LocalAutomationHooks::currentURLMayHaveChanged() {
    if (!m_model || m_model->local()->currentURL() == m_currentURL) return;
    m_currentURL = m_model->local()->currentURL();
    publish();
}

void LocalAutomationHooks::entryCountMayHaveChanged() {
    // Compares the count, not the rows: re-sorting 12 entries leaves 12 and publishes nothing.
    if (!m_model || m_model->local()->entries().size() == m_entryCount) return;
    m_entryCount = m_model->local()->entries().size();
    publish();
}

void LocalAutomationHooks::selectionMayHaveChanged() {
    if (!m_model || m_model->localSelection() == m_selection) return;
    m_selection = m_model->localSelection();
    publish();
}

// Dereferences the model unchecked; the three handlers have tested it before they call this.
void LocalAutomationHooks::publish() { LocalBrowserAutomation::publish(m_connectionID, *m_model); }

#include "moc_LocalAutomationHooks.cpp"
