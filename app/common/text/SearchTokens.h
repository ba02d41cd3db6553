#pragma once

#include <QString>
#include <QStringList>

// The search terms of a typed text: the pieces between runs of white space (line breaks and
// every other character Unicode classes as white space), empty pieces dropped, in order. A text
// of white space only, or an empty one, gives no term.
QStringList searchTokens(const QString& text);

// Whether an item with these searchable texts matches the terms: every term is found, ignoring
// letter case only (accents count), in at least one text. No terms match everything; terms
// against an item without texts match nothing.
bool matchesSearchTokens(const QStringList& words, const QStringList& texts);
