#pragma once
// The PostgreSQL test server a benchmark runs against: the one named by $ORVEL_PG_ENV or
// $ORVEL_PEERS_DIR/postgres/env (the env file the test fixture writes), else one started with
// tests/peers/postgres.sh, which the benchmark stops at the end. Needs ORVEL_SOURCE_DIR.
#include "BenchProcess.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <unistd.h>

namespace bench {

// The env file's key=value lines.
inline std::map<std::string, std::string> readEnv(const std::string& path) {
    std::map<std::string, std::string> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

struct PgServer {
    std::map<std::string, std::string> env;
    std::string startedIn;  // the state folder of a server this run started; empty for one found
};

// Runs the peer script's `verb` on the state folder, its standard output to `out` (this
// process's when null); whether it succeeded.
inline bool pgPeer(const char* verb, const std::string& dir, const char* out) {
    return spawnAndWait({std::string(ORVEL_SOURCE_DIR) + "/tests/peers/postgres.sh", verb, dir}, {}, out, nullptr) == 0;
}

// The server to use; ends the process when none is found and none could be started.
inline PgServer findPgServer(const char* peerOut) {
    PgServer s;
    std::string path;
    if (const char* p = std::getenv("ORVEL_PG_ENV"))
        path = p;
    else if (const char* d = std::getenv("ORVEL_PEERS_DIR"))
        path = std::string(d) + "/postgres/env";
    if (!path.empty() && std::filesystem::exists(path)) {
        s.env = readEnv(path);
        return s;
    }
    char tmpl[] = "/tmp/orvel-bench-pg.XXXXXX";
    const char* dir = ::mkdtemp(tmpl);
    if (dir) s.startedIn = dir;
    if (!dir || !pgPeer("start", s.startedIn, peerOut)) {
        std::fprintf(stderr, "could not start the PostgreSQL test server\n");
        std::error_code ignored;
        if (dir) std::filesystem::remove_all(s.startedIn, ignored);
        std::exit(1);
    }
    s.env = readEnv(s.startedIn + "/env");
    return s;
}

// Stops and removes a server this run started; nothing for one it found.
inline void stopPgServer(const PgServer& server, const char* peerOut) {
    if (server.startedIn.empty()) return;
    pgPeer("stop", server.startedIn, peerOut);
    std::error_code ignored;
    std::filesystem::remove_all(server.startedIn, ignored);
}

}  // namespace bench
