#pragma once

#include "database/statements/SqlStatementSplitter.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// The statements one server session holds prepared as reads, by name, so that EXECUTE of one of
// them may run on a read-only connection. Its owner feeds it every statement that session ran
// without an error: PREPARE name AS <read> adds the name; PREPARE of anything else, DEALLOCATE
// and DISCARD take names away (all of them when the name cannot be read). A name written in
// quotes is never held. Pure; any thread.
class SQLPreparedReads {
public:
    void ran(const QString& statement);
    // `upperName`: the name as the guard reads it, in upper case.
    bool holds(QStringView upperName) const { return names_.contains(upperName.toString()); }
    bool isEmpty() const { return names_.isEmpty(); }

private:
    QSet<QString> names_;
};

// Whether a statement may run on a read-only connection: the database tab and the automation
// query verb ask it before anything reaches the server. It fails closed: a statement is allowed
// only when every way a server might read its text (backslash escapes or not, "#" and "--"
// comments, dollar quotes, brackets, nested or flat comments, /*! */ as code or comment) shows
// one statement that only reads, a comment, or a session statement that cannot lift the
// read-only session. Pure; any thread.
class SQLReadOnlyGuard {
public:
    SQLReadOnlyGuard() = delete;

    struct Verdict {
        bool allowed = false;
        // Why it was refused, a short phrase for the caller's message; "" when allowed.
        QString reason;
        explicit operator bool() const { return allowed; }
    };

    static Verdict verdict(const QString& statement);
    // The same on a session that holds `prepared`: EXECUTE of a read prepared there is allowed,
    // any other EXECUTE refused.
    static Verdict verdict(const QString& statement, const SQLPreparedReads& prepared);
    // A run of statements for callers that may run only one (automation): comment-only
    // statements are dropped, more than one remaining is refused, the one left must pass.
    static Verdict checkRun(const QStringList& statements);
    static Verdict checkRun(const QList<SQLStatementSplitter::Statement>& statements);
    // Whether the text holds nothing but white space and comments, however it is read.
    static bool isCommentOnly(const QString& statement);
};
