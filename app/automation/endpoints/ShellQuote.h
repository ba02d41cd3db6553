#pragma once

#include <QString>

// Words for a POSIX shell command that a person copies and pastes into a terminal.
namespace ShellQuote {

// The text in single quotes, each single quote in it written as '\'' : the shell then takes
// every other character ($, `, \, ", blanks) as it stands.
QString quoted(const QString& text);

// The text bare when it holds only characters no shell treats specially (letters, digits and
// "@%+=:,./-_"), else quoted; an empty text is ''.
QString word(const QString& text);

// True when the text holds a control character (C0, DEL or C1), which a terminal may act on when
// it is pasted, whatever the quotes around it.
bool hasControlCharacters(const QString& text);

}  // namespace ShellQuote
