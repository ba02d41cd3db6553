#pragma once

#include "common/text/SqlCompletionItem.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Nothing when the statement only reads (or is empty); otherwise its first word in upper case,
// the verb the callers name when they refuse or confirm a write. Comments are skipped; an
// unterminated block comment stays, so it counts as a write.
std::optional<QString> partiQLWriteVerb(const QString& statement);

// At most this many completions are offered.
inline constexpr int kPartiQLMaxCompletions = 80;

// The completions of the word at [location, location + length) of `text`, in UTF-16 units:
// tables alone after FROM, INTO or UPDATE, else attributes, tables and keywords; each name
// once, ignoring case and double quotes. Nothing for a range outside the text.
QList<SQLCompletion::Item> partiQLCompletions(const QString& text, qsizetype location, qsizetype length,
                                              const QStringList& tables, const QStringList& attributes);
