// What each connection kind answers, read through the functions callers use: the credential
// picker, the editor's labels, defaults and samples, the detail line, the session surface and
// the analytics host class. One row per kind, so a kind that loses or gains a fact shows here.

#include "connect/forms/ConnectionDetailText.h"
#include "connect/forms/ConnectionForm.h"
#include "connect/credentials/CredentialSections.h"
#include "connect/ui/ConnectionGeneralSection.h"
#include "connect/ui/ConnectionIconRow.h"
#include "connect/ui/ConnectionPickers.h"
#include "library/records/Credential.h"
#include "library/LibraryRules.h"
#include "telemetry/analytics/ConnectionAnalyticsTarget.h"
#include "telemetry/sessions/SessionMonitor.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kind_facts_test {

namespace {

// Where analytics places a kind with a host and no endpoint or tunnel.
enum class Reach { host, file, cloud };

// The expected answers for one kind, each field checked by its own line in the loop of
// EveryKindAnswersAsItsRowSays. A new fact needs a field here, a value in each row and a check
// there; the rows are filled by position, so the place of the field in the struct matters.
struct Row {
    ConnectionKind kind;
    // The credential picker's section order, one letter a type: u username and password, k SSH
    // key, a access key, t API token.
    const char* sections;
    // Whether the kind may ask for a login while connecting. This is independent of
    // needsCredential: sqlServer needs a credential but does not ask, and ftp asks but needs none.
    bool asks;
    const char* hostLabel;
    bool serverDatabase;
    // True where applyDefaultTLSMode() may change the form. It is not the same set as
    // serverDatabase: sqlite, duckdb, athena and dynamodb are no server databases here, yet take
    // the mode.
    bool takesTLSMode;
    // True where the access setting has no effect: the kind stays readWrite whatever is chosen,
    // and the editor shows a note in its place. That holds for ssh, gitRepository and
    // svnWorkingCopy.
    bool fixedAccess;
    bool needsCredential;
    const char* surface;
    // Expected place before an endpoint or a tunnel is set. For host, the expected text is not in
    // the row but worked out from the host name during the test.
    Reach reach;
    const char* hostPlaceholder;
    const char* exampleName;
};

// Rows stand in the declaration order of ConnectionKind, since the test pairs row i with case i. A
// kind added in the middle of the enum needs its row at the same position, not at the end.
const Row kRows[] = {
    {ConnectionKind::postgres, "ukat", true, "Host", true, true, false, true, "database", Reach::host,
     "db-primary.internal", "Customer Portal (production)"},
    {ConnectionKind::mysql, "ukat", true, "Host", true, true, false, true, "database", Reach::host,
     "db-primary.internal", "Customer Portal (production)"},
    {ConnectionKind::sqlServer, "ukat", false, "Host", true, true, false, true, "database", Reach::host,
     "db-primary.internal", "Customer Portal (production)"},
    {ConnectionKind::sqlite, "ukat", false, "Host", false, true, false, false, "database", Reach::file,
     "db-primary.internal", "Local analytics"},
    {ConnectionKind::oracle, "ukat", true, "Host", true, true, false, true, "database", Reach::host,
     "db-primary.internal", "Customer Portal (production)"},
    {ConnectionKind::clickhouse, "ukat", true, "Host", true, true, false, true, "database", Reach::host,
     "clickhouse-01.internal", "Events warehouse"},
    {ConnectionKind::athena, "aukt", false, "Host", false, true, false, false, "database", Reach::cloud,
     "db-primary.internal", "Data lake"},
    {ConnectionKind::duckdb, "ukat", false, "Host", false, true, false, false, "database", Reach::file,
     "db-primary.internal", "Local analytics"},
    {ConnectionKind::ssh, "kuat", true, "Server", false, false, true, true, "ssh", Reach::host,
     "deploy@web-prod-01.example.com", "production-web-01"},
    {ConnectionKind::sftp, "kuat", true, "Server", false, false, false, true, "files", Reach::host,
     "deploy@web-prod-01.example.com", "Web server files"},
    {ConnectionKind::ftp, "ukat", true, "Server", false, false, false, false, "files", Reach::host, "ftp.example.com",
     "Vendor feeds"},
    {ConnectionKind::webdav, "ukat", true, "Server", false, false, false, false, "files", Reach::host,
     "dav.example.com", "Team Nextcloud"},
    {ConnectionKind::smb, "ukat", true, "Server", false, false, false, true, "files", Reach::host, "office-nas.local",
     "Office NAS"},
    {ConnectionKind::localFolder, "ukat", false, "Server", false, false, false, false, "files", Reach::file,
     "db-primary.internal", "Project folder"},
    {ConnectionKind::s3, "aukt", false, "Host", false, false, false, false, "cloud-storage", Reach::cloud,
     "db-primary.internal", "customer-assets-production"},
    {ConnectionKind::azureBlob, "atuk", false, "Host", false, false, false, false, "cloud-storage", Reach::cloud,
     "db-primary.internal", "Deployment artifacts"},
    {ConnectionKind::gitRepository, "ktua", false, "Host", false, false, true, false, "git", Reach::file,
     "db-primary.internal", "My project"},
    {ConnectionKind::dynamodb, "aukt", false, "Host", false, true, false, false, "database", Reach::cloud,
     "db-primary.internal", "Orders table store"},
    {ConnectionKind::svnWorkingCopy, "utka", false, "Host", false, false, true, false, "svn", Reach::file,
     "db-primary.internal", "My project (trunk)"},
};

// Turns a section list into a short string, so an order can be written in a row and compared in
// one go: sshKey, usernamePassword, accessKeySecret, apiToken reads "kuat".
char letterOf(CredentialType type) {
    switch (type) {
    case CredentialType::usernamePassword:
        return 'u';
    case CredentialType::sshKey:
        return 'k';
    case CredentialType::accessKeySecret:
        return 'a';
    case CredentialType::apiToken:
        return 't';
    }
    // Reached for a value outside the four cases. No row contains '?', so such a type fails the
    // order check instead of passing unnoticed. With no default in the switch, a compiler can also
    // warn about a new type that has no letter.
    return '?';
}

}  // namespace

// Walks all kinds in one test and puts each through the same calls. The form and the analytics
// target are built anew per kind and then changed step by step, so the later checks in a pass
// depend on what the earlier ones set.
TEST(KindFacts, EveryKindAnswersAsItsRowSays) {
    // Has to stop the test, not just note a failure: the loop below runs over the rows and indexes
    // the enum's cases with the same number, so extra rows would read past the end of that list.
    ASSERT_EQ(std::size(kRows), size_t(allCases<ConnectionKind>().size()));
    // One credential of every type, so every section shows.
    std::vector<std::unique_ptr<Credential>> owned;
    // Borrowed pointers; the credentials belong to owned, which must outlive this list. Growing
    // the vector moves the unique_ptrs but not the credentials, so pointers taken earlier stay
    // valid.
    QList<Credential*> oneOfEach;
    for (CredentialType type : allCases<CredentialType>()) {
        owned.push_back(std::make_unique<Credential>(QStringLiteral("c"), type, QString(), QString(), 0));
        oneOfEach.append(owned.back().get());
    }
    const QString host = QStringLiteral("db.example.com");

    for (int i = 0; i < int(std::size(kRows)); ++i) {
        const Row& r = kRows[i];
        SCOPED_TRACE(storedForm(r.kind).toStdString());
        // Without this check a swapped pair of rows would still pass, as each row carries its own
        // kind, and the order promised by the table would quietly be lost.
        ASSERT_EQ(allCases<ConnectionKind>().at(i), r.kind) << "rows in declaration order";

        QByteArray order;
        // The sections are taken in the order returned and not sorted, because the order is the
        // fact under test. A missing section shows too, as the string comes out shorter than four
        // letters.
        for (const CredentialSection& section : credentialSections(r.kind, oneOfEach)) order += letterOf(section.type);
        EXPECT_EQ(order, QByteArray(r.sections));
        EXPECT_EQ(allowsAskWhenConnecting(r.kind), r.asks);
        EXPECT_EQ(hostLabel(r.kind), QString::fromUtf8(r.hostLabel));
        EXPECT_EQ(ConnectionDetailText::isServerDatabase(r.kind), r.serverDatabase);
        EXPECT_EQ(requiresCredential(storedForm(r.kind), {}), r.needsCredential);

        // A new connection takes the default TLS mode for a public host only where the kind has one.
        ConnectionForm form(nullptr, nullptr, r.kind);
        form.setKind(r.kind);
        form.setHost(host);
        const DatabaseTLSMode before = form.databaseTLS();
        // The check below tells "set to require" from "left alone". If a form started at require,
        // both would look the same and a kind that ignores the default could not be told from one
        // that takes it.
        ASSERT_NE(before, DatabaseTLSMode::require);
        form.applyDefaultTLSMode();
        EXPECT_EQ(form.databaseTLS(), r.takesTLSMode ? DatabaseTLSMode::require : before);

        // Asks for readOnly because that is the choice a fixed kind must override: postgres then
        // answers readOnly, ssh still answers readWrite.
        form.setAccessMode(ConnectionAccessMode::readOnly);
        EXPECT_EQ(form.effectiveAccessMode(),
                  r.fixedAccess ? ConnectionAccessMode::readWrite : ConnectionAccessMode::readOnly);
        // Ties the note to the behaviour: a kind has a text exactly when its access is fixed, so
        // the two cannot drift apart.
        EXPECT_EQ(!ConnectionGeneralSection::fixedAccessText(r.kind).isEmpty(), r.fixedAccess);

        EXPECT_EQ(SessionMonitor::surfaceForKind(storedForm(r.kind)), QString::fromUtf8(r.surface));

        ConnectionAnalyticsTarget target;
        target.kind = r.kind;
        target.host = host;
        // For a host kind the expectation comes from hostClass() itself. This checks which source
        // hostKind() uses, not how a host name is classed.
        const QString expectedReach = r.reach == Reach::file    ? QStringLiteral("file")
                                      : r.reach == Reach::cloud ? QStringLiteral("cloud")
                                                                : ConnectionAnalyticsTarget::hostClass(host);
        EXPECT_EQ(target.hostKind(), expectedReach);
        // A cloud kind's endpoint is what it reaches; a tunnel wins over everything.
        target.endpoint = QStringLiteral("localhost");
        // The host stays set beside the endpoint. s3 now has to answer with the class of
        // "localhost", while postgres and sqlite must ignore the endpoint and answer as before.
        EXPECT_EQ(target.hostKind(),
                  r.reach == Reach::cloud ? ConnectionAnalyticsTarget::hostClass(*target.endpoint) : expectedReach);
        // Set last, with host and endpoint still in place, so the tunnel has to win over both,
        // even for file kinds.
        target.hasTunnel = true;
        EXPECT_EQ(target.hostKind(), QStringLiteral("ssh"));

        EXPECT_EQ(ConnectionPickers::hostPlaceholder(r.kind), QString::fromUtf8(r.hostPlaceholder));
        EXPECT_EQ(ConnectionIconRow::exampleName(r.kind), QString::fromUtf8(r.exampleName));
    }
    // A stored kind that no case matches counts as a database and is not an error.
    EXPECT_EQ(SessionMonitor::surfaceForKind(QStringLiteral("bogus")), QStringLiteral("database"));
}

// The table checks only whether a note exists; the wording is held here for the three fixed kinds.
TEST(KindFacts, TheFixedAccessNotesSayWhySettingIsNotOffered) {
    EXPECT_EQ(ConnectionGeneralSection::fixedAccessText(ConnectionKind::ssh),
              QStringLiteral("A terminal has no read-only mode. Whether automation may run commands is set under "
                             "Automation below."));
    EXPECT_EQ(ConnectionGeneralSection::fixedAccessText(ConnectionKind::gitRepository),
              QStringLiteral("Git changes go through the repository tab and its own verbs, which this setting does "
                             "not gate."));
    EXPECT_EQ(ConnectionGeneralSection::fixedAccessText(ConnectionKind::svnWorkingCopy),
              QStringLiteral("Subversion changes go through the working copy tab, which this setting does not gate."));
}

}  // namespace kind_facts_test
