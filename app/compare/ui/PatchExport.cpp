/*
 * Hands out a patch as encoded bytes, either to the clipboard or to a file. `save` is the
 * interactive way to `write`: it opens a dialog, returns at once, and writes when a file is
 * chosen. `showFailure` reports an error and touches neither target. Both dialogs delete
 * themselves on close, so a caller must not use the returned pointer after that.
 */
#include "compare/ui/PatchExport.h"
#include "common/HomePaths.h"

#include "compare/diff/UnifiedPatch.h"

#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QSaveFile>

namespace PatchExport {

void copy(const QString& patch) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // The files' own bytes, as a saved patch holds them, so a pasted Latin-1 line still applies.
    auto* data = new QMimeData;
    data->setData(QStringLiteral("text/plain"), UnifiedPatch::encodeBytes(patch));
    // The clipboard takes ownership of `data`, so it is not deleted here.
    clipboard->setMimeData(data);
}

std::optional<QString> write(const QString& patch, const QString& path) {
    QSaveFile file(path);
    // The files' own bytes: a Latin-1 line goes back as Latin-1, not as its UTF-8 spelling.
    const QByteArray bytes = UnifiedPatch::encodeBytes(patch);
    // The steps run in order and stop at the first failure; a short write counts as one. Only
    // `commit` puts the new content at `path`, so an earlier failure leaves an existing file as it
    // was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return file.errorString();
    return std::nullopt;
}

QMessageBox* showFailure(const QString& error, QWidget* window) {
    auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Orvel"),
                                  QStringLiteral("Couldn't make the patch"), QMessageBox::NoButton, window);
    alert->setTextFormat(Qt::PlainText);
    alert->setInformativeText(error);
    alert->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    alert->open();
    return alert;
}

QFileDialog* save(const QString& patch, const QString& fileName, QWidget* window) {
    auto* dialog = new QFileDialog(window, QString(), dialogStartFolder());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(QStringLiteral("Patch (*.patch)"));
    // Added only when the typed name has no suffix: "fix" becomes "fix.patch".
    dialog->setDefaultSuffix(QStringLiteral("patch"));
    dialog->setLabelText(QFileDialog::FileName, QStringLiteral("Save As:"));
    dialog->setWindowTitle(QStringLiteral("A unified diff, for git apply or patch -p1."));
    dialog->selectFile(fileName);
    dialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    // `patch` is captured by value because `save` has returned long before a file is chosen.
    // Cancelling emits no `fileSelected`, so nothing is written.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [patch, window](const QString& path) {
        if (path.isEmpty()) return;
        // A value here is the error's text; an empty optional means the file was written.
        if (const auto error = write(patch, path)) {
            QMessageBox alert(QMessageBox::Warning, QStringLiteral("The patch could not be saved."), *error,
                              QMessageBox::Ok, window);
            alert.setTextFormat(Qt::PlainText);
            alert.exec();
        }
    });
    dialog->open();
    return dialog;
}

}  // namespace PatchExport
