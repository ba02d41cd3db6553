// The database detail view offscreen over a tab model whose state the test sets: the connecting
// counter, the access and encryption badges, Run and its fallback, the jump host's trust sheet,
// and what the ready layout shows for each mode and selection.
#include "../FakeSqlCore.h"
#include "../SessionAwait.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/LogCategory.h"
#include "common/prefs/OrvelPreferences.h"
#include "database/tab/DatabaseTabModel.h"
#include "database/tab/DatabaseTabTesting.h"
#include "database/QueryHistoryStore.h"
#include "database/session/SqlValueDocumentBackend.h"
#include "editor/document/EditorSession.h"
#include "database/tree/DBNode.h"
#include "database/ui/ConnectionBanners.h"
#include "database/ui/grid/BrowsePager.h"
#include "database/ui/DatabaseDetailView.h"
#include "database/ui/DetailModePicker.h"
#include "database/ui/MessagesPane.h"
#include "database/ui/QueryHistoryView.h"
#include "database/ui/QueryResultsFrame.h"
#include "database/ui/StatusBadges.h"
// The structure tab keeps its sheets in guarded pointers, which need the sheets complete.
#include "database/ui/structure/ColumnSheets.h"
#include "database/ui/structure/DDLConfirmSheet.h"
#include "database/ui/structure/IndexForeignKeySheets.h"
#include "database/ui/structure/StructureTab.h"
#include "library/records/Connection.h"
#include "security/ui/TrustSheet.h"
#include "shell/ShortcutStore.h"
#include "shell/UIState.h"
#include "support/JournalSink.h"
#include "support/Loopback.h"
#include "widgets/ui/UiStyle.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace detail_view_test {

using orveltest::waitUntil;
using Model = DatabaseTabModel;
using Phase = DatabaseTab::Phase;
using Mode = DatabaseTab::DetailMode;
using State = SQLSession::EncryptionStatus::State;

QString labelText(const QWidget* root, const char* name) {
    const auto* label = root->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<none>");
}

// The texts of the labels shown under a widget.
QStringList labelsShown(const QWidget* root) {
    QStringList out;
    for (const QLabel* label : root->findChildren<QLabel*>())
        if (label->isVisibleTo(root->window())) out << label->text();
    return out;
}

class DetailView : public ::testing::Test {
protected:
    void SetUp() override {
        // The tab's own connect is replaced by a counter: these tests set the phase themselves.
        DatabaseTabTesting::Operations ops;
        ops.connect = [this](Model&, Model::ConnectTrigger) { ++connects; };
        DatabaseTabTesting::setOperations(ops);
        ShortcutStore::shared().resetAll();
        ASSERT_TRUE(OrvelPreferences::shared().setInteger(10, QStringLiteral("testConnectionTimeout")));
        connection = std::make_unique<Connection>(QUuid::createUuid(), QStringLiteral("Staging"), QString(),
                                                  ConnectionKind::postgres, false, QString(), nullptr, nullptr);
    }
    void TearDown() override {
        // Document slots a test installed capture its locals: never left behind by a failed assertion.
        DocumentViewSlots::install({});
        DatabaseTabTesting::setOperations({});
        ShortcutStore::shared().resetAll();
    }
    std::unique_ptr<DatabaseDetailView> shownView(Model& m) {
        auto view = std::make_unique<DatabaseDetailView>(m, ui, ShortcutStore::shared());
        view->resize(900, 600);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return view;
    }

    UIState ui;
    std::unique_ptr<Connection> connection;
    int connects = 0;
};

TEST(ConnectCounter, WholeSecondsTruncatedAndABlankFirstSecond) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    struct CounterCase {
        qint64 agoMs;
        const char* text;
    };
    const CounterCase cases[] = {
        {-3000, " "}, {0, " "}, {500, " "}, {1999, " "}, {2000, "2s of 10s"}, {4000, "4s of 10s"}, {4999, "4s of 10s"},
    };
    for (const CounterCase& c : cases) {
        SCOPED_TRACE(c.agoMs);
        EXPECT_EQ(ConnectionBanners::connectElapsedText(now.addMSecs(-c.agoMs), now, 10), QString::fromLatin1(c.text));
    }
    EXPECT_FALSE(ConnectionBanners::connectElapsedText(std::nullopt, now, 10));
}

// The view reads the start and the preference at every tick, and ticks only while it shows.
TEST_F(DetailView, CounterFollowsTheStartAndThePreference) {
    Model m(*connection);
    ConnectingView view(m);
    EXPECT_EQ(labelText(&view, "connectingTitle"), QStringLiteral("Connecting to Staging\u2026"));
    EXPECT_TRUE(view.counterLabel()->isHidden());
    EXPECT_FALSE(view.isTicking());

    view.show();
    EXPECT_TRUE(view.isTicking());
    m.connectionState().setConnectStartedAt(QDateTime::currentDateTimeUtc().addMSecs(-500));
    EXPECT_FALSE(view.counterLabel()->isHidden());
    EXPECT_EQ(view.counterLabel()->text(), QStringLiteral(" "));

    // Just past 4 s: still 4 at the tick after the preference changes, with most of the second to spare.
    m.connectionState().setConnectStartedAt(QDateTime::currentDateTimeUtc().addMSecs(-4050));
    EXPECT_EQ(view.counterLabel()->text(), QStringLiteral("4s of 10s"));
    ASSERT_TRUE(OrvelPreferences::shared().setInteger(20, QStringLiteral("testConnectionTimeout")));
    {
        // The same start again, after however long the settings write took; quietly, so the
        // tick below is the only redraw that could read the new preference.
        const QSignalBlocker quiet(&m);
        m.connectionState().setConnectStartedAt(QDateTime::currentDateTimeUtc().addMSecs(-4050));
    }
    view.tick();
    EXPECT_EQ(view.counterLabel()->text(), QStringLiteral("4s of 20s"));
    // The timer redraws on its own.
    m.connectionState().setConnectStartedAt(QDateTime::currentDateTimeUtc().addMSecs(-7300));
    EXPECT_TRUE(waitUntil(
        [&] {
            return view.counterLabel()->text().startsWith(QStringLiteral("7s of 20s")) ||
                   view.counterLabel()->text().startsWith(QStringLiteral("8s of 20s"));
        },
        10000));
    m.connectionState().setConnectStartedAt(std::nullopt);
    EXPECT_TRUE(view.counterLabel()->isHidden());
    view.hide();
    EXPECT_FALSE(view.isTicking());
}

// Cancel with no attempt under way does nothing; Escape presses it.
TEST_F(DetailView, CancelWithoutAnAttemptDoesNothing) {
    Model m(*connection);
    auto view = shownView(m);
    ASSERT_TRUE(waitUntil([&] { return connects == 1; }, 10000));
    ASSERT_EQ(m.connectionState().phase().kind, Phase::Kind::connecting);
    QTest::keyClick(view->content()->connectingView(), Qt::Key_Escape);
    EXPECT_EQ(m.connectionState().phase().kind, Phase::Kind::connecting);
    // Shown again (the same content) it does not start another attempt.
    view->hide();
    view->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(connects, 1);
}

// A server's text and a connection's name are shown as written, never read as markup.
TEST_F(DetailView, ServerTextsAreShownAsWritten) {
    connection->setName(QStringLiteral("<b>Staging</b>"));
    Model m(*connection);
    const QString message =
        QStringLiteral("FATAL: <img src=\"http://127.0.0.1:9/x\"> database \"<i>x</i>\" does not exist");
    m.connectionState().setPhase(Phase::failed(message));
    auto view = shownView(m);
    FailureView* failure = view->content()->failureView();
    EXPECT_EQ(failure->titleLabel()->text(), QStringLiteral("Database not found"));
    EXPECT_EQ(failure->messageLabel()->text(), message);
    EXPECT_EQ(failure->messageLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(view->content()->connectingView()->titleLabel()->textFormat(), Qt::PlainText);
    m.connectionState().setTlsFallbackOffer(
        Model::TLSFallbackOffer{QUuid::createUuid(), SQLSession::TLSFailure::unavailable, message});
    QMessageBox* box = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (box = view->content()->prompts()->tlsAlert()) && box->isVisible(); }, 10000));
    EXPECT_EQ(box->text(), QStringLiteral("<b>Staging</b> does not offer encryption"));
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_FALSE(m.connectionState().tlsFallbackOffer());
}

TEST_F(DetailView, AccessBadgeFailsClosedForUnknownModes) {
    orveltest::JournalSink sink;
    DefaultsSuite& suite = OrvelPreferences::shared().defaults();
    ASSERT_TRUE(suite.setBool(QStringLiteral("debugLogging"), true));
    ASSERT_TRUE(suite.setBool(LogCategories::switchKey(LogCategory::connections), true));
    struct AccessCase {
        const char* raw;
        const char* title;  // empty: no badge
        const char* accessible;
        bool logged;
    };
    const AccessCase cases[] = {
        {"agentsReadOnly", "Agents read-only", "Agents Read-Only", false},
        {"readOnly", "Read-only", "Read-Only", false},
        {"admin", "Read-only", "Read-Only", true},
        {"readWrite", "", "", false},
        {"", "", "", false},
    };
    for (const AccessCase& c : cases) {
        SCOPED_TRACE(c.raw);
        Connection conn(QUuid::createUuid(), QStringLiteral("db"), QString(), ConnectionKind::postgres, false,
                        QString(), nullptr, nullptr);
        conn.setAccessModeRaw(QString::fromLatin1(c.raw));
        Model m(conn);
        StatusBadges badges(m, ShortcutStore::shared());
        const QString title = QString::fromLatin1(c.title);
        EXPECT_EQ(!badges.accessBadge()->isHidden(), !title.isEmpty());
        if (!title.isEmpty()) {
            EXPECT_EQ(StatusBadges::badgeTitle(badges.accessBadge()), title);
            EXPECT_EQ(badges.accessBadge()->accessibleName(), QString::fromLatin1(c.accessible));
            EXPECT_TRUE(badges.accessBadge()->toolTip().startsWith(title == QLatin1String("Read-only")
                                                                       ? QStringLiteral("Nothing changes data")
                                                                       : QStringLiteral("Automation (the orvel CLI")));
        }
        const QStringList lines = sink.messages();
        EXPECT_EQ(lines.contains(QStringLiteral("unknown access mode admin for db; treated as readOnly")), c.logged)
            << lines.join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(DetailView, EncryptionBadgeShowsOnceKnown) {
    Model m(*connection);
    StatusBadges badges(m, ShortcutStore::shared());
    EXPECT_TRUE(badges.encryptionBadge()->isHidden());
    struct EncryptionCase {
        State state;
        std::optional<QString> detail;
        const char* title;
        QString help;
    };
    const EncryptionCase cases[] = {
        {State::verified, std::nullopt, "Verified", "Encrypted, and the server's certificate was verified. "},
        {State::verified, QStringLiteral("TLSv1.3"), "Verified",
         "Encrypted, and the server's certificate was verified. TLSv1.3"},
        {State::encrypted, std::nullopt, "Encrypted",
         "Encrypted, certificate not verified.  Choose Verify in the connection's Encryption setting to check it."},
        {State::plain, std::nullopt, "Unencrypted",
         "Nothing on this connection is encrypted. Choose Require or Verify in the connection's Encryption setting."},
        {State::unknown, std::nullopt, "Encryption unknown",
         "The server would not say whether this session is encrypted."},
    };
    for (const EncryptionCase& c : cases) {
        SCOPED_TRACE(c.title);
        m.connectionState().setEncryption(SQLSession::EncryptionStatus{c.state, c.detail});
        EXPECT_FALSE(badges.encryptionBadge()->isHidden());
        EXPECT_EQ(StatusBadges::badgeTitle(badges.encryptionBadge()), QString::fromLatin1(c.title));
        EXPECT_EQ(badges.encryptionBadge()->toolTip(), UiStyle::plainToolTip(c.help));
    }
    m.connectionState().setEncryption(std::nullopt);
    EXPECT_TRUE(badges.encryptionBadge()->isHidden());
}

// Run shows in the query mode only, titled with the store's shortcut; the hidden Ctrl+Shift+E
// stands behind it unless Run itself has those keys.
TEST_F(DetailView, RunButtonAndItsFallback) {
    Model m(*connection);
    StatusBadges badges(m, ShortcutStore::shared());
    EXPECT_TRUE(badges.runButton()->isHidden());
    EXPECT_FALSE(badges.runFallback());
    m.setMode(Mode::query);
    const KeyShortcut standard = ShortcutStore::shared().shortcut(ShortcutAction::runQuery);
    EXPECT_FALSE(badges.runButton()->isHidden());
    EXPECT_EQ(badges.runButton()->text(), QStringLiteral("Run ") + ShortcutStore::displayText(standard));
    EXPECT_EQ(badges.runKeys()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Return));
    ASSERT_TRUE(badges.runFallback());
    EXPECT_EQ(badges.runFallback()->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));

    m.setRunning(true);
    EXPECT_FALSE(badges.runKeys()->isEnabled());
    EXPECT_FALSE(badges.runFallback()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return m.runningShown(); }));
    EXPECT_FALSE(badges.runButton()->isEnabled());
    EXPECT_FALSE(badges.spinner()->isHidden());
    EXPECT_FALSE(badges.stopButton()->isHidden());
    m.setRunning(false);
    EXPECT_TRUE(badges.stopButton()->isHidden());

    ShortcutStore::shared().setShortcut(KeyShortcut{QStringLiteral("e"), true, false, false, true},
                                        ShortcutAction::runQuery);
    EXPECT_EQ(badges.runKeys()->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
    EXPECT_FALSE(badges.runFallback());
    // With option as well it is another combination: the fallback comes back.
    ShortcutStore::shared().setShortcut(KeyShortcut{QStringLiteral("e"), true, true, false, true},
                                        ShortcutAction::runQuery);
    EXPECT_TRUE(badges.runFallback());
    ShortcutStore::shared().clearShortcut(ShortcutAction::runQuery);
    EXPECT_EQ(badges.runButton()->text(), QStringLiteral("Run"));
    EXPECT_TRUE(badges.runKeys()->shortcut().isEmpty());
    // A running statement outside the query mode shows the spinner and Stop but no Run.
    m.setMode(Mode::structure);
    m.setRunning(true);
    ASSERT_TRUE(waitUntil([&] { return m.runningShown(); }));
    EXPECT_FALSE(badges.stopButton()->isHidden());
    EXPECT_TRUE(badges.runButton()->isHidden());
}

// The running state (the spinner, Stop, a grey Run, "Running…", the results' waiting page) shows
// only once a run has lasted a moment, so a quick statement repaints once, with its result; it
// goes as soon as the run ends, and a run that ended before the moment never shows it.
TEST_F(DetailView, TheRunningStateShowsOnceARunHasLasted) {
    Model m(*connection);
    m.setMode(Mode::query);
    StatusBadges badges(m, ShortcutStore::shared());
    QueryStatusLine status(m);
    QueryResultsFrame frame(m, nullptr, &ShortcutStore::shared());
    // The results' waiting page: its "Running…" under a spinner, apart from the frame's status line.
    const auto waitingPageShown = [&] {
        for (const QLabel* label : frame.findChildren<QLabel*>())
            if (label->text() == QStringLiteral("Running…") && !qobject_cast<QueryStatusLine*>(label->parent()) &&
                label->isVisibleTo(&frame))
                return true;
        return false;
    };
    int shownChanges = 0;
    QObject::connect(&m, &Model::runningShownChanged, &m, [&] { ++shownChanges; });
    struct Seen {
        bool spinner, stop, runEnabled, runKeys;
        QString status;
        bool waitingPage;
    };
    const auto seen = [&] {
        return Seen{!badges.spinner()->isHidden(),
                    !badges.stopButton()->isHidden(),
                    badges.runButton()->isEnabled(),
                    badges.runKeys()->isEnabled(),
                    status.text(),
                    waitingPageShown()};
    };
    const auto expectIdle = [&](const char* when) {
        SCOPED_TRACE(when);
        const Seen now = seen();
        EXPECT_FALSE(now.spinner);
        EXPECT_FALSE(now.stop);
        EXPECT_TRUE(now.runEnabled);
        EXPECT_EQ(now.status, QStringLiteral("Ready"));
        EXPECT_FALSE(now.waitingPage);
    };
    expectIdle("before the run");

    // Just started: the keys are off at once, nothing on screen has changed yet.
    m.setRunning(true);
    expectIdle("just started");
    EXPECT_FALSE(seen().runKeys);
    EXPECT_FALSE(m.runningShown());

    ASSERT_TRUE(waitUntil([&] { return m.runningShown(); }));
    const Seen lasting = seen();
    EXPECT_TRUE(lasting.spinner);
    EXPECT_TRUE(lasting.stop);
    EXPECT_FALSE(lasting.runEnabled);
    EXPECT_EQ(lasting.status, QStringLiteral("Running…"));
    EXPECT_TRUE(lasting.waitingPage);
    EXPECT_EQ(shownChanges, 1);

    m.setRunning(false);
    EXPECT_FALSE(m.runningShown());
    expectIdle("ended");
    EXPECT_TRUE(seen().runKeys);
    EXPECT_EQ(shownChanges, 2);

    // A run that ends within the moment: its timer is gone with it, and nothing ever shows.
    m.setRunning(true);
    m.setRunning(false);
    QTest::qWait(3 * Model::kRunningShownDelayMs);
    EXPECT_FALSE(m.runningShown());
    EXPECT_EQ(shownChanges, 2);
    expectIdle("after a quick run");
}

// The status line cuts its one line to the label's width, and cuts it again whenever the width or
// the line changes, a run with the same message and new colours included.
TEST_F(DetailView, TheStatusLineCutsItsLineToItsWidth) {
    Model m(*connection);
    m.setMode(Mode::query);
    QueryStatusLine status(m);
    status.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&status));
    const auto failedRun = [&](const QString& error) {
        DatabaseTab::StatementResult failed;
        failed.id = QUuid::createUuid();
        failed.sql = QStringLiteral("select broken");
        failed.result.ok = false;
        failed.result.error = error;
        m.queryMode().setStatementResults({failed});
        m.queryMode().setSelectedResultIndex(0);
    };
    const QString longError = QStringLiteral("first line\n") + QString(300, u'x') + QStringLiteral(" end");
    const QString oneLine = QString(longError).replace(u'\n', u' ');
    const auto expected = [&](const QString& line) {
        return status.label()->fontMetrics().elidedText(line, Qt::ElideRight, status.label()->width());
    };
    struct Step {
        const char* what;
        int width;
        QString error;
        bool whole;
    };
    const Step steps[] = {
        {"narrow", 200, longError, false},
        {"wide", 6000, longError, true},
        {"narrow again", 240, longError, false},
        {"the same message from a new run", 240, longError, false},
        {"a short message in the same width", 240, QStringLiteral("short"), true},
        {"the long one back", 240, longError, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        status.resize(step.width, status.height());
        QApplication::processEvents();
        failedRun(step.error);
        const QString line = QString(step.error).replace(u'\n', u' ');
        EXPECT_EQ(status.text(), step.error);
        EXPECT_EQ(status.label()->text(), expected(line));
        EXPECT_EQ(status.label()->text() == line, step.whole) << status.label()->text().toStdString();
        EXPECT_EQ(status.label()->palette().color(QPalette::WindowText), UiStyle::red());
    }
    // A new font cuts the line again in its own measures.
    QFont bigger = status.label()->font();
    bigger.setPointSizeF(bigger.pointSizeF() * 2);
    status.label()->setFont(bigger);
    QEvent fontChange(QEvent::FontChange);
    QApplication::sendEvent(&status, &fontChange);
    EXPECT_EQ(status.label()->text(), expected(oneLine));
}

// The run keys send the statement within the key press: no pressed-button pause before it.
TEST_F(DetailView, TheRunKeysSendTheStatementAtOnce) {
    orveltest::FakeSqlCore::instance().reset([](const std::string& call) -> std::optional<std::string> {
        if (call.rfind("connect|", 0) == 0) return std::string(R"({"ok":true,"handle":5})");
        return std::string(R"({"ok":true,"columns":["x"],"rows":[["1"]]})");
    });
    Model m(*connection);
    SQLEngine::ConnectParams p;
    p.host = QStringLiteral("db.example");
    const auto outcome = orveltest::await(SQLSession::connect(p, SQLEngine::postgres, orveltest::FakeSqlCore::api()));
    ASSERT_TRUE(outcome && outcome->session);
    m.connectionState().setSession(outcome->session);
    m.setMode(Mode::query);
    m.queryMode().setQuery(QStringLiteral("SELECT 1"));
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* badges = new StatusBadges(m, ShortcutStore::shared());
    layout->addWidget(badges);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E)}) {
        SCOPED_TRACE(keys.toString().toStdString());
        ASSERT_FALSE(m.running());
        QTest::keySequence(&window, keys);
        EXPECT_TRUE(m.running());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !m.running(); }, 10000));
    }
    m.connectionState().setSession(nullptr);
}

// The header holds the mode picker; the structure mode follows the selected table: none, its
// columns loading, none at all (with the toolbar still there).
TEST_F(DetailView, StructureModeFollowsTheSelection) {
    Model m(*connection);
    m.setMode(Mode::structure);
    auto view = shownView(m);
    m.connectionState().setPhase(Phase::ready());
    DatabaseContentView* content = view->content();
    ASSERT_TRUE(content);
    ASSERT_TRUE(content->findChild<DetailModePicker*>());
    auto* structure = qobject_cast<StructureTab*>(content->modeView());
    ASSERT_TRUE(structure);
    EXPECT_EQ(structure->page(), StructureTab::Page::placeholder);
    EXPECT_EQ(structure->placeholderLabel()->text(), QStringLiteral("Select a table to see its structure"));

    DBNode table(QStringLiteral("users"), std::nullopt, DBNodeKind::of(DBNodeKind::table),
                 DBNodeContext{QStringLiteral("orvel"), QStringLiteral("public"), QStringLiteral("users")});
    m.setSelectedNode(&table);
    EXPECT_EQ(structure->page(), StructureTab::Page::loading);
    EXPECT_TRUE(labelsShown(structure).contains(QStringLiteral("Loading columns\u2026")));
    // Sheets attach to the columns pane: none shows while the columns load.
    m.structure().setShowAddColumn(true);
    QCoreApplication::processEvents();
    EXPECT_FALSE(structure->addColumnSheet());
    m.structure().setShowAddColumn(false);
    m.structure().setColumnsByObject({{QStringLiteral("public.users"), {}}});
    EXPECT_EQ(structure->page(), StructureTab::Page::columns);
    EXPECT_EQ(structure->emptyColumnsLabel()->text(), QStringLiteral("No columns for public.users"));
    EXPECT_TRUE(structure->emptyColumnsLabel()->isVisibleTo(view.get()));
    EXPECT_TRUE(structure->addColumnButton()->isVisibleTo(view.get()));
    m.setSelectedNode(nullptr);
    EXPECT_EQ(structure->page(), StructureTab::Page::placeholder);
}

// Each mode has its view; switching to History loads the history, and switching back loads the
// selected table's data for that mode. The first mode loads nothing of itself.
TEST_F(DetailView, ModeChangesPlaceTheirViewsAndLoad) {
    QTemporaryDir dir;
    QueryHistoryStore store(dir.path());
    DatabaseTabTesting::setHistoryStore(&store);
    QueryHistoryEntry entry;
    entry.id = QUuid::createUuid();
    entry.sql = QStringLiteral("select 42");
    entry.startedAt = QDateTime::currentDateTimeUtc();
    bool recorded = false;
    store.record({entry}, connection->id(), &ui, [&](const QList<QueryHistoryEntry>&) { recorded = true; });
    ASSERT_TRUE(waitUntil([&] { return recorded; }, 20000));
    QStringList loads;
    DatabaseTabTesting::Operations ops = DatabaseTabTesting::operations();
    ops.browse = [&](Model&, const QString& path, bool keep) {
        loads << QStringLiteral("browse ") + path + (keep ? "+" : "");
    };
    ops.loadColumns = [&](Model&, const QString& path) { loads << QStringLiteral("columns ") + path; };
    ops.loadStructureExtra = [&](Model&, DatabaseTab::StructureExtra) { loads << QStringLiteral("extra"); };
    DatabaseTabTesting::setOperations(ops);

    Model m(*connection);
    DBNode table(QStringLiteral("users"), std::nullopt, DBNodeKind::of(DBNodeKind::table),
                 DBNodeContext{QStringLiteral("orvel"), QStringLiteral("public"), QStringLiteral("users")});
    m.setSelectedNode(&table);
    auto view = shownView(m);
    m.connectionState().setPhase(Phase::ready());
    QCoreApplication::processEvents();
    DatabaseContentView* content = view->content();
    EXPECT_TRUE(qobject_cast<BrowseTablePage*>(content->modeView()));
    EXPECT_TRUE(loads.isEmpty());
    EXPECT_TRUE(m.queryMode().history().isEmpty());

    m.setMode(Mode::history);
    EXPECT_TRUE(qobject_cast<QueryHistoryView*>(content->modeView()));
    EXPECT_TRUE(waitUntil([&] { return m.queryMode().history().size() == 1; }, 20000));
    m.setMode(Mode::query);
    EXPECT_TRUE(qobject_cast<QueryPane*>(content->modeView()));
    m.setMode(Mode::structure);
    EXPECT_TRUE(qobject_cast<StructureTab*>(content->modeView()));
    m.setMode(Mode::content);
    EXPECT_EQ(loads, (QStringList{"columns public.users", "extra", "browse public.users"}));
    DatabaseTabTesting::setHistoryStore(nullptr);
}

// A document in front takes the place of the database content, whose alert then waits; with no
// document in front the content (and its alert) is back. Each document keeps its bridge.
TEST_F(DetailView, ActiveDocumentTakesThePlaceOfTheContent) {
    QList<const EditorViewBridge*> bridges;
    DocumentViewSlots slots;
    QStringList strip;
    slots.documentStrip = [&](EditorSession&, const QString& title, const QString& symbol) -> QWidget* {
        strip << title << symbol;
        return new QWidget;
    };
    std::weak_ptr<EditorViewBridge> lastBridge;
    slots.editorPane = [&](EditorSession& s, const QUuid& id, std::shared_ptr<EditorViewBridge> bridge,
                           UIState*) -> QWidget* {
        EXPECT_TRUE(s.document(id));
        EXPECT_EQ(bridge->documentID(), id);
        bridges.append(bridge.get());
        lastBridge = bridge;
        auto* pane = new QLabel(id.toString());
        // Like a real pane, it holds its share of the bridge until it is gone.
        QObject::connect(pane, &QObject::destroyed, [bridge] {});
        return pane;
    };
    DocumentViewSlots::install(slots);
    auto* session = dynamic_cast<EditorSession*>(ui.editorSession(*connection));
    ASSERT_TRUE(session);
    const auto valueOf = [&](const char* path) {
        return std::make_shared<SQLValueDocumentBackend>(QByteArray("{}"), QStringLiteral("public.t.doc"),
                                                         connection->id(), QString::fromLatin1(path));
    };
    const QUuid first = session->open(valueOf("/t/1/doc"))->id();
    const QUuid second = session->open(valueOf("/t/2/doc"))->id();

    // A kind text that names no kind reads as PostgreSQL in the strip.
    connection->setKindRaw(QStringLiteral("nosuchkind"));
    Model m(*connection);
    m.connectionState().setTlsFallbackOffer(
        Model::TLSFallbackOffer{QUuid::createUuid(), SQLSession::TLSFailure::unavailable, "no TLS"});
    auto view = shownView(m);
    QCoreApplication::processEvents();
    EXPECT_EQ(strip, (QStringList{"Staging", symbolName(ConnectionKind::postgres)}));
    ASSERT_TRUE(view->editorPane());
    EXPECT_FALSE(view->content());
    EXPECT_EQ(static_cast<QLabel*>(view->editorPane())->text(), second.toString());
    EXPECT_FALSE(view->findChild<QMessageBox*>());
    EXPECT_EQ(connects, 0);

    // Back and forth between the two: the same bridge for the same document.
    session->open(valueOf("/t/1/doc"));
    EXPECT_EQ(static_cast<QLabel*>(view->editorPane())->text(), first.toString());
    session->open(valueOf("/t/2/doc"));
    ASSERT_EQ(bridges.size(), 3);
    EXPECT_EQ(bridges[2], bridges[0]);
    EXPECT_NE(bridges[1], bridges[0]);
    EXPECT_EQ(session->bridge(second).get(), bridges[0]);

    // No document in front: the content, its connect and its alert. The session let go of the
    // bridges; the pane still waiting for its deletion keeps its own alive until it is gone.
    session->requestCloseAll();
    ASSERT_TRUE(view->content());
    EXPECT_FALSE(view->editorPane());
    EXPECT_FALSE(session->bridge(second));
    ASSERT_FALSE(lastBridge.expired());
    EXPECT_EQ(lastBridge.lock()->documentID(), second);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(lastBridge.expired());
    EXPECT_TRUE(waitUntil(
        [&] {
            QMessageBox* box = view->content()->prompts()->tlsAlert();
            return box && box->isVisible();
        },
        10000));
    EXPECT_TRUE(waitUntil([&] { return connects == 1; }, 10000));
    // A document opened now puts the alert away without answering it.
    session->open(valueOf("/t/3/doc"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(view->content());
    EXPECT_TRUE(m.connectionState().tlsFallbackOffer());
    const QWidgetList windows = QApplication::topLevelWidgets();
    EXPECT_EQ(std::count_if(windows.begin(), windows.end(), [](const QWidget* w) { return w->isVisible(); }), 1);
    DocumentViewSlots::install({});
}

TrustChallenge jumpHostChallenge() {
    TrustChallenge c;
    c.host = c.subject = QStringLiteral("bastion.example:22");
    c.issuer = QStringLiteral("ssh-ed25519");
    c.fingerprintSHA256 = QString(64, QLatin1Char('a'));
    c.kind = TrustSubject::sshHostKey;
    return c;
}

// The jump host's key: Cancel fails the attempt with its own text, Trust Once accepts the key for
// this tab and connects again, and closing the sheet otherwise only drops the question.
TEST_F(DetailView, BastionTrustSheetAnswers) {
    Model m(*connection);
    auto view = shownView(m);
    ASSERT_TRUE(waitUntil([&] { return connects == 1; }, 10000));
    const auto sheetUp = [&] {
        TrustSheet* sheet = nullptr;
        waitUntil([&] { return (sheet = view->content()->prompts()->trustSheet()) && sheet->isVisible(); }, 10000);
        return sheet;
    };

    m.connectionState().setTunnelTrustChallenge(jumpHostChallenge());
    TrustSheet* sheet = sheetUp();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->trustOnceButton());
    EXPECT_TRUE(sheet->requesterText().isEmpty());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(m.connectionState().tunnelTrustChallenge());
    EXPECT_EQ(m.connectionState().phase(), Phase::failed(QStringLiteral("Bastion host key not trusted")));
    EXPECT_EQ(view->content()->failureView()->titleLabel()->text(), QStringLiteral("Couldn't connect"));

    m.connectionState().setTunnelTrustChallenge(jumpHostChallenge());
    sheet = sheetUp();
    ASSERT_TRUE(sheet);
    sheet->close();
    EXPECT_FALSE(m.connectionState().tunnelTrustChallenge());
    EXPECT_EQ(m.connectionState().phase(), Phase::failed(QStringLiteral("Bastion host key not trusted")));
    m.connectionState().setPhase(Phase::connecting());
    m.connectionState().setTunnelTrustChallenge(jumpHostChallenge());
    sheet = sheetUp();
    ASSERT_TRUE(sheet);
    sheet->close();
    EXPECT_EQ(m.connectionState().phase(), Phase::connecting());

    const int before = connects;
    m.connectionState().setTunnelTrustChallenge(jumpHostChallenge());
    sheet = sheetUp();
    ASSERT_TRUE(sheet);
    QTest::mouseClick(sheet->trustOnceButton(), Qt::LeftButton);
    EXPECT_FALSE(m.connectionState().tunnelTrustChallenge());
    EXPECT_EQ(m.connectionState().tunnelPinOverride(), QString(64, QLatin1Char('a')));
    EXPECT_EQ(connects, before + 1);
}

// The sheet opens on its own during the automatic connect: a Return typed at that moment must not
// trust the jump host's key for good, so it cancels.
TEST_F(DetailView, BastionTrustSheetReturnCancels) {
    Model m(*connection);
    auto view = shownView(m);
    ASSERT_TRUE(waitUntil([&] { return connects == 1; }, 10000));
    m.connectionState().setTunnelTrustChallenge(jumpHostChallenge());
    TrustSheet* sheet = nullptr;
    ASSERT_TRUE(
        waitUntil([&] { return (sheet = view->content()->prompts()->trustSheet()) && sheet->isVisible(); }, 10000));
    EXPECT_TRUE(sheet->cancelButton()->isDefault());
    EXPECT_FALSE(sheet->trustButton()->isDefault());
    EXPECT_EQ(sheet->focusWidget(), sheet->cancelButton());
    QWidget* target = sheet->focusWidget() ? sheet->focusWidget() : sheet;
    QTest::keyClick(target, Qt::Key_Return);
    EXPECT_FALSE(m.connectionState().tunnelTrustChallenge());
    EXPECT_EQ(m.connectionState().phase(), Phase::failed(QStringLiteral("Bastion host key not trusted")));
    EXPECT_FALSE(m.connectionState().tunnelPinOverride());
    EXPECT_EQ(connects, 1);
}

}  // namespace detail_view_test
