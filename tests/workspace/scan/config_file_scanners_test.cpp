// The framework configuration scanners over small file texts: PHP constants, .NET connection
// strings, Rails, Django, Docker Compose and Node ORM files, with a hostile file per family.
#include "ScannerRows.h"
#include "workspace/scan/ConfigFileScanners.h"

namespace config_file_scanners_test {

using scanner_rows::Expect;
using scanner_rows::Row;
using scanner_rows::runRows;

QString defines(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    QString out = QStringLiteral("<?php\n");
    for (const auto& [name, value] : pairs)
        out += QStringLiteral("define('%1', '%2');\n").arg(QString::fromLatin1(name), QString::fromLatin1(value));
    return out;
}

TEST(PHPConfigScanner, Rows) {
    const QString wp = QStringLiteral("wp-config.php");
    const QList<Row> rows{
        {"host with port",
         wp,
         wp,
         defines({{"DB_NAME", "shop"}, {"DB_USER", "u"}, {"DB_PASSWORD", "p"}, {"DB_HOST", "localhost:3307"}}),
         {scanner_rows::db("shop", "localhost · shop · as u", ConnectionKind::mysql, "localhost", 3307, "shop", "u",
                           "p")}},
        {"socket after the colon",
         wp,
         wp,
         defines(
             {{"DB_NAME", "shop"}, {"DB_USER", "u"}, {"DB_PASSWORD", "p"}, {"DB_HOST", "localhost:/tmp/mysql.sock"}}),
         {scanner_rows::db("shop", "localhost · shop · as u", ConnectionKind::mysql, "localhost", 3306, "shop", "u",
                           "p")}},
        {"no database name: only S3",
         "config.php",
         "app/config.php",
         defines({{"DB_HOST", "db"},
                  {"DB_USER", "u"},
                  {"AWS_ACCESS_KEY_ID", "AKIDEXAMPLE"},
                  {"AWS_SECRET_ACCESS_KEY", "sec"},
                  {"AWS_BUCKET", "media"}}),
         {{.kind = ScanFindingKind::cloudStorage,
           .title = "media",
           .subtitle = "media · with access key",
           .engine = ConnectionKind::s3,
           .user = "AKIDEXAMPLE",
           .secret = "sec",
           .bucket = "media"}}},
        {"empty password counts, fallbacks, lower-case names, database then S3",
         "settings.php",
         "site/settings.php",
         defines({{"db_database", "d"}, {"DB_USERNAME", "u2"}, {"DB_PASSWORD", ""}, {"DB_HOST", "h"}, {"S3_KEY", "k"}}),
         {scanner_rows::db("d", "h · d · as u2", ConnectionKind::mysql, "h", 3306, "d", "u2", ""),
          {.kind = ScanFindingKind::cloudStorage,
           .title = "Amazon S3",
           .subtitle = "with access key",
           .engine = ConnectionKind::s3,
           .user = "k"}}},
        {"DB_PASS and a port that is no number",
         "db.php",
         "db.php",
         defines({{"DB_NAME", "n"}, {"DB_PASS", "pw"}, {"DB_HOST", "h:33o6"}}),
         {scanner_rows::db("n", "h · n", ConnectionKind::mysql, "h", 3306, "n", std::nullopt, "pw")}},
        {"no host, no database finding", "db.php", "db.php", defines({{"DB_NAME", "n"}, {"DB_USER", "u"}}), {}},
        {"interpolated and unquoted values are no constants",
         "db.php",
         "db.php",
         "<?php define('DB_NAME', $name); define(\"DB_HOST\", 'h\"x'); define('DB_HOST', getenv('H'));",
         {}},
        {"any php file below a config folder",
         "app.php",
         "app/config/app.php",
         defines({{"DB_NAME", "n"}, {"DB_HOST", "h"}}),
         {scanner_rows::db("n", "h · n", ConnectionKind::mysql, "h", 3306, "n")}},
    };
    runRows(PHPConfigScanner(), rows);
    EXPECT_FALSE(PHPConfigScanner().applies("wp-config.php", "site/vendor/wp-config.php"));
    EXPECT_FALSE(PHPConfigScanner().applies("config.php", "lib/Aws/config.php"));
    EXPECT_FALSE(PHPConfigScanner().applies("app.php", "config/app.php"));
}

TEST(DotNetAppSettingsScanner, Rows) {
    const QString settings = QStringLiteral(R"({"Logging": {"Level": 1}, "ConnectionStrings": {
        "Main": "Server=db;Database=app;User Id=sa;Password=pw",
        "Copy": "Server=db;Database=app;User Id=sa",
        "Count": 5,
        "Pg": "Host=pg;Username=u;Password=x"}})");
    const QList<Row> rows{
        {"two strings for one server and database, a number ignored",
         "appsettings.json",
         "api/appsettings.json",
         settings,
         {scanner_rows::db("app", "db · app · as sa", ConnectionKind::sqlServer, "db", 1433, "app", "sa", "pw"),
          scanner_rows::db("app", "db · app · as sa", ConnectionKind::sqlServer, "db", 1433, "app", "sa"),
          scanner_rows::db("pg", "pg · as u", ConnectionKind::postgres, "pg", 5432, std::nullopt, "u", "x")},
         2},
        {"top-level array",
         "appsettings.json",
         "appsettings.json",
         R"([{"ConnectionStrings": {"a": "Server=x"}}])",
         {}},
        {"member named in another case",
         "appsettings.Development.json",
         "appsettings.Development.json",
         R"({"connectionStrings": {"a": "Server=x"}})",
         {}},
        {"not JSON", "appsettings.json", "appsettings.json", R"({"ConnectionStrings": {"a": "Server=x")", {}},
        {"web.config double-quoted",
         "web.config",
         "site/web.config",
         R"(<add name="x" connectionString="Data Source=sql1,1444;Initial Catalog=crm;uid=app;pwd=s" />)",
         {scanner_rows::db("crm", "sql1 · crm · as app", ConnectionKind::sqlServer, "sql1", 1444, "crm", "app", "s")}},
        {"web.config single-quoted",
         "Web.config",
         "Web.config",
         R"(<add name='x' connectionString='Server=sql1;Database=crm' />)",
         {}},
    };
    runRows(DotNetAppSettingsScanner(), rows);
}

TEST(RailsDatabaseYMLScanner, Rows) {
    const QString name = QStringLiteral("database.yml"), path = QStringLiteral("config/database.yml");
    const QList<Row> rows{
        {"first adapter sqlite3",
         name,
         path,
         "development:\n  adapter: sqlite3\n  database: db/dev.sqlite3\nproduction:\n  adapter: postgresql\n"
         "  database: app\n",
         {}},
        {"embedded code is no password, missing host and a port that is no number",
         name,
         path,
         "development:\n  adapter: postgresql\n  database: app_dev # local\n  username: rails\n"
         "  password: <%= ENV[\"X\"] %>\n  port: abc\n",
         {scanner_rows::db("app_dev", "localhost · app_dev · as rails", ConnectionKind::postgres, "localhost", 5432,
                           "app_dev", "rails")}},
        {"quoted password, values from different sections",
         name,
         "app/config/database.yml",
         "default: &default\n  adapter: mysql2\n  password: \"quoted\"\ndevelopment:\n  database: shop\n  host: db\n"
         "  port: 3307\nproduction:\n  host: prod\n",
         {scanner_rows::db("shop", "db · shop", ConnectionKind::mysql, "db", 3307, "shop", std::nullopt, "quoted")}},
        {"a key with nothing after its colon takes the next line",
         name,
         path,
         "adapter: postgresql\ndatabase: d\nhost:\n  web\n",
         {scanner_rows::db("d", "web · d", ConnectionKind::postgres, "web", 5432, "d")}},
        {"no database", name, path, "adapter: postgresql\nhost: h\n", {}},
        {"unknown adapter", name, path, "adapter: mongodb\ndatabase: d\n", {}},
    };
    runRows(RailsDatabaseYMLScanner(), rows);
    EXPECT_FALSE(RailsDatabaseYMLScanner().applies("Database.yml", "config/Database.yml"));
}

TEST(DjangoSettingsScanner, Rows) {
    const QString name = QStringLiteral("settings.py"), path = QStringLiteral("site/settings.py");
    const QList<Row> rows{
        {"empty host stays empty",
         name,
         path,
         "DATABASES = {'default': {'ENGINE': 'django.db.backends.postgresql', 'NAME': 'app', 'USER': 'dj',"
         " 'PASSWORD': 'pw', 'HOST': '', 'PORT': ''}}",
         {scanner_rows::db("app", " · app · as dj", ConnectionKind::postgres, "", 5432, "app", "dj", "pw")}},
        {"no HOST key",
         name,
         path,
         "DATABASES = {\"default\": {\"ENGINE\": \"django.db.backends.mysql\", \"NAME\": \"shop\", \"PORT\": \"3307\"}}",
         {scanner_rows::db("shop", "localhost · shop", ConnectionKind::mysql, "localhost", 3307, "shop")}},
        {"no DATABASES", name, path, "DB = {'ENGINE': 'django.db.backends.postgresql', 'NAME': 'app'}", {}},
        {"sqlite", name, path, "DATABASES = {'default': {'ENGINE': 'django.db.backends.sqlite3', 'NAME': 'db'}}", {}},
        {"engine read from the environment",
         name,
         path,
         "DATABASES = {'default': {'ENGINE': os.environ['E'], 'NAME': 'app'}}",
         {}},
    };
    runRows(DjangoSettingsScanner(), rows);
}

TEST(DockerComposeScanner, Rows) {
    const QString name = QStringLiteral("docker-compose.yml");
    const QList<Row> rows{
        {"postgres with a published port and no user or database",
         name,
         name,
         "services:\n  db:\n    image: postgres:16\n    ports:\n      - \"5433:5432\"\n    environment:\n"
         "      POSTGRES_PASSWORD: secret\n",
         {scanner_rows::db("postgres", "localhost · as postgres", ConnectionKind::postgres, "localhost", 5433,
                           std::nullopt, "postgres", "secret")}},
        {"postgres and mariadb, PostgreSQL first",
         "compose.yaml",
         "deploy/compose.yaml",
         "services:\n  maria:\n    image: mariadb\n    environment:\n      - MYSQL_DATABASE=shop\n"
         "      - MYSQL_USER=app\n      - MYSQL_PASSWORD='pw'\n    ports: [\"3307:3306\"]\n  pg:\n"
         "    image: postgres\n    environment:\n      - POSTGRES_DB=app\n      - POSTGRES_USER=pgu\n",
         {scanner_rows::db("app", "localhost · app · as pgu", ConnectionKind::postgres, "localhost", 5432, "app",
                           "pgu"),
          scanner_rows::db("shop", "localhost · shop · as app", ConnectionKind::mysql, "localhost", 3307, "shop", "app",
                           "pw")}},
        {"only the root password",
         "Docker-Compose.YAML",
         "Docker-Compose.YAML",
         "services:\n  db:\n    image: mysql:8\n    environment:\n      MYSQL_ROOT_PASSWORD: rootpw\n",
         {scanner_rows::db("mysql", "localhost · as root", ConnectionKind::mysql, "localhost", 3306, std::nullopt,
                           "root", "rootpw")}},
        {"neither engine", name, name, "services:\n  cache:\n    image: redis\n", {}},
    };
    runRows(DockerComposeScanner(), rows);
}

TEST(NodeConfigScanner, Rows) {
    const QList<Row> rows{
        {"knexfile with a bare numeric port",
         "knexfile.js",
         "knexfile.js",
         "module.exports = { client: 'pg', connection: { host: 'db', port: 6543, user: 'k', password: 'pw',"
         " database: 'app' } };",
         {scanner_rows::db("app", "db · app · as k", ConnectionKind::postgres, "db", 5432, "app", "k", "pw")}},
        {"sqlite3",
         "knexfile.ts",
         "knexfile.ts",
         "export default { client: 'sqlite3', connection: { filename: 'x' } }",
         {}},
        {"ormconfig without database or user key",
         "ormconfig.json",
         "ormconfig.json",
         R"({"type": "mysql", "host": "h", "username": "u", "password": "p"})",
         {}},
        {"ormconfig with a user key is titled by the host",
         "ormconfig.json",
         "ormconfig.json",
         R"({"type": "mysql", "host": "h", "port": "3307", "user": "u", "password": "p"})",
         {scanner_rows::db("h", "h · as u", ConnectionKind::mysql, "h", 3307, std::nullopt, "u", "p")}},
        {"dbName and default host",
         "ormconfig.js",
         "src/ormconfig.js",
         "module.exports = { type: \"postgres\", dbName: \"d\", username: \"n\" }",
         {scanner_rows::db("d", "localhost · d · as n", ConnectionKind::postgres, "localhost", 5432, "d", "n")}},
    };
    runRows(NodeConfigScanner(), rows);
}

// Large hostile files end within the bounds of the engine's reads and each match's time limit.
TEST(ConfigFileScanners, HostileFiles) {
    QString compose = QStringLiteral("services:\n  db:\n    image: postgres\n");
    while (compose.size() < 512 * 1024) compose += QStringLiteral("POSTGRES_PASSWORD=\n");
    const QList<ScanFinding> found = DockerComposeScanner().scan(compose, "compose.yml", "compose.yml");
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].fields.port, 5432);
    EXPECT_EQ(found[0].username, "postgres");

    // Blanks without end before a port mapping, and a key repeated without a value.
    const QString blanks = QStringLiteral("postgres mysql ") + QString(400 * 1024, u' ') + QStringLiteral("x");
    EXPECT_EQ(DockerComposeScanner().scan(blanks, "compose.yml", "compose.yml").size(), 2);
    QString rails = QStringLiteral("adapter: postgresql\n");
    while (rails.size() < 512 * 1024) rails += QStringLiteral("database:\n");
    (void)RailsDatabaseYMLScanner().scan(rails, "database.yml", "config/database.yml");
    QString nested = QStringLiteral("{\"ConnectionStrings\": ") + QString(200000, u'[');
    EXPECT_TRUE(DotNetAppSettingsScanner().scan(nested, "appsettings.json", "appsettings.json").isEmpty());
    nested = QString(100000, u'[') + QString(100000, u']');
    EXPECT_TRUE(DotNetAppSettingsScanner().scan(nested, "appsettings.json", "appsettings.json").isEmpty());
    const QString nodeKeys = QString(100000, u'\'') + QStringLiteral("client");
    EXPECT_TRUE(NodeConfigScanner().scan(nodeKeys, "knexfile.js", "knexfile.js").isEmpty());
}

}  // namespace config_file_scanners_test
