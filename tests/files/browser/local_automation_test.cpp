// Automation of the local panel: publishing, navigation inside the granted root, selection, the
// hooks that publish and consume, and the remote panel's modal hooks.

#include "../transfers/transfer_support.h"
#include "RecordingAutomation.h"

#include "common/prefs/DefaultsSuite.h"
#include "common/HomePaths.h"
#include "files/browser/BrowserAutomation.h"
#include "files/browser/FileBrowserModel.h"
#include "files/browser/LocalAutomationHooks.h"
#include "files/browser/LocalBrowserAutomation.h"
#include "files/browser/LocalFolderAccess.h"
#include "files/browser/LocalFolderPolicy.h"
#include "files/browser/LocalListingSeam.h"
#include "files/browser/RemoteModalHooks.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace local_automation_test {

using browsertest::RecordingAutomation;
using transfertest::settle;

namespace {

// Writes one byte, the size the publishing test expects. A failed ASSERT leaves only this helper:
// the failure is recorded, but the caller goes on.
void touch(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write("x");
}

// Joins state and text into one comparable string, such as "failed: Permission denied". The table
// is indexed by the enum's value, so its order must match the declaration of
// AutomationOutcome::State.
std::string text(const std::optional<AutomationOutcome>& o) {
    if (!o) return "none";
    static const char* names[] = {"requested", "navigating", "done", "failed"};
    return std::string(names[int(o->state)]) + ": " + o->text.toStdString();
}

std::string str(const QString& s) { return s.toStdString(); }

QStringList names(const LocalBrowserSnapshot& s) {
    QStringList out;
    for (const LocalEntrySnapshot& e : s.entries) out.append(e.name);
    return out;
}

// Allows the paths whose real path lies in one of its folders, and records what it was asked.
class AllowOnly : public LocalFolderPolicy {
public:
    explicit AllowOnly(QStringList folders) : folders(std::move(folders)) {}
    // An empty result allows the path, a text refuses it and becomes the answer. The request is
    // recorded before the decision, so refused ones are in the list too; asked is mutable because
    // this method is const.
    std::optional<QString> refusal(const QString& path, const QString& verb) const override {
        asked.append(verb + " " + path);
        // Links are resolved first, so a link is judged by its target. canonicalFilePath() is
        // empty for a path that does not exist, and then the path is compared as given. The
        // folders must be canonical themselves, or a temporary folder reached through a link would
        // never match.
        QString real = QFileInfo(path).canonicalFilePath();
        if (real.isEmpty()) real = path;
        // The added slash keeps siblings out: with /r/sub allowed, /r/sub/inner.txt passes and
        // /r/sub2 does not.
        for (const QString& f : folders)
            if (real == f || real.startsWith(f + "/")) return std::nullopt;
        return verb + " may not use " + path;
    }
    QStringList folders;
    mutable QStringList asked;
};

// A temp home (HOME points at it, unlike the user database's entry) holding the granted root.
class LocalAutomation : public ::testing::Test {
protected:
    // The order matters: files, HOME and the stored grant must be in place before the model is
    // built, because it reads the grant and lists the folder from then on.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        savedHome = qgetenv("HOME");
        home = QFileInfo(dir.filePath("home")).absoluteFilePath();
        root = home + "/root";
        QDir().mkpath(root + "/sub/deeper");
        QDir().mkpath(root + "/locked");
        QDir().mkpath(dir.filePath("elsewhere"));
        touch(root + "/sub/inner.txt");
        touch(root + "/file.txt");
        // Two names that differ only in case. This needs a file system that tells them apart;
        // otherwise they are one file and the entry count awaited below is not reached.
        touch(root + "/readme.md");
        touch(root + "/README.md");
        touch(root + "/.hidden");
        // A link that lies inside the root but leads out of it, for the tests that separate a
        // path's text from its real place.
        ASSERT_EQ(::symlink(QFile::encodeName(dir.filePath("elsewhere")).constData(),
                            QFile::encodeName(root + "/link-out").constData()),
                  0);
        qputenv("HOME", home.toUtf8());
        // The tests for "~" only mean something if the real home differs from $HOME, so this is
        // checked up front.
        ASSERT_NE(realHomeFolder(), home);
        defaults = std::make_unique<DefaultsSuite>(dir.filePath("standard.json"));
        defaults->setString(LocalFolderAccess::bookmarkKey, root);
        model = std::make_unique<FileBrowserModel>(nullptr, defaults.get());
        // The listing arrives asynchronously. The six are sub, locked, link-out, file.txt,
        // readme.md and README.md; .hidden is not counted while hidden items are off.
        ASSERT_TRUE(settle([&] { return model->local()->entries().size() == 6; }));
    }
    // The listing seam and the policy are installed for the whole process, as is HOME, so whatever
    // a test left there would reach the next one.
    void TearDown() override {
        qputenv("HOME", savedHome);
        LocalListingSeam::install(nullptr);
        LocalFolderPolicy::install(nullptr);
    }

    // Consumes and turns the event loop until every answer is stored.
    void consume() {
        QFuture<void> done = LocalBrowserAutomation::consume(id, *model);
        ASSERT_TRUE(settle([&] { return done.isFinished(); }));
    }
    // Dereferences an optional, so it may only be called while the panel has a folder.
    QString current() const { return model->local()->currentURL()->toLocalFile(); }

    QTemporaryDir dir;
    QByteArray savedHome;
    QString home, root;
    // Must stay above model: members are destroyed in reverse order, and the model was given a
    // pointer to this suite.
    std::unique_ptr<DefaultsSuite> defaults;
    std::unique_ptr<FileBrowserModel> model;
    // Never passed to the code under test, yet it receives what that code publishes, and its
    // requests are found there. It has to be alive during each call.
    RecordingAutomation bridge;
    const QUuid id = QUuid::createUuid();
};

TEST_F(LocalAutomation, PublishesTheShownListingTheSelectionAndAccess) {
    LocalBrowserAutomation::publish(id, *model);
    ASSERT_TRUE(bridge.local.contains(id));
    LocalBrowserSnapshot s = bridge.local.value(id);
    EXPECT_EQ(s.directory, root);
    EXPECT_TRUE(s.hasAccess);
    EXPECT_FALSE(s.selectedPath.has_value());
    // The panel's order, hidden items left out.
    QStringList shown;
    // Compares with the panel's own list instead of a fixed one, so the check is about equal order
    // and not about how the panel sorts.
    for (const LocalEntry& e : model->local()->entries()) shown.append(e.url.fileName());
    EXPECT_EQ(names(s), shown);
    EXPECT_FALSE(names(s).contains(".hidden"));
    const auto sub =
        std::find_if(s.entries.cbegin(), s.entries.cend(), [](const LocalEntrySnapshot& e) { return e.name == "sub"; });
    ASSERT_NE(sub, s.entries.cend());
    EXPECT_EQ(sub->path, root + "/sub");
    EXPECT_TRUE(sub->isDirectory);
    EXPECT_TRUE(sub->modified.has_value());
    const auto file = std::find_if(s.entries.cbegin(), s.entries.cend(),
                                   [](const LocalEntrySnapshot& e) { return e.name == "file.txt"; });
    ASSERT_NE(file, s.entries.cend());
    EXPECT_EQ(file->size, 1);

    // Published again without waiting for a listing, so the switch has to act on entries that are
    // already loaded.
    model->local()->setShowsHidden(true);
    model->setLocalSelection(QUrl::fromLocalFile(root + "/file.txt"));
    LocalBrowserAutomation::publish(id, *model);
    s = bridge.local.value(id);
    EXPECT_TRUE(names(s).contains(".hidden"));
    EXPECT_EQ(s.selectedPath, root + "/file.txt");

    // With no folder the connection's entry is removed, so no reader is left with the listing of a
    // folder that is no longer shown.
    model->local()->setCurrentURL(std::nullopt);
    LocalBrowserAutomation::publish(id, *model);
    EXPECT_FALSE(bridge.local.contains(id));
}

// Going up differs from opening a folder: it ends the call, and a selection requested with it
// stays pending until the next consume. At the root, ".." is no error; it answers done with the
// root itself.
TEST_F(LocalAutomation, GoingUpStaysInsideTheRootAndEndsTheCall) {
    // At the root: the panel stays.
    bridge.requestLocalNavigation(id, "..");
    consume();
    EXPECT_EQ(text(bridge.localNavigations.value(id)), "done: " + root.toStdString());
    EXPECT_EQ(current(), root);

    bridge.requestLocalNavigation(id, root + "/sub");
    consume();
    ASSERT_EQ(current(), root + "/sub");
    // Below the root: the parent, listed; the pending selection waits for the next request.
    bridge.requestLocalNavigation(id, "..");
    bridge.requestLocalSelection(id, "file.txt");
    consume();
    EXPECT_EQ(text(bridge.localNavigations.value(id)), "done: " + root.toStdString());
    EXPECT_EQ(current(), root);
    EXPECT_EQ(bridge.local.value(id).directory, root);
    EXPECT_TRUE(names(bridge.local.value(id)).contains("file.txt"));
    // Still pending although file.txt is already in the published listing, so the selection was
    // really put off and did not fail.
    EXPECT_EQ(text(bridge.localSelections.value(id)), "requested: file.txt");
    consume();
    EXPECT_EQ(text(bridge.localSelections.value(id)), "done: " + str(root + "/file.txt"));
}

// Shows both halves of the rule: what a successful navigation does in one call, and that a refused
// one leaves the panel where it was.
TEST_F(LocalAutomation, NavigationOpensOnlyFoldersInsideTheGrantedRoot) {
    // A folder inside: listed, published, done, and the pending selection runs in the same call.
    bridge.requestLocalNavigation(id, root + "/sub");
    bridge.requestLocalSelection(id, "inner.txt");
    consume();
    EXPECT_EQ(text(bridge.localNavigations.value(id)), "done: " + str(root + "/sub"));
    EXPECT_EQ(bridge.local.value(id).directory, root + "/sub");
    EXPECT_EQ(names(bridge.local.value(id)), (QStringList{"deeper", "inner.txt"}));
    EXPECT_EQ(text(bridge.localSelections.value(id)), "done: " + str(root + "/sub/inner.txt"));
    EXPECT_EQ(model->localSelection(), QUrl::fromLocalFile(root + "/sub/inner.txt"));

    const std::string outside = "failed: outside the folder granted to the local panel: ";
    struct Case {
        QString request;
        std::string expected;
    };
    // A place outside the root is reported before existence matters. "~root" becomes root's home,
    // and "/sub/../../" climbs from the root's sub-folder to home before the check. The link is
    // refused for its target but named by its own path. A relative path is not looked up below the
    // current folder; it simply counts as missing.
    const QList<Case> cases = {
        {root + "/file.txt", "failed: no such local folder: " + str(root + "/file.txt")},
        {root + "/missing", "failed: no such local folder: " + str(root + "/missing")},
        {"/etc", outside + "/etc"},
        {"~root/x", outside + "/root/x"},
        // "~" is the user database's home, not $HOME: under $HOME this would lie inside the root.
        {"~/root/sub", outside + str(realHomeFolder() + "/root/sub")},
        {root + "/link-out", outside + str(root + "/link-out")},
        {root + "/sub/../../", outside + home.toStdString()},
        {"relative/sub", "failed: no such local folder: relative/sub"},
    };
    for (const Case& c : cases) {
        bridge.requestLocalNavigation(id, c.request);
        consume();
        EXPECT_EQ(text(bridge.localNavigations.value(id)), c.expected) << c.request.toStdString();
        // The panel was left in sub by the first part, so each refused request must keep it there,
        // whatever the reason.
        EXPECT_EQ(current(), root + "/sub") << c.request.toStdString();
    }

    // A folder the installed policy grants may be opened.
    const QString elsewhere = QFileInfo(dir.filePath("elsewhere")).canonicalFilePath();
    // The root is listed next to the target because an installed policy replaces no check inside
    // the root: it is asked there as well.
    LocalFolderPolicy::install(
        std::make_shared<AllowOnly>(QStringList{QFileInfo(root).canonicalFilePath(), elsewhere}));
    // The same link was refused above. Now it opens, and the answer names the resolved folder
    // instead of the link.
    bridge.requestLocalNavigation(id, root + "/link-out");
    consume();
    EXPECT_EQ(text(bridge.localNavigations.value(id)), "done: " + elsewhere.toStdString());
}

// The installed policy is asked for every request, inside the root too, and its text answers.
TEST_F(LocalAutomation, ThePolicyIsAskedInsideTheRootToo) {
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    auto policy = std::make_shared<AllowOnly>(QStringList{canonicalRoot + "/sub"});
    LocalFolderPolicy::install(policy);
    struct Case {
        bool select;
        QString request;
        std::string expected;
    };
    // The cases depend on each other and must run in this order. The panel starts at the root,
    // where locked is refused; then sub opens, inner.txt can be selected in it, and ".." is
    // refused because the root itself is not on the policy's list.
    const QList<Case> cases = {
        {false, root + "/locked", "failed: ui.local.cd may not use " + str(root + "/locked")},
        {false, root + "/sub", "done: " + str(root + "/sub")},
        {true, "inner.txt", "done: " + str(root + "/sub/inner.txt")},
        // Going up leaves the allowed folder.
        {false, "..", "failed: ui.local.cd may not use " + str(root)},
    };
    for (const Case& c : cases) {
        if (c.select)
            bridge.requestLocalSelection(id, c.request);
        else
            bridge.requestLocalNavigation(id, c.request);
        consume();
        // Reads the answer from the store that fits the request, as navigations and selections are
        // kept apart.
        EXPECT_EQ(text(c.select ? bridge.localSelections.value(id) : bridge.localNavigations.value(id)), c.expected)
            << c.request.toStdString();
    }
    EXPECT_EQ(current(), root + "/sub");
    // A listed entry the policy refuses is not selected.
    policy->folders = {canonicalRoot + "/sub/deeper"};
    // The policy object is shared with the installed one, so the narrower list set just before
    // applies without installing it again.
    bridge.requestLocalSelection(id, "inner.txt");
    consume();
    EXPECT_EQ(text(bridge.localSelections.value(id)),
              "failed: ui.local.select may not use " + str(root + "/sub/inner.txt"));
    // The policy gets the entry's full path although the request held only a name, so the name is
    // matched to an entry before the policy is asked.
    EXPECT_TRUE(policy->asked.contains("ui.local.select " + root + "/sub/inner.txt"));
}

TEST_F(LocalAutomation, AFolderThatCannotBeListedAnswersTheListingsMessage) {
    // Root reads a mode-000 folder, so the listing is made to fail there.
    if (::geteuid() == 0) {
        // A QString, not the sum: a captured string builder keeps only references to its parts.
        LocalListingSeam::install([locked = QString(root + "/locked")](const QString& path) -> std::optional<QString> {
            // Fails only this one folder; an empty result lets every other path be listed as
            // usual. The text equals the system's message for a denied folder, so both branches
            // share one expectation.
            if (path == locked) return QStringLiteral("Permission denied");
            return std::nullopt;
        });
    } else {
        // Without any permission bits, a user other than root cannot read the folder. The mode is
        // given back at the end of the test.
        ASSERT_EQ(::chmod(QFile::encodeName(root + "/locked").constData(), 0), 0);
    }
    bridge.requestLocalNavigation(id, root + "/locked");
    consume();
    EXPECT_EQ(text(bridge.localNavigations.value(id)), "failed: Permission denied");
    // Unlike a refused navigation, this one has moved the panel: the folder was permitted and
    // opened, and only its listing failed.
    EXPECT_EQ(current(), root + "/locked");
    ::chmod(QFile::encodeName(root + "/locked").constData(), 0700);
}

// The failure text normally ends with the folder's name, as in "in root". With no folder there is
// none to give, so the wording falls back to "this folder".
TEST_F(LocalAutomation, WithoutAFolderSelectionNamesThisFolder) {
    model->local()->setCurrentURL(std::nullopt);
    bridge.requestLocalSelection(id, "x");
    consume();
    EXPECT_EQ(text(bridge.localSelections.value(id)), "failed: no entry named x in this folder");
}

TEST_F(LocalAutomation, SelectionMatchesNamesExactlyThenPaths) {
    struct Case {
        QString request;
        std::string expected;
    };
    // The two readme files prove an exact match, since "Readme.md" finds neither. The full path of
    // an entry works as well as its name. The file .hidden exists on disk but is not shown, and
    // only shown entries can be selected.
    const QList<Case> cases = {
        {"readme.md", "done: " + str(root + "/readme.md")},
        {"README.md", "done: " + str(root + "/README.md")},
        {root + "/file.txt", "done: " + str(root + "/file.txt")},
        {"Readme.md", "failed: no entry named Readme.md in root"},
        {".hidden", "failed: no entry named .hidden in root"},
    };
    for (const Case& c : cases) {
        bridge.requestLocalSelection(id, c.request);
        consume();
        EXPECT_EQ(text(bridge.localSelections.value(id)), c.expected) << c.request.toStdString();
        // A test for the prefix; substr(6) then drops the six characters of "done: " and leaves
        // the path. Failed cases skip this, because the selection of an earlier case may still be
        // set.
        if (c.expected.rfind("done: ", 0) == 0) {
            EXPECT_EQ(bridge.local.value(id).selectedPath, QString::fromStdString(c.expected.substr(6)));
            EXPECT_EQ(model->localSelection(), QUrl::fromLocalFile(QString::fromStdString(c.expected.substr(6))));
        }
    }
}

TEST_F(LocalAutomation, HooksPublishChangesAndConsumeOnlyTheirConnection) {
    LocalAutomationHooks hooks(id, model.get());
    // A suite of its own with the same root, so the two browsers show the same folder but share no
    // stored state or selection.
    DefaultsSuite otherDefaults(dir.filePath("other.json"));
    otherDefaults.setString(LocalFolderAccess::bookmarkKey, root);
    FileBrowserModel other(nullptr, &otherDefaults);
    ASSERT_TRUE(settle([&] { return other.local()->entries().size() == 6; }));
    const QUuid otherID = QUuid::createUuid();
    LocalAutomationHooks otherHooks(otherID, &other);
    // Runs whatever is still queued first, so that the empty list below means no publishing and
    // not merely none yet.
    transfertest::drain();
    EXPECT_TRUE(bridge.localPublished.isEmpty());  // nothing when first shown

    // Opening a sub-folder: folder and entry count change, each publishes (twice is harmless).
    model->local()->setCurrentURL(QUrl::fromLocalFile(root + "/sub"));
    model->local()->reload();
    // sub holds two entries, deeper and inner.txt, against six in the root, so this count tells
    // that the new listing has arrived.
    ASSERT_TRUE(settle([&] { return bridge.local.value(id).entries.size() == 2; }));
    EXPECT_GE(bridge.localPublished.size(), 1);
    EXPECT_LE(bridge.localPublished.size(), 2);
    EXPECT_EQ(bridge.local.value(id).directory, root + "/sub");

    const qsizetype before = bridge.localPublished.size();
    // Set twice, published once, because the model signals only real changes. The count is read
    // without turning the event loop, so the hook publishes within the setter call.
    model->setLocalSelection(QUrl::fromLocalFile(root + "/sub/inner.txt"));
    model->setLocalSelection(QUrl::fromLocalFile(root + "/sub/inner.txt"));
    ASSERT_EQ(bridge.localPublished.size(), before + 1);
    EXPECT_EQ(bridge.localPublished.last().second.selectedPath, root + "/sub/inner.txt");
    model->setLocalSelection(std::nullopt);
    ASSERT_EQ(bridge.localPublished.size(), before + 2);
    EXPECT_FALSE(bridge.localPublished.last().second.selectedPath.has_value());

    // Only the addressed browser consumes.
    bridge.requestLocalSelection(id, "deeper");
    bridge.requestLocalSelection(otherID, "file.txt");
    // The signal is sent by hand, since a request in this bridge only waits until it is announced.
    // Both hooks hear it, and each has to compare the id with its own.
    Q_EMIT bridge.localRequested(otherID);
    ASSERT_TRUE(settle([&] { return bridge.localSelections.value(otherID).state == AutomationOutcome::State::done; }));
    EXPECT_EQ(text(bridge.localSelections.value(id)), "requested: deeper");
    EXPECT_FALSE(model->localSelection().has_value());
    // An id that belongs to no browser must be ignored by both hooks; the request for id is served
    // by the signal after it.
    Q_EMIT bridge.localRequested(QUuid::createUuid());
    Q_EMIT bridge.localRequested(id);
    ASSERT_TRUE(settle([&] { return bridge.localSelections.value(id).state == AutomationOutcome::State::done; }));
    EXPECT_EQ(model->localSelection(), QUrl::fromLocalFile(root + "/sub/deeper"));
}

// A trust prompt and an error are published as one entry per connection, and only while the panel
// is shown.
TEST(RemoteModalHooksTest, PublishesTrustAndErrorWhileShown) {
    RecordingAutomation bridge;
    const QUuid id = QUuid::createUuid();
    TrustChallenge fresh;
    fresh.subject = "host:2222";
    fresh.fingerprintSHA256 = QString(64, 'a');
    TrustChallenge changed = fresh;
    changed.fingerprintSHA256 = QString(64, 'b');
    // A previous pin is what marks a key as changed: it turns the third field of PanelModal to
    // true, while the pin itself is not published.
    changed.previousPin = QString(64, 'c');

    struct Case {
        std::optional<TrustChallenge> trust;
        std::optional<QString> error;
        std::optional<PanelModal> expected;
    };
    // Either value is enough for an entry, and with both set they share one. With neither, showing
    // the panel publishes nothing.
    const QList<Case> cases = {
        {fresh, std::nullopt, PanelModal{"host:2222", QString(64, 'a'), false, std::nullopt}},
        {changed, std::nullopt, PanelModal{"host:2222", QString(64, 'b'), true, std::nullopt}},
        {std::nullopt, QString("denied"), PanelModal{std::nullopt, std::nullopt, false, QString("denied")}},
        {fresh, QString("denied"), PanelModal{"host:2222", QString(64, 'a'), false, QString("denied")}},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        RemoteModalHooks hooks(id);
        hooks.setTrust(c.trust);
        hooks.setOperationError(c.error);
        EXPECT_TRUE(bridge.modals.isEmpty());  // nothing before it is shown
        hooks.shown();
        EXPECT_EQ(bridge.modals.contains(id), c.expected.has_value());
        if (c.expected) {
            EXPECT_TRUE(bridge.modals.value(id) == *c.expected);
        }
        hooks.hidden();
        // Also what lets the next round start from an empty bridge, as all cases use the same id.
        EXPECT_FALSE(bridge.modals.contains(id));
    }

    RemoteModalHooks hooks(id);
    hooks.shown();
    // Empties the log of the rounds above, so the counts below start at zero.
    bridge.modalPublished.clear();
    hooks.setOperationError(QString("denied"));
    hooks.setOperationError(QString("denied"));
    EXPECT_EQ(bridge.modalPublished.size(), 1);
    hooks.setTrust(fresh);
    EXPECT_EQ(bridge.modalPublished.size(), 2);
    TrustChallenge sameKey = fresh;
    // Prompts are compared by fingerprint, so a new subject alone is no reason to publish again
    // and the count stays at 2.
    sameKey.subject = "renamed";
    hooks.setTrust(sameKey);  // the same fingerprint
    EXPECT_EQ(bridge.modalPublished.size(), 2);
    // The entry carries both values, so it goes away only once both are cleared.
    hooks.setTrust(std::nullopt);
    hooks.setOperationError(std::nullopt);
    EXPECT_FALSE(bridge.modals.contains(id));
    // Hiding removes the entry while a prompt is still set.
    hooks.setTrust(changed);
    // The panel is still shown here, so a new prompt is published at once without another call of
    // shown().
    ASSERT_TRUE(bridge.modals.contains(id));
    hooks.hidden();
    EXPECT_FALSE(bridge.modals.contains(id));
}

// Covers an application in which no automation is installed, so there is no RecordingAutomation
// here. The hooks are still connected and each entry point is called once; none may crash or leave
// a request behind.
TEST(NoRegistryInstalled, PublishingAndConsumingDoNothing) {
    QTemporaryDir dir;
    DefaultsSuite defaults(dir.filePath("standard.json"));
    QDir().mkpath(dir.filePath("root"));
    defaults.setString(LocalFolderAccess::bookmarkKey, dir.filePath("root"));
    FileBrowserModel model(nullptr, &defaults);
    const QUuid id = QUuid::createUuid();
    LocalAutomationHooks hooks(id, &model);
    RemoteModalHooks modal(id);
    LocalBrowserAutomation::publish(id, model);
    QFuture<void> done = LocalBrowserAutomation::consume(id, model);
    // The future has to finish even with nothing to consume, or a caller waiting for it would
    // hang.
    EXPECT_TRUE(settle([&] { return done.isFinished(); }));
    modal.setOperationError(QString("x"));
    modal.shown();
    // The file does not exist, and the setter accepts the URL all the same. The call is here for
    // its change signal, which makes the hook publish.
    model.setLocalSelection(QUrl::fromLocalFile(dir.filePath("root/a")));
    Q_EMIT BrowserAutomation::shared().localRequested(id);
    // Lets anything the signal started come to its end while the model and the hooks are still
    // alive.
    transfertest::drain();
    EXPECT_FALSE(BrowserAutomation::shared().pendingLocalNavigation(id).has_value());
}

}  // namespace

}  // namespace local_automation_test
