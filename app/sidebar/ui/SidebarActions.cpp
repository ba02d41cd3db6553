/*
 * Turns the requests of a sidebar view into dialogs, selection changes and deletions in the
 * library. Editors go through one path that opens a window-modal sheet, confirmations through
 * another that opens a message box. Both record the open dialog in a guarded pointer, and the
 * commands that open one do nothing while either pointer is set. Both also take a callback that
 * clears the matching state when the dialog finishes. A deletion copies what it needs from the
 * record first, saves, and then moves the selection only if it was on the deleted record.
 */
#include "sidebar/ui/SidebarActions.h"

#include "common/prefs/OrvelPreferences.h"
#include "library/records/Connection.h"
#include "library/OrvelStore.h"
#include "library/records/SidebarItem.h"
#include "library/records/Tag.h"
#include "library/records/Workspace.h"
#include "library/store/ModelContext.h"
#include "shell/UIState.h"
#include "sidebar/ui/SidebarSheets.h"
#include "sidebar/ui/WorkspaceEditorSheet.h"
#include "widgets/ui/pickers/TagEditorSheet.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

SidebarCommands::SidebarCommands(UIState* ui, ModelContext* context, QObject* parent)
    : QObject(parent), ui_(ui), context_(context) {}

// The commands are made without a parent and handed to the view once it exists, which ties their
// lifetime to it. Setting the host last is early enough, since it is read only when a dialog is
// built.
SidebarView* SidebarCommands::makeSidebar(UIState* ui, ModelContext* context, QWidget* parent) {
    auto* commands = new SidebarCommands(ui, context);
    auto* view = new SidebarView(ui, context, parent);
    commands->attach(view);
    commands->setParent(view);
    commands->setHost(view);
    return view;
}

void SidebarCommands::attach(SidebarView* view) {
    connect(view, &SidebarView::editWorkspaceRequested, this, &SidebarCommands::editWorkspace);
    // Not offered without a secrets sheet, so the row menu shows the command disabled.
    SidebarSheets* sheets = SidebarSheets::registered();
    // Read once, while attaching: a secrets sheet registered later does not enable the command in
    // this view until attach runs again.
    const bool secrets = sheets && sheets->offersSecrets();
    view->setSecretsOffered(secrets);
    if (secrets) connect(view, &SidebarView::manageSecretsRequested, this, &SidebarCommands::manageSecrets);
    connect(view, &SidebarView::workspaceNotesRequested, this, &SidebarCommands::openWorkspaceNotes);
    connect(view, &SidebarView::deleteWorkspaceRequested, this, &SidebarCommands::requestWorkspaceDeletion);
    connect(view, &SidebarView::newWorkspaceRequested, this, &SidebarCommands::newWorkspace);
    connect(view, &SidebarView::newTagRequested, this, &SidebarCommands::newTag);
    // tagMenu gives null for a null tag, and nothing pops up then. popup returns at once, so the
    // menu has to delete itself on closing.
    const auto popUp = [](QMenu* menu, const QPoint& at) {
        if (!menu) return;
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(at);
    };
    connect(view, &SidebarView::tagMenuRequested, this,
            [this, view, popUp](Tag* tag, const QPoint& at) { popUp(tagMenu(tag, view), at); });
    connect(view, &SidebarView::listMenuRequested, this,
            [this, view, popUp](const QPoint& at) { popUp(listMenu(view), at); });
}

QString SidebarCommands::tagDeletionTitle(const QString& name) {
    return QStringLiteral("Delete tag \u201C") + name + QStringLiteral("\u201D?");
}

QString SidebarCommands::workspaceDeletionTitle(const QString& name) {
    return QStringLiteral("Delete workspace \u201C") + name + QStringLiteral("\u201D?");
}

// Only raises a flag in the UI state; no sheet is opened here, so an open sheet or confirmation
// does not hold it back.
void SidebarCommands::newWorkspace() { ui_->setIsCreatingWorkspace(true); }

// The flag is set only past the guard, because the finished signal of the sheet opened here is
// what resets it. Once saved, the new tag becomes the selection.
void SidebarCommands::newTag() {
    if (sheet_ || confirmation_) return;
    isCreatingTag_ = true;
    auto* sheet = new TagEditorSheet(context_, nullptr, host_);
    connect(sheet, &TagEditorSheet::saved, this, &SidebarCommands::selectCreatedTag);
    present(sheet, [this] { isCreatingTag_ = false; });
}

void SidebarCommands::editTag(Tag* tag) {
    if (!tag || sheet_ || confirmation_) return;
    editingTag_ = tag;
    present(new TagEditorSheet(context_, tag, host_), [this] { editingTag_ = nullptr; });
}

void SidebarCommands::editWorkspace(Workspace* workspace) {
    if (!workspace || sheet_ || confirmation_) return;
    editingWorkspace_ = workspace;
    present(new WorkspaceEditorSheet(context_, workspace, host_), [this] { editingWorkspace_ = nullptr; });
}

// Checks the registration again, since it may have changed after attach. The workspace is recorded
// only once a sheet exists: without one, no finished signal would come to clear it.
void SidebarCommands::manageSecrets(Workspace* workspace) {
    SidebarSheets* sheets = SidebarSheets::registered();
    if (!workspace || !sheets || !sheets->offersSecrets() || sheet_ || confirmation_) return;
    QDialog* sheet = sheets->secrets(workspace, host_);
    if (!sheet) return;
    secretsWorkspace_ = workspace;
    present(sheet, [this] { secretsWorkspace_ = nullptr; });
}

void SidebarCommands::openWorkspaceNotes(Workspace* workspace) {
    if (!workspace) return;
    const QUuid id = workspace->id();
    // The id goes in before the selection changes, so code that reacts to the new selection
    // already finds it.
    ui_->setPendingNotesWorkspaceID(id);
    ui_->setSelection(SidebarItem::workspace(id));
}

void SidebarCommands::selectCreatedTag(Tag* tag) {
    if (tag) ui_->setSelection(SidebarItem::tag(tag->id()));
}

// The caller sets its state first and passes the callback that undoes it. sheet_ goes null by
// itself once the closed dialog is deleted, and that is what lets the next command through.
void SidebarCommands::present(QDialog* sheet, std::function<void()> clear) {
    sheet_ = sheet;
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    // Closing it any way clears its state; nothing runs on dismissal.
    connect(sheet, &QDialog::finished, this, [clear = std::move(clear)] { clear(); });
    sheet->open();
}

void SidebarCommands::confirm(const QString& title, const QString& message, std::function<void()> onDelete,
                              std::function<void()> clear) {
    auto* box = new QMessageBox(host_);
    box->setObjectName(QStringLiteral("sidebarDeleteConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    // Names come from the user, so plain text shows any markup characters in them as typed.
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(message);
    QPushButton* remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Cancel is both the default and the escape button, so Return or Escape pressed on opening
    // keeps the record.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setWindowModality(Qt::WindowModal);
    // The deletion runs before the state is cleared; any other way out only clears it.
    connect(box, &QMessageBox::buttonClicked, this, [box, remove, onDelete](QAbstractButton* clicked) {
        // The property marks the box as answered, so a repeated click on Delete cannot run the
        // deletion twice.
        if (clicked == remove && box->property("answered").isNull()) {
            box->setProperty("answered", true);
            onDelete();
        }
    });
    connect(box, &QDialog::finished, this, [clear = std::move(clear)] { clear(); });
    confirmation_ = box;
    box->open();
}

// The default workspace is refused outright. With the preference off the deletion runs at once and
// no pending state is set. requestTagDeletion does not read this preference and asks each time.
void SidebarCommands::requestWorkspaceDeletion(Workspace* workspace) {
    if (!workspace || workspace->isDefault()) return;
    if (!OrvelPreferences::shared().readBool(QStringLiteral("confirmBeforeDeleting"))) {
        deleteWorkspace(workspace);
        return;
    }
    if (sheet_ || confirmation_) return;
    workspacePendingDeletion_ = workspace;
    confirm(
        workspaceDeletionTitle(workspace->name()),
        QStringLiteral("Its connections move to the Default Workspace. Its notes are deleted, and so are any "
                       "secrets stored on it, including their keychain values."),
        [this] { confirmWorkspaceDeletion(); }, [this] { workspacePendingDeletion_ = nullptr; });
}

void SidebarCommands::requestTagDeletion(Tag* tag) {
    if (!tag || sheet_ || confirmation_) return;
    tagPendingDeletion_ = tag;
    confirm(
        tagDeletionTitle(tag->name()),
        QStringLiteral("The tag is removed from every workspace and connection. Nothing else is deleted."),
        [this] { confirmTagDeletion(); }, [this] { tagPendingDeletion_ = nullptr; });
}

// The guarded pointer is null if the record object was destroyed while the question was open;
// isDeleted covers one that is deleted but still exists as an object. Clearing the pointer here
// and again when the box finishes does no harm.
void SidebarCommands::confirmWorkspaceDeletion() {
    Workspace* workspace = workspacePendingDeletion_;
    if (workspace && !workspace->isDeleted()) deleteWorkspace(workspace);
    workspacePendingDeletion_ = nullptr;
}

bool SidebarCommands::deleteWorkspace(Workspace* workspace) {
    if (!workspace || workspace->isDefault() || !context_) return false;
    // Id, name and selection are read before the deletion, since the record may not be readable
    // afterwards; a failure still needs the name for its warning.
    const QUuid id = workspace->id();
    const QString name = workspace->name();
    const std::optional<SidebarItem> before = ui_->selection();
    const bool wasSelected = before == SidebarItem::workspace(id);
    if (const auto error = OrvelStore::deleteWorkspace(workspace, context_)) {
        // Rolled back: the selection stays as it was.
        warnDeletionFailed(name, error->description());
        return false;
    }
    // Only a selection on the deleted workspace moves. Someone looking at a tag, for example,
    // stays there.
    if (wasSelected) {
        ui_->setSelection(SidebarItem::workspace(defaultWorkspaceID()));
        // Replaced when no workspace bears the fixed id.
        ui_->repairSelection(context_->fetch<Workspace>(), context_->fetch<Connection>(), context_->fetch<Tag>());
    }
    return true;
}

// The removal runs inside saveChange, which hands back an error on failure. The selection falls
// back to the whole library only when the removed tag was the selected one; after a failure it is
// left alone.
void SidebarCommands::confirmTagDeletion() {
    Tag* tag = tagPendingDeletion_;
    if (tag && !tag->isDeleted() && context_) {
        const QUuid id = tag->id();
        const QString name = tag->name();
        const std::optional<SidebarItem> before = ui_->selection();
        if (const auto error = context_->saveChange([&] { context_->remove(tag); })) {
            warnDeletionFailed(name, error->description());
        } else if (before == SidebarItem::tag(id)) {
            ui_->setSelection(SidebarItem::library(LibraryFilter::all));
        }
    }
    tagPendingDeletion_ = nullptr;
}

// Neither modal nor held back by the guards, so it can open from the confirmation's own click
// handler while that box is still up. warning_ follows the latest box.
void SidebarCommands::warnDeletionFailed(const QString& name, const QString& error) {
    auto* box = new QMessageBox(host_);
    box->setObjectName(QStringLiteral("sidebarDeleteFailed"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("Could not delete ") + name + QStringLiteral(": ") + error);
    box->setWindowModality(Qt::NonModal);
    warning_ = box;
    box->show();
}

// The menu is the context of these connections and may outlive both the tag and the commands, so
// the handlers hold guarded pointers and do nothing once either is gone.
QMenu* SidebarCommands::tagMenu(Tag* tag, QWidget* parent) {
    if (!tag) return nullptr;
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("tagRowMenu"));
    QPointer<Tag> target = tag;
    QPointer<SidebarCommands> self(this);
    connect(menu->addAction(QStringLiteral("Edit Tag\u2026")), &QAction::triggered, menu, [self, target] {
        if (self && target) self->editTag(target);
    });
    menu->addSeparator();
    QAction* remove = menu->addAction(QStringLiteral("Delete Tag\u2026"));
    remove->setProperty("destructive", true);
    connect(remove, &QAction::triggered, menu, [self, target] {
        if (self && target) self->requestTagDeletion(target);
    });
    return menu;
}

QMenu* SidebarCommands::listMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("sidebarListMenu"));
    QPointer<SidebarCommands> self(this);
    connect(menu->addAction(QStringLiteral("New Workspace\u2026")), &QAction::triggered, menu, [self] {
        if (self) self->newWorkspace();
    });
    connect(menu->addAction(QStringLiteral("New Tag\u2026")), &QAction::triggered, menu, [self] {
        if (self) self->newTag();
    });
    return menu;
}

#include "moc_SidebarActions.cpp"
