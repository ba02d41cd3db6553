// A query reply through the C interface against psql writing the same rows, the core's encoding
// and the app's decode of it, and the peak memory of a reply of large rows.
//
//   query_reply_bench [rounds]
//
// Uses the PostgreSQL test server named by $ORVEL_PG_ENV or $ORVEL_PEERS_DIR/postgres/env (the
// env file the test fixture writes), else starts one with tests/peers/postgres.sh and stops it
// at the end. Rounds are interleaved (ours, psql, psql SELECT 1) so a load that changes during
// the run weighs on both sides; the figures are medians.
#include "database/SqlReplies.h"
#include "qx.h"
#include "sql/sql_exec.h"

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

std::map<std::string, std::string> readEnv(const std::string& path) {
    std::map<std::string, std::string> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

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

struct Server {
    std::map<std::string, std::string> env;
    std::string startedIn;  // the state folder of a server this run started
};

Server findServer() {
    Server s;
    std::string path;
    if (const char* p = std::getenv("ORVEL_PG_ENV")) path = p;
    else if (const char* d = std::getenv("ORVEL_PEERS_DIR")) path = std::string(d) + "/postgres/env";
    if (!path.empty() && std::filesystem::exists(path)) {
        s.env = readEnv(path);
        return s;
    }
    char tmpl[] = "/tmp/orvel-bench-pg.XXXXXX";
    s.startedIn = ::mkdtemp(tmpl);
    const std::string helper = std::string(ORVEL_SOURCE_DIR) + "/tests/peers/postgres.sh";
    if (runTimed({helper, "start", s.startedIn}, {}) < 0) {
        std::fprintf(stderr, "could not start the PostgreSQL test server\n");
        std::exit(1);
    }
    s.env = readEnv(s.startedIn + "/env");
    return s;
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

long residentKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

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
        if (::write(fds[1], &r, sizeof r) != sizeof r) ::_exit(1);
        ::_exit(0);
    }
    ::close(fds[1]);
    PeakRun r;
    if (::read(fds[0], &r, sizeof r) != sizeof r) std::fprintf(stderr, "the measuring child failed\n");
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    r.peakKb = usage.ru_maxrss;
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

double loadAverage() {
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    Server server = findServer();
    const auto& e = server.env;
    const std::string query = wideQuery();
    const std::string psql = psqlPath();
    const std::map<std::string, std::string> psqlEnv = {{"PGPASSWORD", e.at("password")}, {"PGSSLMODE", "disable"}};
    const auto psqlArgs = [&](const std::string& sql) {
        return std::vector<std::string>{psql, "-X", "-qAt", "-h", e.at("host"), "-p", e.at("port"), "-U", e.at("user"),
                                        "-d", e.at("database"), "-c", sql};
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

    // 5000 rows of 100 KB of text each.
    const PeakRun big = peakOf(e, "SELECT g, repeat(md5(g::text), 3125) FROM generate_series(1,5000) g");
    const double budget = 64.0 * 1024 * 1024;
    const double bound = 3 * std::min<double>(static_cast<double>(big.replyBytes), budget);
    std::printf("5000 x 100 KB: reply %zu bytes, %zu rows%s, peak RSS %ld kB (%ld kB after connect), "
                "goal under %.0f kB\n",
                big.replyBytes, big.rows, big.truncated ? " (truncated)" : "", big.peakKb, big.baseKb, bound / 1024);

    if (!server.startedIn.empty()) {
        const std::string helper = std::string(ORVEL_SOURCE_DIR) + "/tests/peers/postgres.sh";
        runTimed({helper, "stop", server.startedIn}, {});
        std::filesystem::remove_all(server.startedIn);
    }
    return 0;
}
