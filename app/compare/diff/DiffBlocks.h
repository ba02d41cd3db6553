#pragma once

// The changed-line rule the navigator and the copy tabs share, so both number change blocks alike.
#include "compare/diff/LineBuilder.h"

#include <QList>
#include <QString>

#include <utility>

// 0 and every index just after a line feed; a final line feed adds the text's length.
QList<qsizetype> lineStarts(const QString& text);

// The line index of a text position: the last line start at or before it.
qsizetype lineIndexOf(const QList<qsizetype>& starts, qsizetype position);

// Lines under an inserted, deleted or changed band in any of the columns, ascending, each once.
QList<qsizetype> changedLines(const QList<RenderedColumn>& sources);

// Runs of consecutive changed lines, first and last, ascending: the change blocks.
QList<std::pair<qsizetype, qsizetype>> changeRuns(const QList<qsizetype>& changed);
