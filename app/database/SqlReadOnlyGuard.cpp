#include "database/SqlReadOnlyGuard.h"

#include "database/SqlScan.h"

#include <functional>

using namespace sqlscan;

namespace {

// Work bound of one verdict: the text's length times its readings. Past it the statement is
// refused rather than checked slowly.
constexpr qint64 kGuardWorkLimit = 64 * 1024 * 1024;

QSet<QString> guardWords(std::initializer_list<const char*> words) {
    QSet<QString> set;
    for (const char* w : words) set.insert(QString::fromLatin1(w));
    return set;
}

SQLReadOnlyGuard::Verdict guardAllowed() {
    return {true, QString()};
}

SQLReadOnlyGuard::Verdict guardRefused(const char* why) {
    return {false, QString::fromLatin1(why)};
}

// Every reading of the text worth trying: each option whose trigger character occurs in the
// text is tried both (or every) way.
std::vector<Flags> guardReadings(const QString& text) {
    std::vector<Flags> out{Flags{}};
    const auto vary = [&](bool present, const std::function<std::vector<Flags>(const Flags&)>& variants) {
        if (!present) return;
        std::vector<Flags> next;
        for (const Flags& f : out)
            for (const Flags& v : variants(f)) next.push_back(v);
        out.swap(next);
    };
    vary(text.contains(u'\\'), [](const Flags& f) {
        std::vector<Flags> v;
        for (Backslash b : {Backslash::none, Backslash::single, Backslash::singleDouble, Backslash::all,
                            Backslash::ePrefix}) {
            Flags g = f;
            g.backslash = b;
            v.push_back(g);
        }
        return v;
    });
    const auto both = [](bool Flags::*member) {
        return [member](const Flags& f) {
            Flags off = f, on = f;
            off.*member = false;
            on.*member = true;
            return std::vector<Flags>{off, on};
        };
    };
    vary(text.contains(u'#'), both(&Flags::hashComments));
    vary(text.contains(u'$'), [](const Flags& f) {
        Flags off = f, on = f, outsideNames = f;
        off.dollarQuotes = false;
        on.dollarQuotes = true;
        outsideNames.dollarQuotes = outsideNames.dollarNotInNames = true;
        return std::vector<Flags>{off, on, outsideNames};
    });
    vary(text.contains(u'`'), both(&Flags::backtickQuotes));
    vary(text.contains(u'['), [](const Flags& f) {
        Flags off = f, on = f, doubling = f;
        off.bracketQuotes = false;
        on.bracketQuotes = true;
        doubling.bracketQuotes = doubling.bracketDoubling = true;
        return std::vector<Flags>{off, on, doubling};
    });
    vary(text.count(QLatin1String("/*")) >= 2, both(&Flags::nestedComments));
    vary(text.contains(QLatin1String("--")), both(&Flags::dashNeedsSpace));
    vary(text.contains(QLatin1String("/*!")) || text.contains(QLatin1String("/*M!")),
         both(&Flags::executableComments));
    return out;
}

// Text that would lift the read-only session wherever it stands, literals included.
bool guardLiftsReadOnly(const QString& text) {
    static const char* const names[] = {"set_config", "default_transaction_read_only", "transaction_read_only",
                                        "tx_read_only", "query_only"};
    for (const char* name : names)
        if (text.contains(QLatin1String(name), Qt::CaseInsensitive)) return true;
    // PostgreSQL's U&"…" names a function by escapes (U&"set\005fconfig").
    return text.contains(QLatin1String("U&\""), Qt::CaseInsensitive);
}

// PostgreSQL's large-object functions that create, change, remove or export one: they write
// whatever the transaction's mode, so their names are refused wherever they stand.
bool guardWritesLargeObjects(const QString& text) {
    static const char* const names[] = {"lo_creat", "lo_from_bytea", "lo_import", "lo_export", "lo_unlink",
                                        "lo_put",   "lo_truncate",   "lowrite",   "lo_write"};
    for (const char* name : names)
        if (text.contains(QLatin1String(name), Qt::CaseInsensitive)) return true;
    return false;
}

SQLReadOnlyGuard::Verdict guardSession(const Reading& r) {
    const QStringList& words = r.keywords.isEmpty() ? r.allWords : r.keywords;
    const QString& first = words.first();
    const QStringList rest = r.allWords.mid(1);
    if (first == QLatin1String("BEGIN") || first == QLatin1String("START")) {
        static const QSet<QString> allowed = guardWords(
            {"TRANSACTION", "TRAN", "WORK", "ISOLATION", "LEVEL", "SERIALIZABLE", "REPEATABLE", "READ", "COMMITTED",
             "UNCOMMITTED", "ONLY", "DEFERRABLE", "NOT", "DEFERRED", "IMMEDIATE", "EXCLUSIVE", "WITH", "CONSISTENT",
             "SNAPSHOT"});
        for (const QString& w : rest)
            if (!allowed.contains(w)) return guardRefused("may write");
        return guardAllowed();
    }
    if (first == QLatin1String("END")) {
        for (const QString& w : rest)
            if (w != QLatin1String("TRANSACTION") && w != QLatin1String("WORK")) return guardRefused("may write");
        return guardAllowed();
    }
    if (first == QLatin1String("SET")) {
        static const QSet<QString> refused =
            guardWords({"GLOBAL", "PERSIST", "PERSIST_ONLY", "PASSWORD", "ROLE", "AUTHORIZATION"});
        if (r.hasQuotedIdentifier) return guardRefused("changes a setting it cannot check");
        for (qsizetype i = 0; i < r.allWords.size(); ++i) {
            const QString& w = r.allWords[i];
            if (refused.contains(w) || w.contains(QLatin1String("READ_ONLY")) ||
                w.contains(QLatin1String("QUERY_ONLY")))
                return guardRefused("changes a setting it cannot check");
            if (w == QLatin1String("READ") && i + 1 < r.allWords.size() && r.allWords[i + 1] == QLatin1String("WRITE"))
                return guardRefused("lifts the read-only session");
        }
        return guardAllowed();
    }
    static const QSet<QString> plain = guardWords({"COMMIT", "ROLLBACK", "SAVEPOINT", "RELEASE", "USE"});
    if (plain.contains(first)) return guardAllowed();
    return guardRefused("may write");
}

// The words of a reading from keyword `from` on (to the end) or up to it (the rest dropped).
Reading guardSlice(const Reading& r, qsizetype keyword, bool tail) {
    const qsizetype word = r.keywordAt[keyword];
    Reading out;
    out.codeStretches = r.codeStretches;
    out.hasCode = true;
    if (tail) {
        out.keywords = r.keywords.mid(keyword);
        out.allWords = r.allWords.mid(word);
        for (qsizetype i = keyword; i < r.keywordAt.size(); ++i) out.keywordAt << r.keywordAt[i] - word;
        out.hasQuotedIdentifier = r.hasQuotedIdentifier;
        out.quotedAfterWords = r.quotedAfterWords < 0 ? -1 : qMax<qsizetype>(r.quotedAfterWords - word, 0);
    } else {
        out.keywords = r.keywords.mid(0, keyword);
        out.allWords = r.allWords.mid(0, word);
        out.keywordAt = r.keywordAt.mid(0, keyword);
        out.hasQuotedIdentifier = r.quotedAfterWords >= 0 && r.quotedAfterWords <= word;
        out.quotedAfterWords = out.hasQuotedIdentifier ? r.quotedAfterWords : -1;
    }
    return out;
}

SQLReadOnlyGuard::Verdict guardReading(const Reading& r) {
    if (r.codeStretches > 1) return guardRefused("holds more than one statement");
    if (!r.hasCode) return guardAllowed();
    if (r.keywords.isEmpty() && r.allWords.isEmpty()) return guardRefused("may write");
    // SET STATEMENT … FOR runs the statement after FOR with those settings: both parts are
    // judged, the statement as it would be alone.
    if (r.keywords.size() >= 2 && r.keywords[0] == QLatin1String("SET") &&
        r.keywords[1] == QLatin1String("STATEMENT")) {
        const qsizetype at = r.keywords.indexOf(QLatin1String("FOR"), 2);
        if (at < 0 || at + 1 >= r.keywords.size()) return guardRefused("may write");
        const SQLReadOnlyGuard::Verdict settings = guardSession(guardSlice(r, at, false));
        if (!settings.allowed) return settings;
        return guardReading(guardSlice(r, at + 1, true));
    }
    if (SQLStatementSplitter::readsByWords(r.keywords, r.allWords)) return guardAllowed();
    return guardSession(r);
}

}  // namespace

SQLReadOnlyGuard::Verdict SQLReadOnlyGuard::verdict(const QString& statement) {
    if (statement.contains(QChar(u'\0'))) return guardRefused("holds a NUL character");
    if (guardLiftsReadOnly(statement)) return guardRefused("lifts the read-only session");
    if (guardWritesLargeObjects(statement)) return guardRefused("writes large objects");
    const std::vector<Flags> readings = guardReadings(statement);
    if (qint64(readings.size()) * qMax<qint64>(statement.size(), 1) > kGuardWorkLimit)
        return guardRefused("is too long to check");
    for (const Flags& f : readings) {
        const Verdict v = guardReading(read(statement, f));
        if (!v.allowed) return v;
    }
    return guardAllowed();
}

bool SQLReadOnlyGuard::isCommentOnly(const QString& statement) {
    const std::vector<Flags> readings = guardReadings(statement);
    if (qint64(readings.size()) * qMax<qint64>(statement.size(), 1) > kGuardWorkLimit) return false;
    for (const Flags& f : readings)
        if (read(statement, f).hasCode) return false;
    return true;
}

SQLReadOnlyGuard::Verdict SQLReadOnlyGuard::checkRun(const QStringList& statements) {
    QStringList left;
    for (const QString& s : statements)
        if (!isCommentOnly(s)) left << s;
    if (left.size() > 1) return guardRefused("holds more than one statement");
    if (left.isEmpty()) return guardAllowed();
    return verdict(left.first());
}

SQLReadOnlyGuard::Verdict SQLReadOnlyGuard::checkRun(const QList<SQLStatementSplitter::Statement>& statements) {
    QStringList texts;
    for (const auto& s : statements) texts << s.sql;
    return checkRun(texts);
}
