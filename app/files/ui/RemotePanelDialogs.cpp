/*
 * Builds the remote panel's delete confirmation and its rename, new folder and new file prompts,
 * and hands them back without showing them, so the caller decides when they open and connects to
 * the result. The wording comes from small text functions that the builders call. The three
 * prompts share one dialog class and differ only in the strings they pass to it. Nothing here
 * changes a file: a prompt emits the text entered, and the confirmation leaves the caller to see
 * which button was chosen.
 */
#include "files/ui/RemotePanelDialogs.h"

#include "connect/ssh/InteractiveAuth.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

RemoteNamePrompt::RemoteNamePrompt(const QString& title, const QString& message, const QString& acceptTitle,
                                   const QString& text, QWidget* parent)
    : QDialog(parent), message_(message) {
    setWindowTitle(title);
    setWindowModality(Qt::WindowModal);
    auto* form = new QFormLayout(this);
    if (!message.isEmpty()) {
        auto* label = new QLabel(message, this);
        // QLabel guesses the format by default, so a folder name holding tags could otherwise be
        // rendered as markup.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        form->addRow(label);
    }
    field_ = new QLineEdit(text, this);
    // Typing replaces the starting text at once; for a rename that is the current name.
    field_->selectAll();
    form->addRow(QStringLiteral("Name"), field_);
    auto* buttons = new QDialogButtonBox(this);
    accept_ = buttons->addButton(acceptTitle, QDialogButtonBox::AcceptRole);
    accept_->setDefault(true);
    cancel_ = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Enter in the field presses the default button, so both ways of accepting arrive here. Cancel
    // and Escape end in rejected and submit nothing. An empty field is still submitted, as an
    // empty string.
    connect(this, &QDialog::accepted, this, [this] { Q_EMIT submitted(field_->text()); });
}

namespace RemotePanelDialogs {

namespace {

QString remoteDialogName(const RemoteRow& row) { return InteractiveAuth::shownText(row.name); }

}  // namespace

QString deleteTitle(const QList<RemoteRow>& rows) {
    if (rows.isEmpty()) return QStringLiteral("Delete?");
    if (rows.size() == 1) {
        const RemoteRow& row = rows.first();
        if (row.isDirectory)
            return QStringLiteral("Delete the folder \u201c") + remoteDialogName(row) +
                   QStringLiteral("\u201d and everything in it?");
        return QStringLiteral("Delete \u201c") + remoteDialogName(row) + QStringLiteral("\u201d?");
    }
    return QStringLiteral("Delete ") + QString::number(rows.size()) + QStringLiteral(" items?");
}

QString deleteButtonTitle(const QList<RemoteRow>& rows) {
    // An empty list gets the bare word too, in step with the "Delete?" of deleteTitle.
    if (rows.size() <= 1) return QStringLiteral("Delete");
    return QStringLiteral("Delete ") + QString::number(rows.size()) + QStringLiteral(" Items");
}

QString deleteMessage() { return QStringLiteral("This cannot be undone. There is no trash on a remote server."); }

QString newFolderMessage(const QString& folderLabel) {
    return QStringLiteral("Created in ") + InteractiveAuth::shownText(folderLabel) + QStringLiteral(".");
}

QString newFileMessage(const QString& folderLabel) {
    return QStringLiteral("Creates an empty file in ") + InteractiveAuth::shownText(folderLabel) + QStringLiteral(".");
}

QMessageBox* deleteConfirmation(const QList<RemoteRow>& rows, QWidget* parent) {
    auto* box = new QMessageBox(parent);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(deleteTitle(rows));
    box->setText(deleteTitle(rows));
    box->setInformativeText(deleteMessage());
    box->addButton(deleteButtonTitle(rows), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setEscapeButton(cancel);
    // Enter on the freshly opened box cancels, so deleting takes a deliberate move to the other
    // button.
    box->setDefaultButton(cancel);
    return box;
}

RemoteNamePrompt* renamePrompt(const RemoteRow& row, QWidget* parent) {
    // The name goes in as it is, not through shownText: the field's content is what gets
    // submitted, so a version altered for display could come back as a different name.
    return new RemoteNamePrompt(QStringLiteral("Rename"), QString(), QStringLiteral("Rename"), row.name, parent);
}

RemoteNamePrompt* newFolderPrompt(const QString& folderLabel, QWidget* parent) {
    return new RemoteNamePrompt(QStringLiteral("New Folder"), newFolderMessage(folderLabel), QStringLiteral("Create"),
                                QString(), parent);
}

RemoteNamePrompt* newFilePrompt(const QString& folderLabel, QWidget* parent) {
    return new RemoteNamePrompt(QStringLiteral("New File"), newFileMessage(folderLabel), QStringLiteral("Create"),
                                QString(), parent);
}

}  // namespace RemotePanelDialogs

#include "moc_RemotePanelDialogs.cpp"
