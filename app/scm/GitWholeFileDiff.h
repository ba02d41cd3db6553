#pragma once

#include <QString>

#include <optional>
#include <utility>

// The new-file range (start, count) of one hunk header line ("@@ -a,b +c,d @@ …"); a missing
// count is 1. None when the range cannot be read.
std::optional<std::pair<qint64, qint64>> hunkNewRange(const QString& line);

// One file's unified diff rewritten as a single hunk over the whole file: every line of `text`
// the diff does not touch becomes a context line. None when the diff has no hunk or does not
// line up with the text (the file changed since the diff was read). Lines are cut at line feeds
// only, so a carriage return stays part of its line on both sides.
std::optional<QString> wholeFileDiff(const QString& diff, const QString& text);
