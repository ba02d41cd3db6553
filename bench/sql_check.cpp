// The read-only check and the statement splitter on large texts: their time against the goal
// (a 1 MB statement checked in under 50 ms) and how it grows with the text (linear: doubling the
// text about doubles the time), and beside SQLite's sqlite3_complete16 reading the same text
// (within 3 times its time). Its own main; prints each figure beside its goal.
#include "BenchHome.h"
#include "BenchReport.h"
#include "BenchTiming.h"
#include "database/statements/SqlReadOnlyGuard.h"
#include "database/statements/SqlStatementSplitter.h"

#include <QElapsedTimer>
#include <QString>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int runsPerFigure = 5;

// A SELECT of about `bytes` characters built from repeats of `piece`.
QString selectOf(const QString& piece, qsizetype bytes) {
    QString text = QStringLiteral("SELECT '");
    text.reserve(bytes + 64);
    while (text.size() < bytes) text += piece;
    return text + QStringLiteral("'");
}

// A script of about `bytes` characters: many short statements with every kind of quote.
QString scriptOf(qsizetype bytes) {
    const QString statement =
        QStringLiteral("SELECT id, `name`, \"x\", [y] FROM t WHERE a = 'it''s; \\\\' AND b = $$;$$ -- note; here\n"
                       "/* a; comment */ AND c = 1;\n");
    QString text;
    text.reserve(bytes + statement.size());
    while (text.size() < bytes) text += statement;
    return text;
}

int failures = 0;

void report(const char* what, double ms, double goalMs) {
    const bool met = ms < goalMs;
    if (!met) ++failures;
    std::printf("%-58s %9.2f ms   goal < %.0f ms   %s\n", what, ms, goalMs, met ? "met" : "MISSED");
    bench::tableRow(std::string("sql_check ") + what, bench::format("%.2f ms (best of %d)", ms, runsPerFigure), "-", {},
                    bench::format("< %.0f ms", goalMs), met);
}

// Five rounds, the smaller and the larger text taking turns; the ratio is the median round's.
double reportGrowth(const char* what, const std::function<void()>& small, const std::function<void()>& large) {
    const GrowthRounds g = growthRounds(5, runsPerFigure, small, large);
    std::vector<double> ratios;
    for (size_t i = 0; i < g.small.size(); ++i) ratios.push_back(g.large[i] / std::max(g.small[i], 1e-3));
    const double ratio = bench::medianOf(ratios);
    const bool met = ratio < 3.0;
    if (!met) ++failures;
    std::printf("%-58s %9.2f x    goal < 3 x (linear: 2 x)   %s\n", what, ratio, met ? "met" : "MISSED");
    bench::tableRow(std::string("sql_check ") + what, bench::format("%.2f ms", bench::medianOf(g.large)),
                    bench::format("smaller %.2f ms", bench::medianOf(g.small)), ratios, "ratio < 3 (linear: 2)", met);
    return bench::medianOf(g.large);
}

// The check against sqlite3_complete16 over the same text, the two taking turns round by round.
void reportAgainstSqlite(const char* what, const QString& text) {
    constexpr int rounds = 7;
    std::vector<double> ours, theirs;
    volatile int sink = 0;
    for (int r = 0; r < rounds; ++r) {
        ours.push_back(bestMs(runsPerFigure, [&] { sink = sink + int(SQLReadOnlyGuard::verdict(text).allowed); }));
        theirs.push_back(bestMs(runsPerFigure, [&] { sink = sink + sqlite3_complete16(text.utf16()); }));
    }
    const std::vector<double> ratio = bench::ratios(ours, theirs);
    const bool met = bench::medianOf(ratio) < 3.0;
    if (!met) ++failures;
    std::printf("%-58s %9.2f ms   sqlite3_complete16 %.2f ms   %.2f x   goal < 3 x   %s\n", what, bench::medianOf(ours),
                bench::medianOf(theirs), bench::medianOf(ratio), met ? "met" : "MISSED");
    bench::tableRow(std::string("sql_check ") + what + " against sqlite3_complete16",
                    bench::format("%.2f ms", bench::medianOf(ours)), bench::format("%.2f ms", bench::medianOf(theirs)),
                    ratio, "ratio < 3", met);
}

}  // namespace

int main() {
    const bench::PrivateHome home;
    const qsizetype mb = 1024 * 1024;
    const QString slashDollar = selectOf(QStringLiteral("\\$"), mb);
    const QString everyTrigger = selectOf(QStringLiteral("\\ # $ ` [ /* -- /*! name, 42, "), mb);
    const QString small = QStringLiteral("SELECT '") +
                          QStringLiteral("\\ # $ ` [ /* -- /*! ").repeated(44 * 1024 / 20) + QStringLiteral("'");

    std::printf("read-only check\n");
    report("44 KB SELECT with \\ # $ ` [ /* -- /*!", bestMs(runsPerFigure, [&] { SQLReadOnlyGuard::verdict(small); }),
           50);
    // The openers of every server's comments and quotes on the line before a long SELECT of
    // short words, and inside its literal: every reading must stay one pass, so doubling the
    // text about doubles the time.
    const QString openers = QStringLiteral("-- \\ # $ ` /* /* /*!");
    const auto wordsAfterOpeners = [&](qsizetype chars) {
        QString text = openers + QStringLiteral("\nSELECT a");
        text.reserve(chars + openers.size() + 8);
        while (text.size() < chars + openers.size()) text += QStringLiteral(" a");
        return text;
    };
    const QString words100k = wordsAfterOpeners(100'000);
    report("100,000-character SELECT of words, openers on the line before",
           bestMs(runsPerFigure, [&] { SQLReadOnlyGuard::verdict(words100k); }), 50);
    const QString inLiteral = QStringLiteral("SELECT '") + openers + QString(100'000, u'x') + QStringLiteral("'");
    report("100,000-character SELECT, openers in its literal",
           bestMs(runsPerFigure, [&] { SQLReadOnlyGuard::verdict(inLiteral); }), 50);
    const QString words200k = wordsAfterOpeners(200'000);
    const QString words400k = wordsAfterOpeners(400'000);
    reportGrowth(
        "growth from 200,000 to 400,000 characters of words", [&] { SQLReadOnlyGuard::verdict(words200k); },
        [&] { SQLReadOnlyGuard::verdict(words400k); });
    const double slash = bestMs(runsPerFigure, [&] { SQLReadOnlyGuard::verdict(slashDollar); });
    report("1 MB SELECT of \\ and $", slash, 50);
    const double every = bestMs(runsPerFigure, [&] { SQLReadOnlyGuard::verdict(everyTrigger); });
    report("1 MB SELECT with every quote and comment opener", every, 50);
    // Code rather than one long literal: short names, quotes and comments of every kind.
    QString code = QStringLiteral("SELECT 1");
    while (code.size() < mb) code += QStringLiteral(", a1, \"b\", `c`, [d], 'e\\'', x$y, $1 -- n\n /* c */ 42");
    report("1 MB SELECT of short names, quotes and comments",
           bestMs(runsPerFigure, [&] { SQLReadOnlyGuard::verdict(code); }), 50);
    const QString everyTwice = selectOf(QStringLiteral("\\ # $ ` [ /* -- /*! name, 42, "), 2 * mb);
    reportGrowth(
        "growth from 1 MB to 2 MB", [&] { SQLReadOnlyGuard::verdict(everyTrigger); },
        [&] { SQLReadOnlyGuard::verdict(everyTwice); });

    std::printf("read-only check beside sqlite3_complete16\n");
    // A script of many short statements, and the 1 MB statements above.
    const QString statements = scriptOf(mb);
    reportAgainstSqlite("1 MB of statements", statements);
    reportAgainstSqlite("1 MB SELECT of short names, quotes and comments", code);
    reportAgainstSqlite("1 MB SELECT with every quote and comment opener", everyTrigger);
    reportAgainstSqlite("1 MB SELECT of \\ and $", slashDollar);
    const QString words1m = wordsAfterOpeners(mb);
    reportAgainstSqlite("1 MB SELECT of words, openers on the line before", words1m);
    // Short stretches that the servers read differently (a backslash in a quote, "#" and "--x",
    // dollar tags, brackets, /*! */), so that the flavours part at each and meet again after it.
    QString parting = QStringLiteral("SELECT 1");
    while (parting.size() < mb)
        parting += QStringLiteral(", 'a\\' -- x\n, \"b\\\"\", `c`, [d]] ], x # y\n, $t$ ' $t$, /*! 1 */ 2, e'\\''");
    reportAgainstSqlite("1 MB SELECT built to part the flavours", parting);

    std::printf("splitter\n");
    const auto options = SQLStatementSplitter::Options::forEngine(SQLEngine::mysql);
    const QString script = scriptOf(5 * mb);
    const QString scriptHalf = scriptOf(5 * mb / 2);
    const double whole = reportGrowth(
        "growth from 2.5 MB to 5 MB", [&] { SQLStatementSplitter::split(scriptHalf, options); },
        [&] { SQLStatementSplitter::split(script, options); });
    std::printf("%-58s %9.2f ms   (%lld statements)\n", "5 MB script", whole,
                static_cast<long long>(SQLStatementSplitter::split(script, options).size()));
    return failures == 0 ? 0 : 1;
}
