#pragma once

#include <QString>

// Test hooks of the library verbs.
namespace LibraryVerbsTesting {

// The folder "~" stands for in key-file paths and image paths; "" puts back the person's real
// home folder.
void setHomeFolder(const QString& home);

}  // namespace LibraryVerbsTesting
