// The workspace secret editor's state against gnome-keyring in a private D-Bus session, with a
// counting backend around the real one: what goes to the library, what goes to the keychain and
// when, and what a locked collection and a locked store do to a save.
#include "KeyringTools.h"
#include "connect/credentials/WorkspaceSecretEditorModel.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceSecret.h"
#include "security/KeychainStore.h"
#include "security/LibsecretBackend.h"
#include "security/SecretBackend.h"
#include "support/Peers.h"
#include "support/StoreLocks.h"
#include "widgets/widget_support.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <atomic>

namespace workspace_secret_editor_test {

// Limit in milliseconds for one wait on a signal or a condition.
constexpr int waitMs = 30000;

// The real backend, with the writes and removals counted.
class CountingBackend : public SecretBackend {
public:
    // Shares ownership of the real backend. It must not be null, as the methods below forward to
    // it without a check.
    explicit CountingBackend(std::shared_ptr<SecretBackend> inner) : inner_(std::move(inner)) {}
    // Lookups and existence checks pass through uncounted, so loading a stored value into an
    // editor leaves the counter at 0.
    Lookup lookup(const QString& account) override { return inner_->lookup(account); }
    Status exists(const QString& account) override { return inner_->exists(account); }
    Status store(const QString& account, bool synchronizable, const QByteArray& data) override {
        // Counted before the call is forwarded, so a refused write counts too. A count of 0
        // therefore means that no write was even tried.
        ++writes;
        return inner_->store(account, synchronizable, data);
    }
    Status remove(const QString& account, std::optional<bool> synchronizable) override {
        // Removals share the counter with writes: clearing a value raises it just as storing one
        // does.
        ++writes;
        return inner_->remove(account, synchronizable);
    }
    // Atomic, so calls arriving from another thread are counted without a race. It is public so
    // that tests can set it back to 0 after their own preparations.
    std::atomic<int> writes{0};

private:
    std::shared_ptr<SecretBackend> inner_;
};

QString storePath() {
    // A new UUID in the directory name gives each call its own library, so one test never meets
    // the file or the lock of another. The directory is created here, the file is not.
    const QString dir =
        QDir::tempPath() + QStringLiteral("/secrets-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(dir);
    return dir + QStringLiteral("/library.store");
}

// Saves and waits until the model finished or failed; true when it finished.
bool saveAndWait(WorkspaceSecretEditorModel& model) {
    // Both spies must exist before save() is called. A save without a value emits finished within
    // the call, and a spy attached later would miss it.
    QSignalSpy finished(&model, &WorkspaceSecretEditorModel::finished);
    QSignalSpy failed(&model, &WorkspaceSecretEditorModel::saveFailed);
    model.save();
    // Either signal ends the wait. EXPECT is used because ASSERT cannot be used in a function that
    // returns a value; after a timeout the result is simply false.
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished.size() + failed.size() > 0; }, waitMs));
    return finished.size() == 1;
}

// Works for secrets without a stored value as well: valueLoaded is expected then too, and the
// rename test relies on it.
void loadAndWait(WorkspaceSecretEditorModel& model) {
    QSignalSpy loaded(&model, &WorkspaceSecretEditorModel::valueLoaded);
    model.load();
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.size() == 1; }, waitMs));
}

class SecretEditorModel : public ::testing::Test {
protected:
    static void SetUpTestSuite() { orveltest::useTestKeyring(); }
    void SetUp() override {
        // A new counter for each test, so the count starts at 0 whatever the test before it wrote.
        counting = std::make_shared<CountingBackend>(std::make_shared<LibsecretBackend>());
        KeychainStore::setBackend(counting);
    }
    void TearDown() override {
        // The test's backend is taken out first, so the deletions below do not go through a
        // counter or a collection that belongs to the finished test.
        KeychainStore::setBackend(nullptr);
        for (const QUuid& id : owners) KeychainStore::deleteItem(id, SecretSlot::secret);
    }
    // Stores a record and, if value is not empty, its keychain item. An empty value gives a secret
    // without an item. Failures end the program through qFatal, as a test could not go on with a
    // half-made secret.
    WorkspaceSecret* savedSecret(widgettest::Library& lib, Workspace* w, const QString& name, const QString& value) {
        auto* s = new WorkspaceSecret(name, QString(), QString(), w);
        lib.context->insert(s);
        // Gives the secret the name that the editor would suggest, for example BILLING_API_TOKEN
        // for "Billing API". The rename test depends on this, since a variable name equal to the
        // suggestion counts as automatic.
        s->setEnvVar(s->suggestedEnvVarName());
        if (lib.context->save()) qFatal("could not save a secret");
        // Noted before the value is written, so TearDown knows the ID of an item as soon as there
        // can be one.
        owners.append(s->id());
        // This write passes through the counting backend as well, so a test that counts the
        // editor's writes has to reset the counter afterwards.
        if (!value.isEmpty() && !KeychainStore::save(value, s->id(), SecretSlot::secret, SecretScope::synced))
            qFatal("could not store a value");
        return s;
    }
    std::shared_ptr<CountingBackend> counting;
    // IDs and not pointers, because a test's library is a local variable and is destroyed with its
    // records before TearDown runs.
    QList<QUuid> owners;
};

TEST_F(SecretEditorModel, CreateTrimsTheNameAndWritesOnlyAGivenValue) {
    widgettest::Library lib;
    Workspace* w = lib.workspace(QStringLiteral("Team"));
    ASSERT_FALSE(lib.context->save());

    // A workspace with a null secret means creating in that workspace. The last argument switches
    // the workspace chooser on, which is not wanted here.
    WorkspaceSecretEditorModel blank(lib.context, w, nullptr, false);
    blank.load();
    // Nothing but blanks and a tab: trimming leaves an empty name, which may not be saved.
    blank.setName(QStringLiteral(" \t  "));
    EXPECT_FALSE(blank.canSave());

    WorkspaceSecretEditorModel empty(lib.context, w, nullptr, false);
    empty.load();
    empty.setName(QStringLiteral(" Billing API "));
    ASSERT_TRUE(empty.canSave());
    // No value to write: done within the call.
    QSignalSpy finished(&empty, &WorkspaceSecretEditorModel::finished);
    // The spy is attached before this call and read right after it, with no event loop in between,
    // so finished has to be emitted synchronously.
    empty.save();
    EXPECT_EQ(finished.size(), 1);
    WorkspaceSecret* made = empty.secret();
    ASSERT_TRUE(made);
    owners.append(made->id());
    EXPECT_EQ(made->name(), QStringLiteral("Billing API"));
    EXPECT_EQ(made->service(), QString());
    // " Billing API " is trimmed to "Billing API", then put in capitals with an underscore for the
    // space and given the ending _TOKEN.
    EXPECT_EQ(made->envVar(), QStringLiteral("BILLING_API_TOKEN"));
    EXPECT_FALSE(made->isAgentReadable());
    EXPECT_EQ(made->workspace(), w);
    // With no value given, neither a write nor a removal may be tried.
    EXPECT_EQ(counting->writes, 0);
    EXPECT_FALSE(KeychainStore::exists(made->id(), SecretSlot::secret));

    WorkspaceSecretEditorModel withValue(lib.context, w, nullptr, false);
    withValue.load();
    withValue.setName(QStringLiteral("Deploy"));
    // The leading space is deliberate: unlike the name, a value is stored exactly as typed, as the
    // search below confirms.
    withValue.setValue(QStringLiteral(" tok"));
    withValue.setAgentReadable(true);
    ASSERT_TRUE(saveAndWait(withValue));
    WorkspaceSecret* second = withValue.secret();
    ASSERT_TRUE(second);
    owners.append(second->id());
    EXPECT_TRUE(second->isAgentReadable());
    EXPECT_FALSE(lib.context->hasChanges());
    // Looks into the keyring directly and not through KeychainStore::read, so the account name and
    // the stored text are checked as they really lie there.
    const auto items = keyringtools::search(KeychainStore::account(second->id(), SecretSlot::secret));
    ASSERT_EQ(items.size(), 1);
    // For this slot the account is the secret's ID in capitals without braces, with nothing added.
    EXPECT_EQ(items[0].account, second->id().toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(items[0].secret, QStringLiteral(" tok"));
    // Two records, "Billing API" and "Deploy": the model with the blank name was never saved and
    // must not have left one.
    EXPECT_EQ(lib.context->count<WorkspaceSecret>(), 2);
}

TEST_F(SecretEditorModel, EditWritesTheKeychainOnlyWhenTheValueChanged) {
    widgettest::Library lib;
    Workspace* w = lib.workspace(QStringLiteral("Team"));
    ASSERT_FALSE(lib.context->save());
    WorkspaceSecret* kept = savedSecret(lib, w, QStringLiteral("kept"), QStringLiteral("v1"));
    WorkspaceSecret* cleared = savedSecret(lib, w, QStringLiteral("cleared"), QStringLiteral("v2"));
    // savedSecret has just written two values through the counter. From here on it counts what the
    // editors do.
    counting->writes = 0;

    // An existing secret puts the model in editing mode; the workspace can be null, since the
    // record already has one.
    WorkspaceSecretEditorModel unchanged(lib.context, nullptr, kept, false);
    loadAndWait(unchanged);
    EXPECT_EQ(unchanged.value(), QStringLiteral("v1"));
    EXPECT_EQ(unchanged.name(), QStringLiteral("kept"));
    unchanged.setName(QStringLiteral("kept renamed"));
    ASSERT_TRUE(saveAndWait(unchanged));
    EXPECT_EQ(kept->name(), QStringLiteral("kept renamed"));
    EXPECT_FALSE(lib.context->hasChanges());
    // The value still equals the loaded "v1", so renaming the record must not touch the keychain.
    EXPECT_EQ(counting->writes, 0);

    WorkspaceSecretEditorModel clearing(lib.context, nullptr, cleared, false);
    loadAndWait(clearing);
    // An empty value in place of the loaded "v2" is a change, and saving it removes the item
    // instead of storing an empty one.
    clearing.setValue(QString());
    ASSERT_TRUE(saveAndWait(clearing));
    EXPECT_FALSE(KeychainStore::exists(cleared->id(), SecretSlot::secret));
    // The other secret's item has to survive the removal, which shows that it was aimed at one
    // account.
    EXPECT_EQ(KeychainStore::read(kept->id(), SecretSlot::secret), QStringLiteral("v1"));

    // Typed before the stored value came back: the field keeps it and Save writes it.
    WorkspaceSecretEditorModel early(lib.context, nullptr, kept, false);
    QSignalSpy loaded(&early, &WorkspaceSecretEditorModel::valueLoaded);
    early.load();
    // Set right after load(), before the event loop has run, so the stored value arrives when the
    // field already holds typed text.
    early.setValue(QStringLiteral("typed"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.size() == 1; }, waitMs));
    EXPECT_EQ(early.value(), QStringLiteral("typed"));
    // The model keeps the stored "v1" beside the typed text. The difference between the two is
    // what makes the following save write.
    EXPECT_EQ(early.loadedValue(), QStringLiteral("v1"));
    ASSERT_TRUE(saveAndWait(early));
    EXPECT_EQ(KeychainStore::read(kept->id(), SecretSlot::secret), QStringLiteral("typed"));
}

TEST_F(SecretEditorModel, TheAutomaticVariableNameFollowsTheNameAndACustomOneStays) {
    widgettest::Library lib;
    Workspace* w = lib.workspace(QStringLiteral("Team"));
    Workspace* other = lib.workspace(QStringLiteral("Other"));
    ASSERT_FALSE(lib.context->save());
    WorkspaceSecret* automatic = savedSecret(lib, w, QStringLiteral("Billing API"), QString());
    WorkspaceSecret* custom = savedSecret(lib, w, QStringLiteral("Custom"), QString());
    WorkspaceSecret* emptyVar = savedSecret(lib, w, QStringLiteral("Blank"), QString());
    // savedSecret gave this one the suggested name; overwriting it makes it a custom name that
    // renaming must not change.
    custom->setEnvVar(QStringLiteral("MY_VAR"));
    emptyVar->setEnvVar(QString());
    ASSERT_FALSE(lib.context->save());

    // Three cases. "Billing API" has the suggested variable, so the new name "Ops Key" turns it
    // into OPS_KEY_TOKEN. MY_VAR differs from the suggestion and stays, even when the secret also
    // moves to another workspace. An empty variable counts as automatic and is filled in on
    // saving, though the name "Blank" has not changed.
    const struct {
        WorkspaceSecret* secret;
        QString newName;
        bool choose;
        QString envVar;
    } cases[] = {
        {automatic, QStringLiteral("Ops Key"), false, QStringLiteral("OPS_KEY_TOKEN")},
        {custom, QStringLiteral("Custom renamed"), true, QStringLiteral("MY_VAR")},
        {emptyVar, QStringLiteral("Blank"), false, QStringLiteral("BLANK_TOKEN")},
    };
    for (const auto& c : cases) {
        // Names the case in the messages of a failed check, as the loop runs the same lines for
        // all three.
        SCOPED_TRACE(c.newName.toStdString());
        WorkspaceSecretEditorModel model(lib.context, nullptr, c.secret, c.choose);
        loadAndWait(model);
        model.setName(c.newName);
        if (c.choose) {
            // When editing, the chooser starts on the secret's own workspace and not on the
            // default one.
            EXPECT_EQ(model.workspaceID(), w->id());
            model.setWorkspaceID(other->id());
        }
        ASSERT_TRUE(saveAndWait(model));
        EXPECT_EQ(c.secret->envVar(), c.envVar);
        // Where no chooser is used, the secret must stay in the workspace it came from.
        EXPECT_EQ(c.secret->workspace(), c.choose ? other : w);
        EXPECT_EQ(c.secret->service(), QString());
    }
}

TEST_F(SecretEditorModel, TheChooserStartsOnTheDefaultWorkspaceOrOnNothing) {
    widgettest::Library lib;
    Workspace* team = lib.workspace(QStringLiteral("Team"));
    ASSERT_FALSE(lib.context->save());
    {
        WorkspaceSecretEditorModel model(lib.context, nullptr, nullptr, true);
        model.load();
        model.setName(QStringLiteral("token"));
        // The ID is preselected although no workspace has it yet. targetWorkspace() then finds
        // nothing, and canSave() refuses in spite of the valid name.
        EXPECT_EQ(model.workspaceID(), defaultWorkspaceID());
        EXPECT_EQ(model.targetWorkspace(), nullptr);
        EXPECT_FALSE(model.canSave());
        model.setWorkspaceID(team->id());
        EXPECT_EQ(model.targetWorkspace(), team);
        EXPECT_TRUE(model.canSave());
    }
    // Made with the fixed default ID, so the next model's preselection leads to a real workspace
    // and it can save at once.
    auto* fallback = new Workspace(defaultWorkspaceID(), QStringLiteral("Default"), false, 0);
    lib.context->insert(fallback);
    ASSERT_FALSE(lib.context->save());
    WorkspaceSecretEditorModel model(lib.context, nullptr, nullptr, true);
    model.load();
    model.setName(QStringLiteral("token"));
    // Spelled out instead of calling defaultWorkspaceID(), so a change of the fixed ID is noticed
    // here.
    EXPECT_EQ(model.workspaceID(), QUuid(QStringLiteral("D0000000-0000-4000-A000-000000000001")));
    EXPECT_EQ(model.targetWorkspace(), fallback);
    EXPECT_TRUE(model.canSave());
    // The list holds both workspaces in this order. The parentheses keep the comma in the braces
    // from being read as a separator of macro arguments.
    EXPECT_EQ(model.workspaces(), (QList<Workspace*>{team, fallback}));
}

// A collection of its own, locked over D-Bus: the record is kept and said so, and a second Save
// of the same sheet completes that record instead of making another.
TEST_F(SecretEditorModel, ALockedKeychainKeepsOneRecordThroughARetry) {
    const QString password = QStringLiteral("secret-lock");
    const QString collection = keyringtools::createCollection(QStringLiteral("Orvel secret lock"), password);
    ASSERT_FALSE(collection.isEmpty());
    // Replaces the backend from SetUp with one bound to the new collection, so that locking it
    // affects just the items of this test.
    counting = std::make_shared<CountingBackend>(std::make_shared<LibsecretBackend>(collection));
    KeychainStore::setBackend(counting);
    widgettest::Library lib;
    Workspace* w = lib.workspace(QStringLiteral("Team"));
    ASSERT_FALSE(lib.context->save());
    // Locked after the workspace is saved and before the model is used, so the value is the first
    // thing to meet the lock.
    ASSERT_TRUE(keyringtools::lockWithDbusSend(collection));

    WorkspaceSecretEditorModel model(lib.context, w, nullptr, false);
    model.load();
    model.setName(QStringLiteral("Billing API"));
    model.setValue(QStringLiteral("tok"));
    EXPECT_FALSE(saveAndWait(model));
    ASSERT_TRUE(model.keychainError());
    EXPECT_EQ(*model.keychainError(), QStringLiteral("The value could not be saved to the keychain. The secret's name "
                                                     "was kept; enter the value and save again."));
    // The record is saved before the value is written. When the keychain refuses, one saved record
    // remains and the context has no open changes.
    EXPECT_EQ(lib.context->count<WorkspaceSecret>(), 1);
    EXPECT_FALSE(lib.context->hasChanges());
    model.clearKeychainError();
    EXPECT_FALSE(saveAndWait(model));
    // The model remembers the record it made. A second attempt that inserted again would give 2
    // here.
    EXPECT_EQ(lib.context->count<WorkspaceSecret>(), 1);

    ASSERT_TRUE(keyringtools::unlockCollection(collection, password));
    // The same model still holds name and value, so once the collection is open the save completes
    // without anything being typed again.
    ASSERT_TRUE(saveAndWait(model));
    EXPECT_EQ(lib.context->count<WorkspaceSecret>(), 1);
    WorkspaceSecret* made = model.secret();
    ASSERT_TRUE(made);
    EXPECT_EQ(KeychainStore::read(made->id(), SecretSlot::secret), QStringLiteral("tok"));
    // Deleted while the backend still points at this collection; TearDown takes that backend out
    // before it deletes anything. The collection itself goes last.
    KeychainStore::deleteItem(made->id(), SecretSlot::secret);
    keyringtools::deleteCollection(collection);
}

// Another process holds the store's write lock: the save is refused, rolled back and said, and
// nothing goes to the keychain.
TEST_F(SecretEditorModel, AStoreThatCannotSaveWritesNoItem) {
    // The library has to be a real file, because the lock is held by another process that opens
    // the same path.
    const QString path = storePath();
    widgettest::Library lib(path, 200);
    Workspace* w = lib.workspace(QStringLiteral("Team"));
    ASSERT_FALSE(lib.context->save());
    WorkspaceSecretEditorModel model(lib.context, w, nullptr, false);
    model.load();
    model.setName(QStringLiteral("blocked"));
    model.setValue(QStringLiteral("never stored"));
    // Taken after the workspace is saved and the fields are set, and held to the end of the test,
    // so the model's save is what runs into it.
    orveltest::LockingCli cli(path, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
    ASSERT_TRUE(cli.held);
    EXPECT_FALSE(saveAndWait(model));
    ASSERT_TRUE(model.storeError());
    EXPECT_FALSE(model.storeError()->isEmpty());
    // The record inserted for the save has been rolled back: no record, no secret in the model and
    // no open changes.
    EXPECT_EQ(lib.context->count<WorkspaceSecret>(), 0);
    EXPECT_EQ(model.secret(), nullptr);
    EXPECT_FALSE(lib.context->hasChanges());
    // The record comes first and the keychain second, so a refused record means that no write to
    // the keychain is tried.
    EXPECT_EQ(counting->writes, 0);
    // The typed value stays in the model after the refusal and is not lost to the user.
    EXPECT_EQ(model.value(), QStringLiteral("never stored"));
}

TEST_F(SecretEditorModel, CopyPutsTheFieldOnTheClipboardAndMarksItForAWhile) {
    widgettest::Library lib;
    Workspace* w = lib.workspace(QStringLiteral("Team"));
    ASSERT_FALSE(lib.context->save());
    WorkspaceSecretEditorModel model(lib.context, w, nullptr, false);
    model.load();
    // A known text on the clipboard makes it visible that copying an empty field changes nothing
    // and sets no mark.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    model.copyValue(QGuiApplication::clipboard());
    EXPECT_FALSE(model.valueCopied());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    model.setValue(QStringLiteral("unsaved"));
    model.copyValue(QGuiApplication::clipboard());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("unsaved"));
    EXPECT_TRUE(model.valueCopied());
    // Read before the timer is restarted below, because start(0) also replaces the interval.
    EXPECT_EQ(model.copiedTimer()->interval(), 1500);
    EXPECT_TRUE(model.copiedTimer()->isActive());
    // The 1.5 s are up at once.
    model.copiedTimer()->start(0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model.valueCopied(); }, waitMs));
}

}  // namespace workspace_secret_editor_test
