#include "common/SqlMasking.h"

#include <gtest/gtest.h>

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
        {"SELECT password, secret FROM users WHERE identified = 1", "SELECT password, secret FROM users WHERE identified = 1"},
        {"SELECT \"password\" FROM t", "SELECT \"password\" FROM t"},
        {"ALTER ROLE app WITH LOGIN ENCRYPTED PASSWORD 'hunter2' VALID UNTIL 'infinity'",
         "ALTER ROLE app WITH LOGIN ENCRYPTED PASSWORD '***' VALID UNTIL 'infinity'"},
        {"CREATE LOGIN l WITH PASSWORD = N'Pa55'", "CREATE LOGIN l WITH PASSWORD = '***'"},
        {"SET PASSWORD FOR 'bob'@'%' = 'new'", "SET PASSWORD FOR 'bob'@'%' = '***'"},
        {"ALTER USER u IDENTIFIED WITH caching_sha2_password BY 'pw' REPLACE 'old'",
         "ALTER USER u IDENTIFIED WITH caching_sha2_password BY '***' REPLACE '***'"},
        {"CREATE USER u IDENTIFIED WITH sha256_password BY 'pw'", "CREATE USER u IDENTIFIED WITH sha256_password BY '***'"},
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
        // Two statements; a keyword inside an earlier literal does not count.
        {"SELECT 'password '; ALTER USER a PASSWORD 's1'", "SELECT 'password '; ALTER USER a PASSWORD '***'"},
    };
    for (const auto& c : cases) EXPECT_EQ(maskSqlSecrets(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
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
    EXPECT_EQ(maskSqlSecrets(QStringLiteral("-- don't\nSET PASSWORD = 'x'")), QStringLiteral("-- don't\nSET PASSWORD = '***'"));
}
