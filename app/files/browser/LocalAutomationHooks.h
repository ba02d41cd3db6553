#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QUuid>

#include <optional>

class FileBrowserModel;

// Keeps automation informed about one browser's local panel and lets it drive the panel: each
// change of the current folder, of the number of entries or of the selection publishes once (the
// values when attached publish nothing: the browser publishes when it appears), and a local
// request addressed to this connection is consumed. Listens to the BrowserAutomation installed
// when it is made. GUI thread.
class LocalAutomationHooks : public QObject {
    Q_OBJECT

public:
    LocalAutomationHooks(const QUuid& connectionID, FileBrowserModel* model, QObject* parent = nullptr);

private:
    void currentURLMayHaveChanged();
    void entryCountMayHaveChanged();
    void selectionMayHaveChanged();
    void publish();

    QUuid m_connectionID;
    QPointer<FileBrowserModel> m_model;
    std::optional<QUrl> m_currentURL;
    qsizetype m_entryCount = 0;
    std::optional<QUrl> m_selection;
};
