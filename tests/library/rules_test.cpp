/*
 * Checks the library's plain rules: how a connection is named and sorted, when it needs a
 * credential, which hosts count as local, and how access tokens are made. The tests share no state
 * and can run in any order. Most go through a table of inputs and expected results and print the
 * row that failed. Field sets are written as JSON and turned into ConnectionFields by one helper,
 * which the naming and credential tests both use.
 */
#include "library/LibraryOrder.h"
#include "library/LibraryRules.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace rules_test {

namespace {
// Text that is not JSON gives a set with no fields and no error; the "not json" row below relies
// on this.
ConnectionFields fieldsOf(const char* json) { return ConnectionFields::fromJSONText(QString::fromUtf8(json)); }
}  // namespace

TEST(DisplayName, NameThenFirstUsableFieldThenKind) {
    struct Row {
        const char* name;
        const char* fields;
        const char* kind;
        const char* expected;
    };
    // A usable name is trimmed, but a field is returned as stored: "  Prod  " becomes Prod while "
    // logs " keeps its spaces. Container comes before path. An unknown kind such as "Postgres" is
    // shown as PostgreSQL.
    const Row rows[] = {
        {"  Prod  ", R"({"host":"db"})", "postgres", "Prod"},
        {"   ", R"({"host":"db.example.com"})", "postgres", "db.example.com"},
        {"   ", R"({"host":"   ","bucket":" logs "})", "s3", " logs "},
        {"\t", R"({"container":"c1","path":"/p"})", "azureBlob", "c1"},
        {"", R"({"path":"/srv/a.db"})", "sqlite", "/srv/a.db"},
        {"", "{}", "postgres", "PostgreSQL"},
        {"", "not json", "ssh", "SSH"},
        {"", "{}", "Postgres", "PostgreSQL"},
        {"\n", "{}", "ssh", "\n"},  // line breaks are not trimmed
        {"", R"({"host":"\n"})", "ssh", "\n"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(connectionDisplayName(QString::fromUtf8(r.name), fieldsOf(r.fields), QString::fromUtf8(r.kind)),
                  QString::fromUtf8(r.expected))
            << r.name << " " << r.fields;
}

TEST(LibraryOrder, CaseInsensitiveStableAndNotNumeric) {
    QStringList names{"beta", "Alpha", "alpha"};
    LibraryOrder::sort(names);
    EXPECT_EQ(names, (QStringList{"Alpha", "alpha", "beta"}));
    // Alpha and alpha compare equal, so each keeps its place in the input; here alpha comes first
    // because it was given first.
    names = {"alpha", "beta", "Alpha"};
    LibraryOrder::sort(names);
    EXPECT_EQ(names, (QStringList{"alpha", "Alpha", "beta"}));
    names = {"db2", "db10"};
    LibraryOrder::sort(names);
    EXPECT_EQ(names, (QStringList{"db10", "db2"}));

    struct Item {
        QString name;
        int tag;
    };
    QList<Item> items{{"b", 1}, {"A", 2}, {"a", 3}, {"B", 4}};
    // The function supplies the name to sort by. A2 and a3 come before b1 and B4, and each pair
    // keeps its input order, which gives 2, 3, 1, 4.
    LibraryOrder::sort(items, [](const Item& i) { return i.name; });
    QList<int> tags;
    for (const auto& i : items) tags << i.tag;
    EXPECT_EQ(tags, (QList<int>{2, 3, 1, 4}));
    EXPECT_EQ(LibraryOrder().compare("ALPHA", "alpha"), 0);
    EXPECT_LT(LibraryOrder().compare("a", "b"), 0);
}

TEST(CredentialRule, PerKindAndSQLServerMode) {
    const QList<ConnectionKind> needs{ConnectionKind::postgres,   ConnectionKind::mysql, ConnectionKind::oracle,
                                      ConnectionKind::clickhouse, ConnectionKind::ssh,   ConnectionKind::sftp,
                                      ConnectionKind::smb};
    for (auto k : allCases<ConnectionKind>()) {
        // SQL Server depends on its sign-in mode and has its own table below. A kind added to the
        // enum later is expected to need no credential unless it is listed in needs.
        if (k == ConnectionKind::sqlServer) continue;
        EXPECT_EQ(requiresCredential(storedForm(k), {}), needs.contains(k)) << storedForm(k).toStdString();
    }
    EXPECT_TRUE(requiresCredential("bogus", {}));
    struct Row {
        const char* fields;
        bool needs;
    };
    // A missing or unknown mode counts as needing a credential. The interactive, device-code and
    // Azure CLI modes do not, and azureCLI is accepted as a second spelling of entraAzureCLI.
    for (const auto& r :
         {Row{"{}", true}, Row{R"({"sqlServerAuth":"sqlLogin"})", true}, Row{R"({"sqlServerAuth":"whatever"})", true},
          Row{R"({"sqlServerAuth":"entraServicePrincipal"})", true},
          Row{R"({"sqlServerAuth":"servicePrincipal"})", true}, Row{R"({"sqlServerAuth":"entraInteractive"})", false},
          Row{R"({"sqlServerAuth":"entraDeviceCode"})", false}, Row{R"({"sqlServerAuth":"entraAzureCLI"})", false},
          Row{R"({"sqlServerAuth":"azureCLI"})", false}})
        EXPECT_EQ(requiresCredential("sqlServer", fieldsOf(r.fields)), r.needs) << r.fields;

    EXPECT_EQ(missingCredentialMessage("Reports", ConnectionKind::oracle),
              "Reports has no credential attached, and a Oracle connection needs one to sign in. Edit the "
              "connection and attach or create a credential.");
    EXPECT_TRUE(missingCredentialMessage("X", ConnectionKind::sqlServer).contains(", and a SQL Server connection"));
}

TEST(HostRule, LocalOrPrivateHosts) {
    struct Row {
        const char* host;
        bool local;
    };
    // Hosts are trimmed and compared without case; an empty one or a single label such as db is
    // local. In 172.x the second number must lie from 16 to 31. The fc, fd and fe80 prefixes count
    // for addresses with colons, so fdserver.example.com is not local. Exactly four numeric labels
    // form an address: three or five do not, and a label too large to parse is no number.
    const Row rows[] = {
        {"LOCALHOST ", true},
        {"", true},
        {" \t\n", true},
        {"::1", true},
        {"[::1]", false},
        {"db", true},
        {"printer.local", true},
        {"nas.LAN", true},
        {"x.internal", true},
        {"router.home", true},
        {"box.localdomain", true},
        {"site.test", true},
        {"10.1.2.3", true},
        {"127.0.0.1", true},
        {"172.16.0.1", true},
        {"172.31.255.255", true},
        {"172.32.0.1", false},
        {"172.15.0.1", false},
        {"192.168.1.1", true},
        {"192.169.1.1", false},
        {"169.254.0.9", true},
        {"8.8.8.8", false},
        {"db.example.com", false},
        {"2001:db8::1", false},
        {"fd12:3456::1", true},
        {"fc00::1", true},
        {"fe80::1", true},
        {"FE80::1%en0", true},
        {"fdserver.example.com", false},
        // Four numeric labels among others decide (wildcard-DNS names carry their address).
        {"db.10.1.2.3.nip.io", true},
        {"app.8.8.8.8.nip.io", false},
        {"+10.-1.2.3", true},
        {"10.1.2", false},
        {"10.1.2.3.4", false},
        {"99999999999999999999.1.2.3", false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(isLocalOrPrivateHost(QString::fromUtf8(r.host)), r.local) << '"' << r.host << '"';
}

TEST(AccessToken, FortyEightLowerHexDigitsAndNeverOnFailure) {
    // Forty-eight hex digits stand for 24 random bytes, two digits to a byte.
    const QRegularExpression shape(QStringLiteral("^[0-9a-f]{48}$"));
    const auto a = makeAccessToken();
    const auto b = makeAccessToken();
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(shape.match(*a).hasMatch()) << a->toStdString();
    EXPECT_TRUE(shape.match(*b).hasMatch()) << b->toStdString();
    EXPECT_NE(*a, *b);

    QString error;
    // The random source can be replaced. When it returns false there is no token at all, and its
    // reason reaches the caller through the second argument.
    const auto failed = makeAccessToken(
        [](void*, std::size_t, QString* why) {
            *why = "no entropy";
            return false;
        },
        &error);
    EXPECT_FALSE(failed);
    EXPECT_EQ(error, "no entropy");

    const auto fixed = makeAccessToken([](void* buf, std::size_t n, QString*) {
        auto* p = static_cast<unsigned char*>(buf);
        // Known bytes make the output predictable: 0, 11, 22, 33, 44 and 55 are 00, 0b, 16, 21, 2c
        // and 37 in hex. The check thus covers byte order and leading zeros. The last of 24 bytes
        // is 23 * 11 = 253, which still fits in a byte.
        for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(i * 11);
        return true;
    });
    ASSERT_TRUE(fixed);
    EXPECT_TRUE(fixed->startsWith("000b16212c37"));
}

}  // namespace rules_test
