#pragma once

// How a comparison window asks about unsaved edits: the window-modal sheet that the edit state
// shows, and the clipboard's text with the application-modal alert when there is none.
#include "compare/CompareEditState.h"

#include <QString>

#include <optional>

class QMessageBox;
class QWidget;

namespace EditQuestion {

// Opens the sheet on the window (or on its own when there is none) and calls back once with the
// answer; closing it any other way answers Cancel.
QMessageBox* open(const CompareEditState::Question& question, QWidget* window,
                  std::function<void(CompareEditState::Answer)> done);

// The window carries the edited mark ("[*]" in its title) and hosts the sheet.
void install(CompareEditState& state, QWidget* window);

void showNoTextAlert(const QString& title, const QString& message);
std::optional<QString> readClipboardText();
std::optional<CompareClipboard::File> makeClipboardFile(const std::optional<QString>& extensionFrom);

}  // namespace EditQuestion
