#pragma once

#include "connect/ui/ConnectionKindFields.h"

#include <functional>
#include <optional>

// For tests: what answers the connection editor's file and folder panels in place of the dialog;
// it returns the chosen path, or none for a cancelled panel. An empty chooser puts the dialog back.
namespace ConnectionKindFieldsTesting {
using FileChooser = std::function<std::optional<QString>(QWidget* parent, const FileChoice& choice)>;
void setFileChooser(FileChooser chooser);
}  // namespace ConnectionKindFieldsTesting
