// Loading the connection form from a stored connection and from the window's hand-over, and
// the rules that run while the person edits: the name that follows the values, the default
// port and TLS mode, the port rules of the security pickers, the automation note.

#include "form_support.h"

#include "common/text/UuidText.h"
#include "connect/forms/ConnectionForm.h"
#include "connect/credentials/CredentialSections.h"
#include "library/records/AutomationExec.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/records/ExecGrants.h"
#include "library/archive/SampleLibrary.h"
#include "library/records/Workspace.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <functional>

namespace connection_form_load_test {

using namespace formtest;

// Fixture for tests that work on a store. GoogleTest builds a new instance for each test and runs
// SetUp() first, so each test opens a library of its own, and rows inserted by one test do not
// come from a fixture shared with another.
class FormLoad : public ::testing::Test {
protected:
    void SetUp() override {
        container = openLibrary(freshStorePath());
        context = container->mainContext();
    }

    // A stored connection with the given kind text, access text and fields JSON.
    Connection* stored(const QString& kindRaw, const QString& accessRaw, const QString& fieldsJSON) {
        // The constructor takes a typed kind, so the row starts as a plain postgres one and the
        // raw setters below overwrite it. That is how a case can store a text that matches no enum
        // value, such as "bogus".
        auto* c = new Connection(QUuid::createUuid(), QStringLiteral("Stored"), QString(), ConnectionKind::postgres,
                                 false, QString(), nullptr, nullptr);
        context->insert(c);
        c->setKindRaw(kindRaw);
        c->setAccessModeRaw(accessRaw);
        c->setFieldsJSON(fieldsJSON);
        // A false result stands for a save that went through. EXPECT is used because the ASSERT
        // macros return without a value and would not compile in a helper that returns a pointer.
        EXPECT_FALSE(context->save());
        return c;
    }

    // The container is held here for the whole test, and context is a plain pointer obtained from
    // it. Forms are locals of the test body, so they are gone before the container is destroyed.
    std::unique_ptr<ModelContainer> container;
    ModelContext* context = nullptr;
};

// Each row of the table stores one connection, loads it into a form of its own and checks the
// values that row is about. The kind, access mode and fields go in as raw text, because the
// fallbacks only show when the text is unknown, empty or absent.
TEST_F(FormLoad, AStoredConnectionLoadsWithTheFallBacksOfUnknownAndAbsentValues) {
    struct Case {
        const char* label;
        QString kindRaw;
        QString accessRaw;
        QString fields;
        // The check receives a const form, so it can read what load() produced but cannot edit it.
        std::function<void(const ConnectionForm&)> check;
    };
    const QString pg = QStringLiteral("postgres");
    const QString rw = QStringLiteral("readWrite");
    const Case cases[] = {
        {"unknown kind", QStringLiteral("bogus"), rw, QStringLiteral("{}"),
         [](const ConnectionForm& f) { EXPECT_EQ(f.kind(), ConnectionKind::postgres); }},
        {"unknown access mode fails closed", pg, QStringLiteral("admin"), QStringLiteral("{}"),
         [](const ConnectionForm& f) { EXPECT_EQ(f.accessMode(), ConnectionAccessMode::readOnly); }},
        {"empty access mode", pg, QString(), QStringLiteral("{}"),
         [](const ConnectionForm& f) { EXPECT_EQ(f.accessMode(), ConnectionAccessMode::readWrite); }},
        {"absent TLS", pg, rw, QStringLiteral("{}"),
         [](const ConnectionForm& f) {
             // Absent and unknown TLS texts fall back differently: no text at all loads as prefer,
             // while an unknown one such as "bogus" loads as verifyFull, the strict end.
             EXPECT_EQ(f.databaseTLS(), DatabaseTLSMode::prefer);
             // Loading a stored connection counts its mode as picked, even when the mode was
             // absent. Without that, a later host edit could replace the loaded mode.
             EXPECT_TRUE(f.tlsModeTouched());
         }},
        {"verify-full", pg, rw, QStringLiteral(R"({"databaseTLS":"verify-full"})"),
         [](const ConnectionForm& f) { EXPECT_EQ(f.databaseTLS(), DatabaseTLSMode::verifyFull); }},
        {"verifyFull", pg, rw, QStringLiteral(R"({"databaseTLS":"verifyFull"})"),
         [](const ConnectionForm& f) { EXPECT_EQ(f.databaseTLS(), DatabaseTLSMode::verifyFull); }},
        {"unknown TLS verifies", pg, rw, QStringLiteral(R"({"databaseTLS":"bogus"})"),
         [](const ConnectionForm& f) { EXPECT_EQ(f.databaseTLS(), DatabaseTLSMode::verifyFull); }},
        {"interactive", QStringLiteral("sqlServer"), rw, QStringLiteral(R"({"sqlServerAuth":"interactive"})"),
         [](const ConnectionForm& f) { EXPECT_EQ(f.sqlServerAuth(), SQLServerAuth::entraInteractive); }},
        {"sql", QStringLiteral("sqlServer"), rw, QStringLiteral(R"({"sqlServerAuth":"sql"})"),
         [](const ConnectionForm& f) { EXPECT_EQ(f.sqlServerAuth(), SQLServerAuth::sqlLogin); }},
        {"absent sign-in", QStringLiteral("sqlServer"), rw, QStringLiteral("{}"),
         [](const ConnectionForm& f) { EXPECT_EQ(f.sqlServerAuth(), SQLServerAuth::sqlLogin); }},
        {"asks for login without a credential", pg, rw, QStringLiteral(R"({"asksForLogin":true})"),
         [](const ConnectionForm& f) { EXPECT_EQ(f.credentialID(), askWhenConnectingID()); }},
        {"port and texts as stored", pg, rw, QStringLiteral(R"({"port":5432,"host":" db1 "})"),
         [](const ConnectionForm& f) {
             // The port is a number in the JSON but text in the form: 5432 becomes "5432". The
             // host keeps its surrounding spaces, so loading does not trim.
             EXPECT_EQ(f.port(), QStringLiteral("5432"));
             EXPECT_EQ(f.host(), QStringLiteral(" db1 "));
             EXPECT_EQ(f.name(), QStringLiteral("Stored"));
         }},
        {"passive mode absent", QStringLiteral("ftp"), rw, QStringLiteral("{}"),
         [](const ConnectionForm& f) {
             // With neither key stored, passive mode loads as on and the security as explicit
             // FTPS, not as false or plain.
             EXPECT_TRUE(f.passiveMode());
             EXPECT_EQ(f.ftpSecurity(), FTPSecurity::ftpsExplicit);
         }},
        {"CA path shows the advanced rows", pg, rw, QStringLiteral(R"({"tlsCACertificatePath":"/ca.pem"})"),
         [](const ConnectionForm& f) { EXPECT_TRUE(f.showAdvanced()); }},
        {"a client key alone does not", pg, rw, QStringLiteral(R"({"tlsClientKeyPath":"/k.pem"})"),
         [](const ConnectionForm& f) { EXPECT_FALSE(f.showAdvanced()); }},
        {"unreadable fields", pg, rw, QStringLiteral("{not json"),
         [](const ConnectionForm& f) {
             // Fields that do not parse act like fields that are absent: the host is empty and
             // WebDAV keeps TLS on. The credential is an empty optional, which differs from the
             // askWhenConnectingID() value that "asksForLogin" yields above.
             EXPECT_TRUE(f.host().isEmpty());
             EXPECT_TRUE(f.webdavUsesTLS());
             EXPECT_FALSE(f.credentialID().has_value());
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        Connection* c = stored(k.kindRaw, k.accessRaw, k.fields);
        // Passing a connection instead of nullptr makes this an edit, which the two titles below
        // confirm for every row, including the one with an unknown kind and the one with
        // unreadable fields.
        ConnectionForm form(context, c);
        form.load();
        k.check(form);
        EXPECT_EQ(form.title(), QStringLiteral("Edit Connection"));
        EXPECT_EQ(form.confirmTitle(), QStringLiteral("Save"));
    }
}

// Two sources feed the form separately: the lasting list sets the switch, and a temporary grant
// sets the row with an end time. One connection is given only the first and the other only the
// second, so a mix-up of the two shows on either side.
TEST_F(FormLoad, TheExecSwitchComesFromTheListAndTheGrantRowFromALiveGrant) {
    Connection* onList = stored(QStringLiteral("sftp"), QStringLiteral("readWrite"), QStringLiteral("{}"));
    Connection* granted = stored(QStringLiteral("ssh"), QStringLiteral("readWrite"), QStringLiteral("{}"));
    ASSERT_TRUE(setAutomationExecAllowed(true, onList->id()));

    // The test keeps its own shared pointer to the table, so it can still look inside after
    // registering it and see whether the form removed the entry.
    auto table = std::make_shared<TemporaryGrants::MemoryTable>();
    // One hour ahead, so the grant is still live while the test runs. The same value is compared
    // for equality further down, so it has to come back from the table unchanged.
    const QDateTime until = QDateTime::currentDateTimeUtc().addSecs(3600);
    table->put(TemporaryGrants::Scope::exec(granted->id()), {until});
    // Registered before either form loads. The first form then finds no grant although the table
    // holds one, which shows that grants are looked up by connection id.
    TemporaryGrants::registerTable(table);

    ConnectionForm listed(context, onList);
    listed.load();
    EXPECT_TRUE(listed.automationExec());
    EXPECT_FALSE(listed.temporaryExecUntil().has_value());

    // A live grant shows its own row; it never turns the lasting switch on.
    ConnectionForm withGrant(context, granted);
    withGrant.load();
    EXPECT_FALSE(withGrant.automationExec());
    // ASSERT, not EXPECT, because the next check dereferences the optional.
    ASSERT_TRUE(withGrant.temporaryExecUntil().has_value());
    EXPECT_EQ(*withGrant.temporaryExecUntil(), until);

    // End Now ends the grant at once, drops the row and leaves the switch alone.
    withGrant.endTemporaryExec();
    // The end of the grant is checked in three places: the form's own row, the table entry, and
    // the lookup by connection id. Clearing only the form's copy would leave the permission in
    // force.
    EXPECT_FALSE(withGrant.temporaryExecUntil().has_value());
    EXPECT_FALSE(table->contains(TemporaryGrants::Scope::exec(granted->id())));
    EXPECT_FALSE(temporaryGrantExpiry(granted->id(), QDateTime::currentDateTimeUtc()).has_value());
    EXPECT_FALSE(withGrant.automationExec());

    // The registered table and the list are set through calls that take no form or context, so
    // dropping the fixture does not undo them. The test puts both back itself.
    TemporaryGrants::registerTable(nullptr);
    setAutomationExecAllowed(false, onList->id());
}

// Two forms are loaded in turn, the first with a pending kind and the second with an empty
// hand-over, to show what is used up after one load.
TEST_F(FormLoad, ANewConnectionTakesThePendingKindOnceAndClearsThePendingWorkspace) {
    ConnectionForm first(context, nullptr);
    // The spies are created before load(), because a QSignalSpy counts only signals emitted after
    // its construction and these are emitted while loading.
    QSignalSpy kindTaken(&first, &ConnectionForm::pendingKindConsumed);
    QSignalSpy workspaceTaken(&first, &ConnectionForm::pendingWorkspaceConsumed);
    ConnectionForm::HandOver handOver;
    handOver.pendingKind = ConnectionKind::ssh;
    first.load(handOver);
    EXPECT_EQ(first.kind(), ConnectionKind::ssh);
    // The port belongs to the pending kind: 22 for SSH, not the 5432 that a form starting as
    // postgres would have.
    EXPECT_EQ(first.port(), QStringLiteral("22"));
    EXPECT_EQ(first.title(), QStringLiteral("New SSH Connection"));
    EXPECT_EQ(first.confirmTitle(), QStringLiteral("Add"));
    EXPECT_EQ(kindTaken.count(), 1);
    // No pending workspace was handed over, yet the signal is still expected once. The kind signal
    // differs: the second form below, with no pending kind, emits none.
    EXPECT_EQ(workspaceTaken.count(), 1);
    // Loading fires no reaction: the name stays empty.
    EXPECT_TRUE(first.name().isEmpty());

    // The sheet cleared the hand-over; the next sheet starts from initialKind.
    ConnectionForm second(context, nullptr);
    QSignalSpy secondKindTaken(&second, &ConnectionForm::pendingKindConsumed);
    QSignalSpy secondWorkspaceTaken(&second, &ConnectionForm::pendingWorkspaceConsumed);
    second.load();
    EXPECT_EQ(second.kind(), ConnectionKind::postgres);
    EXPECT_EQ(second.port(), QStringLiteral("5432"));
    EXPECT_EQ(secondKindTaken.count(), 0);
    EXPECT_EQ(secondWorkspaceTaken.count(), 1);
}

// The order of precedence for a new connection: a pending workspace first, then the selected one
// if the preference allows it, then the default workspace.
TEST_F(FormLoad, ANewConnectionsWorkspaceFollowsTheHandOverAndThePreference) {
    const QUuid team = QUuid::createUuid();
    const QUuid pending = QUuid::createUuid();
    struct Case {
        const char* label;
        std::optional<QUuid> pendingID;
        std::optional<QUuid> selectedID;
        // Goes into useSelectedWorkspace. It governs only the selected workspace; the first two
        // rows differ in nothing else and both end at the pending one.
        bool preference;
        QUuid expected;
    };
    // Pending and selected use different ids, so a row that took the wrong source fails. The
    // sample workspace is never a target for new connections here: selecting it gives the default,
    // just as selecting nothing does.
    const Case cases[] = {
        {"pending wins", pending, team, true, pending},
        {"pending wins with the preference off", pending, team, false, pending},
        {"selected workspace or favourite's workspace", std::nullopt, team, true, team},
        {"sample workspace selected", std::nullopt, SampleLibrary::workspaceID(), true, defaultWorkspaceID()},
        {"nothing selected", std::nullopt, std::nullopt, true, defaultWorkspaceID()},
        {"preference off", std::nullopt, team, false, defaultWorkspaceID()},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        ConnectionForm form(context, nullptr);
        ConnectionForm::HandOver handOver;
        handOver.pendingWorkspaceID = k.pendingID;
        handOver.selectedWorkspaceID = k.selectedID;
        handOver.useSelectedWorkspace = k.preference;
        form.load(handOver);
        EXPECT_EQ(form.workspaceID(), k.expected);
    }
}

// Adds a helper for new connections to the store set up by FormLoad. The tests on it edit a form
// after loading, since loading itself runs none of the reactions they look at.
class FormRules : public FormLoad {
protected:
    // Returns a form that is already loaded, with an empty hand-over, so the kind passed here is
    // the one it starts with. It lives on the heap because a class with Qt signals is a QObject,
    // which cannot be copied.
    std::unique_ptr<ConnectionForm> newForm(ConnectionKind kind) {
        auto form = std::make_unique<ConnectionForm>(context, nullptr, kind);
        form->load();
        return form;
    }
};

// The form fills in the name as long as the person has not typed one. The steps run on one form in
// order, since each depends on the name the previous step left.
TEST_F(FormRules, TheNameFollowsTheHostUntilThePersonTypesOne) {
    auto form = newForm(ConnectionKind::ssh);
    form->setHost(QStringLiteral("deploy@web-01.internal"));
    // The user part up to the @ is dropped: "deploy@web-01.internal" suggests "web-01.internal".
    EXPECT_EQ(form->name(), QStringLiteral("web-01.internal"));
    form->setHost(QStringLiteral("deploy@web-02.internal"));
    EXPECT_EQ(form->name(), QStringLiteral("web-02.internal"));
    form->setName(QStringLiteral("Mine"));
    form->setHost(QStringLiteral("web-03"));
    EXPECT_EQ(form->name(), QStringLiteral("Mine"));
    // Clearing a typed name hands it back to the form, so the next host edit fills it in again.
    form->setName(QString());
    form->setHost(QStringLiteral("web-04"));
    EXPECT_EQ(form->name(), QStringLiteral("web-04"));

    // An equal value emits nothing and runs no reaction.
    QSignalSpy hosts(form.get(), &ConnectionForm::hostChanged);
    QSignalSpy names(form.get(), &ConnectionForm::nameChanged);
    form->setHost(QStringLiteral("web-04"));
    EXPECT_EQ(hosts.count(), 0);
    EXPECT_EQ(names.count(), 0);
}

TEST_F(FormRules, SuggestedNamesPerKind) {
    struct Case {
        ConnectionKind kind;
        // Applies the edits through the form's setters, so the reactions run as they would while a
        // person types.
        std::function<void(ConnectionForm&)> edit;
        QString expected;
    };
    const Case cases[] = {
        {ConnectionKind::smb,
         [](ConnectionForm& f) {
             // Both parts are set, giving "nas/media". The next two rows set just one part and
             // expect it alone, without a slash; the lone share also loses its leading space and
             // trailing tab.
             f.setHost(QStringLiteral("nas"));
             f.setShare(QStringLiteral("media"));
         },
         QStringLiteral("nas/media")},
        {ConnectionKind::smb, [](ConnectionForm& f) { f.setHost(QStringLiteral("nas")); }, QStringLiteral("nas")},
        {ConnectionKind::smb, [](ConnectionForm& f) { f.setShare(QStringLiteral(" media\t")); },
         QStringLiteral("media")},
        {ConnectionKind::dynamodb, [](ConnectionForm& f) { f.setRegion(QStringLiteral("eu-west-1")); },
         QStringLiteral("DynamoDB eu-west-1")},
        {ConnectionKind::postgres,
         [](ConnectionForm& f) {
             // With both a host and a database the database gives the name. The row after this one
             // sets only a host and gets "db1" from "u@db1".
             f.setHost(QStringLiteral("db1"));
             f.setDatabase(QStringLiteral("orders"));
         },
         QStringLiteral("orders")},
        {ConnectionKind::postgres, [](ConnectionForm& f) { f.setHost(QStringLiteral("u@db1")); },
         QStringLiteral("db1")},
        {ConnectionKind::gitRepository, [](ConnectionForm& f) { f.setPath(QStringLiteral("~/Code/MyProject/")); },
         QStringLiteral("MyProject")},
        {ConnectionKind::s3, [](ConnectionForm& f) { f.setBucket(QStringLiteral(" media ")); },
         QStringLiteral("media")},
        {ConnectionKind::azureBlob, [](ConnectionForm& f) { f.setContainer(QStringLiteral("logs")); },
         QStringLiteral("logs")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(storedForm(k.kind).toStdString() + " " + k.expected.toStdString());
        auto form = newForm(k.kind);
        k.edit(*form);
        // suggestedName() is asked directly, so the suggestion can be checked even for DynamoDB,
        // where setting the region does not copy it into the name.
        EXPECT_EQ(form->suggestedName(), k.expected);
        // The region is no reaction of its own; every other value here is.
        if (k.kind != ConnectionKind::dynamodb) {
            EXPECT_EQ(form->name(), k.expected);
        }
    }

    // An empty suggestion empties a name the form filled in.
    auto dynamo = newForm(ConnectionKind::dynamodb);
    dynamo->setRegion(QStringLiteral("eu-west-1"));
    dynamo->setBucket(QStringLiteral("x"));  // any reaction runs the rule
    EXPECT_EQ(dynamo->name(), QStringLiteral("DynamoDB eu-west-1"));
    // Without a region there is nothing to suggest, but this setter runs no reaction. The bucket
    // is therefore changed next, to a text other than "x", so that the setter sees a new value and
    // the name is recomputed.
    dynamo->setRegion(QString());
    dynamo->setBucket(QStringLiteral("y"));
    EXPECT_TRUE(dynamo->name().isEmpty());
}

// Makes the edits that would move the name, port and TLS mode of a new connection, and expects a
// stored one to keep all three.
TEST_F(FormRules, AnEditedConnectionKeepsItsNamePortAndTLSMode) {
    // 6432 differs from the defaults of both kinds used here, 5432 and 22, so a reset to either
    // would show.
    Connection* c = stored(QStringLiteral("postgres"), QStringLiteral("readWrite"), QStringLiteral(R"({"port":6432})"));
    ConnectionForm form(context, c);
    form.load();
    form.setHost(QStringLiteral("db.example.com"));
    form.setDatabase(QStringLiteral("orders"));
    // On a new connection this would put 22 in the port, and the host above would have moved the
    // TLS mode from prefer to require.
    form.setKind(ConnectionKind::ssh);
    EXPECT_EQ(form.name(), QStringLiteral("Stored"));
    EXPECT_EQ(form.port(), QStringLiteral("6432"));
    EXPECT_EQ(form.databaseTLS(), DatabaseTLSMode::prefer);
}

TEST_F(FormRules, TheKindSetsTheDefaultPortOfANewConnection) {
    auto form = newForm(ConnectionKind::postgres);
    EXPECT_EQ(form->port(), QStringLiteral("5432"));
    // Even a port typed by hand gives way when the kind changes: 6000 becomes 22. The security
    // pickers, tested further down, do leave such a port alone.
    form->setPort(QStringLiteral("6000"));
    form->setKind(ConnectionKind::ssh);
    EXPECT_EQ(form->port(), QStringLiteral("22"));
    EXPECT_EQ(form->title(), QStringLiteral("New SSH Connection"));
    form->setKind(ConnectionKind::s3);
    // S3 has no default port, so the field is emptied instead of keeping the 22 of the kind before
    // it.
    EXPECT_EQ(form->port(), QString());
}

TEST_F(FormRules, TheTLSModeFollowsTheHostUntilThePersonPicksOne) {
    struct Case {
        QString host;
        DatabaseTLSMode expected;
    };
    const Case cases[] = {
        {QStringLiteral("localhost"), DatabaseTLSMode::prefer},
        {QStringLiteral("10.1.2.3"), DatabaseTLSMode::prefer},
        {QStringLiteral("dbserver"), DatabaseTLSMode::prefer},
        {QStringLiteral("db.example.com"), DatabaseTLSMode::require},
        {QStringLiteral("172.32.0.1"), DatabaseTLSMode::require},
    };
    // One form takes all the hosts in turn, so the mode has to change from prefer to require by
    // itself after three edits.
    auto form = newForm(ConnectionKind::postgres);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.host.toStdString());
        form->setHost(k.host);
        EXPECT_EQ(form->databaseTLS(), k.expected);
        // A mode the form chose must not count as touched, or the first host would fix it and
        // later hosts would have no effect.
        EXPECT_FALSE(form->tlsModeTouched());
    }
    // This setter stands for the person's pick and marks the mode as touched. The host set next
    // would give prefer by itself, so keeping verifyFull proves that the pick holds.
    form->setTlsModeBinding(DatabaseTLSMode::verifyFull);
    EXPECT_TRUE(form->tlsModeTouched());
    form->setHost(QStringLiteral("localhost"));
    EXPECT_EQ(form->databaseTLS(), DatabaseTLSMode::verifyFull);

    // Kinds without an encryption choice keep theirs.
    auto ssh = newForm(ConnectionKind::ssh);
    // The same host gave require on a postgres form above; on SSH the rule leaves the mode at
    // prefer.
    ssh->setHost(QStringLiteral("db.example.com"));
    EXPECT_EQ(ssh->databaseTLS(), DatabaseTLSMode::prefer);
}

// Switching security moves the port only if it is empty or the default of the mode being left. A
// port such as 8443 or 2121 was chosen on purpose and stays.
TEST_F(FormRules, TheSecurityPickersMoveOnlyADefaultOrEmptyPort) {
    struct Case {
        const char* label;
        ConnectionKind kind;
        QString portBefore;
        std::function<void(ConnectionForm&)> pick;
        QString portAfter;
    };
    const Case cases[] = {
        {"webdav 443 to http", ConnectionKind::webdav, QStringLiteral("443"),
         [](ConnectionForm& f) { f.setWebdavUsesTLS(false); }, QStringLiteral("80")},
        {"webdav 8443 stays", ConnectionKind::webdav, QStringLiteral("8443"),
         [](ConnectionForm& f) { f.setWebdavUsesTLS(false); }, QStringLiteral("8443")},
        {"webdav empty to http", ConnectionKind::webdav, QString(),
         [](ConnectionForm& f) { f.setWebdavUsesTLS(false); }, QStringLiteral("80")},
        {"webdav back to https", ConnectionKind::webdav, QStringLiteral("443"),
         [](ConnectionForm& f) {
             // Two picks in a row: 443 becomes 80, then 80 is the default of plain HTTP and so may
             // move back to 443.
             f.setWebdavUsesTLS(false);
             f.setWebdavUsesTLS(true);
         },
         QStringLiteral("443")},
        {"ftp 21 to implicit", ConnectionKind::ftp, QStringLiteral("21"),
         [](ConnectionForm& f) { f.setFtpSecurity(FTPSecurity::ftpsImplicit); }, QStringLiteral("990")},
        {"ftp implicit to plain", ConnectionKind::ftp, QStringLiteral("990"),
         [](ConnectionForm& f) {
             // The first pick makes implicit FTPS the mode being left, whose default is 990. The
             // change to plain can then move the port to 21.
             f.setFtpSecurity(FTPSecurity::ftpsImplicit);
             f.setFtpSecurity(FTPSecurity::plain);
         },
         QStringLiteral("21")},
        {"ftp 2121 stays", ConnectionKind::ftp, QStringLiteral("2121"),
         [](ConnectionForm& f) { f.setFtpSecurity(FTPSecurity::ftpsImplicit); }, QStringLiteral("2121")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        auto form = newForm(k.kind);
        // Set after load(), which has already filled in the kind's own default port and would
        // otherwise decide the starting value.
        form->setPort(k.portBefore);
        k.pick(*form);
        EXPECT_EQ(form->port(), k.portAfter);
    }
}

TEST_F(FormRules, CanSaveTrimsOnlySpacesAndTabs) {
    auto form = newForm(ConnectionKind::postgres);
    // A line break is no name: names lose their line breaks when saved.
    const std::pair<QString, bool> cases[] = {
        {QString(), false},
        {QStringLiteral(" \t "), false},
        {QStringLiteral("\n"), false},
        {QStringLiteral(" \u202E"), false},
        {QStringLiteral(" a "), true},
    };
    for (const auto& [name, expected] : cases) {
        // Only the name changes in this loop, so the last row also shows that a postgres form with
        // no host typed can be saved.
        form->setName(name);
        EXPECT_EQ(form->canSave(), expected) << name.toStdString();
    }
}

// The note depends on the switch, the access mode and the credential. SFTP covers the switch being
// off and being on but blocked by Access; SSH covers it being on with each kind of login.
TEST_F(FormRules, TheExecNoteNamesTheModeAndTheLogin) {
    // The title "deploy key" and the login "deploy" differ, so the note can be seen to use the
    // login. The second credential has an empty login, for the fallback wording.
    auto* named =
        new Credential(QStringLiteral("deploy key"), CredentialType::sshKey, QStringLiteral("deploy"), QString(), 0);
    auto* nameless = new Credential(QStringLiteral("anon"), CredentialType::sshKey, QString(), QString(), 0);
    context->insert(named);
    context->insert(nameless);
    // Both credentials are saved before a form refers to them by id. ASSERT stops the test here,
    // since the login checks below depend on these rows.
    ASSERT_FALSE(context->save());

    auto sftp = newForm(ConnectionKind::sftp);
    EXPECT_EQ(sftp->execNote(),
              QStringLiteral("Off: the orvel CLI and AI agents over MCP can use this connection's files "
                             "but cannot run commands on the server."));
    sftp->setAutomationExec(true);
    // The switch stays on, but this mode refuses writes from automation, so the note must say that
    // commands are refused instead of promising that they run.
    sftp->setAccessMode(ConnectionAccessMode::agentsReadOnly);
    EXPECT_EQ(sftp->execNote(), QStringLiteral("On, but Access refuses writes from automation, so every command is "
                                               "refused until Access is Read and write."));

    // SSH is always read and write, whatever the hidden picker holds.
    auto ssh = newForm(ConnectionKind::ssh);
    ssh->setAccessMode(ConnectionAccessMode::readOnly);
    ssh->setAutomationExec(true);
    // The raw picker value is read-only, yet the effective mode is read and write. That is why the
    // SSH note below is the "On" text and not the refusal seen for SFTP.
    EXPECT_EQ(ssh->effectiveAccessMode(), ConnectionAccessMode::readWrite);
    // A credential without a login and no credential at all read the same, "this connection's
    // login". Asking when connecting has its own words, because the login is not known yet.
    const std::pair<std::optional<QUuid>, QString> logins[] = {
        {askWhenConnectingID(), QStringLiteral("the login typed when connecting")},
        {named->id(), QStringLiteral("deploy")},
        {nameless->id(), QStringLiteral("this connection's login")},
        {std::nullopt, QStringLiteral("this connection's login")},
    };
    for (const auto& [credential, words] : logins) {
        ssh->setCredentialID(credential);
        EXPECT_EQ(ssh->execLoginName(), words);
        const QString note = ssh->execNote();
        EXPECT_TRUE(note.startsWith(QStringLiteral("On, for this computer only: the orvel CLI and AI agents over MCP "
                                                   "can run any command on this server as ") +
                                    words +
                                    QStringLiteral(", without a prompt. Your other devices keep their own setting.")))
            << note.toStdString();
        // Only the end of the log path is compared, which leaves open what folder comes before it.
        EXPECT_TRUE(note.endsWith(QStringLiteral("/Orvel/Logs/Commands."))) << note.toStdString();
    }
}

// Uses plain TEST because the text is made from two times alone and needs no store or form.
TEST(ExecGrantText, UntilTextNamesTheDayOnlyWhenItIsAnother) {
    const QDateTime now = QDateTime::currentDateTime();
    // distantFuture() marks a grant with no end time of its own, so the text names the app
    // quitting instead of a date.
    EXPECT_EQ(TemporaryGrants::untilText(TemporaryGrants::distantFuture(), now), QStringLiteral("until Orvel quits"));
    // Built from now's own date, so both times fall on the same local day and the text should hold
    // just a time, without the " at " that joins a day to it.
    const QDateTime sameDay(now.date(), QTime(23, 59));
    const QString today = TemporaryGrants::untilText(sameDay, now);
    EXPECT_TRUE(today.startsWith(QStringLiteral("until "))) << today.toStdString();
    EXPECT_FALSE(today.contains(QStringLiteral(" at "))) << today.toStdString();
    // Three days on is another date at whatever hour the test runs, so the day has to appear.
    const QString later = TemporaryGrants::untilText(now.addDays(3), now);
    EXPECT_TRUE(later.contains(QStringLiteral(" at "))) << later.toStdString();
}

}  // namespace connection_form_load_test
