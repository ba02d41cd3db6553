#pragma once

#include "database/SqlStatementSplitter.h"

#include <QList>
#include <QString>
#include <QStringList>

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
    // A run of statements for callers that may run only one (automation): comment-only
    // statements are dropped, more than one remaining is refused, the one left must pass.
    static Verdict checkRun(const QStringList& statements);
    static Verdict checkRun(const QList<SQLStatementSplitter::Statement>& statements);
    // Whether the text holds nothing but white space and comments, however it is read.
    static bool isCommentOnly(const QString& statement);
};
