#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

// For tests: what every folder limit section asks for a folder in place of the dialog, since
// dialogs are not driven offscreen. The chooser gets the dialog's caption, label and first folder
// and answers none when cancelled; an empty one puts the dialog back.
namespace FolderLimitSectionTesting {
using Chooser = std::function<std::optional<QString>(QWidget* parent, const QString& prompt, const QString& message,
                                                     const QString& start)>;
void setChooser(Chooser chooser);
}  // namespace FolderLimitSectionTesting
