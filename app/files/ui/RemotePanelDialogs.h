#pragma once

#include "files/browser/FileBrowserModel.h"

#include <QDialog>
#include <QList>
#include <QString>

class QLineEdit;
class QMessageBox;
class QPushButton;

// A small window-modal prompt for one name: a message, a "Name" field and two buttons. The
// accept button reports the field's text as typed; the caller checks it.
class RemoteNamePrompt : public QDialog {
    Q_OBJECT
public:
    RemoteNamePrompt(const QString& title, const QString& message, const QString& acceptTitle, const QString& text,
                     QWidget* parent = nullptr);

    QString message() const { return message_; }
    QLineEdit* field() const { return field_; }
    QPushButton* acceptButton() const { return accept_; }
    QPushButton* cancelButton() const { return cancel_; }

Q_SIGNALS:
    void submitted(const QString& text);

private:
    QString message_;
    QLineEdit* field_ = nullptr;
    QPushButton* accept_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// The remote panel's confirmations and prompts. Server names in them show without control
// characters or direction overrides.
namespace RemotePanelDialogs {

// "Delete “a.txt”?", "Delete the folder “d” and everything in it?", "Delete 2 items?", or
// "Delete?" with nothing pending.
QString deleteTitle(const QList<RemoteRow>& rows);
// "Delete" for one row, "Delete 2 Items" for several.
QString deleteButtonTitle(const QList<RemoteRow>& rows);
QString deleteMessage();
// `folderLabel` is the folder's label in quotes, or "this folder".
QString newFolderMessage(const QString& folderLabel);
QString newFileMessage(const QString& folderLabel);

// The delete confirmation: its destructive button is the one titled deleteButtonTitle(rows);
// Cancel is the Escape button.
QMessageBox* deleteConfirmation(const QList<RemoteRow>& rows, QWidget* parent);
RemoteNamePrompt* renamePrompt(const RemoteRow& row, QWidget* parent);
RemoteNamePrompt* newFolderPrompt(const QString& folderLabel, QWidget* parent);
RemoteNamePrompt* newFilePrompt(const QString& folderLabel, QWidget* parent);

}  // namespace RemotePanelDialogs
