#pragma once

#include "connect/ui/ConnectionKindFields.h"

// For tests: what answers the connection editor's file and folder panels in place of the dialog;
// an empty chooser puts the dialog back.
namespace ConnectionKindFieldsTesting {
void setFileChooser(FileChooser chooser);
}  // namespace ConnectionKindFieldsTesting
