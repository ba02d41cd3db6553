// The settings window as a person meets it: the real panes, offscreen, over a fresh suite and a
// file-backed cloud store per test, and the window opened through the menus' seam.

#include "automation/ui/ServerPane.h"
#include "common/prefs/CloudKeyValueStore.h"
#include "common/DebugLog.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/prefs/OrvelPreferences.h"
#include "common/prefs/PreferencesHub.h"
#include "shell/SettingsWindowLocator.h"
#include "shell/settings/SettingsModel.h"
#include "shell/settings/SettingsPane.h"
#include "shell/ui/LoggingPane.h"
#include "support/ShownTexts.h"
#include "shell/ui/SettingsGeneralPanes.h"
#include "shell/ui/SettingsWindow.h"
#include "shell/ui/TerminalPane.h"
#include "support/HttpStub.h"
#include "support/JournalSink.h"
#include "support/TestEnv.h"
#include "telemetry/analytics/AnalyticsService.h"
#include "telemetry/CrashReporter.h"
#include "telemetry/CrashReporting.h"
#include "telemetry/LogSettings.h"
#include "window/menus/HelpCommands.h"
#include "window/AutomationPane.h"
#include "window/menus/MainMenu.h"
#include "window/OrvelApp.h"

#include <gtest/gtest.h>
#include <QWheelEvent>
#include <QTextDocument>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QComboBox>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUuid>

#include <memory>

namespace settings_window_test {

using orveltest::HttpStub;

// A suite and a cloud store of their own, as one machine's.
struct Machine {
    // Members are destroyed in reverse order, so the preferences go first, then the two stores
    // they were built on, and the folder holding the files last. Keep this order when adding a
    // member.
    QTemporaryDir folder;
    std::unique_ptr<DefaultsSuite> suite;
    std::unique_ptr<CloudKeyValueStore> cloud;
    std::unique_ptr<OrvelPreferences> prefs;
    // An empty cloudFile puts the cloud store inside this machine's own folder. With withCloud
    // false the pointer stays null and the preferences work on the local suite alone, as
    // PrivacyRig uses them.
    explicit Machine(const QString& cloudFile = {}, bool withCloud = true) {
        suite = std::make_unique<DefaultsSuite>(folder.filePath("defaults.json"));
        if (withCloud)
            cloud =
                std::make_unique<CloudKeyValueStore>(cloudFile.isEmpty() ? folder.filePath("cloud.json") : cloudFile);
        prefs = std::make_unique<OrvelPreferences>(*suite, cloud.get());
    }
};

// Counts notices from the moment it is made, so tests create it after the setup whose notices they
// don't want counted. The hub is one per process: changes through another Machine's preferences
// would be counted as well.
struct Notices {
    QSignalSpy general{&PreferencesHub::instance(), &PreferencesHub::orvelPreferencesDidChange};
    QSignalSpy terminal{&PreferencesHub::instance(), &PreferencesHub::orvelTerminalPreferencesChanged};
};

// Runs one pass of the event loop, so that a re-read queued by a store change has happened before
// the checks that follow.
void deliverQueued() { QCoreApplication::processEvents(); }

// ---- Model, General and Connections ----

TEST(SettingsModelStores, SessionRestoreIsLocalAndForgetsTheSavedSession) {
    Machine m;
    // Seeded so that the later check proves a removal; without a stored value it would pass even
    // if the switch forgot nothing.
    m.suite->setString("session.lastState", "{}");
    SettingsModel model(*m.prefs);
    GeneralPane pane(model, PrivacyFacts{m.prefs.get(), nullptr, nullptr, false}, nullptr);
    Notices notices;
    pane.restoreSwitch()->click();
    EXPECT_FALSE(m.suite->boolValue("restoreSessionOnLaunch"));
    EXPECT_FALSE(m.cloud->contains("restoreSessionOnLaunch"));
    EXPECT_FALSE(m.suite->hasStoredValue("session.lastState"));
    EXPECT_EQ(notices.general.count(), 1);
    EXPECT_EQ(notices.terminal.count(), 0);
    // Switching back on stores true and posts a second notice, but the forgotten session does not
    // come back.
    pane.restoreSwitch()->click();
    EXPECT_TRUE(m.suite->boolValue("restoreSessionOnLaunch"));
    EXPECT_FALSE(m.suite->hasStoredValue("session.lastState"));
    EXPECT_EQ(notices.general.count(), 2);
}

TEST(SettingsModelStores, SyncedSwitchesReachTheCloudFile) {
    Machine m;
    SettingsModel model(*m.prefs);
    ConnectionsPane pane(model);
    Notices notices;
    pane.tagDotsSwitch()->click();
    EXPECT_FALSE(m.suite->boolValue("showTagDots"));
    // Read back through another instance on the same file: what another machine would see.
    CloudKeyValueStore other(m.cloud->filePath());
    // The key's presence is asserted first, so the false read next is a stored value and not the
    // answer for a missing key.
    ASSERT_TRUE(other.contains("showTagDots"));
    EXPECT_FALSE(other.boolValue("showTagDots"));
    EXPECT_EQ(notices.general.count(), 1);
}

TEST(SettingsModelStores, AnotherMachinesChangeShowsWithoutWritingBack) {
    Machine m;
    SettingsModel model(*m.prefs);
    ConnectionsPane pane(model);
    GeneralPane general(model, PrivacyFacts{m.prefs.get(), nullptr, nullptr, false}, nullptr);
    ASSERT_TRUE(pane.lastUsedSwitch()->isChecked());
    // Plays the other machine on the same file. Its values reach the pane in two steps:
    // synchronize() brings them into this machine's cloud store, and cloudStoreDidChange() makes
    // the model read them.
    CloudKeyValueStore second(m.cloud->filePath());
    second.setBool("showLastUsed", false);
    second.setBool("restoreSessionOnLaunch", false);  // never a synced key: must not come in
    second.setLongLong("testConnectionTimeout", 45);
    ASSERT_TRUE(m.cloud->synchronize());
    m.suite->setBool("restoreSessionOnLaunch", false);  // as if written behind the model's back
    // Taken after synchronize() and before the change is announced, so a key added or altered by
    // the re-read itself would show as a difference in the file's bytes.
    const QByteArray cloudBefore = [&] {
        QFile f(m.cloud->filePath());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    Notices notices;
    m.prefs->cloudStoreDidChange();
    deliverQueued();
    EXPECT_FALSE(pane.lastUsedSwitch()->isChecked());
    EXPECT_EQ(pane.timeoutLabel()->text(), "45 seconds");
    EXPECT_TRUE(general.restoreSwitch()->isChecked()) << "session restore is not re-read";
    EXPECT_EQ(notices.general.count(), 0);
    const QByteArray cloudAfter = [&] {
        QFile f(m.cloud->filePath());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    EXPECT_EQ(cloudAfter, cloudBefore);
}

// The buttons move by 5 between 5 and 120. A stored value above the range is shown as it stands,
// not clamped: 200 reads "200 seconds" and can go down but not up.
TEST(SettingsModelStores, TheTimeoutStepper) {
    struct Case {
        qint64 stored;
        QString shown;
        bool canGoUp;
        bool canGoDown;
    };
    const QList<Case> cases = {{200, "200 seconds", false, true},
                               {120, "120 seconds", false, true},
                               {5, "5 seconds", true, false},
                               {10, "10 seconds", true, true}};
    for (const Case& c : cases) {
        Machine m;
        m.suite->setInteger("testConnectionTimeout", c.stored);
        SettingsModel model(*m.prefs);
        ConnectionsPane pane(model);
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(pane.timeoutLabel()->text(), c.shown);
        EXPECT_EQ(pane.timeoutUp()->isEnabled(), c.canGoUp);
        EXPECT_EQ(pane.timeoutDown()->isEnabled(), c.canGoDown);
        pane.timeoutUp()->click();
        pane.timeoutDown()->click();
        // Up then down returns to the start where up is enabled: 10 goes to 15 and back to 10, and
        // 5 goes to 10 and back to 5. At 200 the click on the disabled up button does nothing, so
        // one step down leaves 195.
        EXPECT_EQ(m.suite->integer("testConnectionTimeout"), c.canGoUp ? c.stored : c.stored - 5);
    }
    // A fresh machine has no stored timeout. One step down arrives at 5, so the default is 10, and
    // the change is written to the cloud store as well as the suite.
    Machine m;
    SettingsModel model(*m.prefs);
    ConnectionsPane pane(model);
    pane.timeoutDown()->click();
    EXPECT_EQ(pane.timeoutLabel()->text(), "5 seconds");
    EXPECT_EQ(m.cloud->longLong("testConnectionTimeout"), 5);
    pane.timeoutDown()->click();  // disabled: nothing happens
    EXPECT_EQ(m.suite->integer("testConnectionTimeout"), 5);
}

// ---- Pane catalogue and the environment ----

TEST(SettingsPaneCatalogue, RawValuesAndTheEnvironment) {
    // The counterpart of the sandboxed executable: without the container variable the catalogue
    // has eight panes and leaves folders out.
    EXPECT_FALSE(isSandboxed());
    EXPECT_EQ(SettingsPanes::allCases().size(), 8);
    EXPECT_FALSE(SettingsPanes::allCases().contains(SettingsPane::folders));
    // The raw value is still understood although the pane is not offered. It is
    // initialSettingsPane that turns it into General, as the table below shows.
    EXPECT_EQ(SettingsPanes::fromRawValue("folders"), SettingsPane::folders);
    EXPECT_EQ(SettingsPanes::fromRawValue("Terminal"), std::nullopt);
    EXPECT_EQ(SettingsPanes::fromRawValue(" terminal"), std::nullopt);
    // Older words map to the pane that now holds their settings, while unknown words give no pane
    // at all, so the caller can choose its own default. The last value has a NUL inside; its
    // length of 9 is passed because a plain conversion would stop at the NUL and test "ter"
    // instead.
    const QList<QPair<QString, std::optional<SettingsPane>>> cases = {
        {"server", SettingsPane::automation},
        {"agents", SettingsPane::automation},
        {"appearance", SettingsPane::connections},
        {"privacy", SettingsPane::general},
        {"permissions", SettingsPane::general},
        {"Terminal", std::nullopt},
        {"folders", SettingsPane::general},
        {"logging", SettingsPane::logging},
        {QString::fromUtf8("ter\0minal", 9), std::nullopt},
    };
    for (const auto& [value, pane] : cases) {
        QProcessEnvironment env;
        env.insert("ORVEL_SETTINGS_PANE", value);
        EXPECT_EQ(initialSettingsPane(env), pane) << value.toStdString();
    }
    // An absent variable gives the same answer as an unknown word.
    EXPECT_EQ(initialSettingsPane(QProcessEnvironment()), std::nullopt);
}

// ---- The window through the menus' seam ----

class SettingsWindowTest : public ::testing::Test {
protected:
    // The panes are the ones start-up registers.
    static void SetUpTestSuite() { OrvelApp::registerAreas(); }
    // Runs before each test: installs the window with no model context and with the menus' pending
    // pane as its source, and clears the variable so that a preselection comes only from a test
    // that sets it.
    void SetUp() override {
        SettingsWindow::install(nullptr, &HelpCommands::pendingSettingsPane);
        qunsetenv("ORVEL_SETTINGS_PANE");
    }
    void TearDown() override {
        // Deleting takes effect at once, so the next test starts without a window. The pointer is
        // null when the test has already closed its window.
        if (QWidget* w = SettingsWindow::settingsWindow()) delete w;
        qunsetenv("ORVEL_SETTINGS_PANE");
    }
    // Looks the view up afresh on each call, because opening a pane from the menus can replace the
    // whole window. A pointer kept from before would then belong to the old one.
    static SettingsView* view() {
        QWidget* w = SettingsWindow::settingsWindow();
        return w ? w->findChild<SettingsView*>() : nullptr;
    }
};

TEST_F(SettingsWindowTest, SettingsTwiceKeepsOneWindowOnItsPane) {
    MainMenu::openSettingsWindow();
    QWidget* first = SettingsWindowLocator::settingsWindow();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->windowTitle(), "General");
    EXPECT_EQ(first->minimumSize(), QSize(620, 430));
    // Rows follow the catalogue order: general is 0, connections 1, editor 2 and terminal 3.
    view()->sidebar()->setCurrentRow(3);
    EXPECT_EQ(view()->selection(), SettingsPane::terminal);
    EXPECT_EQ(first->windowTitle(), "Terminal");
    EXPECT_TRUE(qobject_cast<TerminalPane*>(view()->currentPane()));
    // With no pane pending, opening again finds the existing window and leaves its selection alone
    // instead of returning to General.
    MainMenu::openSettingsWindow();
    EXPECT_EQ(SettingsWindowLocator::settingsWindow(), first);
    EXPECT_EQ(view()->selection(), SettingsPane::terminal);
    // Counts the visible top-level widgets that contain a settings view, which would catch a
    // second window that the locator does not return.
    int visible = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        visible += w->isVisible() && w->findChild<SettingsView*>() ? 1 : 0;
    EXPECT_EQ(visible, 1);
}

TEST_F(SettingsWindowTest, KeyboardShortcutsReplacesTheWindow) {
    MainMenu::openSettingsWindow();
    // A guarded pointer becomes null if the old window is destroyed. A raw one could equal the new
    // window's address by chance if the memory were used again, and the comparison below would
    // fail for no reason.
    QPointer<QWidget> general = SettingsWindow::settingsWindow();
    HelpCommands help;
    help.openShortcutsSettings();
    QWidget* shortcuts = SettingsWindow::settingsWindow();
    ASSERT_TRUE(shortcuts);
    EXPECT_NE(shortcuts, general.data());
    EXPECT_EQ(view()->selection(), SettingsPane::shortcuts);
    EXPECT_EQ(shortcuts->windowTitle(), "Shortcuts");
    // Opening the window consumes the pending pane. If it stayed set, the next ordinary opening
    // would be sent to Shortcuts again.
    EXPECT_EQ(SettingsWindow::pendingSettingsPane(), std::nullopt);
    // Closed on Shortcuts: the next window is titled so before its view appears.
    shortcuts->close();
    EXPECT_EQ(SettingsWindowLocator::settingsWindow(), nullptr);
    EXPECT_EQ(SettingsWindow::settingsWindowTitle(), "Shortcuts");
}

TEST_F(SettingsWindowTest, TheEnvironmentPreselectsAndTheFrameIsKept) {
    // Set before the window opens, since that is when the preselection is read. "appearance" is
    // one of the mapped words and leads to Connections.
    qputenv("ORVEL_SETTINGS_PANE", "appearance");
    MainMenu::openSettingsWindow();
    ASSERT_TRUE(view());
    EXPECT_EQ(view()->selection(), SettingsPane::connections);
    EXPECT_EQ(SettingsWindow::settingsWindow()->windowTitle(), "Connections");
    SettingsWindow::settingsWindow()->close();
    // Closing stores the window's frame under this key in the shared defaults. The window tests
    // work on the process-wide preferences, not on a Machine of their own.
    EXPECT_TRUE(OrvelPreferences::shared().defaults().data("OrvelSettingsWindow").has_value());
    // A pending pane wins over the environment.
    SettingsWindow::openSettingsPane(nullptr, SettingsPane::logging);
    EXPECT_EQ(view()->selection(), SettingsPane::logging);
}

TEST_F(SettingsWindowTest, GeneralAndConnectionsShareTheModelAndLoggingIsReadAgain) {
    // The shared defaults may carry a value from elsewhere. Starting from false makes the single
    // click below mean "on", and the last line puts false back for the tests that follow.
    OrvelPreferences::shared().defaults().setBool("debugLogging", false);
    MainMenu::openSettingsWindow();
    SettingsView* v = view();
    // Selects the pane and fetches it anew on each call, so the test holds no pointer across a
    // change of pane, where the view may have built another one.
    const auto logging = [&] {
        v->select(SettingsPane::logging);
        return qobject_cast<LoggingPane*>(v->currentPane());
    };
    ASSERT_TRUE(logging());
    logging()->masterSwitch()->click();
    v->select(SettingsPane::general);
    auto* general = qobject_cast<GeneralPane*>(v->currentPane());
    ASSERT_TRUE(general);
    // Returning to Logging after a visit to General has to show the stored state, whichever pane
    // object is now current.
    v->select(SettingsPane::logging);
    EXPECT_TRUE(qobject_cast<LoggingPane*>(v->currentPane())->masterSwitch()->isChecked());
    OrvelPreferences::shared().defaults().setBool("debugLogging", false);
}

TEST_F(SettingsWindowTest, AutomationShowsTheExternalAgentAccessPane) {
    MainMenu::openSettingsWindow();
    SettingsView* v = view();
    ASSERT_TRUE(v);
    // The row is looked up because the sandboxed catalogue has an additional pane, which makes a
    // fixed number fragile.
    v->sidebar()->setCurrentRow(int(SettingsPanes::allCases().indexOf(SettingsPane::automation)));
    EXPECT_EQ(SettingsWindow::settingsWindow()->windowTitle(), "Automation");
    auto* shown = qobject_cast<AutomationPane*>(v->currentPane());
    ASSERT_TRUE(shown);
    // The registered automation pane is a wrapper; the sections and the loading signal belong to
    // the ServerPane inside it.
    auto* pane = qobject_cast<ServerPane*>(shown->settingsView());
    ASSERT_TRUE(pane);
    // The pane finishes loading through the event loop, so the spy can be attached after the pane
    // is shown. The sections are examined once the signal has come, with ten seconds as the limit.
    QSignalSpy loaded(pane, &ServerPane::loadsFinished);
    EXPECT_TRUE(loaded.wait(10000));
    EXPECT_TRUE(pane->isVisible());
    EXPECT_EQ(pane->section(ServerPane::Section::access)->title(), "External Agent Access");
    // isVisibleTo asks whether the section would show if the pane did, so it tests the
    // disclosure's own hiding and not whether some outer widget is on screen.
    EXPECT_FALSE(pane->section(ServerPane::Section::mcpServer)->isVisibleTo(pane));
    pane->advancedDisclosure()->click();
    EXPECT_TRUE(pane->section(ServerPane::Section::mcpServer)->isVisibleTo(pane));
    EXPECT_TRUE(pane->section(ServerPane::Section::controlSocket)->isVisibleTo(pane));
}

// ---- Privacy, with the layer and the reporter driven for real ----

struct PrivacyRig {
    // Declaration order matters here: the certificates are written into the machine's folder and
    // the stub needs the certificates. In reverse, analytics and the reporter are destroyed before
    // the stub and the preferences they were given.
    Machine m{QString(), false};
    orveltest::TestCertificates certs = orveltest::makeTestCertificates(m.folder.filePath("certs"));
    HttpStub stub{certs.server};
    std::unique_ptr<CrashReporter> reporter{CrashReporter::makeWithoutHandlers()};
    CrashReporting::Settings crash;
    std::unique_ptr<AnalyticsService> analytics;

    PrivacyRig(const QString& crashKey, bool crashOnAtLaunch, const QString& appId) {
        // Both services are pointed at this local stub and trust its test authority, so whatever
        // they send is answered with 200 and stays on this machine.
        stub.setDefault(HttpStub::reply(200));
        crash.apiKey = crashKey;
        crash.endpoint = stub.origin() + "/reports";
        crash.reportsFolder = m.folder.filePath("CrashReports");
        crash.addedCaCertificates = {certs.authority};
        crash.uploadAtStart = false;
        // Has to come before start(), which reads the preference the way a launch does. A key with
        // the preference off leaves the reporter unstarted, and the third crash case depends on
        // that.
        m.suite->setBool("crashReportingEnabled", crashOnAtLaunch);
        CrashReporting::start(*m.prefs, *reporter, crash);
        AnalyticsService::Settings a;
        a.appId = appId;
        a.endpoint = stub.origin() + "/api/";
        a.processWideClient = false;
        a.client.endpointSettings.addedCaCertificates = {certs.authority};
        analytics = std::make_unique<AnalyticsService>(a, *m.prefs);
        // An empty app id leaves analytics unstarted here, while a real one starts it. The
        // analytics tests rest on this difference.
        analytics->startAppAnalytics();
    }
    PrivacyFacts facts() { return PrivacyFacts::of(*m.prefs, analytics.get(), *reporter, crash); }
};

// The note's text, which the font can draw whole: the symbol beside it is a picture.
QString noteOf(QLabel* note) {
    // A hidden note reads as an empty string, so a comparison with "" means that no note is shown.
    // The other failures come back as text too, which puts the reason into the message of the
    // failed comparison: a missing glyph for character 0x26a0 would read "no glyph for U+26a0".
    if (note->isHidden()) return QString();
    const QFontMetrics metrics(note->font());
    for (const QChar c : note->text())
        if (!metrics.inFont(c)) return QStringLiteral("no glyph for U+%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    // The symbol is found by object name among the children of the note's parent, so the two must
    // stay in the same container and keep that name.
    const auto* symbol = note->parentWidget()->findChild<QLabel*>(QStringLiteral("noteSymbol"));
    if (!symbol || symbol->pixmap().isNull()) return QStringLiteral("no symbol beside the note");
    return note->text();
}

// Three launches are compared: no key with the switch on, a key with it on, and a key with it off.
// The note depends on how the launch went as well as on the switch now, which is why each case
// builds a new rig.
TEST(PrivacySwitches, CrashNotes) {
    {
        PrivacyRig rig("", true, "");
        ASSERT_FALSE(rig.reporter->isStarted());
        SettingsModel model(*rig.m.prefs);
        GeneralPane pane(model, rig.facts(), nullptr);
        PrivacySections* p = pane.privacy();
        Notices notices;
        // The mend: without a key no launch starts the reporter, so the note says so.
        EXPECT_EQ(noteOf(p->crashNote()), "Crash reporting is not configured in this build, so no reports are sent.");
        p->crashSwitch()->click();
        EXPECT_EQ(noteOf(p->crashNote()), "");
        p->crashSwitch()->click();
        EXPECT_EQ(noteOf(p->crashNote()), "Crash reporting is not configured in this build, so no reports are sent.");
        // The crash switch changes a privacy setting without posting either preference notice.
        EXPECT_EQ(notices.general.count() + notices.terminal.count(), 0);
    }
    {
        PrivacyRig rig("abc", true, "");
        ASSERT_TRUE(rig.reporter->isStarted());
        SettingsModel model(*rig.m.prefs);
        GeneralPane pane(model, rig.facts(), nullptr);
        PrivacySections* p = pane.privacy();
        EXPECT_EQ(noteOf(p->crashNote()), "");
        p->crashSwitch()->click();
        EXPECT_FALSE(rig.m.suite->boolValue("crashReportingEnabled"));
        // Off takes effect at once: a crash now writes no report and nothing is sent.
        EXPECT_EQ(noteOf(p->crashNote()), "");
        // Started and reporting are separate states. Switching off ends the reporting but leaves
        // the reporter started, so switching on again works at once and needs no note about the
        // next launch.
        EXPECT_TRUE(rig.reporter->isStarted());
        EXPECT_FALSE(rig.reporter->isReporting());
        p->crashSwitch()->click();
        EXPECT_EQ(noteOf(p->crashNote()), "");
        EXPECT_TRUE(rig.reporter->isReporting());
    }
    {
        PrivacyRig rig("abc", false, "");
        ASSERT_FALSE(rig.reporter->isStarted());
        SettingsModel model(*rig.m.prefs);
        GeneralPane pane(model, rig.facts(), nullptr);
        PrivacySections* p = pane.privacy();
        EXPECT_FALSE(p->crashSwitch()->isChecked());
        // The reporter was not started at launch, and the switch does not start it now. It stores
        // the wish, and the note says when it takes effect.
        p->crashSwitch()->click();
        EXPECT_EQ(noteOf(p->crashNote()), "Crash reporting starts the next time Orvel launches.");
        EXPECT_FALSE(rig.reporter->isStarted());
    }
}

TEST(PrivacySwitches, AnalyticsNotesAndTheClient) {
    {
        PrivacyRig rig("", true, "");
        SettingsModel model(*rig.m.prefs);
        GeneralPane pane(model, rig.facts(), nullptr);
        PrivacySections* p = pane.privacy();
        const QString note = "Analytics are not configured in this build, so nothing is being sent.";
        EXPECT_EQ(noteOf(p->analyticsNote()), note);
        // A debug line passes only with both the master switch and its channel on, so both are
        // stored before the click whose log line is checked.
        rig.m.suite->setBool("debugLogging", true);
        rig.m.suite->setBool("log.enabled.app", true);
        orveltest::JournalSink journal;
        p->analyticsSwitch()->click();
        EXPECT_EQ(noteOf(p->analyticsNote()), "");
        EXPECT_FALSE(rig.m.suite->boolValue("analyticsEnabled"));
        EXPECT_TRUE(journal.messages().contains("analytics: stopped by preference"));
        // Without an app id, switching on brings the note back and still starts nothing.
        p->analyticsSwitch()->click();
        EXPECT_EQ(noteOf(p->analyticsNote()), note);
        EXPECT_FALSE(rig.analytics->appStarted());
    }
    {
        PrivacyRig rig("", true, "app-1");
        ASSERT_TRUE(rig.analytics->appStarted());
        // Remembered to show that off and on again continues with the same client instead of
        // making a second one.
        const auto client = rig.analytics->appClient();
        ASSERT_TRUE(client);
        SettingsModel model(*rig.m.prefs);
        GeneralPane pane(model, rig.facts(), nullptr);
        PrivacySections* p = pane.privacy();
        EXPECT_EQ(noteOf(p->analyticsNote()), "");
        p->analyticsSwitch()->click();
        EXPECT_FALSE(rig.analytics->appStarted());
        EXPECT_EQ(noteOf(p->analyticsNote()), "");
        p->analyticsSwitch()->click();
        EXPECT_TRUE(rig.analytics->appStarted());
        EXPECT_EQ(rig.analytics->appClient(), client);
        EXPECT_EQ(noteOf(p->analyticsNote()), "");
    }
}

// ---- Terminal ----

struct CoreSpy {
    // The core setters are plain function pointers, so the record is static and shared by the
    // panes of this file.
    static inline QList<int> keepalives;
    static inline QStringList sockets;
    static void keepalive(int s) { keepalives.append(s); }
    static void socket(const char* s) { sockets.append(QString::fromUtf8(s)); }
    // Asking for the setters also empties both records. Building a second pane therefore discards
    // what an earlier one sent, so check the first pane's calls before making another.
    static CoreStartup::CoreSetters setters() {
        keepalives.clear();
        sockets.clear();
        CoreStartup::CoreSetters s;
        s.setSSHKeepalive = &keepalive;
        s.setSSHAgentSocket = &socket;
        return s;
    }
};

TEST(TerminalPaneControls, FontSizeShownAndStoredOnEveryChange) {
    // Here -1 stands for nothing stored. A size below the minimum falls back to the default and is
    // not raised to the limit: 7 shows "13 pt", while 8 is accepted as it is.
    for (const auto& [stored, shown] :
         QList<QPair<int, QString>>{{-1, "13 pt"}, {7, "13 pt"}, {8, "8 pt"}, {20, "20 pt"}}) {
        Machine m;
        if (stored >= 0) m.suite->setInteger("terminalFontSize", stored);
        TerminalPane pane(*m.prefs, CoreSpy::setters());
        EXPECT_EQ(pane.fontSizeLabel()->text(), shown) << stored;
    }
    Machine m;
    m.suite->setInteger("terminalFontSize", 12);
    TerminalPane pane(*m.prefs, CoreSpy::setters());
    Notices notices;
    QSlider* slider = pane.fontSizeSlider();
    // A drag stores each position it passes.
    slider->setSliderDown(true);
    Q_EMIT slider->sliderPressed();
    for (int v = 13; v <= 18; ++v) {
        slider->setValue(v);
        EXPECT_EQ(pane.fontSizeLabel()->text(), QString::number(v) + " pt");
        EXPECT_EQ(m.suite->integer("terminalFontSize"), v);
    }
    slider->setSliderDown(false);
    Q_EMIT slider->sliderReleased();
    EXPECT_EQ(m.suite->integer("terminalFontSize"), 18);
    EXPECT_EQ(m.cloud->longLong("terminalFontSize"), 18);
    // Starting from 12, the loop passes 13 to 18, which makes six changes and six notices;
    // pressing and releasing add none.
    EXPECT_EQ(notices.terminal.count(), 6);
    EXPECT_EQ(notices.general.count(), 0);
    // Keys, the wheel and a page step on the groove store too.
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Left);
    EXPECT_EQ(m.suite->integer("terminalFontSize"), 17);
    // One notch of the wheel downwards, as -120 is in eighths of a degree. How far that moves the
    // slider depends on the platform's scroll setting, so the checks ask for a change and for
    // agreement with the slider, not for a fixed size.
    QWheelEvent wheel(QPointF(5, 5), slider->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(slider, &wheel);
    EXPECT_NE(m.suite->integer("terminalFontSize"), 17);
    EXPECT_EQ(m.suite->integer("terminalFontSize"), slider->value());
    slider->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(m.suite->integer("terminalFontSize"), slider->value());
    EXPECT_EQ(m.cloud->longLong("terminalFontSize"), slider->value());
    // Back to a known size that differs from the 16 arriving next. The count is taken after this,
    // so the test's own changes are not mistaken for a notice caused by the re-read.
    slider->setValue(18);
    const auto posted = notices.terminal.count();
    // An external change re-reads without writing.
    CloudKeyValueStore second(m.cloud->filePath());
    second.setLongLong("terminalFontSize", 16);
    ASSERT_TRUE(m.cloud->synchronize());
    m.prefs->cloudStoreDidChange();
    deliverQueued();
    EXPECT_EQ(pane.fontSizeLabel()->text(), "16 pt");
    EXPECT_EQ(notices.terminal.count(), posted);
}

TEST(TerminalPaneControls, KeepaliveAndAgentGoToTheCore) {
    Machine m;
    TerminalPane pane(*m.prefs, CoreSpy::setters());
    Notices notices;
    EXPECT_EQ(pane.keepalivePicker()->currentText(), "Every 30s");
    // "Off" is stored as 0 and sent to the core as 0. The keepalive stays local to the machine,
    // unlike the font size.
    pane.keepalivePicker()->setCurrentIndex(pane.keepalivePicker()->findText("Off"));
    EXPECT_EQ(m.suite->integer("sshKeepaliveSeconds"), 0);
    EXPECT_FALSE(m.cloud->contains("sshKeepaliveSeconds"));
    EXPECT_EQ(notices.terminal.count(), 1);
    EXPECT_EQ(CoreSpy::keepalives, QList<int>{0});
    // The theme chosen again: nothing stored, nothing posted.
    pane.themePicker()->setCurrentIndex(pane.themePicker()->findData("dark"));
    EXPECT_EQ(notices.terminal.count(), 2);
    // Going to "system" is one change. The second call sets the index that is already current,
    // which the combo box does not signal, so the count stays at 3.
    pane.themePicker()->setCurrentIndex(pane.themePicker()->findData("system"));
    pane.themePicker()->setCurrentIndex(pane.themePicker()->findData("system"));
    EXPECT_EQ(notices.terminal.count(), 3);
    // The new pane has to begin on "bar", whichever store it reads. Then block and bar are two
    // real changes; beginning on "block", the first would be no change and the count would be one
    // short.
    m.suite->setString("terminalCursorStyle", "bar");
    m.cloud->setString("terminalCursorStyle", "bar");
    TerminalPane again(*m.prefs, CoreSpy::setters());
    const int before = notices.terminal.count();
    again.cursorPicker()->setCurrentIndex(again.cursorPicker()->findData("block"));
    again.cursorPicker()->setCurrentIndex(again.cursorPicker()->findData("bar"));
    EXPECT_EQ(notices.terminal.count(), before + 2);
    EXPECT_EQ(notices.general.count(), 0);

    qputenv("SSH_AUTH_SOCK", "/run/agent.sock");
    // A field of spaces counts as no path: the text is stored as typed, but the core is given the
    // socket from SSH_AUTH_SOCK.
    pane.agentSocketField()->setText("   ");
    EXPECT_EQ(m.suite->string("sshAgentSocketPath"), "   ");
    EXPECT_EQ(CoreSpy::sockets.last(), "/run/agent.sock");
    // Switching the agent off sends an empty path to the core and disables the field, whose text
    // is kept for switching it on again.
    pane.agentToggle()->click();
    EXPECT_FALSE(m.suite->boolValue("useSSHAgent"));
    EXPECT_EQ(CoreSpy::sockets.last(), "");
    EXPECT_FALSE(pane.agentSocketField()->isEnabled());
    EXPECT_EQ(pane.agentSocketField()->text(), "   ");
    // The tooltip shows the path as it is written, "&" and markup included.
    for (const QString& path : {QStringLiteral("/run/a&b.sock"), QStringLiteral("/run/<b>x</b>.sock")}) {
        // Set before the pane is made, so that its default line is built from this path.
        qputenv("SSH_AUTH_SOCK", path.toUtf8());
        TerminalPane shown(*m.prefs, CoreSpy::setters());
        // Qt shows a tooltip as rich text when it looks like markup, so the test reads it by the
        // same rule. Unescaped, "/run/<b>x</b>.sock" would be seen as "/run/x.sock".
        QTextDocument doc;
        doc.setHtml(shown.agentDefaultLine()->toolTip());
        const QString seen = Qt::mightBeRichText(shown.agentDefaultLine()->toolTip())
                                 ? doc.toPlainText()
                                 : shown.agentDefaultLine()->toolTip();
        EXPECT_EQ(seen, path);
    }
    CoreSpy::sockets.clear();
    qunsetenv("SSH_AUTH_SOCK");
    TerminalPane unset(*m.prefs, CoreSpy::setters());
    EXPECT_EQ(unset.agentDefaultLine()->text(), "Default: SSH_AUTH_SOCK (not set)");
    EXPECT_EQ(unset.agentDefaultLine()->toolTip(), "SSH_AUTH_SOCK (not set)");
    EXPECT_TRUE(CoreSpy::sockets.isEmpty()) << "making the pane sends nothing";
}

TEST(TerminalPaneControls, AKeepaliveBeyondThirtyTwoBitsIsClamped) {
    Machine m;
    TerminalPane pane(*m.prefs, CoreSpy::setters());
    m.suite->setInteger("sshKeepaliveSeconds", qint64(1) << 40);
    pane.keepalivePicker()->setCurrentIndex(pane.keepalivePicker()->findData(qint64(60)));
    EXPECT_EQ(CoreSpy::keepalives, QList<int>{60});
    // Cutting 1 << 40 down to its low 32 bits would give 0, which means off, so the value is
    // clamped to the largest int instead. Negative values become 0.
    EXPECT_EQ(CoreStartup::keepaliveForCore(qint64(1) << 40), 2147483647);
    EXPECT_EQ(CoreStartup::keepaliveForCore(-5), 0);
}

// ---- Logging ----

TEST(LoggingPaneSwitches, MasterAndChannelsGateTheLog) {
    Machine m;
    LogSettings settings(*m.suite);
    LoggingPane pane(*m.prefs, settings);
    Notices notices;
    orveltest::JournalSink journal;
    // Writes one line to the SSH channel and tells whether it reached the journal. Each call
    // passes a different text, so an earlier line cannot satisfy a later check.
    const auto line = [&](const QString& text) {
        debugLog(*m.prefs, LogCategory::ssh, [&]() -> QString { return text; });
        return journal.messages().contains(text);
    };
    EXPECT_FALSE(pane.masterSwitch()->isChecked());
    pane.masterSwitch()->click();
    EXPECT_TRUE(m.suite->boolValue("debugLogging"));
    EXPECT_FALSE(m.cloud->contains("debugLogging"));
    EXPECT_FALSE(line("master only"));
    // The ampersand of "SSH & Tunnels" is shown, not taken as a shortcut mark.
    EXPECT_EQ(orveltest::shownText(pane.channelSwitch(LogCategory::ssh)->text()), QStringLiteral("SSH & Tunnels"));
    pane.channelSwitch(LogCategory::ssh)->click();
    EXPECT_TRUE(m.suite->boolValue("log.enabled.ssh"));
    EXPECT_TRUE(line("both on"));
    pane.masterSwitch()->click();
    // The channel's own setting is still on, but the master switch silences it. The channel switch
    // stays enabled, so channels can be chosen while logging is off.
    EXPECT_FALSE(line("channel only"));
    EXPECT_TRUE(pane.channelSwitch(LogCategory::ssh)->isEnabled());
    EXPECT_EQ(notices.general.count() + notices.terminal.count(), 0);
    // Never read from the cloud store.
    m.cloud->setBool("debugLogging", true);
    LoggingPane fresh(*m.prefs, settings);
    EXPECT_FALSE(fresh.masterSwitch()->isChecked());
}

TEST(LoggingPaneSwitches, GroupButtons) {
    Machine m;
    LogSettings settings(*m.suite);
    LoggingPane pane(*m.prefs, settings);
    // One channel that is on is enough to turn the button into "Disable All"; it returns to
    // "Enable All" when the last one goes off.
    QPushButton* cloud = pane.groupButton(LogGroup::cloud);
    EXPECT_EQ(cloud->text(), "Enable All");
    pane.channelSwitch(LogCategory::s3)->click();
    EXPECT_EQ(cloud->text(), "Disable All");
    pane.channelSwitch(LogCategory::s3)->click();
    EXPECT_EQ(cloud->text(), "Enable All");

    // Puts one channel on by hand, so the button already reads "Disable All"; the click on it
    // below still has to be judged by what it stores.
    pane.channelSwitch(LogCategory::mysql)->click();
    const QStringList before = m.suite->storedKeys();
    pane.groupButton(LogGroup::database)->click();
    QStringList written = m.suite->storedKeys();
    for (const QString& k : before) written.removeOne(k);
    written.append("log.enabled.mysql");
    written.sort();
    QStringList database;
    for (const LogCategory c : LogCategories::categories(LogGroup::database))
        database.append(LogCategories::switchKey(c));
    database.sort();
    EXPECT_EQ(written, database);
    EXPECT_EQ(database.size(), 8);
    for (const LogCategory c : LogCategories::categories(LogGroup::database))
        EXPECT_TRUE(pane.channelSwitch(c)->isChecked());
    EXPECT_FALSE(pane.channelSwitch(LogCategory::sftp)->isChecked());
    EXPECT_FALSE(m.suite->hasStoredValue("log.enabled.sftp"));
    EXPECT_EQ(pane.groupButton(LogGroup::database)->text(), "Disable All");
    pane.groupButton(LogGroup::database)->click();
    EXPECT_FALSE(m.suite->boolValue("log.enabled.mysql"));
    EXPECT_EQ(pane.groupButton(LogGroup::database)->text(), "Enable All");
}

}  // namespace settings_window_test
