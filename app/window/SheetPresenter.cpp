/*
 * Turns changes in the window's state and the trust queue into dialogs through one loop. A change
 * signal calls schedule(), which queues present(); that opens the first sheet wanted, or closes
 * the open one once stillWanted() says no. Closing runs finished(), which clears the value behind
 * the sheet and schedules another look, so waiting sheets follow one another. current_ and dialog_
 * tell what is up, while editing_, trustRequestID_, shownKind_ and shownFolder_ remember which
 * value it was opened for, so a newer value is not taken for the one on screen.
 */
#include "window/SheetPresenter.h"

#include "automation/approvals/TrustRequestCenter.h"
#include "common/HomePaths.h"
#include "library/records/Connection.h"
#include "library/records/SidebarItem.h"
#include "library/records/Workspace.h"
#include "security/ui/TrustSheet.h"
#include "shell/UIState.h"
#include "window/ViewRegistry.h"

#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace {

// A request filed by automation waits for an answer from its buttons: Escape and the window's
// close button leave it up.
class AutomationTrustSheet : public TrustSheet {
public:
    using TrustSheet::TrustSheet;
    // done() is not overridden, so the presenter can still close this sheet with
    // done(QDialog::Rejected) when its request is no longer first in the queue.
    void reject() override {}
};

}  // namespace

// ui and registry are held by reference and must outlive the presenter; the window is held in a
// QPointer and may go first.
SheetPresenter::SheetPresenter(UIState& ui, QWidget* window, ModelContext* context, const ViewRegistry& registry,
                               QObject* parent)
    : QObject(parent), ui_(ui), window_(window), context_(context), registry_(registry) {
    connect(&ui_, &UIState::isShowingDatabaseChooserChanged, this, &SheetPresenter::schedule);
    connect(&ui_, &UIState::isShowingAddSheetChanged, this, &SheetPresenter::schedule);
    connect(&ui_, &UIState::editingConnectionChanged, this, &SheetPresenter::schedule);
    connect(&ui_, &UIState::isCreatingWorkspaceChanged, this, &SheetPresenter::schedule);
    connect(&ui_, &UIState::unsupportedConnectKindChanged, this, &SheetPresenter::schedule);
    connect(&ui_, &UIState::unrevealedFolderChanged, this, &SheetPresenter::schedule);
    connect(&TrustRequestCenter::shared(), &TrustRequestCenter::pendingChanged, this, &SheetPresenter::schedule);
    // Values set before these connections were made sent no signal here, so the first look is
    // asked for directly.
    schedule();
}

SheetPresenter::~SheetPresenter() {
    // dialog_ is a QPointer and already null if the window has deleted the dialog as its child.
    // Otherwise the connections are cut before the delete, so nothing emitted on the way down can
    // run finished() and change the state.
    if (dialog_) {
        // Going with the window: nothing is answered.
        dialog_->disconnect(this);
        delete dialog_.data();
    }
}

QString SheetPresenter::unsupportedTitle(std::optional<ConnectionKind> kind) {
    if (!kind) return QStringLiteral("Can't Open Here");
    return QStringLiteral("Can't Open ") + displayName(*kind) + QStringLiteral(" Here");
}

QString SheetPresenter::unrevealedTitle() { return QStringLiteral("Can't Show the Folder"); }

QString SheetPresenter::unrevealedMessage(const QString& folder) {
    return QStringLiteral("No file manager could show \u201C") + folder +
           QStringLiteral("\u201D. You can open the folder in Orvel's file browser instead.");
}

// A reason from availability() wins; a missing or empty one gives way to the general sentence with
// the kind's display name.
QString SheetPresenter::unsupportedMessage(std::optional<ConnectionKind> kind) {
    if (!kind) return QString();
    const KindAvailability a = availability(*kind);
    if (a.reason && !a.reason->isEmpty()) return *a.reason;
    return displayName(*kind) +
           QStringLiteral(" connections can't be opened here. You can still edit this connection from its menu.");
}

void SheetPresenter::schedule() {
    // Changes that arrive before the queued call runs share it: three signals in a row lead to one
    // present().
    if (queued_) return;
    queued_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before present(), because present() may close a dialog, which runs finished()
        // and schedule() inside the same call. With the flag still set, that schedule() would
        // return early and the next sheet would not be looked for.
        queued_ = false;
        present();
    });
}

bool SheetPresenter::stillWanted() const {
    switch (current_) {
    case Sheet::none:
        return false;
    case Sheet::databaseChooser:
        return ui_.isShowingDatabaseChooser();
    case Sheet::addConnection:
        return ui_.isShowingAddSheet();
    case Sheet::editConnection:
        // editing_ turns null when the connection is destroyed, which also ends the sheet.
        return editing_ && ui_.editingConnection() == editing_.data();
    case Sheet::trust: {
        const auto& pending = TrustRequestCenter::shared().pending();
        // The sheet belongs to the front request: once that one leaves the queue, the ids differ
        // and the sheet closes, even if others wait.
        return !pending.isEmpty() && trustRequestID_ && pending.first().id == *trustRequestID_;
    }
    case Sheet::workspaceEditor:
        return ui_.isCreatingWorkspace();
    case Sheet::unsupportedKind:
        return ui_.unsupportedConnectKind() == shownKind_;
    case Sheet::unrevealedFolder:
        // Without the null check, a destroyed folder and a cleared unrevealedFolder() would
        // compare equal and keep the alert up.
        return shownFolder_ && ui_.unrevealedFolder() == shownFolder_.data();
    }
    return false;
}

void SheetPresenter::present() {
    if (!window_) return;
    if (current_ != Sheet::none) {
        // One at a time; a sheet whose value went back closes, and the next look follows.
        if (dialog_ && !stillWanted()) dialog_->done(QDialog::Rejected);
        // Nothing opens in this pass, even after a close: done() has already run finished(), which
        // queued the next look.
        return;
    }
    QWidget* parent = window_.data();
    // The order of these checks is the priority when several values are set. With a trust request
    // pending and isCreatingWorkspace() true, the trust sheet opens and the workspace editor waits
    // for a later look.
    if (ui_.isShowingDatabaseChooser()) {
        show(Sheet::databaseChooser, registry_.makeDatabaseChooser(parent, ui_));
        return;
    }
    if (ui_.isShowingAddSheet()) {
        // The kind the chooser picked, once.
        const ConnectionKind kind = ui_.pendingKind().value_or(ConnectionKind::postgres);
        // Cleared so that a later add sheet with no kind picked starts from postgres, not from
        // this kind.
        ui_.setPendingKind(std::nullopt);
        show(Sheet::addConnection, registry_.makeConnectionEditor(parent, ui_, nullptr, kind));
        return;
    }
    if (Connection* editing = ui_.editingConnection()) {
        editing_ = editing;
        show(Sheet::editConnection, registry_.makeConnectionEditor(parent, ui_, editing, ConnectionKind::postgres));
        return;
    }
    const auto& pending = TrustRequestCenter::shared().pending();
    if (!pending.isEmpty()) {
        // A copy, since the queue can change while the sheet is up and both handlers must answer
        // the request it was opened for.
        const TrustRequestCenter::Request request = pending.first();
        trustRequestID_ = request.id;
        ModelContext* context = context_;
        // The requester is the authenticated client's name, shown as plain text.
        auto* sheet = new AutomationTrustSheet(request.challenge, request.requester, false, parent);
        connect(sheet, &TrustSheet::trustAlwaysRequested, sheet,
                [request, context] { TrustRequestCenter::shared().accept(request, context); });
        connect(sheet, &TrustSheet::cancelRequested, sheet,
                [request, context] { TrustRequestCenter::shared().decline(request, context); });
        show(Sheet::trust, sheet);
        return;
    }
    if (ui_.isCreatingWorkspace()) {
        QPointer<UIState> ui(&ui_);
        show(Sheet::workspaceEditor,
             registry_.makeWorkspaceEditor(parent, ui_, context_, nullptr, [ui](Workspace* created) {
                 // The editor may report after the state has gone, or with no workspace; neither
                 // selects anything.
                 if (ui && created) ui->setSelection(SidebarItem::workspace(created->id()));
             }));
        return;
    }
    if (const auto kind = ui_.unsupportedConnectKind()) {
        shownKind_ = kind;
        auto* alert = new QMessageBox(parent);
        alert->setObjectName(QStringLiteral("unsupportedKindAlert"));
        alert->setIcon(QMessageBox::Warning);
        alert->setTextFormat(Qt::PlainText);
        alert->setWindowTitle(unsupportedTitle(kind));
        alert->setText(unsupportedTitle(kind));
        alert->setInformativeText(unsupportedMessage(kind));
        QPushButton* ok = alert->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
        alert->setDefaultButton(ok);
        alert->setEscapeButton(ok);
        show(Sheet::unsupportedKind, alert);
        return;
    }
    if (Connection* folder = ui_.unrevealedFolder()) {
        shownFolder_ = folder;
        auto* alert = new QMessageBox(parent);
        alert->setObjectName(QStringLiteral("unrevealedFolderAlert"));
        alert->setIcon(QMessageBox::Warning);
        alert->setTextFormat(Qt::PlainText);
        alert->setWindowTitle(unrevealedTitle());
        alert->setText(unrevealedTitle());
        alert->setInformativeText(unrevealedMessage(expandingTilde(folder->fields().path.value_or(QString()))));
        QPushButton* browse = alert->addButton(QStringLiteral("Open in File Browser"), QMessageBox::AcceptRole);
        QPushButton* cancel = alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        alert->setDefaultButton(browse);
        alert->setEscapeButton(cancel);
        QPointer<Connection> target(folder);
        QPointer<UIState> ui(&ui_);
        connect(browse, &QPushButton::clicked, this, [ui, target] {
            // Seen after the alert has gone.
            QTimer::singleShot(0, ui, [ui, target] {
                // Both pointers are checked when the timer fires, since the state or the
                // connection may have been destroyed after the click.
                if (ui && target) ui->openTab(*target);
            });
        });
        show(Sheet::unrevealedFolder, alert);
        return;
    }
}

void SheetPresenter::show(Sheet sheet, QDialog* dialog) {
    // With no dialog nothing is recorded: current_ stays none, so a later look is free to open a
    // sheet.
    if (!dialog) return;
    current_ = sheet;
    dialog_ = dialog;
    connect(dialog, &QDialog::finished, this, &SheetPresenter::finished);
    dialog->setWindowModality(Qt::WindowModal);
    // open() returns at once; the outcome arrives later through finished().
    dialog->open();
}

void SheetPresenter::finished() {
    // Kept aside because current_ is reset before the switch needs it.
    const Sheet closed = current_;
    if (dialog_) {
        dialog_->disconnect(this);
        // This runs inside the dialog's own finished signal, so deleting it here would destroy the
        // sender while it is still emitting.
        dialog_->deleteLater();
    }
    dialog_ = nullptr;
    current_ = Sheet::none;
    switch (closed) {
    case Sheet::none:
        break;
    case Sheet::databaseChooser:
        ui_.setIsShowingDatabaseChooser(false);
        if (const auto kind = ui_.chosenDatabaseKind()) {
            // Taken out before the request is made, so one pick starts one new connection.
            ui_.setChosenDatabaseKind(std::nullopt);
            // Seen on the next look, after the chooser has gone.
            ui_.requestNewConnection(*kind);
        }
        break;
    case Sheet::addConnection:
        ui_.setIsShowingAddSheet(false);
        break;
    case Sheet::editConnection:
        // The value is cleared only if it is still the one shown. If the state moved from
        // connection A to B while A's sheet was up, B stays set and the next look opens its
        // editor.
        if (ui_.editingConnection() == editing_.data()) ui_.setEditingConnection(nullptr);
        editing_ = nullptr;
        break;
    case Sheet::trust:
        trustRequestID_.reset();
        break;
    case Sheet::workspaceEditor:
        ui_.setIsCreatingWorkspace(false);
        break;
    case Sheet::unsupportedKind:
        // As with the edited connection, a different kind set in the meantime is kept for its own
        // alert.
        if (ui_.unsupportedConnectKind() == shownKind_) ui_.setUnsupportedConnectKind(std::nullopt);
        shownKind_.reset();
        break;
    case Sheet::unrevealedFolder:
        if (ui_.unrevealedFolder() == shownFolder_.data()) ui_.setUnrevealedFolder(nullptr);
        shownFolder_ = nullptr;
        break;
    }
    schedule();
}

#include "moc_SheetPresenter.cpp"
