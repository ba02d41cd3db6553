/*
 * Wires the two panels, the transfer queue and the editor session of one connection into a single
 * tab. Signals from the panels end in FileTransfers calls or in documents opened on the session,
 * and the session's own signals come back through placeBody, which picks the page on show.
 * Finished jobs and reported changes run the other way, into a reload of the local listing and a
 * rising refresh token for the remote one. The model, session, connection and window state are
 * guarded pointers that may be null, so the handlers test the ones they use before acting.
 */
#include "files/ui/DualFileBrowser.h"

#include "editor/document/EditorSession.h"
#include "editor/document/LocalDocumentBackend.h"
#include "files/backends/RemoteDocumentFactory.h"
#include "files/browser/LocalAutomationHooks.h"
#include "files/browser/LocalBrowserAutomation.h"
#include "files/browser/LocalChangeCenter.h"
#include "files/browser/LocalFolderAccess.h"
#include "files/browser/RemoteChangeCenter.h"
#include "files/browser/RemotePanelModel.h"
#include "files/transfers/FileTransfers.h"
#include "files/transfers/TransferCenter.h"
#include "files/ui/LocalPanel.h"
#include "files/ui/RemotePanel.h"
#include "files/ui/RemotePanelDialogs.h"
#include "files/ui/TransferDrawer.h"
#include "library/records/Connection.h"
#include "shell/UIState.h"
#include "widgets/ui/UiStyle.h"
#include "widgets/ui/Divider.h"

#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <sys/stat.h>

namespace {

QFrame* browserDivider() { return new Divider(Qt::Horizontal, nullptr, Divider::Box::thin, Divider::Tint::separator); }

// Until the editor area fills its slot: the document's name and what is still to come.
QWidget* editorStandIn(const QString& name) {
    // Has no parent yet; placeBody adds it to the stack, which takes ownership.
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("standIn.editorPane"));
    auto* layout = new QVBoxLayout(page);
    QLabel* title = UiStyle::plainLabel(name);
    title->setObjectName(QStringLiteral("standInTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setFont(UiStyle::font(15, QFont::DemiBold));
    QLabel* note = UiStyle::plainLabel(DualFileBrowser::editorStandInText());
    note->setAlignment(Qt::AlignCenter);
    UiStyle::setTextColor(note, UiStyle::secondary(note->palette()));
    layout->addStretch(1);
    layout->addWidget(title);
    layout->addWidget(note);
    layout->addStretch(1);
    return page;
}

}  // namespace

QString DualFileBrowser::editorStandInText() {
    return QStringLiteral("The editor comes with a later version of this build.");
}

DualFileBrowser::DualFileBrowser(Connection& connection, UIState& ui, DefaultsSuite& suite, QWidget* parent)
    : QWidget(parent), connection_(&connection), ui_(&ui), connectionID_(connection.id()) {
    setObjectName(QStringLiteral("dualFileBrowser"));
    // When the window state returns another type, the cast gives null. The tab is still built, but
    // without drawer and automation hooks, and uploads and downloads do nothing.
    model_ = dynamic_cast<FileBrowserModel*>(ui.fileBrowserModel(connection));
    session_ = dynamic_cast<EditorSession*>(ui.editorSession(connection));
    const DocumentViewSlots installed = DocumentViewSlots::installed();

    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    if (session_ && installed.documentStrip)
        strip_ = installed.documentStrip(*session_, connection.displayName(), symbolName(connection.kind()));
    // The slot may be absent or return null; the empty widget keeps strip_ valid for the lines
    // below.
    if (!strip_) strip_ = new QWidget;
    strip_->setObjectName(QStringLiteral("documentStrip"));
    column_->addWidget(strip_);
    column_->addWidget(browserDivider());
    body_ = new QStackedWidget;
    column_->addWidget(body_, 1);

    browser_ = new QWidget;
    browser_->setObjectName(QStringLiteral("browser"));
    auto* browserColumn = new QVBoxLayout(browser_);
    browserColumn->setContentsMargins(0, 0, 0, 0);
    browserColumn->setSpacing(0);
    splitter_ = new QSplitter(Qt::Horizontal);
    // With collapsing off, dragging the handle stops at a panel's minimum width (280 local, 320
    // remote) instead of folding the panel away.
    splitter_->setChildrenCollapsible(false);
    local_ = new LocalPanel(model_, connectionID_, suite);
    local_->setMinimumWidth(localMinimumWidth);
    remote_ = new RemotePanel(&connection, model_, suite);
    remote_->setMinimumWidth(remoteMinimumWidth);
    splitter_->addWidget(local_);
    splitter_->addWidget(remote_);
    browserColumn->addWidget(splitter_, 1);
    // Without a model there is no queue to show, and drawer_ stays null; syncDrawer tests for
    // that.
    if (model_) {
        drawer_ = new TransferDrawer(model_->transfers());
        browserColumn->addWidget(drawer_);
    }
    body_->addWidget(browser_);

    connect(local_, &LocalPanel::dropRemoteRequested, this, &DualFileBrowser::downloadInto);
    connect(local_, &LocalPanel::uploadRequested, this, &DualFileBrowser::uploadLocal);
    connect(local_, &LocalPanel::editRequested, this, &DualFileBrowser::editLocal);
    connect(remote_, &RemotePanel::dropLocalRequested, this, &DualFileBrowser::uploadInto);
    connect(remote_, &RemotePanel::downloadRequested, this, &DualFileBrowser::downloadToLocalFolder);
    connect(remote_, &RemotePanel::editRequested, this, &DualFileBrowser::editRemote);
    connect(remote_, &RemotePanel::editConnectionRequested, this, [this] {
        if (ui_ && connection_) ui_->setEditingConnection(connection_);
    });

    if (model_) {
        connect(model_->transfers(), &TransferCenter::finishedCountChanged, this,
                &DualFileBrowser::finishedCountChanged);
        connect(model_->transfers(), &TransferCenter::jobsChanged, this, &DualFileBrowser::syncDrawer);
        hooks_ = new LocalAutomationHooks(connectionID_, model_, this);
    }
    // The center is shared by all tabs, so reports for other connections arrive here too;
    // remoteDidChange filters by id. The path is dropped: a change anywhere on this connection
    // refreshes the remote panel.
    connect(&RemoteChangeCenter::shared(), &RemoteChangeCenter::remoteDidChange, this,
            [this](const QUuid& id, const QString&) { remoteDidChange(id); });
    connect(&LocalChangeCenter::shared(), &LocalChangeCenter::localDidChange, this, &DualFileBrowser::localDidChange);

    if (session_) {
        // Both signals lead to placeBody, and one action may raise both; its early return for an
        // unchanged document makes the second call harmless.
        connect(session_, &EditorSession::activeDocumentIDChanged, this, &DualFileBrowser::placeBody);
        connect(session_, &EditorSession::documentsChanged, this, &DualFileBrowser::placeBody);
        if (installed.sessionPrompts) {
            // The closure holds a guarded pointer and a copy of the id rather than this, so it
            // doesn't depend on the tab still existing when the prompts call it.
            installed.sessionPrompts(*session_, this, [state = QPointer<UIState>(ui_), id = connectionID_] {
                if (state) state->closeTab(id);
            });
        }
    }
    // The signals report only later changes, so the starting state is set here: the drawer hidden
    // for an empty queue, and the editor page at once if the session already has an active
    // document.
    syncDrawer();
    placeBody();
}

DualFileBrowser::~DualFileBrowser() = default;

void DualFileBrowser::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, such as a restored window. Only a show made
    // by the application goes on, and it does so each time, so coming back to the tab publishes
    // and checks again.
    if (event->spontaneous() || !model_) return;
    // Automation sees the local side first; the demonstration jobs come after it.
    LocalBrowserAutomation::publish(connectionID_, *model_);
    if (qEnvironmentVariableIsSet("ORVEL_TRANSFER_DEMO")) model_->transfers()->loadDemoJobs();
    if (session_) session_->checkAllForExternalChanges();
}

void DualFileBrowser::placeBody() {
    // Null without a session, without an active id, or when the session has no document for that
    // id; all three end at the browser page.
    EditorDocument* document =
        session_ && session_->activeDocumentID() ? session_->document(*session_->activeDocumentID()) : nullptr;
    if (document) {
        // The pane on show already belongs to this document. Rebuilding it at every
        // documentsChanged would discard the widget with whatever state it holds.
        if (editor_ && editorDocument_ == document->id()) {
            body_->setCurrentWidget(editor_);
            return;
        }
        std::shared_ptr<EditorViewBridge> bridge = session_->paneBridge(document->id());
        const DocumentViewSlots installed = DocumentViewSlots::installed();
        QWidget* pane = installed.editorPane ? installed.editorPane(*session_, document->id(), bridge, ui_) : nullptr;
        if (!pane) pane = editorStandIn(document->displayName());
        if (editor_) {
            // removeWidget only takes the page out of the stack and leaves it alive. deleteLater
            // frees it once control is back in the event loop, so a pane whose own action led here
            // isn't destroyed under its running code.
            body_->removeWidget(editor_);
            editor_->deleteLater();
        }
        editor_ = pane;
        editorDocument_ = document->id();
        body_->addWidget(editor_);
        body_->setCurrentWidget(editor_);
        return;
    }
    if (editor_) {
        body_->removeWidget(editor_);
        editor_->deleteLater();
        // Both fields are cleared together, so the same document opened again gets a new pane
        // instead of matching a deleted one.
        editor_ = nullptr;
        editorDocument_ = QUuid();
    }
    body_->setCurrentWidget(browser_);
}

void DualFileBrowser::syncDrawer() {
    if (drawer_) drawer_->setVisible(model_ && !model_->transfers()->jobs().isEmpty());
}

void DualFileBrowser::finishedCountChanged() {
    // A finished job may have gone either way, so both sides are listed again: a download changes
    // the local folder, an upload the remote one.
    if (model_) model_->local()->reload();
    raiseCompletedTransfers();
}

void DualFileBrowser::raiseCompletedTransfers() {
    // Counts reported remote changes as well as finish signals: two finish signals and one report
    // take it from 0 to 3. It only goes up, so the panel model gets a new token each time.
    ++completedTransfers_;
    if (RemotePanelModel* panel = remote_->panelModel()) panel->setRefreshToken(completedTransfers_);
}

void DualFileBrowser::remoteDidChange(const QUuid& connectionID) {
    // A null id matches no tab, not even one whose own connection id is null.
    if (!connectionID.isNull() && connectionID == connectionID_) raiseCompletedTransfers();
}

void DualFileBrowser::localDidChange(const QString& directory) {
    if (!model_ || directory.isEmpty()) return;
    const std::optional<QUrl> current = model_->local()->currentURL();
    if (!current) return;
    // Only the folder on show is normalized; the reported directory is compared as it arrives. The
    // match is exact, so a change inside a subfolder doesn't reload this listing.
    if (LocalChangeCenter::normalizedDirectory(current->toLocalFile()) == directory) model_->local()->reload();
}

void DualFileBrowser::downloadInto(const QList<RemoteDragItem>& items, const QUrl& folder) {
    if (model_ && connection_) FileTransfers::download(*model_, *connection_, items, folder);
}

void DualFileBrowser::uploadLocal(const QList<QUrl>& urls) {
    if (model_ && connection_) FileTransfers::uploadToRemoteDirectory(*model_, *connection_, urls);
}

void DualFileBrowser::uploadInto(const QList<QUrl>& urls, const QString& remotePath) {
    if (model_ && connection_) FileTransfers::upload(*model_, *connection_, urls, remotePath);
}

void DualFileBrowser::downloadToLocalFolder(const QList<RemoteDragItem>& items) {
    if (model_ && connection_) FileTransfers::downloadToCurrentFolder(*model_, *connection_, items);
}

void DualFileBrowser::editLocal(const QUrl& url) {
    if (!session_ || !model_ || !url.isLocalFile()) return;
    // stat takes bytes, so the name is put into the encoding Qt uses for file names on this
    // system.
    const QByteArray path = QFile::encodeName(url.toLocalFile());
    struct stat info {};
    // A size of -1 means unknown: a file that can't be examined still goes to the session. stat
    // follows links, so a link to a folder is turned away below like the folder itself.
    // info.st_mode is read only after stat succeeded.
    const qint64 size = ::stat(path.constData(), &info) == 0 ? qint64(info.st_size) : -1;
    if (size >= 0 && S_ISDIR(info.st_mode)) return;
    session_->openLocalFile(std::make_shared<LocalDocumentBackend>(url, model_->local()->accessedURL()), size);
}

void DualFileBrowser::editRemote(const RemoteRow& row) {
    if (row.isDirectory || !session_ || !connection_) return;
    // None for a kind without documents.
    std::shared_ptr<DocumentBackend> backend = makeRemoteDocumentBackend(*connection_, row.path);
    if (backend) session_->open(std::move(backend), row.size);
}

#include "moc_DualFileBrowser.cpp"
