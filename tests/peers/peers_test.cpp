/*
 * Connects to live peers, each through its own client library: libpq, the MariaDB C client,
 * libsecret and libcurl. The server tests ask requirePeer for a peer by name and take ports,
 * credentials and the CA file from it, then run a small query or look at the session. The TLS
 * cases check the server against the test CA, and ClickHouse is tried once without that CA to show
 * that the check can fail. clickHouseQuery makes the HTTP requests and keeps transport result,
 * status and body apart.
 */
#include "support/Peers.h"

#include <curl/curl.h>
#include <libpq-fe.h>
#include <libsecret/secret.h>
#include <mysql.h>

#include <gtest/gtest.h>

#include <string>

namespace peers_test {

using orveltest::requirePeer;

TEST(Peers, PostgresAcceptsVerifiedTls) {
    const auto pg = requirePeer("postgres");
    const char* keys[] = {"host", "port", "user", "password", "dbname", "sslmode", "sslrootcert", nullptr};
    // These strings must outlive the connect call, because vals holds only their c_str() pointers.
    const std::string port = std::to_string(pg.port()), user = pg.get("user"), pw = pg.get("password"),
                      db = pg.get("database"), ca = pg.get("ca");
    // Matches keys entry by entry; the nullptr ends the list for libpq. verify-full checks the
    // host name as well as the chain, so the certificate must name localhost.
    const char* vals[] = {"localhost", port.c_str(),  user.c_str(), pw.c_str(),
                          db.c_str(),  "verify-full", ca.c_str(),   nullptr};
    PGconn* c = PQconnectdbParams(keys, vals, 0);
    ASSERT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
    EXPECT_EQ(PQsslInUse(c), 1);
    PGresult* r = PQexec(c, "select current_database()");
    ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK);
    EXPECT_STREQ(PQgetvalue(r, 0, 0), "orvel");
    PQclear(r);
    PQfinish(c);
}

TEST(Peers, MariaDbAcceptsVerifiedTls) {
    const auto my = requirePeer("mariadb");
    MYSQL* m = mysql_init(nullptr);
    ASSERT_NE(m, nullptr);
    const my_bool verify = 1;
    const std::string ca = my.get("ca");
    mysql_optionsv(m, MYSQL_OPT_SSL_CA, ca.c_str());
    mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
    // The numeric address makes the client use TCP. The name localhost would mean the Unix socket,
    // where the port is ignored.
    ASSERT_NE(mysql_real_connect(m, "127.0.0.1", my.get("user").c_str(), my.get("password").c_str(),
                                 my.get("database").c_str(), static_cast<unsigned>(my.port()), nullptr, 0),
              nullptr)
        << mysql_error(m);
    // The cipher is null on a plain-text session, so this proves that TLS was negotiated.
    EXPECT_NE(mysql_get_ssl_cipher(m), nullptr);
    mysql_close(m);
}

TEST(Peers, KeyringStoresAndReadsASecret) {
    orveltest::useTestKeyring();
    // Value initialisation leaves the attribute slots after the first with a null name, which ends
    // the list for libsecret.
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "com.varnholt.orvel.test";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    GError* err = nullptr;
    // The process id keeps test runs going on at the same time from sharing one item.
    const std::string account = "peers-test-" + std::to_string(::getpid());
    ASSERT_TRUE(secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, "test", "s3cret", nullptr, &err,
                                           "account", account.c_str(), nullptr))
        << (err ? err->message : "");
    gchar* got = secret_password_lookup_sync(&schema, nullptr, &err, "account", account.c_str(), nullptr);
    ASSERT_NE(got, nullptr) << (err ? err->message : "");
    EXPECT_STREQ(got, "s3cret");
    secret_password_free(got);
    secret_password_clear_sync(&schema, nullptr, nullptr, "account", account.c_str(), nullptr);
}

namespace {

// A refused login is CURLE_OK with a status other than 200; a failed TLS handshake shows in code
// and leaves status at 0.
struct HttpReply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
};

// One POST of a query to ClickHouse's HTTP interface, credentials in headers.
HttpReply clickHouseQuery(const std::string& url, const std::string& user, const std::string& key,
                          const std::string& sql, const std::string& ca = {}) {
    HttpReply r;
    CURL* c = curl_easy_init();
    if (!c) {
        r.code = CURLE_FAILED_INIT;
        return r;
    }
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, ("X-ClickHouse-User: " + user).c_str());
    headers = curl_slist_append(headers, ("X-ClickHouse-Key: " + key).c_str());
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    // Makes the request a POST. Curl keeps the pointer without copying, so sql must live until the
    // transfer ends.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, sql.c_str());
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 15L);
    if (!ca.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
    // The unary plus turns the lambda into a plain function pointer, which the variadic
    // curl_easy_setopt needs. Returning less than size * n would make curl abort the transfer.
    curl_easy_setopt(
        c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t size, size_t n, void* out) {
            static_cast<std::string*>(out)->append(p, size * n);
            return size * n;
        });
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
    r.code = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
    return r;
}

}  // namespace

TEST(Peers, ClickHouseAnswersOverHttpAndVerifiedHttps) {
    const auto ch = requirePeer("clickhouse");
    const std::string user = ch.get("user"), pw = ch.get("password");
    const std::string http = "http://127.0.0.1:" + ch.get("port") + "/?database=" + ch.get("database");

    HttpReply ok = clickHouseQuery(http, user, pw, "SELECT currentDatabase(), 1");
    ASSERT_EQ(ok.code, CURLE_OK) << curl_easy_strerror(ok.code);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "orvel\t1\n");

    HttpReply wrong = clickHouseQuery(http, user, pw + "x", "SELECT 1");
    ASSERT_EQ(wrong.code, CURLE_OK);
    EXPECT_NE(wrong.status, 200);
    EXPECT_NE(wrong.body.find("Wrong password"), std::string::npos) << wrong.body;

    // The default user is not open to anyone without its password.
    HttpReply anonymous = clickHouseQuery(http, "default", "", "SELECT 1");
    EXPECT_NE(anonymous.status, 200) << anonymous.body;

    const std::string https = "https://localhost:" + ch.get("https_port") + "/";
    HttpReply verified = clickHouseQuery(https, user, pw, "SELECT 2", ch.get("ca"));
    ASSERT_EQ(verified.code, CURLE_OK) << curl_easy_strerror(verified.code);
    EXPECT_EQ(verified.body, "2\n");

    // Signed by the test CA only: the system store does not vouch for it.
    HttpReply unverified = clickHouseQuery(https, user, pw, "SELECT 2");
    EXPECT_EQ(unverified.code, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(unverified.code);
}

}  // namespace peers_test
