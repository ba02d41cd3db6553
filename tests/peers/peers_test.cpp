#include "support/Peers.h"

#include <libpq-fe.h>
#include <libsecret/secret.h>
#include <mysql.h>

#include <gtest/gtest.h>

#include <string>

using orveltest::requirePeer;

TEST(Peers, PostgresAcceptsVerifiedTls) {
    const auto pg = requirePeer("postgres");
    const char* keys[] = {"host", "port", "user", "password", "dbname", "sslmode", "sslrootcert", nullptr};
    const std::string port = std::to_string(pg.port()), user = pg.get("user"), pw = pg.get("password"),
                      db = pg.get("database"), ca = pg.get("ca");
    const char* vals[] = {"localhost", port.c_str(), user.c_str(), pw.c_str(), db.c_str(), "verify-full", ca.c_str(), nullptr};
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
    ASSERT_NE(mysql_real_connect(m, "127.0.0.1", my.get("user").c_str(), my.get("password").c_str(),
                                 my.get("database").c_str(), static_cast<unsigned>(my.port()), nullptr, 0),
              nullptr)
        << mysql_error(m);
    EXPECT_NE(mysql_get_ssl_cipher(m), nullptr);
    mysql_close(m);
}

TEST(Peers, KeyringStoresAndReadsASecret) {
    orveltest::useTestKeyring();
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "com.varnholt.orvel.test";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    GError* err = nullptr;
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
