// Calls of the SQL statement functions through the C interface, with their replies parsed.
#pragma once

#include "qx.h"
#include "sql/sql_driver.h"
#include "support/Loopback.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sqltest {

using Json = nlohmann::ordered_json;

// The reply text as it came (key order matters) and parsed.
struct Reply {
    std::string text;
    Json json;
    const Json& operator[](const char* key) const { return json.at(key); }
    bool has(const char* key) const { return json.contains(key); }
    bool ok() const { return json.value("ok", false); }
    std::string error() const { return json.value("error", std::string()); }
};

inline Reply take(char* raw) {
    Reply r;
    EXPECT_NE(raw, nullptr);
    if (!raw) return r;
    r.text = raw;
    std::free(raw);
    r.json = Json::parse(r.text);
    return r;
}

inline Reply query(int64_t h, const std::string& sql, int mode = 1, bool stop = false) {
    return take(QXSQLQuery(h, sql.c_str(), mode, stop ? 1 : 0));
}
inline Reply exec(int64_t h, const std::string& sql) { return query(h, sql, 0); }
inline Reply catalog(int64_t h, const std::string& sql) { return take(QXSQLCatalogQuery(h, sql.c_str())); }
inline Reply value(int64_t h, const std::string& sql) { return take(QXSQLValueBytes(h, sql.c_str())); }
inline Reply batch(int64_t h, const std::string& json) { return take(QXSQLExecBatch(h, json.c_str())); }
// A tagged catalog query running on a thread of its own, for a stop to reach.
inline std::future<Reply> taggedAsync(int64_t h, const std::string& sql, int64_t tag) {
    return std::async(std::launch::async, [h, sql, tag] { return take(QXSQLCatalogQueryTagged(h, sql.c_str(), tag)); });
}

// The single value of a statement's first row, as text ("<null>" for SQL NULL).
inline std::string scalar(int64_t h, const std::string& sql) {
    const Reply r = query(h, sql);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.text;
    if (!r.has("rows")) return "<no rows>";
    const Json& cell = r["rows"].at(0).at(0);
    return cell.is_null() ? "<null>" : cell.get<std::string>();
}

// A value read of 64 MiB of zero bytes, checked on the text (parsing it would take long).
inline void expectZeros64MiB(char* raw) {
    ASSERT_NE(raw, nullptr);
    const std::string text(raw);
    std::free(raw);
    const std::string head = R"({"ok":true,"base64":")";
    const std::string tail = R"(","bytes":67108864})";
    ASSERT_EQ(text.size(), head.size() + 89478488u + tail.size()) << text.substr(0, 200);
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(text.find_first_not_of('A', head.size()), head.size() + 89478486u);  // "AA==" at the end
}

// The peak resident size of this process (kB) while `work` runs: the peak is reset first
// (clear_refs), so what the process held before does not count. -1 when it cannot be reset.
inline long peakResidentKbDuring(const std::function<void()>& work) {
    const auto readPeak = [] {
        std::FILE* f = std::fopen("/proc/self/status", "r");
        if (!f) return -1L;
        char line[256];
        long kb = -1;
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atol(line + 6);
        std::fclose(f);
        return kb;
    };
    std::FILE* reset = std::fopen("/proc/self/clear_refs", "w");
    if (!reset) return -1;
    const bool cleared = std::fputs("5", reset) >= 0;
    if (std::fclose(reset) != 0 || !cleared) return -1;
    work();
    return readPeak();
}

inline int64_t connect(const std::string& engine, const std::string& host, const std::string& user,
                       const std::string& password, const std::string& database, int port,
                       const std::string& tls = "") {
    const Reply r = take(QXSQLConnect(engine.c_str(), host.c_str(), user.c_str(), password.c_str(), database.c_str(),
                                      port, tls.c_str()));
    EXPECT_TRUE(r.ok()) << r.text;
    return r.json.value("handle", int64_t(0));
}

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Asks `done` every `every` until it answers true or `limit` has passed; false when it never did.
inline bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
                      std::chrono::milliseconds every = std::chrono::milliseconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}

// Waits (up to 10 s) until a statement on another thread has armed the connection's cancel.
inline bool waitUntilArmed(int64_t h) {
    using namespace std::chrono_literals;
    return pollUntil(
        [&] {
            const auto conn = qx::sql::sqlLookup(h);
            if (!conn) return false;
            std::lock_guard lock(conn->cancelMu);
            return conn->cancel != nullptr;
        },
        10s, 10ms);
}

inline std::string lowered(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

using orveltest::bindLoopback;

// Reads one HTTP request from a connection into `req`: the head, then as much body as its
// Content-Length says. False when the connection ended before the head was whole.
inline bool readHttpRequest(int c, std::string& req) {
    char buf[4096];
    size_t need = std::string::npos;
    while (need == std::string::npos || req.size() < need) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
        const auto end = req.find("\r\n\r\n");
        if (need == std::string::npos && end != std::string::npos) {
            size_t length = 0;
            const auto at = lowered(req.substr(0, end)).find("\r\ncontent-length:");
            if (at != std::string::npos) length = std::stoul(req.substr(at + 17));
            need = end + 4 + length;
        }
    }
    return need != std::string::npos;
}

using orveltest::RefusingPort;

// A scripted MySQL server that misbehaves (tests/core/hostile_mysql.py, where the modes are
// described): it listens on a loopback port from construction until received() or destruction.
class HostileMySql {
public:
    // `cert` and `key` (PEM files) let it offer TLS.
    HostileMySql(const std::string& mode, const std::string& arg, const std::string& cert = "",
                 const std::string& key = "") {
        static int serial = 0;
        const char* home = std::getenv("HOME");
        const char* source = std::getenv("ORVEL_SOURCE_DIR");
        EXPECT_NE(source, nullptr) << "ORVEL_SOURCE_DIR is not set";
        log_ = std::string(home ? home : "/tmp") + "/hostile-mysql-" + std::to_string(::getpid()) + "-" +
               std::to_string(++serial) + ".log";
        const int listener = bindLoopback(port_);
        EXPECT_EQ(::listen(listener, 8), 0);
        const auto quoted = [](const std::string& s) { return "'" + s + "'"; };
        std::string command = "exec python3 " +
                              quoted(std::string(source ? source : ".") + "/tests/core/hostile_mysql.py") + " " +
                              std::to_string(listener) + " " + quoted(log_) + " " + quoted(mode) + " " + quoted(arg);
        if (!cert.empty()) command += " " + quoted(cert) + " " + quoted(key);
        // The listening socket is inherited by the script; its standard input closing stops it.
        server_ = ::popen(command.c_str(), "w");
        EXPECT_NE(server_, nullptr);
        ::close(listener);
    }
    ~HostileMySql() { stop(); }
    HostileMySql(const HostileMySql&) = delete;
    HostileMySql& operator=(const HostileMySql&) = delete;

    int port() const { return port_; }

    // Stops the server and answers every packet the clients sent it (TLS taken off).
    std::vector<std::string> received() {
        stop();
        std::vector<std::string> packets;
        FILE* f = std::fopen(log_.c_str(), "r");
        if (!f) return packets;
        char line[65536];
        while (std::fgets(line, sizeof line, f)) {
            std::string packet;
            for (size_t i = 0; line[i] && line[i + 1] && line[i] != '\n'; i += 2)
                packet += static_cast<char>(std::stoi(std::string(line + i, 2), nullptr, 16));
            packets.push_back(std::move(packet));
        }
        std::fclose(f);
        return packets;
    }

private:
    void stop() {
        if (server_) ::pclose(server_);
        server_ = nullptr;
    }

    FILE* server_ = nullptr;
    int port_ = 0;
    std::string log_;
};

// A self-signed certificate for 127.0.0.1 and localhost (its own CA), made once per run: the
// certificate's path; the key is beside it with ".key" for ".crt".
inline std::string selfSignedLoopbackCert() {
    static const std::string path = [] {
        const char* home = std::getenv("HOME");
        const std::string base = std::string(home ? home : "/tmp") + "/loopback-" + std::to_string(::getpid());
        const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                                "-subj /CN=localhost -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout '" +
                                base + ".key' -out '" + base + ".crt' >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return base + ".crt";
    }();
    return path;
}

struct Stopped {
    Reply reply;
    double seconds = 0;  // from the first stop to the reply
};

// Stops a statement running on another thread. A stop that lands before the engine has the
// statement is ignored, and a loaded machine can be slow to get there, so after the statement is
// armed and `settle` has passed, `stop` runs again each second until the reply is in.
inline Stopped stopWhileRunning(int64_t h, std::future<Reply>& running, const std::function<void()>& stop,
                                std::chrono::milliseconds settle = std::chrono::milliseconds(300)) {
    using namespace std::chrono_literals;
    EXPECT_TRUE(waitUntilArmed(h)) << "the statement never started";
    std::this_thread::sleep_for(settle);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
        stop();
        if (running.wait_for(1s) == std::future_status::ready) break;
    }
    Stopped out;
    out.reply = running.get();
    out.seconds = secondsSince(start);
    return out;
}

// A batch whose session another connection ends: before the batch ("idle"), or while its second
// statement runs ("running", so the first statement's count was already taken).
struct LostBatchCase {
    const char* name;
    bool whileRunning;
    std::optional<int> failedIndex;
};
inline const LostBatchCase kLostBatchCases[] = {{"idle", false, std::nullopt}, {"running", true, 1}};

// Runs the batch and ends its session at the case's moment: `end` ends it and waits until the
// server no longer lists it; `reachedSecond` waits until the server shows the second statement
// running. A batch that never gets there is cancelled rather than waited out.
inline Reply batchOnEndedSession(int64_t h, const std::string& statements, const LostBatchCase& c,
                                 const std::function<void()>& end, const std::function<bool()>& reachedSecond) {
    using namespace std::chrono_literals;
    if (!c.whileRunning) {
        end();
        return batch(h, statements);
    }
    auto running = std::async(std::launch::async, [&] { return batch(h, statements); });
    const bool started = reachedSecond();
    if (started)
        end();
    else
        QXSQLCancel(h);
    EXPECT_EQ(running.wait_for(60s), std::future_status::ready);
    Reply lost = running.get();
    EXPECT_TRUE(started) << "the batch never reached its second statement: " << lost.text;
    return lost;
}

// The session is dropped and reported, but a batch carries neither the statement's lost
// sentence nor the counts of the statements before the failure.
inline void expectLostBatch(const Reply& lost, const LostBatchCase& c) {
    EXPECT_FALSE(lost.ok());
    EXPECT_EQ(lost["sessionReset"], true) << lost.text;
    EXPECT_FALSE(lost.error().empty()) << lost.text;
    EXPECT_EQ(lost.error().find("re-established"), std::string::npos) << lost.text;
    EXPECT_FALSE(lost.has("affected")) << lost.text;
    EXPECT_FALSE(lost.has("cancelled")) << lost.text;
    if (c.failedIndex)
        EXPECT_EQ(lost["failedIndex"], *c.failedIndex) << lost.text;
    else
        EXPECT_FALSE(lost.has("failedIndex")) << lost.text;
    EXPECT_EQ(lost["inTransaction"], false) << lost.text;
}

}  // namespace sqltest
