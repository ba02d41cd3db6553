// A query reply through the C interface against psql writing the same rows, the core's encoding
// and the app's decode of it, and the peak memory of a reply of large rows.
//
//   query_reply_bench [rounds]
//
// Uses the PostgreSQL test server named by $ORVEL_PG_ENV or $ORVEL_PEERS_DIR/postgres/env (the
// env file the test fixture writes), else starts one with tests/peers/postgres.sh and stops it
// at the end. Rounds are interleaved (ours, psql, psql SELECT 1) so a load that changes during
// the run weighs on both sides; the figures are medians.
#include "BenchHome.h"
#include "database/session/SqlReplies.h"
#include "database/session/SqlSession.h"
#include "database/session/StreamedQuery.h"
#include "qx.h"
#include "sql/sql_exec.h"

#include "BenchPostgres.h"
#include "BenchReport.h"

#include <libpq-fe.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#ifndef ORVEL_SOURCE_DIR
#error "ORVEL_SOURCE_DIR must name the source tree"
#endif

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Runs a program with stdout to /dev/null; its wall time in ms, negative when it failed.
double runTimed(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double t = ms(Clock::now() - start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1;
}

std::string psqlPath() {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql"))
        if (std::filesystem::exists(e.path() / "bin/psql")) found.push_back((e.path() / "bin/psql").string());
    std::sort(found.begin(), found.end());
    return found.empty() ? std::string("psql") : found.back();
}

std::string wideQuery() {
    std::string q = "SELECT g";
    for (int i = 1; i < 20; ++i) q += ", md5((g*" + std::to_string(i) + ")::text) AS c" + std::to_string(i);
    return q + " FROM generate_series(1,5000) g";
}

int64_t connectCore(const std::map<std::string, std::string>& e) {
    char* raw = QXSQLConnect("postgres", e.at("host").c_str(), e.at("user").c_str(), e.at("password").c_str(),
                             e.at("database").c_str(), std::stoi(e.at("port")), "disable");
    const auto reply = nlohmann::json::parse(raw);
    std::free(raw);
    if (!reply.value("ok", false)) {
        std::fprintf(stderr, "connect failed: %s\n", reply.dump().c_str());
        std::exit(1);
    }
    return reply.at("handle").get<int64_t>();
}

// The peak resident size (kB) of a child that runs one query and reports the reply's size.
struct PeakRun {
    long peakKb = 0;
    long baseKb = 0;
    size_t replyBytes = 0;
    bool truncated = false;
    size_t rows = 0;
};

long statusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n);
    return 0;
}

long residentKb() { return statusKb("VmRSS:"); }

PeakRun peakOf(const std::map<std::string, std::string>& e, const std::string& sql) {
    int fds[2];
    if (::pipe(fds) != 0) std::exit(1);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        PeakRun r;
        const int64_t h = connectCore(e);
        r.baseKb = residentKb();
        char* raw = QXSQLQuery(h, sql.c_str(), 1, 0);
        r.replyBytes = std::strlen(raw);
        const char* rowsKey = std::strstr(raw, "\"rows\":[");
        if (rowsKey) {
            // Rows are counted on the text: each row is a list of texts that hold no "],[".
            r.rows = 1;
            for (const char* p = rowsKey; (p = std::strstr(p, "\"],[")) != nullptr; ++p) ++r.rows;
        }
        r.truncated = std::strstr(raw, "\"truncated\":true") != nullptr;
        std::free(raw);
        QXSQLClose(h);
        // The child's own high-water mark (wait4's would be at least the parent's).
        r.peakKb = statusKb("VmHWM:");
        if (::write(fds[1], &r, sizeof r) != sizeof r) ::_exit(1);
        ::_exit(0);
    }
    ::close(fds[1]);
    PeakRun r;
    if (::read(fds[0], &r, sizeof r) != sizeof r) std::fprintf(stderr, "the measuring child failed\n");
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return r;
}

// The rows of a reply handed over again from memory, to time the core's encoding alone.
class MemoryRows final : public qx::sql::RowStream {
public:
    MemoryRows(const std::vector<qx::sql::Column>& columns, const std::vector<std::vector<qx::sql::Value>>& rows)
        : columns_(columns), rows_(rows) {}
    const std::vector<qx::sql::Column>& columns() const override { return columns_; }
    bool next(std::vector<qx::sql::Value>& row) override {
        if (at_ >= rows_.size()) return false;
        row.resize(rows_[at_].size());
        for (size_t c = 0; c < row.size(); ++c) {
            row[c].kind = rows_[at_][c].kind;
            row[c].text.assign(rows_[at_][c].text);
        }
        ++at_;
        return true;
    }
    bool nextResultSet() override { return false; }
    qx::sql::Failure error() const override { return std::nullopt; }
    void close() override {}

private:
    const std::vector<qx::sql::Column>& columns_;
    const std::vector<std::vector<qx::sql::Value>>& rows_;
    size_t at_ = 0;
};

// Every value of a result read: its length and its bytes, as a client that shows them must.
uint64_t touchAll(const PGresult* res) {
    uint64_t sum = 0;
    const int rows = PQntuples(res), columns = PQnfields(res);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            if (PQgetisnull(res, r, c)) continue;
            const char* v = PQgetvalue(res, r, c);
            const int n = PQgetlength(res, r, c);
            for (int i = 0; i < n; ++i) sum += static_cast<unsigned char>(v[i]);
        }
    return sum;
}

// The rows with PQexec (the whole result at once); the number of rows.
int libpqExec(PGconn* pq, const std::string& sql, uint64_t& sum) {
    PGresult* res = PQexec(pq, sql.c_str());
    int rows = -1;
    if (PQresultStatus(res) == PGRES_TUPLES_OK) {
        rows = PQntuples(res);
        sum += touchAll(res);
    }
    PQclear(res);
    return rows;
}

// The rows in libpq's single-row mode, one result per row, as the core reads them.
int libpqSingleRows(PGconn* pq, const std::string& sql, uint64_t& sum) {
    if (!PQsendQuery(pq, sql.c_str()) || !PQsetSingleRowMode(pq)) return -1;
    int rows = 0;
    bool failed = false;
    while (PGresult* res = PQgetResult(pq)) {
        const ExecStatusType st = PQresultStatus(res);
        if (st == PGRES_SINGLE_TUPLE) {
            ++rows;
            sum += touchAll(res);
        } else if (st != PGRES_TUPLES_OK) {
            failed = true;
        }
        PQclear(res);
    }
    return failed ? -1 : rows;
}

double loadAverage() {
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const bench::PrivateHome home;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const bench::PgServer server = bench::findPgServer("/dev/null");
    const auto& e = server.env;
    const std::string query = wideQuery();
    const std::string psql = psqlPath();
    const std::map<std::string, std::string> psqlEnv = {{"PGPASSWORD", e.at("password")}, {"PGSSLMODE", "disable"}};
    const auto psqlArgs = [&](const std::string& sql) {
        return std::vector<std::string>{psql,         "-X", "-qAt",       "-h", e.at("host"),     "-p",
                                        e.at("port"), "-U", e.at("user"), "-d", e.at("database"), "-c",
                                        sql};
    };

    const double loadBefore = loadAverage();
    const int64_t h = connectCore(e);
    // Warm both sides once (server caches, page faults of the first large reply).
    std::free(QXSQLQuery(h, query.c_str(), 1, 0));
    runTimed(psqlArgs(query), psqlEnv);

    // The same rows in memory, as the client hands them over, for the encoding alone.
    std::vector<qx::sql::Column> columns;
    std::vector<std::vector<qx::sql::Value>> rows;
    {
        char* raw = QXSQLQuery(h, query.c_str(), 1, 0);
        const auto parsed = nlohmann::ordered_json::parse(raw);
        std::free(raw);
        for (size_t c = 0; c < parsed.at("columns").size(); ++c)
            columns.push_back({parsed["columns"][c].get<std::string>(), parsed["columnTypes"][c].get<std::string>()});
        for (const auto& row : parsed.at("rows")) {
            rows.emplace_back();
            for (const auto& cell : row) rows.back().push_back(qx::sql::Value::ofText(cell.get<std::string>()));
        }
    }

    std::vector<double> ours, theirs, startup, decode, onePassDecode, encode;
    size_t replyBytes = 0;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = Clock::now();
        char* raw = QXSQLQuery(h, query.c_str(), 1, 0);
        ours.push_back(ms(Clock::now() - t0));
        replyBytes = std::strlen(raw);
        // The app's decode of the same reply (nlohmann, as the app parses core replies).
        t0 = Clock::now();
        const auto parsed = nlohmann::ordered_json::parse(raw, raw + replyBytes);
        decode.push_back(ms(Clock::now() - t0));
        if (!parsed.value("ok", false) || parsed.at("rows").size() != 5000) {
            std::fprintf(stderr, "unexpected reply: %.200s\n", raw);
            return 1;
        }
        // The app's one-pass decode.
        t0 = Clock::now();
        const auto decoded = SQLQueryResult::decode(QByteArray::fromRawData(raw, static_cast<qsizetype>(replyBytes)));
        onePassDecode.push_back(ms(Clock::now() - t0));
        if (!decoded || !decoded->rows || decoded->rows->size() != 5000) {
            std::fprintf(stderr, "the one-pass decode failed\n");
            return 1;
        }
        std::free(raw);

        t0 = Clock::now();
        {
            MemoryRows stream(columns, rows);
            qx::sql::QueryReply reply;
            reply.rowCount = qx::sql::scanRows(stream, reply.rows).rows;
            reply.ok = true;
            for (const auto& c : columns) {
                reply.columns.push_back(c.name);
                reply.columnTypes.push_back(c.type);
            }
            std::free(std::move(reply).encode().release());
        }
        encode.push_back(ms(Clock::now() - t0));

        theirs.push_back(runTimed(psqlArgs(query), psqlEnv));
        startup.push_back(runTimed(psqlArgs("SELECT 1"), psqlEnv));
    }
    QXSQLClose(h);

    const double oursMs = median(ours), psqlMs = median(theirs), startMs = median(startup);
    std::printf("rounds %d, load average %.2f before, %.2f after, %ld cores\n", rounds, loadBefore, loadAverage(),
                ::sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("reply of 5000 x 20: %zu bytes\n", replyBytes);
    std::printf("ours (QXSQLQuery)        median %8.2f ms\n", oursMs);
    std::printf("psql -qAt > /dev/null    median %8.2f ms\n", psqlMs);
    std::printf("psql SELECT 1            median %8.2f ms\n", startMs);
    std::printf("core encode alone        median %8.2f ms (the same rows from memory)\n", median(encode));
    std::printf("app decode, nlohmann tree median %7.2f ms\n", median(decode));
    std::printf("app decode, SQLQueryResult median %7.2f ms (one pass, cells into rows of QString)\n",
                median(onePassDecode));
    std::printf("ratio ours/psql %.2f\n", oursMs / (psqlMs - startMs));

    bench::tableRow("query_reply generated 5000x20 (server-bound): QXSQLQuery vs psql net of SELECT 1",
                    bench::format("%.2f ms", oursMs), bench::format("psql net %.2f ms", psqlMs - startMs),
                    bench::ratios(ours,
                                  [&] {
                                      std::vector<double> net;
                                      for (size_t i = 0; i < theirs.size(); ++i) net.push_back(theirs[i] - startup[i]);
                                      return net;
                                  }()),
                    "", std::nullopt);

    // 5000 x 20 values stored in a table: the server's own work is a scan of about a millisecond,
    // so the figures are the clients'. Ours is the core's query and the app's decode up to the
    // result the database tab holds; the reference is libpq in this process with every value read.
    bool met = true;
    {
        const std::string conninfo = "host=" + e.at("host") + " port=" + e.at("port") + " user=" + e.at("user") +
                                     " password=" + e.at("password") + " dbname=" + e.at("database") +
                                     " sslmode=disable";
        PGconn* pq = PQconnectdb(conninfo.c_str());
        if (PQstatus(pq) != CONNECTION_OK) {
            std::fprintf(stderr, "libpq connect failed: %s\n", PQerrorMessage(pq));
            return 1;
        }
        const std::string table = "orvel_bench_wide_" + std::to_string(::getpid());
        PQclear(PQexec(pq, ("CREATE TABLE " + table + " AS " + wideQuery()).c_str()));
        PQclear(PQexec(pq, ("VACUUM ANALYZE " + table).c_str()));
        const std::string stored = "SELECT * FROM " + table;
        const int64_t sh = connectCore(e);
        uint64_t sum = 0;
        // The statement as the tab's session sends it: a query, stopped at the row limit.
        const QByteArray statement = QByteArray::fromStdString(stored);
        const auto tabRun = [&] {
            return SQLSession::queryOutcome(runStreamedQuery(SqlCoreApi::real(), sh, statement, 1, 1));
        };
        {
            // The streamed road ends in the same result as the whole reply read after the query.
            char* raw = QXSQLQuery(sh, stored.c_str(), 1, 1);
            const auto whole =
                SQLQueryResult::decode(QByteArray::fromRawData(raw, static_cast<qsizetype>(std::strlen(raw))));
            std::free(raw);
            const SQLQueryResult tab = tabRun();
            if (!whole || !whole->rows || whole->rows->size() != 5000 || tab.rows != whole->rows ||
                tab.columns != whole->columns || tab.ok != whole->ok) {
                std::fprintf(stderr, "the streamed rows differ from the reply's\n");
                return 1;
            }
        }
        libpqExec(pq, stored, sum);
        libpqSingleRows(pq, stored, sum);
        std::vector<double> core, coreDecode, tab, exec, single;
        for (int i = 0; i < std::max(rounds, 5); ++i) {
            auto t0 = Clock::now();
            char* raw = QXSQLQuery(sh, stored.c_str(), 1, 0);
            const double c = ms(Clock::now() - t0);
            const auto decoded =
                SQLQueryResult::decode(QByteArray::fromRawData(raw, static_cast<qsizetype>(std::strlen(raw))));
            const double cd = ms(Clock::now() - t0);
            std::free(raw);
            if (!decoded || !decoded->rows || decoded->rows->size() != 5000) {
                std::fprintf(stderr, "the stored rows did not come back\n");
                return 1;
            }
            t0 = Clock::now();
            const SQLQueryResult streamed = tabRun();
            const double t = ms(Clock::now() - t0);
            if (!streamed.rows || streamed.rows->size() != 5000) {
                std::fprintf(stderr, "the streamed rows did not come back\n");
                return 1;
            }
            t0 = Clock::now();
            const int a = libpqExec(pq, stored, sum);
            const double x = ms(Clock::now() - t0);
            t0 = Clock::now();
            const int b = libpqSingleRows(pq, stored, sum);
            const double y = ms(Clock::now() - t0);
            if (a != 5000 || b != 5000) {
                std::fprintf(stderr, "libpq read %d and %d rows\n", a, b);
                return 1;
            }
            core.push_back(c);
            coreDecode.push_back(cd);
            tab.push_back(t);
            exec.push_back(x);
            single.push_back(y);
        }
        QXSQLClose(sh);
        PQclear(PQexec(pq, ("DROP TABLE " + table).c_str()));
        PQfinish(pq);
        std::printf("stored 5000 x 20 (SELECT * FROM a table), medians of %zu rounds (checksum %llu):\n", core.size(),
                    static_cast<unsigned long long>(sum % 1000));
        std::printf("  core QXSQLQuery              %8.2f ms\n", median(core));
        std::printf("  core, then the whole reply   %8.2f ms\n", median(coreDecode));
        std::printf("  the tab's result (streamed)  %8.2f ms\n", median(tab));
        std::printf("  libpq PQexec, values read    %8.2f ms\n", median(exec));
        std::printf("  libpq single-row mode        %8.2f ms\n", median(single));
        const std::string name = "query_reply stored 5000x20: ";
        bench::tableRow(name + "QXSQLQuery vs libpq single-row", bench::format("%.2f ms", median(core)),
                        bench::format("libpq 1-row %.2f ms", median(single)), bench::ratios(core, single), "",
                        std::nullopt);
        // What the tab gets: the session's streamed query, its rows decoded while the core reads.
        const std::vector<double> tabRatios = bench::ratios(tab, single);
        met =
            bench::tableRow(name + "QXSQLQuery + app decode vs libpq single-row", bench::format("%.2f ms", median(tab)),
                            bench::format("libpq 1-row %.2f ms", median(single)), tabRatios, "<= 1.1x",
                            bench::medianOf(tabRatios) <= 1.1) &&
            met;
        bench::tableRow(name + "QXSQLQuery + app decode vs libpq PQexec", bench::format("%.2f ms", median(tab)),
                        bench::format("PQexec %.2f ms", median(exec)), bench::ratios(tab, exec), "", std::nullopt);
        bench::tableRow(name + "QXSQLQuery, then the whole reply decoded, vs libpq single-row",
                        bench::format("%.2f ms", median(coreDecode)),
                        bench::format("libpq 1-row %.2f ms", median(single)), bench::ratios(coreDecode, single), "",
                        std::nullopt);
    }

    // 5000 rows of 100 KB of text each.
    const PeakRun big = peakOf(e, "SELECT g, repeat(md5(g::text), 3125) FROM generate_series(1,5000) g");
    const double budget = 64.0 * 1024 * 1024;
    const double bound = 3 * std::min<double>(static_cast<double>(big.replyBytes), budget);
    std::printf("5000 x 100 KB: reply %zu bytes, %zu rows%s, peak RSS %ld kB (%ld kB after connect), "
                "goal under %.0f kB\n",
                big.replyBytes, big.rows, big.truncated ? " (truncated)" : "", big.peakKb, big.baseKb, bound / 1024);
    const bool peakMet = double(big.peakKb) * 1024 < bound;
    std::printf("  peak %s\n", peakMet ? "met" : "MISSED");
    met = bench::tableRow("query_reply 5000 x 100 KB rows: peak RSS", bench::format("%ld kB", big.peakKb), "-", {},
                          bench::format("< %.0f kB", bound / 1024), peakMet) &&
          met;

    bench::stopPgServer(server, "/dev/null");
    return met ? 0 : 1;
}
