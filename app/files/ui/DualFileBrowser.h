#pragma once

#include "editor/document/EditorSession.h"
#include "files/browser/FileBrowserModel.h"
#include "files/browser/RemoteDragItem.h"
#include "widgets/ui/DocumentViewSlots.h"

#include <QPointer>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>

class Connection;
class DefaultsSuite;
class LocalAutomationHooks;
class LocalPanel;
class QSplitter;
class QStackedWidget;
class QVBoxLayout;
class RemotePanel;
class TransferDrawer;
class UIState;

// The tab of a file-store connection: the strip of the connection's documents over either the
// active document's editor or the browser (the local panel beside the remote panel, the transfer
// drawer under them while the queue holds jobs). It owns nothing: the browser model and the
// editor session are the window state's, kept per connection. It turns the panels' drops and
// commands into downloads, uploads and opened documents, and lists both sides again when
// transfers finish or a change is reported.
class DualFileBrowser : public QWidget {
    Q_OBJECT
public:
    // The strip, the editor pane and the prompts are the shared document view slots. Without a
    // strip the place stays empty; without a pane a labelled stand-in shows the document's name;
    // without prompts nothing asks.

    static constexpr int localMinimumWidth = 280;
    static constexpr int remoteMinimumWidth = 320;
    // The editor pane's stand-in.
    static QString editorStandInText();

    // `connection`, `ui` and `suite` (which holds "browser.showHiddenFiles") must outlive it.
    DualFileBrowser(Connection& connection, UIState& ui, DefaultsSuite& suite, QWidget* parent = nullptr);
    ~DualFileBrowser() override;

    // What the panels' closures do.
    void downloadInto(const QList<RemoteDragItem>& items, const QUrl& folder);
    void uploadLocal(const QList<QUrl>& urls);
    void uploadInto(const QList<QUrl>& urls, const QString& remotePath);
    void downloadToLocalFolder(const QList<RemoteDragItem>& items);
    void editLocal(const QUrl& url);
    void editRemote(const RemoteRow& row);

    int completedTransfers() const { return completedTransfers_; }
    FileBrowserModel* model() const { return model_; }
    EditorSession* editorSession() const { return session_; }
    QWidget* documentStrip() const { return strip_; }
    QStackedWidget* body() const { return body_; }
    // The browser page; the editor page is the pane (or its stand-in) of the active document.
    QWidget* browser() const { return browser_; }
    QWidget* editorPane() const { return editor_; }
    QSplitter* splitter() const { return splitter_; }
    LocalPanel* localPanel() const { return local_; }
    RemotePanel* remotePanel() const { return remote_; }
    TransferDrawer* drawer() const { return drawer_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void placeBody();
    void finishedCountChanged();
    void raiseCompletedTransfers();
    void remoteDidChange(const QUuid& connectionID);
    void localDidChange(const QString& directory);
    void syncDrawer();

    QPointer<Connection> connection_;
    QPointer<UIState> ui_;
    QPointer<FileBrowserModel> model_;
    QPointer<EditorSession> session_;
    QUuid connectionID_;
    int completedTransfers_ = 0;

    QVBoxLayout* column_ = nullptr;
    QWidget* strip_ = nullptr;
    QStackedWidget* body_ = nullptr;
    QWidget* browser_ = nullptr;
    QWidget* editor_ = nullptr;
    QUuid editorDocument_;
    QSplitter* splitter_ = nullptr;
    LocalPanel* local_ = nullptr;
    RemotePanel* remote_ = nullptr;
    TransferDrawer* drawer_ = nullptr;
    LocalAutomationHooks* hooks_ = nullptr;
};
