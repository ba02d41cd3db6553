#pragma once

// Handing a unified patch out: as plain text on the clipboard, or through a save panel into a
// ".patch" file written whole as UTF-8.
#include <QString>

#include <optional>

class QFileDialog;
class QMessageBox;
class QWidget;

namespace PatchExport {

void copy(const QString& patch);
// The error's text, or none.
std::optional<QString> write(const QString& patch, const QString& path);
// Window-modal on `window` when there is one, else application-modal. A write error shows in a
// modal alert.
// Says that no patch was made and why (a side that cannot be read), window-modal on `window`
// when there is one; nothing is copied or saved.
QMessageBox* showFailure(const QString& error, QWidget* window);
QFileDialog* save(const QString& patch, const QString& fileName, QWidget* window);

}  // namespace PatchExport
