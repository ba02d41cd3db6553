/*
 * Builds a dialog whose rows are thrown away and made anew when the model context reports a change
 * to a secret or a workspace. The add, edit and delete handlers never touch the rows themselves;
 * the list changes only through rebuild(), run at construction and on didChange. The rows and the
 * row menu read one presence cache, asked again after a rebuild, a copy, a closed editor or a
 * deletion. Editors and questions open without blocking, so secrets are held by QPointer and
 * checked again when a callback runs.
 */
#include "security/ui/WorkspaceSecretsSheet.h"

#include "connect/credentials/SecretClipboard.h"
#include "connect/credentials/SecretPresenceCache.h"
#include "library/OrvelStore.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceSecret.h"
#include "library/store/ModelContext.h"
#include "security/ui/WorkspaceSecretEditor.h"
#include "security/ui/WorkspaceSecretRow.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"
#include "widgets/ui/Divider.h"

#include <QCollator>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QFrame* divider() { return new Divider(); }

QString secondaryStyle(const QPalette& palette) {
    return QStringLiteral("color: %1").arg(UiStyle::secondary(palette).name(QColor::HexArgb));
}

}  // namespace

// Context and workspace may each be null. Without a workspace the name and the list stay empty and
// no editor opens; without a context no change is followed and deleteSecret() does nothing. The
// cache is a child of the sheet and exists before the first rebuild() hands it to the rows.
WorkspaceSecretsSheet::WorkspaceSecretsSheet(ModelContext* context, Workspace* workspace, QWidget* parent)
    : QDialog(parent), context_(context), workspace_(workspace), presence_(new SecretPresenceCache(this)) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("Secrets"));
    setMinimumSize(640, 460);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 14, 16, 8);
    title_ = UiStyle::plainLabel(QStringLiteral("Secrets"));
    title_->setFont(UiStyle::font(13, QFont::DemiBold));
    header->addWidget(title_);
    header->addStretch(1);
    workspaceName_ = UiStyle::plainLabel(workspace ? workspace->name() : QString());
    workspaceName_->setFont(UiStyle::font(11));
    workspaceName_->setStyleSheet(secondaryStyle(palette()));
    header->addWidget(workspaceName_);
    column->addLayout(header);

    // Only the keychain is named: there is no synced keychain here to mention.
    auto* explanation = UiStyle::plainLabel(QStringLiteral(
        "Tokens stored here live in your keychain, never in the Orvel database, exports, or logs. Each one is private "
        "to Orvel until you tick \u201cReadable by automation\u201d on it; only then can an agent or script fetch it by name."));
    explanation->setWordWrap(true);
    explanation->setFont(UiStyle::font(12));
    explanation->setStyleSheet(secondaryStyle(palette()));
    explanation->setContentsMargins(16, 0, 16, 8);
    column->addWidget(explanation);
    column->addWidget(divider());

    scroll_ = new QScrollArea;
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    list_ = new QVBoxLayout(body);
    list_->setContentsMargins(16, 8, 16, 8);
    list_->setSpacing(4);
    empty_ = UiStyle::plainLabel(QStringLiteral("No secrets yet."));
    empty_->setStyleSheet(secondaryStyle(palette()));
    list_->addWidget(empty_);
    // The stretch stays last and takes the spare height. Rows are inserted from index 0, in front
    // of the empty label and this stretch, so they gather at the top.
    list_->addStretch(1);
    scroll_->setWidget(body);
    body->setContextMenuPolicy(Qt::CustomContextMenu);
    // The position arrives in body's coordinates, hence the mapping from body and not from the
    // sheet. A right click on a row gets that row's own menu instead, as rows have the custom
    // policy too.
    connect(body, &QWidget::customContextMenuRequested, this, [this, body](const QPoint& at) {
        QMenu* menu = listMenu();
        // listMenu() makes a new menu on each call with the sheet as parent; without this flag
        // they would pile up until the sheet itself is deleted.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(body->mapToGlobal(at));
    });
    column->addWidget(scroll_, 1);
    column->addWidget(divider());

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(12, 12, 12, 12);
    add_ = new QPushButton(SymbolCatalog::icon(QStringLiteral("plus"), 12, palette().color(QPalette::ButtonText)),
                           QStringLiteral("Add Secret"));
    // Push buttons in a dialog are auto-default unless told otherwise, so with the focus here
    // Enter would press this button instead of Done.
    add_->setAutoDefault(false);
    footer->addWidget(add_);
    footer->addStretch(1);
    done_ = new QPushButton(QStringLiteral("Done"));
    done_->setDefault(true);
    footer->addWidget(done_);
    column->addLayout(footer);

    connect(add_, &QPushButton::clicked, this, &WorkspaceSecretsSheet::addSecret);
    connect(done_, &QPushButton::clicked, this, &QDialog::accept);
    if (context_)
        connect(context_, &ModelContext::didChange, this, [this](const QStringList& entities) {
            // A workspace change counts too, since the header shows its name.
            if (entities.contains(QStringLiteral("WorkspaceSecret")) || entities.contains(QStringLiteral("Workspace")))
                rebuild();
        });
    // Comes last because rebuild() uses the name label, the empty label and the list layout made
    // above.
    rebuild();
}

QList<WorkspaceSecret*> WorkspaceSecretsSheet::listedSecrets() const {
    if (!workspace_) return {};
    QList<WorkspaceSecret*> secrets = workspace_->secrets();
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Sorts a local copy, leaving the workspace's own order alone. Names "beta", "Alpha", "alpha"
    // come out as "Alpha", "alpha", "beta": the last two compare equal, so the stable sort keeps
    // them as they were.
    std::stable_sort(secrets.begin(), secrets.end(), [&](const WorkspaceSecret* a, const WorkspaceSecret* b) {
        return collator.compare(a->name(), b->name()) < 0;
    });
    return secrets;
}

void WorkspaceSecretsSheet::rebuild() {
    if (workspace_) workspaceName_->setText(workspace_->name());
    // Deferred deletion keeps a row alive until control is back in the event loop, so a rebuild
    // set off from within a row's own signal does not destroy the object that is still running.
    for (WorkspaceSecretRow* row : std::as_const(rows_)) row->deleteLater();
    // The rows outlive this call, so they are taken out of the layout now; otherwise they would
    // keep their places beside the new ones.
    for (WorkspaceSecretRow* row : std::as_const(rows_)) list_->removeWidget(row);
    rows_.clear();
    const QList<WorkspaceSecret*> secrets = listedSecrets();
    empty_->setVisible(secrets.isEmpty());
    // Counts layout places: with two secrets the rows take 0 and 1, and the empty label moves to 2
    // with the stretch behind it.
    int at = 0;
    for (WorkspaceSecret* secret : secrets) {
        auto* row = new WorkspaceSecretRow(secret, presence_);
        row->setContextMenuPolicy(Qt::CustomContextMenu);
        // The secret can be deleted before the row is replaced. A click then passes null to
        // editSecret(), which returns, and the menu handler checks for itself.
        QPointer<WorkspaceSecret> held(secret);
        connect(row, &WorkspaceSecretRow::clicked, this, [this, held] { editSecret(held.data()); });
        connect(row, &WorkspaceSecretRow::copyEnded, this, [this] { refreshPresence(); });
        connect(row, &QWidget::customContextMenuRequested, this, [this, row, held](const QPoint& at) {
            if (!held) return;
            QMenu* menu = rowMenu(held.data());
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(row->mapToGlobal(at));
        });
        list_->insertWidget(at++, row);
        rows_.append(row);
    }
    refreshPresence();
}

// Asks about the whole list and not one secret, so callers need not know which value changed.
void WorkspaceSecretsSheet::refreshPresence() {
    QList<QUuid> ids;
    for (WorkspaceSecret* secret : listedSecrets()) ids.append(secret->id());
    presence_->refresh(ids);
}

QMenu* WorkspaceSecretsSheet::rowMenu(WorkspaceSecret* secret) {
    auto* menu = new QMenu(this);
    QPointer<WorkspaceSecret> held(secret);
    menu->addAction(QStringLiteral("Edit\u2026"), this, [this, held] { editSecret(held.data()); });
    // The copy ends in a callback that may run after the sheet is gone, so it holds the sheet by
    // QPointer instead of a bare this.
    QAction* copy = menu->addAction(QStringLiteral("Copy Value"), this, [this, held] {
        copyWorkspaceSecretValue(held.data(), [self = QPointer<WorkspaceSecretsSheet>(this)](bool) {
            if (self) self->refreshPresence();
        });
    });
    // The cache's answer; an unknown one offers nothing to copy.
    copy->setEnabled(secret && presence_->answer(secret->id()).value_or(false));
    // The property only marks the action; choosing it still leads to requestDelete()'s question,
    // not straight to the deletion.
    QAction* remove =
        menu->addAction(QStringLiteral("Delete\u2026"), this, [this, held] { requestDelete(held.data()); });
    remove->setProperty("destructive", true);
    return menu;
}

QMenu* WorkspaceSecretsSheet::listMenu() {
    auto* menu = new QMenu(this);
    menu->addAction(QStringLiteral("Add Secret\u2026"), this, &WorkspaceSecretsSheet::addSecret);
    return menu;
}

// Filling editor_ before open() makes addSecret() and editSecret() refuse a second editor while
// this one is up.
void WorkspaceSecretsSheet::present(WorkspaceSecretEditor* editor) {
    editor_ = editor;
    editor->setAttribute(Qt::WA_DeleteOnClose);
    // Closing clears the slot at once, before the editor's deletion, so another can open.
    connect(editor, &QDialog::finished, this, [this, editor] {
        // An editor that finishes late must not clear the slot of one opened after it.
        if (editor_ == editor) editor_.clear();
        // Runs for a cancelled editor as well, as finished is sent for either result.
        refreshPresence();
    });
    editor->open();
}

void WorkspaceSecretsSheet::addSecret() {
    if (editor_ || !workspace_) return;
    present(new WorkspaceSecretEditor(context_, workspace_.data(), nullptr, false, this));
}

void WorkspaceSecretsSheet::editSecret(WorkspaceSecret* secret) {
    if (editor_ || !secret || !workspace_) return;
    present(new WorkspaceSecretEditor(context_, workspace_.data(), secret, false, this));
}

void WorkspaceSecretsSheet::requestDelete(WorkspaceSecret* secret) {
    // confirmation_ stays set until the box is deleted, so a second request cannot swap
    // pendingDelete_ under an open question.
    if (!secret || confirmation_) return;
    pendingDelete_ = secret;
    auto* box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Delete \u201c%1\u201d?").arg(secret->name()),
                        QStringLiteral("Delete \u201c%1\u201d?").arg(secret->name()), QMessageBox::NoButton, this);
    // The secret's name is part of the text; with automatic detection a name holding tags could be
    // drawn as rich text.
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(QStringLiteral("The token is removed from your keychain. This can\u2019t be undone."));
    QPushButton* remove = box->addButton(QStringLiteral("Delete Secret"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // With Cancel as both default and escape button, neither Enter nor Escape on the fresh box
    // deletes anything.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    connect(box, &QDialog::finished, this, [this, box, remove] {
        // Takes the pending secret and clears the member before deleting, so pendingDelete() is
        // already null while the deletion runs. The local is a QPointer too: a secret that
        // vanished while the question stood open is skipped.
        const QPointer<WorkspaceSecret> pending = pendingDelete_;
        pendingDelete_.clear();
        if (box->clickedButton() == remove && pending) deleteSecret(pending.data());
    });
    confirmation_ = box;
    box->open();
}

// Deletes without asking; the question belongs to requestDelete(). No row is removed here, as the
// list follows didChange.
void WorkspaceSecretsSheet::deleteSecret(WorkspaceSecret* secret) {
    if (!secret || !context_) return;
    const auto error =
        OrvelStore::deleteWorkspaceSecret(secret, context_, [self = QPointer<WorkspaceSecretsSheet>(this)](bool) {
            if (self) self->refreshPresence();
        });
    if (!error) return;
    // At most one failure alert is kept: an earlier one is closed before its successor takes the
    // slot.
    if (alert_) alert_->close();
    auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Couldn't Save Changes"), error->message,
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setTextFormat(Qt::PlainText);
    alert_ = box;
    box->open();
}

#include "moc_WorkspaceSecretsSheet.cpp"
