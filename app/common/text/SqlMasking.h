#pragma once

#include <QString>

// Hides secrets in SQL before it is written to a log line: the string literal after PASSWORD
// (also "PASSWORD =", "PASSWORD FOR user =", "PASSWORD('…')"), after IDENTIFIED BY (also
// IDENTIFIED WITH plugin BY, and a bare word as Oracle allows), after SECRET, and the current
// password after REPLACE that follows one of them, becomes '***'; so does the literal after a
// charset introducer (_utf8mb4'…') or in a prefixed form (N'…', E'…', U&'…'). In DuckDB's
// CREATE SECRET the values of the options that carry key material (TOKEN, SESSION_TOKEN, SECRET,
// KEY_ID, ACCOUNT_KEY, CONNECTION_STRING, CLIENT_SECRET and the like) are masked, quoted or
// bare, and so are the values of a MAP option (request headers). Keywords inside literals, quoted names and comments do not count. Where quoting is ambiguous between engines
// (backslash escapes, # comments) every reading is masked.
QString maskSqlSecrets(const QString& sql);
