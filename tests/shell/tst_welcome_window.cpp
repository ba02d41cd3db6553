// The welcome window as a person meets it: when it opens by itself, one window at a time, the
// steps with Skip, Back and the primary button, the seen mark and the updater's one start, and
// the agent access step over a temp tool, a temp link and a stand-in administrator prompt.

#include "automation/endpoints/CommandLineTool.h"
#include "automation/endpoints/CommandLineToolTesting.h"
#include "common/prefs/CloudKeyValueStore.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/LogCategory.h"
#include "common/prefs/OrvelPreferences.h"
#include "shell/SoftwareUpdateController.h"
#include "shell/ui/OrvelBanner.h"
#include "shell/ui/WelcomeAgentAccessScreen.h"
#include "shell/ui/WelcomeComponents.h"
#include "shell/ui/WelcomePalette.h"
#include "shell/ui/WelcomeScreens.h"
#include "shell/ui/WelcomeWindow.h"
#include "shell/ui/WelcomeWindowTesting.h"
#include "shell/welcome/LeadCaptureTesting.h"
#include "shell/welcome/WelcomeState.h"
#include "support/JournalSink.h"
#include "support/TestEnv.h"
#include "telemetry/analytics/AnalyticsSeam.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>
#include "support/QtestEntry.h"

namespace tst_welcome_window {

using Level = ExternalAgentAccess::Level;

// One ordered record of what the window did outside itself.
struct Record {
    // The analytics seam, the updater and the apply callback append to this one list, which lets a
    // test compare the order of events between them and not just their number.
    QStringList lines;
};

class RecordingSeam final : public AnalyticsSeam {
public:
    // Keeps a reference, so the record has to outlive the seam. The seam is installed globally,
    // and cleanup() takes it out again after each test.
    explicit RecordingSeam(Record& record) : record_(record) {}
    bool isActive() const override { return true; }
    void send(const QString& name, const AnalyticsParameters& parameters) override {
        // One line per event, the name followed by a space and key=value for each parameter, such
        // as "WelcomeStepShown Step=1". Tests compare these lines literally, so a change of format
        // here breaks them.
        QString line = name;
        for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) line += " " + it.key() + "=" + it.value();
        record_.lines << line;
    }

private:
    Record& record_;
};

class RecordingUpdater final : public Updater {
public:
    explicit RecordingUpdater(Record& record) : record_(record) {}
    // Adds a line on each call without guarding against a repeat, so a second start shows up as a
    // second line.
    void start() override { record_.lines << QStringLiteral("updater started"); }
    bool canCheckForUpdates() const override { return false; }
    void checkForUpdates() override {}

private:
    Record& record_;
};

QString levelName(Level level) { return ExternalAgentAccess::rawValue(level); }

// Creates missing parent folders and replaces what the file held; empty bytes still leave an empty
// file, which the install gate relies on. A failed QVERIFY in here marks the test as failed but
// returns from this helper alone, so the caller runs on.
void writeFile(const QString& path, const QByteArray& bytes, bool executable) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    if (executable) f.setPermissions(f.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
}

// Sets an environment variable for the length of a block and puts the earlier value back at its
// end. Nested scopes undo themselves in reverse order.
struct EnvScope {
    // Both facts are read before the new value is written. qgetenv() returns an empty array for an
    // unset variable as well as for an empty one, so had_ is what tells the destructor whether to
    // restore or to unset. The name is kept as a pointer and has to outlive the scope, as a
    // literal does.
    EnvScope(const char* name, const QByteArray& value) : name_(name), had_(qEnvironmentVariableIsSet(name)) {
        old_ = qgetenv(name);
        qputenv(name, value);
    }
    ~EnvScope() {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }
    const char* name_;
    bool had_;
    QByteArray old_;
};

template <typename T>
T* visibleChild(QWidget* root, const QString& text) {
    for (T* w : root->findChildren<T*>())
        if (w->text() == text && w->isVisibleTo(root)) return w;
    return nullptr;
}

class WelcomeWindowTest : public QObject {
    Q_OBJECT

    QString root_;
    // Numbers the folders, m1, m2 and so on, so no test finds files an earlier one left; tests
    // that need further folders use it in their names too.
    int serial_ = 0;
    std::unique_ptr<DefaultsSuite> suite_;
    std::unique_ptr<CloudKeyValueStore> cloud_;
    // Built over suite_ and cloud_ and declared after them, so it is destroyed before them.
    std::unique_ptr<OrvelPreferences> prefs_;
    std::unique_ptr<SoftwareUpdateController> updates_;
    Record record_;
    // Read through a callback that captures the test object, so a value set after machine() still
    // counts. machine() does not reset it: a test that depends on the level sets it before opening
    // the window.
    Level current_ = Level::never;
    QString tool_;
    QString link_;

    // A fresh machine: its own suite, optionally a cloud store file, a recording updater, seam
    // and level, and a tool beside a lasting app location.
    void machine(const QByteArray& cloudJson = {}) {
        const QString dir = root_ + QStringLiteral("/m%1").arg(++serial_);
        QDir().mkpath(dir);
        suite_ = std::make_unique<DefaultsSuite>(dir + "/defaults.json");
        // Without cloud JSON this stays null, and the preferences then get a null cloud store.
        cloud_.reset();
        if (!cloudJson.isEmpty()) {
            writeFile(dir + "/cloud.json", cloudJson, false);
            cloud_ = std::make_unique<CloudKeyValueStore>(dir + "/cloud.json");
        }
        prefs_ = std::make_unique<OrvelPreferences>(*suite_, cloud_.get());
        // Debug logging is switched on, overall and for the app category, in the suite the
        // window's preferences use, because some tests compare journal lines.
        suite_->setBool(QStringLiteral("debugLogging"), true);
        suite_->setBool(LogCategories::switchKey(LogCategory::app), true);
        record_.lines.clear();
        // A new controller for each machine, so "started once" is counted from zero in each test.
        updates_ = std::make_unique<SoftwareUpdateController>(std::make_unique<RecordingUpdater>(record_));
        AnalyticsSeam::install(std::make_shared<RecordingSeam>(record_));
        tool_ = dir + "/app/orvel";
        // A script with nothing but its first line is enough, as the tests link to the tool and
        // name it in commands but do not run it.
        writeFile(tool_, "#!/bin/sh\n", true);
        link_ = dir + "/bin/orvel";
        CommandLineTool::testing::setToolPath(tool_);
        // Fixed by hand so that the result does not depend on where the test binary lies. A path
        // under /tmp, as theAccessStepOffersWhatTheToolAllows() uses, brings up the location
        // warning instead.
        CommandLineTool::testing::setAppPath(QStringLiteral("/opt/orvel/bin/orvel-app"));
        WelcomeWindow::testing::Services s;
        s.preferences = prefs_.get();
        s.updates = updates_.get();
        s.currentLevel = [this] { return current_; };
        // Only records the level. Nothing is applied, and current_ keeps its value.
        s.apply = [this](Level level) { record_.lines << "apply " + levelName(level); };
        s.linkPath = link_;
        // Has to come before the window is opened, so that it works on this machine's preferences
        // and link path.
        WelcomeWindow::testing::setServices(s);
    }

    WelcomeWindowFrame* open() { return WelcomeWindow::openWindow(); }
    WelcomeRootView* rootView() { return open() ? open()->rootView() : nullptr; }
    WelcomeState* state() { return rootView() ? rootView()->state() : nullptr; }
    // QAbstractButton::click() does nothing on a disabled button, so this cannot push past a step
    // that holds the button back. A window has to be open.
    void primary() { rootView()->bottomBar()->primaryButton()->click(); }
    // Matches whole lines: "WelcomeStepShown" alone counts 0 when the line reads "WelcomeStepShown
    // Step=1".
    int count(const QString& line) const { return int(record_.lines.count(line)); }

    // A fresh machine with the window open on step 2; none when that screen is not there.
    WelcomeScreen2Email* atStepTwo() {
        // A null result stands for a window that was not exposed or a screen of another type, so
        // callers check it before use.
        machine();
        WelcomeWindow::present();
        if (!QTest::qWaitForWindowExposed(open())) return nullptr;
        primary();
        return qobject_cast<WelcomeScreen2Email*>(rootView()->screen());
    }

    void closeAll() {
        if (WelcomeWindowFrame* w = open()) w->close();
        QTRY_VERIFY(!open());
    }

private Q_SLOTS:
    void initTestCase() {
        root_ = QString::fromStdString(orveltest::testHome()) + "/welcome-window";
        QDir().mkpath(root_);
    }
    void cleanup() {
        // The window goes first, while the services are still in place, because closing it writes
        // the seen mark and can start the updater. The events are then run for the mark that
        // closing queues, and only after that are the replacements removed.
        closeAll();
        QCoreApplication::processEvents();
        WelcomeWindow::testing::setServices(std::nullopt);
        CommandLineTool::testing::setToolPath(std::nullopt);
        CommandLineTool::testing::setAppPath(std::nullopt);
        LeadCapture::testing::setEndpoint(std::nullopt);
        AnalyticsSeam::install(nullptr);
    }

    void aFirstLaunchShowsTheWindowAndHoldsTheUpdaterBack() {
        machine();
        // Made before the window opens so that the line written on opening is caught.
        orveltest::JournalSink journal;
        WelcomeWindow::presentIfNeeded();
        QVERIFY(open());
        QVERIFY(QTest::qWaitForWindowExposed(open()));
        QCOMPARE(open()->size(), QSize(720, 560));
        QVERIFY(open()->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(journal.messages().contains("welcome: presented"));
        QCOMPARE(count("updater started"), 0);
        // Only the first two lines are compared, in order: the start is reported before the first
        // step.
        QCOMPARE(record_.lines.mid(0, 2), (QStringList{"WelcomeStarted", "WelcomeStepShown Step=1"}));
    }

    void seenOnlyInTheCloudStoreStartsTheUpdaterOnce() {
        machine(R"({"hasSeenWelcome": true})");
        // Confirms the starting point: the mark is not in the local suite, so a window that stays
        // shut can only be due to the cloud value.
        QVERIFY(!suite_->hasStoredValue(QStringLiteral("hasSeenWelcome")));
        WelcomeWindow::presentIfNeeded();
        WelcomeWindow::presentIfNeeded();
        QVERIFY(!open());
        // The whole record is compared, so this rules out a second start and any welcome event at
        // the same time.
        QCOMPARE(record_.lines, QStringList{"updater started"});
    }

    void theHelpItemBringsTheOpenWindowForwardAsItWas() {
        machine();
        WelcomeWindow::present();
        // A QPointer turns null when its window is destroyed, so the comparison below would fail
        // for a window that was closed and made anew.
        QPointer<WelcomeWindowFrame> first = open();
        primary();
        QCOMPARE(state()->step(), 2);
        auto* email = qobject_cast<WelcomeScreen2Email*>(rootView()->screen());
        QVERIFY(email);
        QTest::keyClicks(email->emailField(), "me@orvel.test");
        WelcomeWindow::present();
        QCOMPARE(open(), first.data());
        QCOMPARE(state()->step(), 2);
        // The address is in the state as soon as it is typed, without leaving the step.
        QCOMPARE(state()->email(), QStringLiteral("me@orvel.test"));
        QCOMPARE(count("WelcomeStarted"), 1);
    }

    void afterItWasSeenTheHelpItemStartsAfreshAndTheUpdaterStaysStartedOnce() {
        machine();
        // The preferences take the value first and the key second, the other way round from the
        // suite's setBool().
        prefs_->setBool(true, QStringLiteral("hasSeenWelcome"));
        WelcomeWindow::presentIfNeeded();
        QCOMPARE(count("updater started"), 1);
        // With the mark gone, the check at the end can pass only if the second run writes it
        // again. That remove() succeeds also shows that the preferences had stored it in the
        // suite.
        QVERIFY(suite_->remove(QStringLiteral("hasSeenWelcome")));
        WelcomeWindow::present();
        QCOMPARE(state()->step(), 1);
        rootView()->skipButton()->click();
        primary();
        QTRY_VERIFY(!open());
        QVERIFY(suite_->boolValue(QStringLiteral("hasSeenWelcome")));
        // Lets the mark queued by the close run, as that would be the moment for a second updater
        // start.
        QCoreApplication::processEvents();
        QCOMPARE(count("updater started"), 1);
    }

    void theCloseButtonMarksItSeenAndKeepsWhatStepTwoWrote() {
        machine();
        WelcomeWindow::present();
        primary();
        auto* email = qobject_cast<WelcomeScreen2Email*>(rootView()->screen());
        QVERIFY(email);
        email->crashRow()->click();
        QVERIFY(!state()->sendCrashReports());
        primary();
        QCOMPARE(state()->step(), 3);
        QVERIFY(!suite_->boolValue(QStringLiteral("crashReportingEnabled")));
        // boolValue() alone cannot tell a stored false from a missing key; this shows that the
        // refusal was really written.
        QVERIFY(suite_->hasStoredValue(QStringLiteral("crashReportingEnabled")));
        rootView()->closeButton()->click();
        QTRY_VERIFY(!open());
        // Waits because the mark is written from the event loop, after the window has gone.
        QTRY_VERIFY(suite_->boolValue(QStringLiteral("hasSeenWelcome")));
        QCOMPARE(count("updater started"), 1);
        QVERIFY(!suite_->boolValue(QStringLiteral("crashReportingEnabled")));
        // Closing is not finishing: no access level may be applied, and the last button's event
        // may not be reported.
        for (const QString& line : record_.lines) QVERIFY2(!line.startsWith("apply"), qPrintable(line));
        QCOMPARE(count("WelcomeGetStartedTapped"), 0);
    }

    // A box unticked on step 2 is off from that moment, whether the window is then left by Skip
    // and its last step, by the close button or by closing the window itself; and once analytics
    // is off the window sends no event at all.
    void anUntickedBoxHoldsWhicheverWayTheWindowIsLeft_data() {
        QTest::addColumn<bool>("analytics");
        QTest::addColumn<QString>("leave");
        // Three ways of leaving for each of two boxes, six rows in all.
        for (const char* leave : {"skip", "close button", "window closed"}) {
            QTest::newRow(qPrintable(QStringLiteral("analytics, ") + leave)) << true << QString::fromLatin1(leave);
            QTest::newRow(qPrintable(QStringLiteral("crash reports, ") + leave)) << false << QString::fromLatin1(leave);
        }
    }
    void anUntickedBoxHoldsWhicheverWayTheWindowIsLeft() {
        QFETCH(bool, analytics);
        QFETCH(QString, leave);
        WelcomeScreen2Email* email = atStepTwo();
        QVERIFY(email);
        const QString key = analytics ? QStringLiteral("analyticsEnabled") : QStringLiteral("crashReportingEnabled");
        const QString other = analytics ? QStringLiteral("crashReportingEnabled") : QStringLiteral("analyticsEnabled");
        (analytics ? email->analyticsRow() : email->crashRow())->click();
        // Checked before the window is left, so the value comes from the click itself and not from
        // some later save.
        QVERIFY(suite_->hasStoredValue(key));
        QVERIFY(!suite_->boolValue(key));
        // Drops what was sent before the box was unticked; from here on the record holds just what
        // leaving causes.
        record_.lines.clear();
        if (leave == QLatin1String("skip")) {
            rootView()->skipButton()->click();
            primary();
        } else if (leave == QLatin1String("close button")) {
            rootView()->closeButton()->click();
        } else {
            open()->close();
        }
        QTRY_VERIFY(!open());
        QVERIFY(suite_->hasStoredValue(key));
        QVERIFY(!suite_->boolValue(key));
        // The box left alone is not written.
        QVERIFY(!suite_->hasStoredValue(other));
        // The record may rightly hold an apply line and the updater's start, so only names that
        // begin with Welcome count as events. The crash reports row that leaves by Skip is the
        // control: its event has to be there, which shows that an empty list in the analytics rows
        // is due to the box.
        QStringList events;
        for (const QString& line : record_.lines)
            if (line.startsWith(QLatin1String("Welcome"))) events << line;
        if (analytics)
            QVERIFY2(events.isEmpty(), qPrintable(events.join(u',')));
        else if (leave == QLatin1String("skip"))
            QVERIFY2(events.contains(QStringLiteral("WelcomeSkipTapped FromStep=2")), qPrintable(events.join(u',')));
    }

    void skipGoesToTheLastStepAndTheButtonsFollow() {
        machine();
        WelcomeWindow::present();
        QVERIFY(QTest::qWaitForWindowExposed(open()));
        WelcomeBottomBar* bar = rootView()->bottomBar();
        QVERIFY(!bar->backButton()->isVisibleTo(rootView()));
        QCOMPARE(bar->primaryButton()->text(), QStringLiteral("Continue"));
        record_.lines.clear();
        rootView()->skipButton()->click();
        // The skip is reported with the step it left, then the last step as shown. Steps 2 to 4 do
        // not appear, since they were never on screen.
        QCOMPARE(record_.lines, (QStringList{"WelcomeSkipTapped FromStep=1", "WelcomeStepShown Step=5"}));
        QCOMPARE(bar->primaryButton()->text(), QStringLiteral("Start using Orvel"));
        QVERIFY(!rootView()->skipButton()->isVisibleTo(rootView()));
        QVERIFY(bar->backButton()->isVisibleTo(rootView()));
        QVERIFY(qobject_cast<WelcomeScreenAgentAccess*>(rootView()->screen()));
        // Skipping applied nothing and wrote no consent.
        QVERIFY(!suite_->hasStoredValue(QStringLiteral("crashReportingEnabled")));
    }

    void aRejectedAddressHoldsTheButtonUntilTheFieldIsAcceptable() {
        WelcomeScreen2Email* email = atStepTwo();
        QVERIFY(email);
        WelcomePrimaryButton* button = rootView()->bottomBar()->primaryButton();
        const QColor normal = email->emailBox()->outlineColor();
        QCOMPARE(normal, WelcomePalette::border().of(email->emailBox()));
        QTest::keyClicks(email->emailField(), "a@b");
        QVERIFY(email->errorRow()->isVisibleTo(email));
        QCOMPARE(email->errorRow()->label()->text(), QStringLiteral("That doesn’t look like an email address."));
        QCOMPARE(email->emailBox()->outlineColor(), WelcomePalette::warning().of(email->emailBox()));
        QVERIFY(!button->isEnabled());
        // Return does nothing either.
        QTest::keyClick(email->emailField(), Qt::Key_Return);
        QCOMPARE(state()->step(), 2);
        email->emailField()->selectAll();
        QTest::keyClick(email->emailField(), Qt::Key_Backspace);
        QVERIFY(email->emailField()->text().isEmpty());
        QVERIFY(!email->errorRow()->isVisibleTo(email));
        QCOMPARE(email->emailBox()->outlineColor(), normal);
        // An address is optional: a blank field clears the error and frees the button, while a
        // rejected one holds it.
        QVERIFY(button->isEnabled());
        // Return on a blank field moves on, as the button does.
        QTest::keyClick(email->emailField(), Qt::Key_Return);
        QCOMPARE(state()->step(), 3);
    }

    void startUsingAppliesTheLevelThenFinishes_data() {
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("choose");  // -1: leave the rows alone
        QTest::addColumn<QString>("applied");
        QTest::newRow("while open chosen") << int(Level::never) << int(Level::whileOpen) << "whileOpen";
        // Access off stays off when the person picks nothing.
        QTest::newRow("access off, rows untouched") << int(Level::never) << -1 << "never";
        QTest::newRow("always kept") << int(Level::always) << -1 << "always";
    }
    void startUsingAppliesTheLevelThenFinishes() {
        QFETCH(int, current);
        QFETCH(int, choose);
        QFETCH(QString, applied);
        machine();
        // Set between machine() and present(), so the window opens with this row's level as the
        // current one.
        current_ = Level(current);
        WelcomeWindow::present();
        rootView()->skipButton()->click();
        auto* access = qobject_cast<WelcomeScreenAgentAccess*>(rootView()->screen());
        QVERIFY(access);
        if (choose >= 0) {
            // levels() and rows() run in the same order, so the index found in one picks the row
            // in the other. With the tool in place the order is Always, While Orvel is Open,
            // Never, and whileOpen gives 1.
            const int at = int(access->levels().indexOf(welcomeAccessOf(Level(choose))));
            QVERIFY(at >= 0);
            access->rows()[at]->click();
        }
        record_.lines.clear();
        orveltest::JournalSink journal;
        // Follows the object itself: open() is null as soon as the click returns, while the window
        // is destroyed later from the event loop.
        QPointer<WelcomeWindowFrame> window = open();
        primary();
        // The order matters here: the chosen level is applied first, the event follows, and the
        // updater starts last.
        QCOMPARE(record_.lines, (QStringList{"apply " + applied, "WelcomeGetStartedTapped", "updater started"}));
        QCOMPARE(journal.messages(), QStringList{"welcome: marked as seen"});
        QVERIFY(!open());
        QTRY_VERIFY(window.isNull());
        QVERIFY(suite_->boolValue(QStringLiteral("hasSeenWelcome")));
        // The close's queued mark repeats the write and the line only.
        QStringList later;
        // Each retry adds what the sink has gathered since the last read and then tests the list,
        // so a line that arrives between two polls is not lost. The outer parentheses keep the
        // comma from splitting the macro's argument.
        QTRY_VERIFY((later << journal.messages(), !later.isEmpty()));
        QCOMPARE(later, QStringList{"welcome: marked as seen"});
        QCOMPARE(count("updater started"), 1);
    }

    void theScreensShowTheirTexts() {
        machine();
        QCoreApplication::setApplicationVersion(QStringLiteral("4.5.6"));
        {
            WelcomeScreen1 one;
            QVERIFY(one.banner()->badgeLabel());
            QCOMPARE(one.banner()->badgeLabel()->text(), QStringLiteral("4.5.6"));
            QStringList titles;
            for (QLabel* l : one.rowTitles()) titles << l->text();
            QCOMPARE(titles, (QStringList{"Release notes and diagnostics", "What Orvel does", "Your first connection",
                                          "Coding agents"}));
        }
        // The version belongs to the whole process and is read when the screen is built, so each
        // case needs a new WelcomeScreen1. Clearing it also leaves nothing behind for other tests.
        QCoreApplication::setApplicationVersion(QString());
        {
            WelcomeScreen1 one;
            QVERIFY(!one.banner()->badgeLabel() || one.banner()->badgeLabel()->text().isEmpty());
        }
        WelcomeScreen3Features three;
        QStringList tiles;
        for (WelcomeFeatureTile* t : three.tiles()) tiles << t->titleLabel()->text();
        QCOMPARE(tiles, (QStringList{"Databases", "Files, anywhere", "Terminals and tunnels", "Git and editing"}));
        WelcomeScreen4FirstConnection four;
        QCOMPARE(four.stepTexts().size(), 3);
        QCOMPARE(four.stepTexts()[0]->text(),
                 QStringLiteral("Press Ctrl+N, click New at the top right, or pick one of the Add cards in an empty "
                                "workspace."));
        QStringList pictured;
        for (QLabel* l : four.pictureLabels()) pictured << l->text();
        QCOMPARE(pictured, (QStringList{"Default Workspace", "0 connections", "New"}));
        QCOMPARE(four.pictureHeader()->accessibleName(),
                 QStringLiteral("The connection list's header, with the New button at the top right"));

        // Step 2's wording follows whether an address can be sent anywhere.
        for (bool lead : {false, true}) {
            LeadCapture::testing::setEndpoint(lead ? std::optional(QStringLiteral("https://leads.orvel.dev/welcome"))
                                                   : std::optional(QString()));
            // Built anew on each pass, after the endpoint is set, so the state and the screen both
            // see that pass's setting.
            auto state = std::make_unique<WelcomeState>(WelcomeState::Start{}, *prefs_, nullptr);
            WelcomeScreen2Email two(state.get());
            QCOMPARE(two.banner()->subtitleLabel()->text(), WelcomeScreen2Email::subtitle(lead));
            QCOMPARE(two.hintLabel()->text(), WelcomeScreen2Email::hint(lead));
            // The two checks above would also pass if both wordings were the same; this one makes
            // sure that they differ.
            QCOMPARE(two.hintLabel()->text().contains("computer"), !lead);
        }
    }

    void theAccessStepOffersWhatTheToolAllows() {
        machine();
        auto state = std::make_unique<WelcomeState>(WelcomeState::Start{true, true, WelcomeState::AgentAccess::never},
                                                    *prefs_, nullptr);
        const auto titles = [](const WelcomeScreenAgentAccess& s) {
            QStringList t;
            for (WelcomeRadioRow* r : s.rows()) t << r->titleLabel()->text();
            return t;
        };
        {
            CommandLineTool::testing::setToolPath(root_ + "/no-such-tool");
            // Access is on here, so the missing panel can only come from the missing tool and not
            // from "Never".
            state->setAgentAccess(WelcomeState::AgentAccess::whileOpen);
            WelcomeScreenAgentAccess screen(state.get(), link_);
            QCOMPARE(titles(screen), (QStringList{"While Orvel is Open", "Never"}));
            QVERIFY(!screen.setupPanel());
            CommandLineTool::testing::setToolPath(tool_);
        }
        // Back to "Never" before the second screen is built, so that it starts without a panel and
        // the click on "Always" is what brings one up.
        state->setAgentAccess(WelcomeState::AgentAccess::never);
        WelcomeScreenAgentAccess screen(state.get(), link_);
        QCOMPARE(titles(screen), (QStringList{"Always", "While Orvel is Open", "Never"}));
        QVERIFY(!screen.setupPanel());
        screen.rows()[0]->click();
        QCOMPARE(state->agentAccess(), WelcomeState::AgentAccess::always);
        QVERIFY(screen.rows()[0]->isSelected());
        QVERIFY(screen.setupPanel());
        QCOMPARE(screen.setupPanel()->messageLabel()->text(), WelcomeAgentSetupPanel::defaultMessage(false));
        screen.setupPanel()->agentButton()->click();
        QVERIFY(screen.setupPanel()->copied());
        // "Never" drops the panel and what it held; another level makes a fresh one.
        screen.rows()[2]->click();
        // The panel is asked for again after each click, because changing the level removes or
        // replaces it and a kept pointer would be stale.
        QVERIFY(!screen.setupPanel());
        screen.rows()[1]->click();
        QVERIFY(screen.setupPanel());
        QVERIFY(!screen.setupPanel()->copied());

        // From a place that will not last: the warning alone.
        CommandLineTool::testing::setAppPath(QStringLiteral("/tmp/orvel-unpacked/orvel-app"));
        WelcomeAgentSetupPanel moved(link_);
        QVERIFY(moved.locationWarning());
        QCOMPARE(moved.locationWarning()->label()->text(), CommandLineTool::locationWarning());
        QVERIFY(!moved.agentButton());
        QVERIFY(!moved.toolButton());
    }

    void theSetupPanelCopiesAndInstalls() {
        machine();
        // The link already leads to the tool: no tool button, and the copied command names the link.
        {
            QDir().mkpath(QFileInfo(link_).absolutePath());
            QVERIFY(QFile::link(tool_, link_));
            WelcomeAgentSetupPanel panel(link_);
            // Hidden but still there, unlike the location warning case, where the panel has no
            // tool button at all.
            QVERIFY(!panel.toolButton()->isVisibleTo(&panel));
            panel.agentButton()->click();
            QCOMPARE(QGuiApplication::clipboard()->text(),
                     QStringLiteral("claude mcp add -s user orvel -- '") + link_ + QStringLiteral("' mcp"));
            QCOMPARE(panel.agentButton()->text(), QStringLiteral("Copied"));
            QCOMPARE(panel.messageLabel()->text(), WelcomeAgentSetupPanel::defaultMessage(true));
            // Takes the link away again, since the panels below have to start from a tool that is
            // not installed yet.
            QVERIFY(QFile::remove(link_));
        }
        // Sandboxed: the install command is copied and the button stays.
        {
            const EnvScope sandbox("APP_SANDBOX_CONTAINER_ID", "orvel-test");
            WelcomeAgentSetupPanel panel(link_);
            QCOMPARE(panel.toolButton()->text(), QStringLiteral("Copy orvel Install Command"));
            QSignalSpy done(&panel, &WelcomeAgentSetupPanel::installFinished);
            panel.toolButton()->click();
            // The spy's wait() needs a signal that arrives while it is waiting, so the result has
            // to come through the event loop and not from inside the click.
            QVERIFY(done.wait(10000));
            QCOMPARE(panel.messageLabel()->text(),
                     QStringLiteral("Command copied. Paste it into a terminal; it asks for your password."));
            QVERIFY(panel.toolButton()->isVisibleTo(&panel));
            QVERIFY(QGuiApplication::clipboard()->text().contains("sudo ln -sf '" + tool_ + "'"));
        }
        // Each answer of the administrator step: the person's own attempt fails because the
        // link's folder is a file, so the stand-in prompt is asked.
        const QString blockedLink = root_ + QStringLiteral("/blocked-%1/orvel").arg(serial_);
        // A file where the folder should be stops the link even for root, whom folder permissions
        // would not hold back.
        writeFile(QFileInfo(blockedLink).absolutePath(), "x", false);
        const QString bin = root_ + QStringLiteral("/standin-%1").arg(serial_);
        const QString gate = bin + "/go";
        writeFile(bin + "/pkexec",
                  "#!/bin/sh\nwhile [ -n \"$PKEXEC_GATE\" ] && [ ! -e \"$PKEXEC_GATE\" ]; do sleep 0.05; done\n"
                  "exit \"${PKEXEC_STANDIN_EXIT:-0}\"\n",
                  true);
        const EnvScope path("PATH", QFile::encodeName(bin) + ":/usr/bin:/bin");
        // pkexec exits with 126 when the person dismisses the prompt, so the panel goes back to
        // its first message without an error. Another failure, here 1, is shown with its exit
        // code.
        const struct {
            const char* exit;
            QString message;
        } cases[] = {
            {"126", WelcomeAgentSetupPanel::defaultMessage(false)},
            {"1", QStringLiteral("Could not install: could not install: pkexec exited with 1")},
        };
        for (const auto& c : cases) {
            const EnvScope exit("PKEXEC_STANDIN_EXIT", QByteArray(c.exit));
            WelcomeAgentSetupPanel panel(blockedLink);
            QCOMPARE(panel.toolButton()->text(), QStringLiteral("Install orvel Command…"));
            QSignalSpy done(&panel, &WelcomeAgentSetupPanel::installFinished);
            panel.toolButton()->click();
            QVERIFY(done.wait(10000));
            QCOMPARE(panel.messageLabel()->text(), c.message);
            // After either answer the button has to be usable again for another try.
            QVERIFY(panel.toolButton()->isEnabled());
        }
        // An install held back at the prompt: the tool button waits, the copy still works.
        {
            const EnvScope held("PKEXEC_GATE", QFile::encodeName(gate));
            WelcomeAgentSetupPanel panel(blockedLink);
            QSignalSpy done(&panel, &WelcomeAgentSetupPanel::installFinished);
            panel.toolButton()->click();
            QCOMPARE(panel.toolButton()->text(), QStringLiteral("Installing…"));
            QVERIFY(!panel.toolButton()->isEnabled());
            QVERIFY(panel.agentButton()->isEnabled());
            panel.agentButton()->click();
            QCOMPARE(panel.agentButton()->text(), QStringLiteral("Copied"));
            QCOMPARE(done.count(), 0);
            writeFile(gate, "", false);
            QVERIFY(done.wait(10000));
            QCOMPARE(panel.messageLabel()->text(),
                     QStringLiteral("Installed. Open a new terminal window and run orvel ping."));
        }
        // The person's own link works: installed, and the button goes.
        {
            WelcomeAgentSetupPanel panel(link_);
            QSignalSpy done(&panel, &WelcomeAgentSetupPanel::installFinished);
            panel.toolButton()->click();
            QVERIFY(done.wait(10000));
            QCOMPARE(panel.messageLabel()->text(),
                     QStringLiteral("Installed. Open a new terminal window and run orvel ping."));
            QVERIFY(!panel.toolButton()->isVisibleTo(&panel));
            QCOMPARE(QFileInfo(link_).symLinkTarget(), tool_);
        }
    }

    void copiedCommandsKeepAHostilePathOneWord() {
        machine();
        const QString folder = root_ + QStringLiteral("/q%1").arg(serial_);
        // The path holds what a shell gives meaning to: spaces, a double quote, a command
        // substitution, backquotes and a single quote. If the substitution ever ran, it would
        // create the file `pwned` in the folder. The slashes inside it simply make nested folders,
        // which writeFile() creates.
        const QString hostile =
            folder + QStringLiteral("/a \"b $(touch ") + folder + QStringLiteral("/pwned) `id` it's/orvel");
        writeFile(hostile, "#!/bin/sh\n", true);
        CommandLineTool::testing::setToolPath(hostile);
        // Each command a shell would run, split where the copied text chains two; what sh hands
        // the command as its words.
        const auto words = [](const QString& text) {
            // `set --` turns the command into the shell's arguments without running it, and printf
            // writes one per line. For `ln -s 'a b' c` the result is four words, ln, -s, a b and
            // c, so a path that comes back whole was quoted properly. QProcess passes the text to
            // sh directly, with no second shell in between.
            QStringList all;
            for (const QString& part : text.split(QStringLiteral(" && "))) {
                QProcess sh;
                sh.start(QStringLiteral("/bin/sh"),
                         {QStringLiteral("-c"),
                          QStringLiteral("set -- ") + part + QStringLiteral("; printf '%s\\n' \"$@\"")});
                sh.waitForFinished(10000);
                all << QString::fromUtf8(sh.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
            }
            return all;
        };
        WelcomeAgentSetupPanel panel(link_);
        panel.agentButton()->click();
        // No link exists on this machine, so the copied command names the tool's own path. A gap
        // in the quoting would split or change it, and the list would no longer contain it.
        QVERIFY(words(QGuiApplication::clipboard()->text()).contains(hostile));
        {
            const EnvScope sandbox("APP_SANDBOX_CONTAINER_ID", "orvel-test");
            WelcomeAgentSetupPanel sandboxed(link_);
            QSignalSpy done(&sandboxed, &WelcomeAgentSetupPanel::installFinished);
            sandboxed.toolButton()->click();
            QVERIFY(done.wait(10000));
            // The sandbox text begins with sudo, which is harmless to check this way because
            // words() treats it as a plain word.
            QVERIFY(words(QGuiApplication::clipboard()->text()).contains(hostile));
        }
        // Checked last, after both commands have been through a shell: the substitution inside the
        // path was never carried out.
        QVERIFY(!QFileInfo::exists(folder + "/pwned"));
    }
};

ORVEL_QTEST_ENTRY(shell_welcome_window) { return orveltest::runQtestInHome<WelcomeWindowTest>(argc, argv); }

}  // namespace tst_welcome_window

#include "tst_welcome_window.moc"
