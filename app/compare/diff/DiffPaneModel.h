#pragma once

// What the diff pane shows of a unified diff text, without a widget: which text, its hunk
// headers, the language of its file, and the hunk the bar stands on.
#include "compare/diff/DiffModel.h"
#include "editor/syntax/SyntaxLanguage.h"

#include <QString>
#include <QStringList>

#include <optional>

class DefaultsSuite;

namespace DiffPaneModel {

inline constexpr const char* styleKey = "diffStyle";
inline constexpr const char* fullFileKey = "diffFullFile";

// "Unified" or "Split"; anything else, or nothing stored, reads as unified.
DiffStyle storedStyle(const DefaultsSuite& suite);
bool storedFullFile(const DefaultsSuite& suite);

// The full-file text when it is asked for and there is one, else the diff.
QString shownText(const QString& diff, const std::optional<QString>& fullFileDiff, bool fullFile);

QStringList hunkHeaders(const QString& text);

// From the first 12 lines: a "+++ " path that is not /dev/null wins at once, else the last such
// "--- " path; what follows a tab and "a/" or "b/" are dropped. None without a path or when nothing matches.
std::optional<SyntaxLanguage> language(const QString& text);

// A header up to and with its last "@@", or whole without one.
QString shortHeader(const QString& header);

// The hunk the bar shows and acts on: never past the last one.
int shownHunk(int current, int count);

}  // namespace DiffPaneModel
