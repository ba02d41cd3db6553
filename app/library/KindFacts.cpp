/*
 * Holds one table with a row per connection kind and hands out the row for a given kind. A row
 * gathers what the rest of the program needs to treat kinds differently without switching on them:
 * identity and looks, port, accepted credentials, form texts, URL schemes, surface and reach. The
 * table is constant after its first use and is read by reference, so callers share the same rows.
 * Stored forms, display names, symbols, colours, ports and groups also stand in the table of
 * ConnectionKind.cpp, and a change to one of them has to be made in both places to keep the
 * answers equal.
 */
#include "library/KindFacts.h"

#include <iterator>

namespace {

// Shared by the nine rows of the databases group, including file-based and cloud ones such as
// sqlite and athena. Kinds in the other groups each name their own symbol, so changing this one
// leaves them alone.
constexpr const char* kDatabaseSymbol = "cylinder.split.1x2.fill";
// Example name for the postgres, mysql, sqlServer and oracle rows. The other databases carry an
// example that suits them better, such as "Events warehouse" for clickhouse, so an edit here does
// not reach them.
constexpr const char* kServerExample = "Customer Portal (production)";
// Shows the user@host form, and is used only by ssh and sftp, the two kinds on port 22. The ftp,
// webdav and smb rows show a bare host name instead.
constexpr const char* kLoginPlaceholder = "deploy@web-prod-01.example.com";

}  // namespace

// Rows name only the fields that differ from the defaults in KindFacts: sqlite gives no port,
// credential types or URL schemes, and so takes the defaults for them. Designators must follow the
// order in which the struct declares its fields, or the row does not compile. Several schemes go
// into one string separated by spaces, as in "http https dav davs webdav". asksWhenConnecting and
// needsCredential are independent: ftp and webdav set the first and leave out the second.
// fixedAccessNote is given for ssh, gitRepository and svnWorkingCopy, whose texts explain why the
// access setting does not govern them.
const KindFacts& kindFacts(ConnectionKind kind) {
    using T = CredentialType;
    using K = ConnectionKind;
    // Built on first use, so no other start-up code can read it half made.
    static const KindFacts kinds[] = {
        {.kind = K::postgres, .stored = "postgres", .displayName = "PostgreSQL", .symbol = kDatabaseSymbol,
         .color = {0.20f, 0.40f, 0.57f}, .port = 5432, .group = KindGroup::databases,
         .credentialTypes = {T::usernamePassword}, .asksWhenConnecting = true, .needsCredential = true,
         .serverDatabase = true, .takesTLSMode = true, .exampleName = kServerExample, .urlSchemes = "postgres postgresql"},
        {.kind = K::mysql, .stored = "mysql", .displayName = "MySQL", .symbol = kDatabaseSymbol,
         .color = {0.79f, 0.44f, 0.00f}, .port = 3306, .group = KindGroup::databases,
         .credentialTypes = {T::usernamePassword}, .asksWhenConnecting = true, .needsCredential = true,
         .serverDatabase = true, .takesTLSMode = true, .exampleName = kServerExample, .urlSchemes = "mysql mariadb"},
        {.kind = K::sqlServer, .stored = "sqlServer", .displayName = "SQL Server", .symbol = kDatabaseSymbol,
         .color = {0.66f, 0.11f, 0.13f}, .port = 1433, .group = KindGroup::databases,
         .credentialTypes = {T::usernamePassword}, .serverDatabase = true, .takesTLSMode = true,
         .exampleName = kServerExample, .urlSchemes = "sqlserver mssql"},
        {.kind = K::sqlite, .stored = "sqlite", .displayName = "SQLite", .symbol = kDatabaseSymbol,
         .color = {0.27f, 0.52f, 0.73f}, .group = KindGroup::databases, .takesTLSMode = true,
         .exampleName = "Local analytics", .elidesInMiddle = true, .reach = KindReach::localFiles},
        {.kind = K::oracle, .stored = "oracle", .displayName = "Oracle", .symbol = kDatabaseSymbol,
         .color = {0.77f, 0.12f, 0.07f}, .port = 1521, .group = KindGroup::databases,
         .credentialTypes = {T::usernamePassword}, .asksWhenConnecting = true, .needsCredential = true,
         .serverDatabase = true, .takesTLSMode = true, .exampleName = kServerExample, .urlSchemes = "oracle"},
        {.kind = K::clickhouse, .stored = "clickhouse", .displayName = "ClickHouse", .symbol = kDatabaseSymbol,
         .color = {0.98f, 0.79f, 0.06f}, .port = 9000, .group = KindGroup::databases,
         .credentialTypes = {T::usernamePassword}, .asksWhenConnecting = true, .needsCredential = true,
         .serverDatabase = true, .takesTLSMode = true, .hostPlaceholder = "clickhouse-01.internal",
         .exampleName = "Events warehouse", .urlSchemes = "clickhouse"},
        {.kind = K::athena, .stored = "athena", .displayName = "Amazon Athena", .symbol = kDatabaseSymbol,
         .color = {0.91f, 0.29f, 0.15f}, .group = KindGroup::databases, .credentialTypes = {T::accessKeySecret},
         .takesTLSMode = true, .exampleName = "Data lake", .reach = KindReach::cloudService},
        {.kind = K::duckdb, .stored = "duckdb", .displayName = "DuckDB", .symbol = kDatabaseSymbol,
         .color = {0.99f, 0.76f, 0.03f}, .group = KindGroup::databases, .takesTLSMode = true,
         .exampleName = "Local analytics", .elidesInMiddle = true, .reach = KindReach::localFiles},
        {.kind = K::ssh, .stored = "ssh", .displayName = "SSH", .symbol = "terminal.fill",
         .color = {0.36f, 0.37f, 0.96f}, .port = 22, .group = KindGroup::servers,
         .credentialTypes = {T::sshKey, T::usernamePassword}, .asksWhenConnecting = true, .needsCredential = true,
         .fixedAccessNote =
             "A terminal has no read-only mode. Whether automation may run commands is set under Automation below.",
         .hostLabel = "Server", .hostPlaceholder = kLoginPlaceholder, .exampleName = "production-web-01", .urlSchemes = "ssh",
         .surface = "ssh"},
        {.kind = K::sftp, .stored = "sftp", .displayName = "SFTP", .symbol = "externaldrive.connected.to.line.below.fill",
         .color = {0.11f, 0.60f, 0.42f}, .port = 22, .group = KindGroup::fileServers,
         .credentialTypes = {T::sshKey, T::usernamePassword}, .asksWhenConnecting = true, .needsCredential = true,
         .hostLabel = "Server", .hostPlaceholder = kLoginPlaceholder, .exampleName = "Web server files", .urlSchemes = "sftp",
         .elidesInMiddle = true, .surface = "files"},
        {.kind = K::ftp, .stored = "ftp", .displayName = "FTP", .symbol = "externaldrive.badge.wifi",
         .color = {0.05f, 0.46f, 0.56f}, .port = 21, .group = KindGroup::fileServers,
         .credentialTypes = {T::usernamePassword}, .asksWhenConnecting = true, .hostLabel = "Server",
         .hostPlaceholder = "ftp.example.com", .exampleName = "Vendor feeds", .urlSchemes = "ftp ftps", .surface = "files"},
        {.kind = K::webdav, .stored = "webdav", .displayName = "WebDAV", .symbol = "globe",
         .color = {0.16f, 0.47f, 0.71f}, .port = 443, .group = KindGroup::fileServers,
         .credentialTypes = {T::usernamePassword}, .asksWhenConnecting = true, .hostLabel = "Server",
         .hostPlaceholder = "dav.example.com", .exampleName = "Team Nextcloud", .urlSchemes = "http https dav davs webdav", .surface = "files"},
        {.kind = K::smb, .stored = "smb", .displayName = "SMB", .symbol = "network", .color = {0.44f, 0.33f, 0.64f},
         .port = 445, .group = KindGroup::fileServers, .credentialTypes = {T::usernamePassword},
         .asksWhenConnecting = true, .needsCredential = true, .hostLabel = "Server",
         .hostPlaceholder = "office-nas.local", .exampleName = "Office NAS", .urlSchemes = "smb", .surface = "files"},
        {.kind = K::localFolder, .stored = "localFolder", .displayName = "Local Folder", .symbol = "folder.fill",
         .color = {0.25f, 0.60f, 0.96f}, .group = KindGroup::fileServers, .hostLabel = "Server",
         .exampleName = "Project folder", .elidesInMiddle = true, .surface = "files", .reach = KindReach::localFiles},
        {.kind = K::s3, .stored = "s3", .displayName = "Amazon S3", .symbol = "archivebox.fill",
         .color = {0.85f, 0.51f, 0.17f}, .group = KindGroup::cloudStorage, .credentialTypes = {T::accessKeySecret},
         .exampleName = "customer-assets-production", .surface = "cloud-storage", .reach = KindReach::cloudService},
        {.kind = K::azureBlob, .stored = "azureBlob", .displayName = "Azure Blob Storage", .symbol = "cube.box.fill",
         .color = {0.00f, 0.47f, 0.83f}, .group = KindGroup::cloudStorage,
         .credentialTypes = {T::accessKeySecret, T::apiToken}, .exampleName = "Deployment artifacts",
         .surface = "cloud-storage", .reach = KindReach::cloudService},
        {.kind = K::gitRepository, .stored = "gitRepository", .displayName = "Git Repository",
         .symbol = "arrow.triangle.branch", .color = {0.94f, 0.35f, 0.14f}, .group = KindGroup::sourceControl,
         .credentialTypes = {T::sshKey, T::apiToken, T::usernamePassword},
         .fixedAccessNote =
             "Git changes go through the repository tab and its own verbs, which this setting does not gate.",
         .exampleName = "My project", .elidesInMiddle = true, .surface = "git", .reach = KindReach::localFiles},
        {.kind = K::dynamodb, .stored = "dynamodb", .displayName = "Amazon DynamoDB", .symbol = kDatabaseSymbol,
         .color = {0.16f, 0.38f, 0.74f}, .group = KindGroup::databases, .credentialTypes = {T::accessKeySecret},
         .takesTLSMode = true, .exampleName = "Orders table store", .reach = KindReach::cloudService},
        {.kind = K::svnWorkingCopy, .stored = "svnWorkingCopy", .displayName = "Subversion Working Copy",
         .symbol = "point.3.connected.trianglepath.dotted", .color = {0.31f, 0.45f, 0.75f},
         .group = KindGroup::sourceControl, .credentialTypes = {T::usernamePassword, T::apiToken},
         .fixedAccessNote = "Subversion changes go through the working copy tab, which this setting does not gate.",
         .exampleName = "My project (trunk)", .elidesInMiddle = true, .surface = "svn",
         .reach = KindReach::localFiles},
    };
    // Stops the build when a row is added or dropped without updating the count. It says nothing
    // about order or about the enum itself, so a new enum value without a row still compiles and
    // would index past the end.
    static_assert(std::size(kinds) == 19);
    // The row is picked by position and its .kind field is not compared, so rows must stand in the
    // enum's order. For example, ssh is the ninth row and needs the enum value 8; a row inserted
    // before it would shift ssh and all later kinds onto their neighbour's facts. The reference
    // points into static storage, so no row is copied and it stays valid after the call.
    return kinds[static_cast<int>(kind)];
}
