#pragma once

#include "common/text/SqlCompletionItem.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What a PartiQL statement does, judged from one left-to-right reading of its text as the server
// reads it: strings, quoted names, Ion literals and both comment forms. Only a statement whose
// first word is SELECT reads. A text that holds no statement or more than one, or that the server
// could read another way than this reading does (a comment inside a comment, a line break other
// than a line feed ending a "--" comment, something left open), is refused before it is sent.
struct PartiQLJudgement {
    enum class Kind { reads, writes, refused };
    Kind kind = Kind::refused;
    // writes: the first word in upper case, the verb callers name when they refuse or confirm it.
    // refused: the reason shown to the person.
    QString text;

    bool reads() const { return kind == Kind::reads; }
    bool writes() const { return kind == Kind::writes; }
    bool refused() const { return kind == Kind::refused; }
};
PartiQLJudgement judgePartiQL(const QString& statement);

// At most this many completions are offered.
inline constexpr int kPartiQLMaxCompletions = 80;

// The completions of the word at [location, location + length) of `text`, in UTF-16 units:
// tables alone after FROM, INTO or UPDATE, else attributes, tables and keywords; each name
// once, ignoring case and double quotes. Nothing for a range outside the text.
QList<SQLCompletion::Item> partiQLCompletions(const QString& text, qsizetype location, qsizetype length,
                                              const QStringList& tables, const QStringList& attributes);
