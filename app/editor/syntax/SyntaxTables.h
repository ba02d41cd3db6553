#pragma once

#include "editor/syntax/SyntaxLanguage.h"

#include <QHash>
#include <QString>

// The fixed tables behind detection, built once per process and never changed. Private to the
// editor area; tests read them to hold their sizes.
namespace syntax_tables {

// Whole lower-cased file names.
const QHash<QString, SyntaxLanguage>& fileNames();
// Lower-cased extensions without the dot.
const QHash<QString, SyntaxLanguage>& extensions();
// Interpreter words of a "#!" line.
const QHash<QString, SyntaxLanguage>& interpreters();

}  // namespace syntax_tables
