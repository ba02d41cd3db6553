#include "common/text/SqlMasking.h"

#include <gtest/gtest.h>

namespace sql_masking_test {

TEST(SqlMasking, MasksLiteralsAfterPasswordIdentifiedBySecret) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"ALTER USER bob PASSWORD 'x''y'", "ALTER USER bob PASSWORD '***'"},
        {"CREATE USER u IDENTIFIED BY \"p\"", "CREATE USER u IDENTIFIED BY \"***\""},
        {"CREATE USER scott IDENTIFIED BY p9", "CREATE USER scott IDENTIFIED BY ***"},
        {"create user scott identified by p#9$ default tablespace users",
         "create user scott identified by *** default tablespace users"},
        {"SET PASSWORD = 'x'", "SET PASSWORD = '***'"},
        {"CREATE SECRET s (TYPE s3, SECRET 'b')", "CREATE SECRET s (TYPE s3, SECRET '***')"},
        {"SELECT 'password'", "SELECT 'password'"},
        {"SELECT password, secret FROM users WHERE identified = 1",
         "SELECT password, secret FROM users WHERE identified = 1"},
        {"SELECT \"password\" FROM t", "SELECT \"password\" FROM t"},
        {"ALTER ROLE app WITH LOGIN ENCRYPTED PASSWORD 'hunter2' VALID UNTIL 'infinity'",
         "ALTER ROLE app WITH LOGIN ENCRYPTED PASSWORD '***' VALID UNTIL 'infinity'"},
        {"CREATE LOGIN l WITH PASSWORD = N'Pa55'", "CREATE LOGIN l WITH PASSWORD = '***'"},
        {"SET PASSWORD FOR 'bob'@'%' = 'new'", "SET PASSWORD FOR 'bob'@'%' = '***'"},
        {"ALTER USER u IDENTIFIED WITH caching_sha2_password BY 'pw' REPLACE 'old'",
         "ALTER USER u IDENTIFIED WITH caching_sha2_password BY '***' REPLACE '***'"},
        {"CREATE USER u IDENTIFIED WITH sha256_password BY 'pw'",
         "CREATE USER u IDENTIFIED WITH sha256_password BY '***'"},
        {"ALTER USER u PASSWORD $pw$it's$pw$", "ALTER USER u PASSWORD '***'"},
        // Clauses that carry the current password, or a replication account's.
        {"ALTER LOGIN sa WITH PASSWORD = 'n3w' OLD_PASSWORD = 'old'",
         "ALTER LOGIN sa WITH PASSWORD = '***' OLD_PASSWORD = '***'"},
        {"ALTER USER scott IDENTIFIED BY n3w REPLACE old1 ACCOUNT UNLOCK",
         "ALTER USER scott IDENTIFIED BY *** REPLACE *** ACCOUNT UNLOCK"},
        {"CHANGE REPLICATION SOURCE TO SOURCE_USER='r', SOURCE_PASSWORD='pw'",
         "CHANGE REPLICATION SOURCE TO SOURCE_USER='r', SOURCE_PASSWORD='***'"},
        {"CHANGE MASTER TO master_password = \"pw\"", "CHANGE MASTER TO master_password = \"***\""},
        {"SELECT old_password_hint FROM t WHERE id = '1'", "SELECT old_password_hint FROM t WHERE id = '1'"},
        {"alter user u password /* new */ 'x'", "alter user u password /* new */ '***'"},
        {"CREATE USER u IDENTIFIED BY RANDOM PASSWORD", "CREATE USER u IDENTIFIED BY RANDOM PASSWORD"},
        {"ALTER USER u PASSWORD EXPIRE", "ALTER USER u PASSWORD EXPIRE"},
        // Cut off in the middle of the secret: the rest is masked.
        {"ALTER USER bob PASSWORD 'half", "ALTER USER bob PASSWORD '***'"},
        // A charset introducer or a prefix before the literal, glued or not: the literal is the secret.
        {"CREATE USER u IDENTIFIED BY _utf8mb4'secret'", "CREATE USER u IDENTIFIED BY _utf8mb4'***'"},
        {"ALTER USER u IDENTIFIED BY _binary 's3' REPLACE _latin1'old'",
         "ALTER USER u IDENTIFIED BY _binary '***' REPLACE _latin1'***'"},
        {"SET PASSWORD FOR u = _utf8mb4\"pw\"", "SET PASSWORD FOR u = _utf8mb4\"***\""},
        {"ALTER ROLE r PASSWORD U&'secr\\0065t'", "ALTER ROLE r PASSWORD '***'"},
        {"ALTER ROLE r PASSWORD u&'s!0065' UESCAPE '!'", "ALTER ROLE r PASSWORD '***' UESCAPE '!'"},
        {"ALTER ROLE r PASSWORD E'it\\'s'", "ALTER ROLE r PASSWORD '***'"},
        {"ALTER LOGIN l WITH PASSWORD = n'Pa55'", "ALTER LOGIN l WITH PASSWORD = '***'"},
        {"CREATE USER scott IDENTIFIED BY _pw", "CREATE USER scott IDENTIFIED BY ***"},
        // DuckDB secrets: every option that carries key material, quoted or bare; the name,
        // type, region and scope stay readable.
        {"CREATE SECRET s3a (TYPE s3, KEY_ID 'AKIA1', SECRET 'sk', SESSION_TOKEN 'st', REGION 'eu-west-1')",
         "CREATE SECRET s3a (TYPE s3, KEY_ID '***', SECRET '***', SESSION_TOKEN '***', REGION 'eu-west-1')"},
        {"create or replace persistent secret gh (type huggingface, token 'hf_x', scope 'hf://d')",
         "create or replace persistent secret gh (type huggingface, token '***', scope 'hf://d')"},
        {"CREATE SECRET az (TYPE azure, CONNECTION_STRING 'AccountKey=k;', ACCOUNT_NAME 'acct')",
         "CREATE SECRET az (TYPE azure, CONNECTION_STRING '***', ACCOUNT_NAME 'acct')"},
        {"CREATE SECRET az2 (TYPE azure, PROVIDER service_principal, TENANT_ID 't', CLIENT_ID 'c', CLIENT_SECRET 'cs')",
         "CREATE SECRET az2 (TYPE azure, PROVIDER service_principal, TENANT_ID 't', CLIENT_ID 'c', CLIENT_SECRET '***')"},
        {"CREATE SECRET az3 (TYPE azure, ACCOUNT_KEY \"k==\", ACCOUNT_NAME a)",
         "CREATE SECRET az3 (TYPE azure, ACCOUNT_KEY \"***\", ACCOUNT_NAME a)"},
        {"CREATE SECRET r2 (TYPE r2, KEY_ID bare1, SECRET bare2, ACCOUNT_ID acct)",
         "CREATE SECRET r2 (TYPE r2, KEY_ID ***, SECRET ***, ACCOUNT_ID acct)"},
        {"CREATE SECRET h (TYPE http, BEARER_TOKEN 'b'); SELECT token, key_id FROM t WHERE token = 'visible'",
         "CREATE SECRET h (TYPE http, BEARER_TOKEN '***'); SELECT token, key_id FROM t WHERE token = 'visible'"},
        // A MAP option's values (request headers) are masked, its keys stay.
        {"CREATE SECRET h2 (TYPE http, EXTRA_HTTP_HEADERS MAP {'Authorization': 'Bearer t0k', 'X-Key' : \"k2\"}, SCOPE 's')",
         "CREATE SECRET h2 (TYPE http, EXTRA_HTTP_HEADERS MAP {'Authorization': '***', 'X-Key' : \"***\"}, SCOPE 's')"},
        {"SELECT MAP {'a': 'visible'}", "SELECT MAP {'a': 'visible'}"},
        // Two statements; a keyword inside an earlier literal does not count.
        {"SELECT 'password '; ALTER USER a PASSWORD 's1'", "SELECT 'password '; ALTER USER a PASSWORD '***'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(maskSqlSecrets(QString::fromUtf8(c.in)).toStdString(), std::string(c.out)) << c.in;
}

TEST(SqlMasking, AmbiguousQuotingIsMaskedEitherWay) {
    // With backslash escapes (MySQL) the literal is 'a\'b'; without (PostgreSQL) it is 'a\'.
    // Neither reading may leave part of the password visible.
    EXPECT_EQ(maskSqlSecrets(QStringLiteral("ALTER USER u IDENTIFIED BY 'a\\'b'")),
              QStringLiteral("ALTER USER u IDENTIFIED BY '***'"));
    // A standard-SQL path ending in a backslash must not hide the statement that follows.
    EXPECT_EQ(maskSqlSecrets(QStringLiteral("SELECT 'C:\\'; ALTER USER u PASSWORD 'x'")),
              QStringLiteral("SELECT 'C:\\'; ALTER USER u PASSWORD '***'"));
    // A MySQL # comment with an apostrophe must not swallow the next line's password.
    EXPECT_EQ(maskSqlSecrets(QStringLiteral("# it's new\nALTER USER u PASSWORD 'x'")),
              QStringLiteral("# it's new\nALTER USER u PASSWORD '***'"));
    EXPECT_EQ(maskSqlSecrets(QStringLiteral("-- don't\nSET PASSWORD = 'x'")),
              QStringLiteral("-- don't\nSET PASSWORD = '***'"));
}

}  // namespace sql_masking_test
