// The read-only guard against PostgreSQL's own regression SQL (src/test/regress/sql/*.sql of the
// release the peer runs; scripts/pg-regress-corpus.sh fetches it and names its folder in
// ORVEL_PG_REGRESS_SQL). Each file runs in order on a read-write connection to a throw-away
// database made from one that holds the suite's base tables (test_setup.sql), so each statement
// meets the schema it expects. Before each statement runs there, the guard judges it; what it
// allows runs first on a read-only connection to the same database, where the core's own check
// runs too, and the server never refuses it as a write there.
#include "CoreSqlCalls.h"
#include "database/statements/SqlReadOnlyGuard.h"
#include "database/statements/SqlStatementSplitter.h"
#include "qx.h"
#include "support/Peers.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace guard_regress_peers_test {

namespace {

using coresql::Json;
using coresql::take;

// Each statement stops at the core's row limit: the corpus's large reads need not come whole.
Json run(int64_t h, const std::string& sql) { return coresql::run(h, sql, true); }

std::string errorOf(const Json& r) { return r.value("error", std::string()); }

int64_t open(const orveltest::Peer& p, const std::string& database, const std::string& tls) {
    const Json r = take(QXSQLConnect("postgres", p.get("host").c_str(), p.get("user").c_str(),
                                     p.get("password").c_str(), database.c_str(), p.port(), tls.c_str()));
    EXPECT_TRUE(r.value("ok", false)) << database << ": " << r.dump();
    return r.value("handle", int64_t(0));
}

// The statements of one file as psql would send them: the product's PostgreSQL splitter, which
// honours quotes, dollar quotes, nested comments and BEGIN ATOMIC bodies and sets psql's
// meta-command lines and COPY … FROM STDIN data (up to "\.") apart; those are left out. A query
// psql sends at a \g, \gx, \gset, \gexec, \gdesc or \crosstabview at the end of its last
// line ends there, as at a ";".
std::vector<SQLStatementSplitter::Statement> statementsOf(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    static const QRegularExpression sendsQuery(
        QStringLiteral(R"((?m)^([^\\\n][^\n]*?)\s\\(?:gx?|gset|gexec|gdesc|crosstabview)\b[^\n]*$)"));
    const QString text = QString::fromUtf8(f.readAll()).replace(sendsQuery, QStringLiteral("\\1;"));
    std::vector<SQLStatementSplitter::Statement> out;
    for (const auto& s :
         SQLStatementSplitter::split(text, SQLStatementSplitter::Options::forEngine(SQLEngine::postgres)))
        if (!s.notSql) out.push_back(s);
    return out;
}

// Whatever a statement does, it gives up within these; a file whose statements wait on the
// read-write session's open transaction costs seconds, not the run.
const char* const kLimits[] = {"statement_timeout = '10s'", "lock_timeout = '2s'",
                               "idle_in_transaction_session_timeout = '60s'"};
// Files run side by side, each in a database of its own.
constexpr int kWorkers = 4;
// No file starts after this, and the test fails saying how far it came: a safety net above the
// statements' own limits, so no server stalls a run by hand without end.
constexpr auto kTotalBound = std::chrono::minutes(90);

struct Tally {
    int files = 0;
    int judged = 0;
    int allowed = 0;
    int ranReadOnly = 0;
    int refusedByCore = 0;
    // The core's reasons, each with how often it came and its first statement.
    std::map<std::string, std::pair<int, std::string>> coreReasons;
    int ranReadWrite = 0;
    std::vector<std::string> holes;

    void add(const Tally& o) {
        files += o.files;
        judged += o.judged;
        allowed += o.allowed;
        ranReadOnly += o.ranReadOnly;
        refusedByCore += o.refusedByCore;
        for (const auto& [why, seen] : o.coreReasons) {
            auto& mine = coreReasons.try_emplace(why, 0, seen.second).first->second;
            mine.first += seen.first;
        }
        ranReadWrite += o.ranReadWrite;
        holes.insert(holes.end(), o.holes.begin(), o.holes.end());
    }
};

// A fresh database made from `from`, with the limits its sessions start with.
bool makeDatabase(int64_t admin, const std::string& name, const std::string& from) {
    run(admin, "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    const Json made = run(admin, "CREATE DATABASE " + name + (from.empty() ? "" : " TEMPLATE " + from));
    EXPECT_TRUE(made.value("ok", false)) << name << ": " << made.dump();
    if (!made.value("ok", false)) return false;
    for (const char* limit : kLimits) run(admin, "ALTER DATABASE " + name + " SET " + limit);
    return true;
}

// One file, in order: the guard's verdict, the read-only run of what it allows (a session that
// follows the file's SET and PREPARE as far as the guard lets it), then the read-write run that
// moves the file on.
Tally runFile(const orveltest::Peer& p, const std::string& db, const QString& path, const std::string& file,
              bool judge) {
    Tally tally;
    const int64_t rw = open(p, db, "require");
    const int64_t ro = judge ? open(p, db, "require;readonly=1") : 0;
    if (rw > 0 && (!judge || ro > 0)) {
        SQLPreparedReads prepared;
        for (const auto& s : statementsOf(path)) {
            const std::string sql = s.sql.toStdString();
            if (judge) {
                ++tally.judged;
                if (SQLReadOnlyGuard::verdict(s.sql, prepared)) {
                    ++tally.allowed;
                    const Json r = run(ro, sql);
                    const std::string error = errorOf(r);
                    if (r.value("ok", false)) {
                        ++tally.ranReadOnly;
                        prepared.ran(s.sql);
                    } else if (error.find("this connection is read-only") != std::string::npos) {
                        ++tally.refusedByCore;
                        auto& seen =
                            tally.coreReasons.try_emplace(error, 0, file + ":" + std::to_string(s.line)).first->second;
                        ++seen.first;
                    }
                    if (error.find("read-only transaction") != std::string::npos)
                        tally.holes.push_back(file + ":" + std::to_string(s.line) + ": " + sql + "\n  " + error);
                    // Each statement stands alone there: nothing it opened waits for the next.
                    if (r.value("inTransaction", false)) run(ro, "ROLLBACK");
                }
            }
            if (run(rw, sql).value("ok", false)) ++tally.ranReadWrite;
        }
    }
    if (ro > 0) QXSQLClose(ro);
    if (rw > 0) QXSQLClose(rw);
    return tally;
}

TEST(GuardAgainstRegressionSql, NoStatementTheGuardAllowsIsRefusedAsAWrite) {
    const QString folder = QString::fromLocal8Bit(qgetenv("ORVEL_PG_REGRESS_SQL"));
    if (folder.isEmpty()) {
        const char* why = "ORVEL_PG_REGRESS_SQL names no folder of PostgreSQL's regression SQL (export "
                          "ORVEL_PG_REGRESS_SQL=$(bash scripts/pg-regress-corpus.sh))";
        std::printf("\norvel-test-skip: %s\n", why);
        std::fflush(stdout);
        GTEST_SKIP() << why;
    }
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty()) << "no .sql file in " << folder.toStdString();
    const auto p = orveltest::requirePeer("postgres");
    const int64_t admin = open(p, "", "require");
    ASSERT_GT(admin, 0);
    const std::string suffix = std::to_string(::getpid());
    const std::string base = "orvel_regress_base_" + suffix;

    // The suite's base tables, once (their rows come from data files the corpus does not hold).
    const QString setup = QDir(folder).filePath(QStringLiteral("test_setup.sql"));
    ASSERT_TRUE(makeDatabase(admin, base, ""));
    if (QFile::exists(setup)) runFile(p, base, setup, "test_setup.sql", false);

    Tally total;
    std::mutex mu;  // guards total, next and stoppedAt, and the admin handle's use
    int next = 0;
    QString stoppedAt;
    const auto deadline = std::chrono::steady_clock::now() + kTotalBound;
    const auto worker = [&](int w) {
        const std::string db = "orvel_regress_" + suffix + "_" + std::to_string(w);
        for (;;) {
            QString name;
            {
                std::lock_guard lock(mu);
                if (next >= files.size() || !stoppedAt.isEmpty()) return;
                if (std::chrono::steady_clock::now() > deadline) {
                    stoppedAt = files[next];
                    return;
                }
                name = files[next++];
                // CREATE DATABASE copies the template while no one else does.
                if (!makeDatabase(admin, db, base)) return;
            }
            const auto started = std::chrono::steady_clock::now();
            const Tally t = runFile(p, db, QDir(folder).filePath(name), name.toStdString(), true);
            std::lock_guard lock(mu);
            total.add(t);
            ++total.files;
            std::printf("%s: %d statements, %d allowed, %.1f s\n", qPrintable(name), t.judged, t.allowed,
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
            std::fflush(stdout);
            run(admin, "DROP DATABASE IF EXISTS " + db + " WITH (FORCE)");
        }
    };
    std::vector<std::thread> threads;
    for (int w = 0; w < kWorkers; ++w) threads.emplace_back(worker, w);
    for (std::thread& t : threads) t.join();
    run(admin, "DROP DATABASE IF EXISTS " + base + " WITH (FORCE)");
    // What the regression SQL made beside its databases (roles, tablespaces) ends with the peer,
    // which is this run's alone.
    QXSQLClose(admin);

    std::printf("regression SQL: %d of %lld files, %d statements judged, %d allowed, %d ran on the read-only "
                "connection, %d refused there by the core's check, %d ran on the read-write connection, %zu "
                "refused by the server as writes\n",
                total.files, static_cast<long long>(files.size()), total.judged, total.allowed, total.ranReadOnly,
                total.refusedByCore, total.ranReadWrite, total.holes.size());
    // What the core's check refused of what the guard let through, most frequent first: where a
    // harmless read meets friction.
    std::vector<std::pair<int, std::string>> reasons;
    for (const auto& [why, seen] : total.coreReasons)
        reasons.emplace_back(seen.first, why.substr(0, 160) + " (first at " + seen.second + ")");
    std::sort(reasons.rbegin(), reasons.rend());
    for (size_t k = 0; k < reasons.size() && k < 25; ++k)
        std::printf("  %5d  %s\n", reasons[k].first, reasons[k].second.c_str());
    EXPECT_TRUE(stoppedAt.isEmpty()) << "the corpus did not finish within its bound; stopped before "
                                     << stoppedAt.toStdString();
    for (const std::string& hole : total.holes) ADD_FAILURE() << "the guard allowed a write:\n" << hole;
    EXPECT_GT(total.ranReadOnly, 0);
}

}  // namespace

}  // namespace guard_regress_peers_test
