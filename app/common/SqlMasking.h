#pragma once

#include <QString>

// Hides secrets in SQL before it is written to a log line: the string literal after PASSWORD
// (also "PASSWORD =", "PASSWORD FOR user =", "PASSWORD('…')"), after IDENTIFIED BY (also
// IDENTIFIED WITH plugin BY, and a bare word as Oracle allows), after SECRET, and the current
// password after REPLACE that follows one of them, becomes '***'. Keywords inside literals,
// quoted names and comments do not count. Where quoting is ambiguous between engines
// (backslash escapes, # comments) every reading is masked.
QString maskSqlSecrets(const QString& sql);
