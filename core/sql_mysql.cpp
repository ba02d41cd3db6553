// MySQL and MariaDB through MariaDB Connector/C. Settings go in as separate client options, TLS
// files per connection; LOCAL INFILE is always off, so a server can never ask for a local file.
#include "netcause.h"
#include "sql_driver.h"

#include <errmsg.h>
#include <mysql.h>
#include <sys/socket.h>

#include <memory>

namespace qx::sql {

namespace {

bool sameHostName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

class MyConn final : public DriverConn {
public:
    explicit MyConn(MYSQL* m) : m_(m) {}
    ~MyConn() override { mysql_close(m_); }

    MYSQL* raw() const { return m_; }

    Failure ping(Context& ctx) override {
        if (ctx.cancelled()) return ctx.error();
        // mysql_ping blocks; a deadline or cancel shuts the socket so it returns.
        const my_socket fd = mysql_get_socket(m_);
        const auto abandon = ctx.onCancel([fd] { ::shutdown(fd, SHUT_RDWR); });
        if (mysql_ping(m_) != 0) {
            if (ctx.cancelled()) return ctx.error();
            return Error(mysql_error(m_));
        }
        return std::nullopt;
    }

private:
    MYSQL* m_;
};

struct Settings {
    std::string host, user, password, database;
    unsigned port = 3306;
    TlsOptions tls;
    std::string ca;  // the CA file handed to the client (the system bundle when verifying without one)
    bool clientCert = false;
};

class MyConnector final : public Connector {
public:
    explicit MyConnector(Settings s) : s_(std::move(s)) {}

    Result<std::unique_ptr<DriverConn>> connect(Context& ctx) override {
        if (ctx.cancelled()) return ctx.error();
        MYSQL* m = mysql_init(nullptr);
        if (!m) return Error("the MySQL client could not be set up (out of memory)");
        std::unique_ptr<MYSQL, void (*)(MYSQL*)> guard(m, mysql_close);

        const unsigned timeout = 15;
        mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
        const unsigned noLocalInfile = 0;
        mysql_optionsv(m, MYSQL_OPT_LOCAL_INFILE, &noLocalInfile);
        // Always TCP: "localhost" would otherwise mean the server's local socket.
        const unsigned tcp = MYSQL_PROTOCOL_TCP;
        mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &tcp);
        mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");

        const TlsOptions& tls = s_.tls;
        if (!tls.disabled()) {
            const my_bool enforce = 1;
            const my_bool verify = tls.verifies() ? 1 : 0;
            mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &enforce);
            mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
            if (!s_.ca.empty()) mysql_optionsv(m, MYSQL_OPT_SSL_CA, s_.ca.c_str());
            if (s_.clientCert) {
                mysql_optionsv(m, MYSQL_OPT_SSL_CERT, tls.cert.c_str());
                mysql_optionsv(m, MYSQL_OPT_SSL_KEY, tls.key.c_str());
            }
        }

        if (!mysql_real_connect(m, s_.host.c_str(), s_.user.c_str(), s_.password.c_str(),
                                s_.database.empty() ? nullptr : s_.database.c_str(), s_.port, nullptr,
                                CLIENT_MULTI_RESULTS))
            return Error(errorText(m));

        // Connector/C goes on in plaintext when the server has no TLS, even with TLS enforced.
        if (tls.mode == kTlsRequire && mysql_get_ssl_cipher(m) == nullptr)
            return Error("TLS requested but server does not support TLS");
        return std::unique_ptr<DriverConn>(std::make_unique<MyConn>(guard.release()));
    }

private:
    // The client's text, with the cause the application reads where the client leaves it out.
    std::string errorText(MYSQL* m) const {
        std::string text = mysql_error(m);
        switch (mysql_errno(m)) {
        case CR_CONNECTION_ERROR:  // 2002
        case CR_CONN_HOST_ERROR:   // 2003
            return withNetCause(std::move(text),
                                probeTcp(s_.host.empty() ? std::string("localhost") : s_.host, static_cast<int>(s_.port)));
        case CR_UNKNOWN_HOST:  // 2005
            return withNetCause(std::move(text), NetCause::NoSuchHost);
        default: return text;
        }
    }

    const Settings s_;
};

class MyDriver final : public Driver {
public:
    MyDriver() { mysql_library_init(0, nullptr, nullptr); }

    std::string_view name() const override { return "mysql"; }

    Result<std::shared_ptr<Connector>> prepare(const ConnectParams& p) override {
        Settings s;
        s.host = p.host;
        s.user = p.user;
        s.password = p.password;
        s.database = p.database;
        s.port = p.port == 0 ? 3306u : static_cast<unsigned>(p.port);
        s.tls = p.tls;
        const TlsOptions& tls = s.tls;
        if (tls.verifies()) {
            // The client checks the certificate against the name it dials; another name cannot be
            // checked, and the check is never skipped.
            if (!tls.servername.empty() && !sameHostName(tls.servername, p.host))
                return Error("the server name \"" + tls.servername + "\" differs from the host \"" + p.host +
                             "\"; MySQL connections check the certificate against the host they dial, so enter "
                             "the name on the certificate as the host");
            if (!tls.ca.empty()) {
                if (auto bad = checkCaFile(tls.ca)) return *bad;
                s.ca = tls.ca;
            } else {
                s.ca = systemCaBundle();
            }
        }
        if (!tls.disabled() && (!tls.cert.empty() || !tls.key.empty())) {
            if (!tls.verifies() && !tls.ca.empty())
                if (auto bad = checkCaFile(tls.ca)) return *bad;
            if (auto bad = checkClientCertificate(tls)) return *bad;
            s.clientCert = true;
        }
        return std::shared_ptr<Connector>(std::make_shared<MyConnector>(std::move(s)));
    }
};

}  // namespace

st_mysql* mysqlHandle(DriverConn& conn) {
    auto* mine = dynamic_cast<MyConn*>(&conn);
    return mine ? mine->raw() : nullptr;
}

std::shared_ptr<Driver> makeMySqlDriver() { return std::make_shared<MyDriver>(); }

}  // namespace qx::sql
