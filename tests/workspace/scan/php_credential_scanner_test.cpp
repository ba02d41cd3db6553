// The PHP source scanner over small file texts: mysqli, PDO, array and define logins, the
// literal-value rule, the bracket blocks and hostile files.
#include "ScannerRows.h"
#include "workspace/scan/PhpCredentialScanner.h"

namespace php_credential_scanner_test {

using scanner_rows::db;
using scanner_rows::Row;
using scanner_rows::runRows;
constexpr auto mysql = ConnectionKind::mysql;
constexpr auto postgres = ConnectionKind::postgres;

TEST(PHPCredentialScanner, ClaimsPhpFilesByName) {
    const PHPCredentialScanner scanner;
    EXPECT_TRUE(scanner.applies("Settings.PHP", "a/b/Settings.PHP"));
    EXPECT_TRUE(scanner.applies("index.php", "vendor/x/index.php"));
    EXPECT_FALSE(scanner.applies("settings.php.bak", "settings.php.bak"));
    EXPECT_FALSE(scanner.applies("php.ini", "php.ini"));
}

TEST(PHPCredentialScanner, LiteralValue) {
    struct Case {
        std::optional<QString> value, quote, expected;
    };
    const Case cases[] = {
        {"pw", "'", "pw"},           {"$pw", "'", "$pw"},
        {"$pw", "\"", std::nullopt}, {"{$a}b", "\"", std::nullopt},
        {"", "'", std::nullopt},     {std::nullopt, "'", std::nullopt},
        {" a\\n ", "\"", " a\\n "},  // never trimmed or unescaped
        {"x", std::nullopt, "x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PHPCredentialScanner::literalValue(c.value, c.quote), c.expected)
            << c.value.value_or("(none)").toStdString();
}

TEST(PHPCredentialScanner, MysqliAndPdoRows) {
    const QString name = QStringLiteral("db.php"), path = QStringLiteral("src/db.php");
    const QList<Row> rows{
        {"mysqli without database or port",
         name,
         path,
         "$c = new mysqli('localhost','app','pw');",
         {db("localhost", "localhost · as app", mysql, "localhost", 3306, std::nullopt, "app", "pw")}},
        {"database and port",
         name,
         path,
         "$c = new mysqli('localhost', 'app', 'pw', 'shop', 3307);",
         {db("shop", "localhost · shop · as app", mysql, "localhost", 3307, "shop", "app", "pw")}},
        {"a bare port after the password",
         name,
         path,
         "$c = NEW  MySQLi(\n 'localhost', \"app\", 'pw' , 3307 );",
         {db("localhost", "localhost · as app", mysql, "localhost", 3307, std::nullopt, "app", "pw")}},
        {"double-quoted host holding $", name, path, "new mysqli(\"$host\", 'app', 'pw');", {}},
        {"single-quoted host holding $",
         name,
         path,
         "new mysqli('$host', 'app', 'pw');",
         {db("$host", "$host · as app", mysql, "$host", 3306, std::nullopt, "app", "pw")}},
        {"empty password", name, path, "mysqli_connect('h', 'app', '');", {}},
        {"interpolated database is left out",
         name,
         path,
         "mysqli_connect('h', 'app', 'pw', \"db_$env\");",
         {db("h", "h · as app", mysql, "h", 3306, std::nullopt, "app", "pw")}},
        {"PDO pgsql",
         name,
         path,
         "$p = new PDO('pgsql:host=db;port=6543;dbname=shop', 'u', 'pw');",
         {db("shop", "db · shop · as u", postgres, "db", 6543, "shop", "u", "pw")}},
        {"PDO pgsql without port",
         name,
         path,
         "new PDO(\"pgsql:dbname=shop;host=db\", 'u', 'pw');",
         {db("shop", "db · shop · as u", postgres, "db", 5432, "shop", "u", "pw")}},
        {"PDO mysql without port, a later host wins",
         name,
         path,
         "new PDO('MYSQL:host=a;;=;host=b;charset=utf8', 'u', 'pw');",
         {db("b", "b · as u", mysql, "b", 3306, std::nullopt, "u", "pw")}},
        {"PDO socket only", name, path, "new PDO('mysql:unix_socket=/tmp/m.sock;dbname=x', 'u', 'pw');", {}},
        {"PDO port with a blank",
         name,
         path,
         "new PDO('pgsql:host=db;port= 6543', 'u', 'pw');",
         {db("db", "db · as u", postgres, "db", 5432, std::nullopt, "u", "pw")}},
        {"PDO interpolated host", name, path, "new PDO(\"mysql:host=$h\", 'u', 'pw');", {}},
        {"PDO empty user", name, path, "new PDO('mysql:host=h', '', 'pw');", {}},
    };
    runRows(PHPCredentialScanner(), rows);
}

TEST(PHPCredentialScanner, ArrayAndDefineRows) {
    const QString name = QStringLiteral("config.php"), path = QStringLiteral("config.php");
    const QString settings = QStringLiteral("['host' => 'h', 'username' => 'u', 'password' => 'p', 'database' => 'd']");
    const QList<Row> rows{
        {"two equal arrays",
         name,
         path,
         "$a = " + settings + ";\n$b = " + settings + ";\n",
         {db("d", "h · d · as u", mysql, "h", 3306, "d", "u", "p")}},
        {"the whole text joins values of different arrays",
         name,
         path,
         "$a = ['host' => 'h1', 'user' => 'u', 'password' => 'p', 'dbname' => 'd1'];\n"
         "$b = ['HOST' => 'h2', 'user' => 'u', 'pwd' => 'q', 'port' => '3307'];\n",
         {db("d1", "h1 · d1 · as u", mysql, "h1", 3306, "d1", "u", "p"),
          db("h2", "h2 · as u", mysql, "h2", 3307, std::nullopt, "u", "q"),
          db("d1", "h2 · d1 · as u", mysql, "h2", 3307, "d1", "u", "p")}},
        {"nested settings, brackets in strings and a stray closing one",
         name,
         path,
         "] $c = array('x' => ['mysql' => ['server' => 'db', 'uid' => 'app', 'passwd' => 'p]w', 'name' => 'n']]);",
         {db("n", "db · n · as app", mysql, "db", 3306, "n", "app", "p]w")}},
        {"interpolated password", name, path, "['host' => 'h', 'user' => 'u', 'password' => \"p$x\"]", {}},
        {"define without a name",
         name,
         path,
         "define('DB_HOST', 'h'); define ( \"db_user\" , 'u' ); define('DB_PASSWORD', 'p');",
         {db("h", "h · as u", mysql, "h", 3306, std::nullopt, "u", "p")}},
        {"define with name and port, a later one wins",
         name,
         path,
         "define('DB_HOST','x');define('DB_HOST','h');define('DB_USER','u');define('DB_PASSWORD','p');"
         "define('DB_NAME','n');define('DB_PORT',\"3307\");",
         {db("n", "h · n · as u", mysql, "h", 3307, "n", "u", "p")}},
        {"define without a password", name, path, "define('DB_HOST', 'h'); define('DB_USER', 'u');", {}},
        {"define and mysqli with the same login",
         name,
         path,
         "define('DB_HOST', 'h'); define('DB_USER', 'u'); define('DB_PASSWORD', 'p'); define('DB_NAME', 'n');\n"
         "$c = mysqli_connect(DB_HOST, DB_USER, DB_PASSWORD);\n$d = mysqli_connect('h', 'u', 'p', 'n');\n",
         {db("n", "h · n · as u", mysql, "h", 3306, "n", "u", "p"),
          db("n", "h · n · as u", mysql, "h", 3306, "n", "u", "p")},
         1},
    };
    runRows(PHPCredentialScanner(), rows);
}

TEST(PHPCredentialScanner, BlocksAndHostileFiles) {
    const QString text = QStringLiteral("a[b[c]d]e]f[g");
    const QList<QStringView> blocks = PHPCredentialScanner::blocks(text);
    ASSERT_EQ(blocks.size(), 2);
    EXPECT_EQ(blocks[0], u"[b[c]d]");
    EXPECT_EQ(blocks[1], text);
    EXPECT_EQ(PHPCredentialScanner::blocks(QString()).size(), 1);

    // 100,000 nested brackets never closed, then closed; many small blocks; a login call repeated
    // without end. Each ends within the engine's limits.
    const QString entry = QStringLiteral("'host' => 'h', ");
    QString nested = QString(100000, u'[') + entry;
    EXPECT_TRUE(PHPCredentialScanner().scan(nested, "a.php", "a.php").isEmpty());
    nested += QString(100000, u']');
    EXPECT_EQ(PHPCredentialScanner::blocks(nested).size(), 2);
    const QString many = QStringLiteral("['host'=>'h','user'=>'u','password'=>'p']").repeated(10000);
    EXPECT_EQ(PHPCredentialScanner().scan(many, "a.php", "a.php").size(), 1);
    const QString calls = QStringLiteral("new mysqli('").repeated(40000);
    EXPECT_TRUE(PHPCredentialScanner().scan(calls, "a.php", "a.php").isEmpty());
}

}  // namespace php_credential_scanner_test
