#pragma once

#include "database/session/SqlEngine.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// Pure functions over SQL text: splitting a script into statements, the keywords of a
// statement, the read and row tests, one-line summaries. Text is walked by code point: the
// syntax characters are ASCII and servers read bytes, so a quote stays a quote whatever
// combining mark follows it. Line ends are LF, CR, and CR LF counted once. Any thread.
class SQLStatementSplitter {
public:
    SQLStatementSplitter() = delete;

    struct Statement {
        // Without its ";", trimmed; never empty.
        QString sql;
        // 1-based line of its first non-white-space character.
        int line = 1;
        // Not SQL: a psql meta-command line (\set, \gset, \copy…) or the data lines of a
        // COPY … FROM STDIN, which the engine is never sent.
        bool notSql = false;
        bool operator==(const Statement& other) const = default;
    };

    struct Options {
        bool backtickQuotes = false;
        bool bracketQuotes = false;
        bool hashComments = false;
        bool dollarQuotes = false;
        bool backslashEscapes = false;
        // PostgreSQL's own reading: backslash escapes in E'…' (in every '…' while the script has
        // standard_conforming_strings off), x$a$ a name, ";" inside parentheses and BEGIN
        // ATOMIC … END bodies kept, psql meta-command lines and COPY … FROM STDIN data apart.
        bool postgres = false;
        bool operator==(const Options& other) const = default;

        // What the database tab splits an engine's scripts with.
        static Options forEngine(SQLEngine engine);
    };

    static QList<Statement> split(const QString& script, const Options& options);
    // Upper-cased words (letters of any script and "_") at parenthesis depth 0, outside
    // quotes, brackets and comments, in order. The bodies of /*! */ and /*M! */ are code.
    static QStringList keywords(const QString& statement);
    // Every word at any depth, in order (the same scan as keywords()).
    static QStringList allWords(const QString& statement);

    // Whether the statement only reads. Counts as writing: a WITH holding a data or schema
    // change at any depth, SELECT or a reading WITH with INTO, EXPLAIN ANALYZE of a non-read;
    // a statement whose words all lie in parentheses is judged by all its words.
    static bool isReadOnly(const QString& statement);
    // Whether the statement may return rows: whatever plainly reads (EXPLAIN's plan and a
    // WITH's SELECT included), the row keywords first, RETURNING or OUTPUT anywhere at depth 0.
    static bool returnsRows(const QString& statement);
    // One line for logs: secrets masked, comments dropped, literals shown as '…', white space
    // runs as one space; at `limit` characters (limit + 1 with a pending space) cut with "…".
    static QString summary(const QString& statement, int limit);

    static const QSet<QString>& readKeywords();
    static const QSet<QString>& rowKeywords();
    static const QSet<QString>& sessionKeywords();

    // The read test on a keyword list and the statement's every word (shared with the
    // read-only guard, which runs it on several readings of one text).
    static bool readsByWords(const QStringList& keywords, const QStringList& allWords);
};
