// PostgreSQL through libpq. Every setting goes in as its own connection parameter; nothing typed
// by the person is ever parsed as a connection string (dbname expansion is off).
#include "netcause.h"
#include "sql_driver.h"

#include <libpq-fe.h>
#include <netdb.h>
#include <poll.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace qx::sql {

namespace {

// libpq ends its messages with a newline, which would otherwise show up in the application's error
// text.
std::string trimEnd(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
}

// libpq's texts for a name that does not resolve lack the words the application reads.
std::string pgErrorText(PGconn* c) {
    // A null connection means libpq could not allocate one, so there is no message to ask for.
    std::string text = trimEnd(c ? PQerrorMessage(c) : "out of memory");
    if (text.find("could not translate host name") != std::string::npos)
        text = withNetCause(std::move(text), NetCause::NoSuchHost);
    return text;
}

// Owns the libpq connection from construction on and finishes it in the destructor; raw() and
// pgHandle only lend the pointer.
class PgConn final : public DriverConn {
public:
    explicit PgConn(PGconn* c) : c_(c) {}
    ~PgConn() override { PQfinish(c_); }

    PGconn* raw() const { return c_; }

    // An empty query, waited for no longer than the context allows.
    Failure ping(Context& ctx) override {
        if (PQstatus(c_) != CONNECTION_OK) return Error(pgErrorText(c_));
        // Sent without waiting, because PQexec would block with no regard to the context. The loop
        // below takes in what has arrived, waits while libpq is busy, and collects the results.
        if (!PQsendQuery(c_, ";")) return Error(pgErrorText(c_));
        std::optional<Error> failure;
        for (;;) {
            if (!PQconsumeInput(c_)) return Error(pgErrorText(c_));
            if (PQisBusy(c_)) {
                if (auto wait = waitReadable(ctx)) return wait;
                continue;
            }
            PGresult* r = PQgetResult(c_);
            // Only a null result ends the query. libpq accepts no new command before that, so the
            // loop goes on even after an error result.
            if (!r) break;
            const auto status = PQresultStatus(r);
            // The lone ";" normally answers with PGRES_EMPTY_QUERY, which counts as success. Only
            // the first failure is kept, and its text is copied before PQclear frees it.
            if (status != PGRES_EMPTY_QUERY && status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && !failure)
                failure = Error(trimEnd(PQresultErrorMessage(r)));
            PQclear(r);
        }
        return failure;
    }

private:
    // Gives no failure once the socket has something to report, otherwise the context's or poll's
    // error.
    Failure waitReadable(Context& ctx) {
        for (;;) {
            if (ctx.cancelled()) return ctx.error();
            int ms = 200;  // looks at the context now and then, so a cancel is seen
            if (const auto left = ctx.remaining()) {
                if (left->count() == 0) return ctx.error();
                // Each wait is the smaller of 200 ms and the time left: with 1500 ms left it waits
                // 200, with 50 left it waits 50. Without a deadline it stays at 200.
                ms = static_cast<int>(std::min<long long>(ms, left->count()));
            }
            pollfd p{PQsocket(c_), POLLIN, 0};
            const int n = ::poll(&p, 1, ms);
            // Hangups and socket errors also make poll return a positive number; the
            // PQconsumeInput that follows in ping then reports them.
            if (n > 0) return std::nullopt;
            // A timeout (0) or a signal (EINTR) just starts another round, which looks at the
            // context again.
            if (n < 0 && errno != EINTR) return Error("poll: " + errnoText(errno));
        }
    }

    PGconn* c_;
};

// The first address of a host name, for libpq's hostaddr; a numeric host is used as it is.
Result<std::string> firstAddress(const std::string& host) {
    addrinfo hints{};
    // Both IPv4 and IPv6 are asked for; naming the socket type keeps an address from being listed
    // once per socket type.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || !found) {
        if (found) freeaddrinfo(found);
        // Only a definite answer counts as an unknown host; a passing resolver failure such as
        // EAI_AGAIN gets no cause.
        const NetCause cause = (rc == EAI_NONAME || rc == EAI_FAIL) ? NetCause::NoSuchHost : NetCause::None;
        return Error(withNetCause("could not translate host name \"" + host + "\" to address: " + gai_strerror(rc), cause));
    }
    char text[NI_MAXHOST] = {};
    // NI_NUMERICHOST writes the address in digits, the only form hostaddr accepts. The text is a
    // copy, so the list can be freed before the result is checked.
    const int got = ::getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
    freeaddrinfo(found);
    if (got != 0) return Error(std::string("could not translate host name \"") + host + "\" to address: " + gai_strerror(got));
    return std::string(text);
}

class PgConnector final : public Connector {
public:
    explicit PgConnector(std::vector<std::pair<std::string, std::string>> params, std::string resolveHost)
        : params_(std::move(params)), resolveHost_(std::move(resolveHost)) {}

    Result<std::unique_ptr<DriverConn>> connect(Context& ctx) override {
        if (ctx.cancelled()) return ctx.error();
        // A copy for this attempt: the stored settings stay unchanged, and the host name is
        // resolved anew for each connection.
        auto params = params_;
        if (!resolveHost_.empty()) {
            // libpq dials hostaddr and checks the certificate against host (the server name).
            auto address = firstAddress(resolveHost_);
            if (!address) return address.error();
            params.emplace_back("hostaddr", address.value());
        }
        // These pointers lead into the strings of params, so params must be complete, hostaddr
        // included, before they are collected, and must stay untouched until the connect call
        // returns.
        std::vector<const char*> keys, values;
        for (const auto& [k, v] : params) {
            keys.push_back(k.c_str());
            values.push_back(v.c_str());
        }
        // libpq finds the end of both lists by the null key.
        keys.push_back(nullptr);
        values.push_back(nullptr);
        PGconn* c = PQconnectdbParams(keys.data(), values.data(), 0);
        if (!c || PQstatus(c) != CONNECTION_OK) {
            // The message belongs to the connection, so it is copied before PQfinish, which is due
            // even when connecting failed and does nothing for null.
            Error e(pgErrorText(c));
            PQfinish(c);
            return e;
        }
        return std::unique_ptr<DriverConn>(std::make_unique<PgConn>(c));
    }

private:
    const std::vector<std::pair<std::string, std::string>> params_;
    const std::string resolveHost_;
};

class PgDriver final : public Driver {
public:
    std::string_view name() const override { return "postgres"; }

    Result<std::shared_ptr<Connector>> prepare(const ConnectParams& p) override {
        const TlsOptions& tls = p.tls;
        std::vector<std::pair<std::string, std::string>> params;
        std::string resolveHost;
        // With host "tunnel" and server name "db", libpq gets host=db for the certificate check,
        // and connect adds the address of "tunnel" as hostaddr. Without verification the server
        // name is not used and the host goes in directly.
        if (tls.verifies() && !tls.servername.empty() && tls.servername != p.host) {
            params.emplace_back("host", tls.servername);
            resolveHost = p.host.empty() ? std::string("localhost") : p.host;
        } else {
            params.emplace_back("host", p.host);
        }
        params.emplace_back("port", std::to_string(p.port == 0 ? 5432 : p.port));
        params.emplace_back("user", p.user);
        params.emplace_back("password", p.password);
        params.emplace_back("dbname", p.database);
        params.emplace_back("connect_timeout", "15");
        // Handed over word for word, so the mode has to be one of libpq's own sslmode names.
        params.emplace_back("sslmode", tls.mode);
        // A CA file the person names is passed on in every mode, not only when verifying.
        if (!tls.ca.empty()) {
            params.emplace_back("sslrootcert", tls.ca);
        } else if (tls.verifies()) {
            // Without this libpq would insist on ~/.postgresql/root.crt; the system's trust applies.
            params.emplace_back("sslrootcert", systemCaBundle());
        }
        // Either file alone is enough to start the check, so half a pair reaches
        // checkClientCertificate and is not silently dropped.
        if (!tls.cert.empty() || !tls.key.empty()) {
            if (auto bad = checkClientCertificate(tls)) return *bad;
            params.emplace_back("sslcert", tls.cert);
            params.emplace_back("sslkey", tls.key);
        }
        return std::shared_ptr<Connector>(std::make_shared<PgConnector>(std::move(params), std::move(resolveHost)));
    }
};

}  // namespace

pg_conn* pgHandle(DriverConn& conn) {
    // Null for a connection of another driver. The handle still belongs to conn, so the caller
    // must not finish it.
    auto* mine = dynamic_cast<PgConn*>(&conn);
    return mine ? mine->raw() : nullptr;
}

std::shared_ptr<Driver> makePostgresDriver() { return std::make_shared<PgDriver>(); }

}  // namespace qx::sql
